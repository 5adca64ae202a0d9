/*
 * Tests FileExists and GetFullPath against the scripted FakeWindows seam. Each case builds a fresh
 * FakeWindows, which clears launcher state and starts an empty call log. It then replaces only the
 * behaviours it needs, calls the function under test, and checks three things: the logged call
 * lines, the arguments the lambdas saw, and the result or thrown failure. Together the cases pin
 * down the launcher's order of steps: validate the path, resolve the full path and long names,
 * query attributes under a changed thread error mode with a folder-listing fallback, and restore
 * the mode on every way out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "fake_windows.h"
#include "file_exists.h"

namespace Tarvo::Kestrun::Testing {
namespace {

using Calls = std::vector<std::string>;

// The one path the fake's default `files` map lists as a normal file, so tests that keep the
// default behaviours find it.
const std::wstring kInstaller = L"C:\\Pkg\\Setup Files\\TARVO Setup.exe";

// `prefix` filled up with "a" to `length` units.
std::wstring Padded(const std::wstring& prefix, size_t length) {
  // Needs length >= prefix.size(). Example: Padded(L"C:\\Pkg\\", 259) keeps the 7-unit prefix and
  // adds 252 'a' units, 259 in all.
  return prefix + std::wstring(length - prefix.size(), L'a');
}

// Wraps the pointer-taking FileExists so most tests can pass a string; the first test passes
// pointers directly, null included.
bool Exists(const std::wstring& path) { return FileExists(&path); }

template <typename T>
bool IsZeroed(const T& record) {
  // The zero image is built with memset rather than value-initialisation, so padding bytes are
  // zero as well and memcmp compares every byte of the record.
  T zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&zero, &record, sizeof record) == 0;
}

// A fresh fake per path keeps `calls` empty at the start, so an empty log afterwards proves the
// rejection came before even the SetLastError(0) that brackets each Windows call. The NUL case
// passes its length (14) explicitly because the literal constructor would stop at the embedded
// NUL.
TEST(FileExists, NullEmptyBlankAndNulPathsAreAbsentWithoutAWindowsCall) {
  const std::wstring blank = L"   ";
  const std::wstring empty;
  const std::wstring withNul(L"C:\\Pkg\\a\0b.exe", 14);
  // The cast gives the braced list the type std::initializer_list<const std::wstring*>; a bare
  // nullptr would not deduce together with the other pointers.
  for (const std::wstring* path : {static_cast<const std::wstring*>(nullptr), &empty, &blank,
                                   &withNul}) {
    FakeWindows fake;
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(fake.calls.empty()) << (path ? Narrow(*path) : "null");
  }
}

// Whitespace-only counts as empty. A NUL anywhere, even a lone NUL, gets its own text. Both are
// thrown as Failure before any Windows call.
TEST(GetFullPath, RejectsBlankAndNulPaths) {
  struct Case {
    std::wstring path;
    const wchar_t* text;
  };
  const Case cases[] = {
      {L"", L"The path is empty."},
      {L" ", L"The path is empty."},
      {std::wstring(L"a\0", 2), L"Null character in path."},
      {std::wstring(L"\0", 1), L"Null character in path."},
  };
  for (const Case& c : cases) {
    FakeWindows fake;
    try {
      GetFullPath(c.path);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(c.text, failure.Text());
    }
    EXPECT_TRUE(fake.calls.empty());
  }
}

// The common road: one full-path call, the attribute query under
// SEM_FAILCRITICALERRORS, the old mode put back.
TEST(FileExists, ExistingFileOnTheCommonRoad) {
  FakeWindows fake;
  // Seeded with a non-null value so that the later nullptr check proves the launcher passed no
  // file-part pointer; it does not merely show that the lambda never ran.
  wchar_t** filePart = reinterpret_cast<wchar_t**>(1);
  fake.onGetFullPathNameW = [&](const wchar_t* path, DWORD size, wchar_t* buffer, wchar_t** part) {
    filePart = part;
    return FakeWindows::CopyOut(path, buffer, size);
  };
  // The old mode 0x8000 reported here is what the final SetThreadErrorMode call has to put back.
  fake.onSetThreadErrorMode = [](DWORD, DWORD* oldMode) {
    if (oldMode) *oldMode = 0x8000;
    return TRUE;
  };
  std::optional<GET_FILEEX_INFO_LEVELS> level;
  bool recordZeroed = false;
  // Records the info level and whether the output record arrived zeroed, then reports ARCHIVE, an
  // attribute without the directory bit.
  fake.onGetFileAttributesExW = [&](const wchar_t*, GET_FILEEX_INFO_LEVELS l, void* info) {
    level = l;
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    recordZeroed = IsZeroed(*data);
    data->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    return TRUE;
  };

  EXPECT_TRUE(Exists(kInstaller));
  // Every Windows call is bracketed by SetLastError(0) before and GetLastError after. The first
  // full-path call offers 260 units. The mode is set to 0x1 (SEM_FAILCRITICALERRORS) only around
  // the attribute query, and the old mode is restored last.
  EXPECT_EQ((Calls{"SetLastError(0)", "GetFullPathNameW(C:\\Pkg\\Setup Files\\TARVO Setup.exe,260)",
                   "GetLastError", "SetLastError(0)", "SetThreadErrorMode(0x1)", "GetLastError",
                   "SetLastError(0)",
                   "GetFileAttributesExW(C:\\Pkg\\Setup Files\\TARVO Setup.exe)", "GetLastError",
                   "SetLastError(0)", "SetThreadErrorMode(0x8000)", "GetLastError"}),
            fake.calls);
  EXPECT_EQ(nullptr, filePart);
  EXPECT_EQ(GetFileExInfoStandard, level);
  EXPECT_TRUE(recordZeroed);
}

// Only FILE_ATTRIBUTE_DIRECTORY decides the answer, so zero attributes still count as a file.
// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it reads as absent.
TEST(FileExists, OnlyTheDirectoryBitOfTheAttributesMatters) {
  struct Case {
    DWORD attributes;
    bool exists;
  };
  const Case cases[] = {
      {FILE_ATTRIBUTE_NORMAL, true},
      {FILE_ATTRIBUTE_READONLY, true},
      {FILE_ATTRIBUTE_HIDDEN, true},
      {FILE_ATTRIBUTE_SYSTEM, true},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE,
       true},
      {0, true},
      {FILE_ATTRIBUTE_DIRECTORY, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT, false},
      {INVALID_FILE_ATTRIBUTES, false},
  };
  for (const Case& c : cases) {
    FakeWindows fake;
    fake.files[kInstaller] = c.attributes;
    EXPECT_EQ(c.exists, Exists(kInstaller)) << std::hex << c.attributes;
  }
}

TEST(FileExists, FullPathEndingInASeparatorIsAbsentWithoutAQuery) {
  for (const wchar_t* full : {L"C:\\Pkg\\Setup Files\\", L"C:\\Pkg\\Setup Files/"}) {
    FakeWindows fake;
    fake.files[full] = FILE_ATTRIBUTE_NORMAL;
    fake.onGetFullPathNameW = [&](const wchar_t*, DWORD size, wchar_t* buffer, wchar_t**) {
      return FakeWindows::CopyOut(full, buffer, size);
    };
    EXPECT_FALSE(Exists(L"Setup Files\\x"));
    EXPECT_EQ(0u, fake.CountOf("SetThreadErrorMode("));
    EXPECT_EQ(0u, fake.CountOf("GetFileAttributesExW("));
    EXPECT_EQ(0u, fake.CountOf("FindFirstFileExW("));
  }
}

// Windows errors that say the path cannot be reached end the test; no listing is tried.
TEST(FileExists, PathUnreachableErrorsAreAbsentWithoutFallback) {
  // Each code in this list must yield false with no folder listing tried.
  for (DWORD error : {2u, 3u, 6u, 21u, 53u, 64u, 65u, 67u, 87u, 123u, 161u, 206u, 1231u}) {
    FakeWindows fake;
    fake.onGetFileAttributesExW = [&](const wchar_t*, GET_FILEEX_INFO_LEVELS, void*) {
      // FailUnlogged sets the last error without adding a line, so the log holds only what the
      // launcher itself called.
      FakeWindows::FailUnlogged(error);
      return FALSE;
    };
    EXPECT_FALSE(Exists(kInstaller)) << error;
    EXPECT_EQ(0u, fake.CountOf("FindFirstFileExW(")) << error;
  }
}

// Access denied and the like: the folder listing may still show the file.
TEST(FileExists, OtherAttributeErrorsLetTheFolderListingDecide) {
  // For these codes, including a failure that leaves the last error at 0, the listing is tried
  // once on the same full path. The default listing reports the installer, so the result is true.
  for (DWORD error : {5u, 32u, 1920u, 0u}) {
    FakeWindows fake;
    fake.onGetFileAttributesExW = [&](const wchar_t*, GET_FILEEX_INFO_LEVELS, void*) {
      FakeWindows::FailUnlogged(error);
      return FALSE;
    };
    EXPECT_TRUE(Exists(kInstaller)) << error;
    EXPECT_EQ(1u, fake.CountOf("FindFirstFileExW(C:\\Pkg\\Setup Files\\TARVO Setup.exe)")) << error;
  }
}

// A sharing violation forces the listing. The test checks that the find handle is closed straight
// after the listing and before the mode is restored. It also checks the listing's arguments: basic
// info level, name match, null filter, no flags, and a zeroed output record.
TEST(FileExists, FolderListingFallbackClosesItsHandleAtOnce) {
  FakeWindows fake;
  fake.onSetThreadErrorMode = [](DWORD, DWORD* oldMode) {
    if (oldMode) *oldMode = 0x8000;
    return TRUE;
  };
  fake.onGetFileAttributesExW = [](const wchar_t*, GET_FILEEX_INFO_LEVELS, void*) {
    FakeWindows::FailUnlogged(ERROR_SHARING_VIOLATION);
    return FALSE;
  };
  struct {
    FINDEX_INFO_LEVELS level;
    FINDEX_SEARCH_OPS op;
    void* filter;
    DWORD flags;
    bool zeroed;
  } seen{};
  fake.onFindFirstFileExW = [&](const wchar_t*, FINDEX_INFO_LEVELS level, void* data,
                                FINDEX_SEARCH_OPS op, void* filter, DWORD flags) {
    auto* found = static_cast<WIN32_FIND_DATAW*>(data);
    seen = {level, op, filter, flags, IsZeroed(*found)};
    found->dwFileAttributes = FILE_ATTRIBUTE_HIDDEN;
    return FakeWindows::kFindHandle;
  };

  EXPECT_TRUE(Exists(kInstaller));
  // The tail starts at the first SetThreadErrorMode, skipping the full-path calls that the
  // common-road test already covers.
  const std::vector<std::string> tail(fake.calls.begin() + fake.IndexOf("SetThreadErrorMode("),
                                      fake.calls.end());
  EXPECT_EQ((Calls{"SetThreadErrorMode(0x1)", "GetLastError", "SetLastError(0)",
                   "GetFileAttributesExW(C:\\Pkg\\Setup Files\\TARVO Setup.exe)", "GetLastError",
                   "SetLastError(0)", "FindFirstFileExW(C:\\Pkg\\Setup Files\\TARVO Setup.exe)",
                   "GetLastError", "SetLastError(0)", "FindClose(0xf1d0)", "GetLastError",
                   "SetLastError(0)", "SetThreadErrorMode(0x8000)", "GetLastError"}),
            tail);
  EXPECT_EQ(FindExInfoBasic, seen.level);
  EXPECT_EQ(FindExSearchNameMatch, seen.op);
  EXPECT_EQ(nullptr, seen.filter);
  EXPECT_EQ(0u, seen.flags);
  EXPECT_TRUE(seen.zeroed);
}

// A listing that finds a non-directory gives true, and a directory gives false.
// INVALID_HANDLE_VALUE and a null handle both count as failure and are never passed to FindClose.
// The error mode is set and restored (two calls) in every case.
TEST(FileExists, FolderListingOutcomes) {
  const HANDLE kNone = nullptr;
  struct Case {
    const char* name;
    HANDLE handle;
    DWORD attributes;
    bool exists;
  };
  const Case cases[] = {
      {"file", FakeWindows::kFindHandle, FILE_ATTRIBUTE_READONLY, true},
      {"directory", FakeWindows::kFindHandle, FILE_ATTRIBUTE_DIRECTORY, false},
      {"not found", INVALID_HANDLE_VALUE, 0, false},
      {"null handle", kNone, 0, false},
  };
  for (const Case& c : cases) {
    FakeWindows fake;
    fake.onGetFileAttributesExW = [](const wchar_t*, GET_FILEEX_INFO_LEVELS, void*) {
      FakeWindows::FailUnlogged(ERROR_ACCESS_DENIED);
      return FALSE;
    };
    fake.onFindFirstFileExW = [&](const wchar_t*, FINDEX_INFO_LEVELS, void* data,
                                  FINDEX_SEARCH_OPS, void*, DWORD) {
      static_cast<WIN32_FIND_DATAW*>(data)->dwFileAttributes = c.attributes;
      // Failing handles come with a not-found last error, as a real failed listing would leave.
      if (c.handle == INVALID_HANDLE_VALUE || c.handle == nullptr) {
        FakeWindows::FailUnlogged(ERROR_FILE_NOT_FOUND);
      }
      return c.handle;
    };
    EXPECT_EQ(c.exists, Exists(kInstaller)) << c.name;
    const bool opened = c.handle == FakeWindows::kFindHandle;
    EXPECT_EQ(opened ? 1u : 0u, fake.CountOf("FindClose(")) << c.name;
    EXPECT_EQ(2u, fake.CountOf("SetThreadErrorMode(")) << c.name;
  }
}

// Long paths, and names Windows would otherwise trim (a trailing "." or blank),
// are queried with the extended prefix; only fully qualified, non-device paths.
TEST(FileExists, QueryPathGetsTheExtendedPrefixOnlyWhenNeeded) {
  struct Case {
    std::wstring full;
    std::wstring queried;
  };
  const std::wstring drive259 = Padded(L"C:\\Pkg\\", 259);
  const std::wstring drive260 = Padded(L"C:\\Pkg\\", 260);
  const std::wstring share260 = Padded(L"\\\\server\\share\\", 260);
  const std::wstring device300 = Padded(L"\\\\.\\C:\\", 300);
  const Case cases[] = {
      {drive259, drive259},
      {drive260, L"\\\\?\\" + drive260},
      {L"C:\\Pkg\\name.", L"\\\\?\\C:\\Pkg\\name."},
      {L"C:\\Pkg\\name ", L"\\\\?\\C:\\Pkg\\name "},
      {L"C:\\Pkg\\name", L"C:\\Pkg\\name"},
      {share260, L"\\\\?\\UNC\\server\\share\\" + share260.substr(15)},
      {L"\\\\server\\share\\x.", L"\\\\?\\UNC\\server\\share\\x."},
      {L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
      {device300, device300},
      {L"\\\\.\\C:\\x.", L"\\\\.\\C:\\x."},
      {L"\\\\?\\C:\\x.", L"\\\\?\\C:\\x."},
      {Padded(L"\\\\?\\C:\\", 300), Padded(L"\\\\?\\C:\\", 300)},
      // Partially qualified: never prefixed.
      {L"Pkg\\name.", L"Pkg\\name."},
      {L"C:name.", L"C:name."},
      {L"\\Pkg\\name.", L"\\Pkg\\name."},
      {Padded(L"Pkg\\", 300), Padded(L"Pkg\\", 300)},
  };
  for (const Case& c : cases) {
    FakeWindows fake;
    std::vector<std::wstring> queried;
    // Access denied forces the listing, so both the attribute query and the listing record their
    // path. The expected pair {queried, queried} shows both receive the same form.
    fake.onGetFileAttributesExW = [&](const wchar_t* path, GET_FILEEX_INFO_LEVELS, void*) {
      queried.push_back(path);
      FakeWindows::FailUnlogged(ERROR_ACCESS_DENIED);
      return FALSE;
    };
    fake.onFindFirstFileExW = [&](const wchar_t* path, FINDEX_INFO_LEVELS, void* data,
                                  FINDEX_SEARCH_OPS, void*, DWORD) {
      queried.push_back(path);
      static_cast<WIN32_FIND_DATAW*>(data)->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
      return FakeWindows::kFindHandle;
    };
    EXPECT_TRUE(Exists(c.full)) << Narrow(c.full);
    EXPECT_EQ((std::vector<std::wstring>{c.queried, c.queried}), queried) << Narrow(c.full);
  }
}

// An extended path is already what Windows uses: not made absolute, not
// expanded, not prefixed again.
TEST(FileExists, ExtendedPathIsQueriedAsGiven) {
  for (const wchar_t* path : {L"\\\\?\\C:\\PROGRA~1\\Setup Files\\TARVO Setup.exe.",
                              L"\\??\\C:\\PROGRA~1\\Setup Files\\TARVO Setup.exe."}) {
    FakeWindows fake;
    fake.files[path] = FILE_ATTRIBUTE_NORMAL;
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(0u, fake.CountOf("GetFullPathNameW("));
    EXPECT_EQ(0u, fake.CountOf("GetLongPathNameW("));
    EXPECT_EQ((Calls{"GetFileAttributesExW(" + Narrow(path) + ")"}),
              fake.CallsStartingWith("GetFileAttributesExW("));
  }
}

TEST(FileExists, LongFullPathGrowsTheBufferAndIsFound) {
  FakeWindows fake;
  const std::wstring full = Padded(L"C:\\", 290) + L"\\TARVO Setup.exe";
  fake.files[L"\\\\?\\" + full] = FILE_ATTRIBUTE_NORMAL;
  std::vector<DWORD> sizes;
  fake.onGetFullPathNameW = [&](const wchar_t*, DWORD size, wchar_t* buffer, wchar_t**) {
    sizes.push_back(size);
    return FakeWindows::CopyOut(full, buffer, size);
  };
  // The first call offers 260 units and CopyOut answers with 307, the size needed. The retry must
  // offer at least that much and at least 520.
  EXPECT_TRUE(Exists(L"TARVO Setup.exe"));
  ASSERT_EQ(2u, sizes.size());
  EXPECT_EQ(260u, sizes[0]);
  EXPECT_GE(sizes[1], full.size() + 1);
  EXPECT_GE(sizes[1], 520u);
}

// In all six ways the mode goes to 0x1 and back to 0x8002 exactly once. The restore stays the
// final Windows call even when std::bad_alloc escapes the query or the listing, so the restore has
// to run during unwinding too.
TEST(FileExists, ErrorModeIsRestoredOnEveryWayOut) {
  enum class Way { Found, Unreachable, ListingFound, ListingFails, OutOfMemory, ListingOutOfMemory };
  for (Way way : {Way::Found, Way::Unreachable, Way::ListingFound, Way::ListingFails,
                  Way::OutOfMemory, Way::ListingOutOfMemory}) {
    FakeWindows fake;
    fake.onSetThreadErrorMode = [](DWORD, DWORD* oldMode) {
      if (oldMode) *oldMode = 0x8002;
      return TRUE;
    };
    fake.onGetFileAttributesExW = [&](const wchar_t*, GET_FILEEX_INFO_LEVELS, void* info) {
      switch (way) {
        case Way::Found:
          static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info)->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
          return TRUE;
        case Way::Unreachable:
          FakeWindows::FailUnlogged(ERROR_PATH_NOT_FOUND);
          return FALSE;
        case Way::OutOfMemory:
          throw std::bad_alloc();
        default:
          FakeWindows::FailUnlogged(ERROR_ACCESS_DENIED);
          return FALSE;
      }
    };
    fake.onFindFirstFileExW = [&](const wchar_t*, FINDEX_INFO_LEVELS, void*, FINDEX_SEARCH_OPS,
                                  void*, DWORD) {
      if (way == Way::ListingOutOfMemory) throw std::bad_alloc();
      // Returns the failure handle without setting an error, so the launcher must not depend on a
      // particular last error here.
      if (way == Way::ListingFails) return INVALID_HANDLE_VALUE;
      return FakeWindows::kFindHandle;
    };

    // Running out of memory must propagate as std::bad_alloc rather than turn into false.
    const bool outOfMemory = way == Way::OutOfMemory || way == Way::ListingOutOfMemory;
    if (outOfMemory) {
      EXPECT_THROW(Exists(kInstaller), std::bad_alloc);
    } else {
      EXPECT_EQ(way == Way::Found || way == Way::ListingFound, Exists(kInstaller));
    }
    const std::vector<std::string> modes = fake.CallsStartingWith("SetThreadErrorMode(");
    EXPECT_EQ((Calls{"SetThreadErrorMode(0x1)", "SetThreadErrorMode(0x8002)"}), modes)
        << static_cast<int>(way);
    // Restoring the mode is the last act: only its own last-error read follows it.
    EXPECT_EQ((Calls{"SetLastError(0)", "SetThreadErrorMode(0x8002)", "GetLastError"}),
              Calls(fake.calls.end() - 3, fake.calls.end()))
        << static_cast<int>(way);
  }
}

// When setting the mode fails, the query still runs and finds the file. No second
// SetThreadErrorMode follows, because there is no old mode to restore.
TEST(FileExists, FailedErrorModeCallStillQueriesAndRestoresNothing) {
  FakeWindows fake;
  fake.onSetThreadErrorMode = [](DWORD, DWORD*) { return FALSE; };
  EXPECT_TRUE(Exists(kInstaller));
  EXPECT_EQ((Calls{"SetThreadErrorMode(0x1)"}), fake.CallsStartingWith("SetThreadErrorMode("));
  EXPECT_EQ(1u, fake.CountOf("GetFileAttributesExW("));
}

// A zero return from GetFullPathNameW becomes a Win32Failure carrying the last error; a zero last
// error is reported as 161 instead. FileExists turns every such failure into false except
// ERROR_OPERATION_ABORTED, which passes through as the canceled failure. In either case neither
// the error mode nor the attribute query is reached.
TEST(FileExists, FailedFullPathIsAbsentButACancelPassesThrough) {
  struct Case {
    DWORD lastError;
    DWORD code;
  };
  const Case cases[] = {{2, 2}, {3, 3}, {5, 5}, {87, 87}, {123, 123}, {161, 161}, {206, 206},
                        {0, 161}, {995, 995}};
  for (const Case& c : cases) {
    FakeWindows fake;
    fake.onGetFullPathNameW = [&](const wchar_t*, DWORD, wchar_t*, wchar_t**) {
      FakeWindows::FailUnlogged(c.lastError);
      return DWORD{0};
    };
    try {
      GetFullPath(kInstaller);
      ADD_FAILURE() << "no failure for " << c.lastError;
    } catch (const Win32Failure& failure) {
      EXPECT_EQ(c.code, failure.Code()) << c.lastError;
    }

    if (c.code == ERROR_OPERATION_ABORTED) {
      try {
        Exists(kInstaller);
        ADD_FAILURE() << "the cancel did not pass through";
      } catch (const Failure& failure) {
        EXPECT_EQ(L"The operation was canceled.", failure.Text());
      }
    } else {
      EXPECT_FALSE(Exists(kInstaller)) << c.lastError;
    }
    EXPECT_EQ(0u, fake.CountOf("SetThreadErrorMode(")) << c.lastError;
    EXPECT_EQ(0u, fake.CountOf("GetFileAttributesExW(")) << c.lastError;
  }
}

// The "~" in the path makes the long-name lookup run. Access denied from the attribute query sends
// control on to the listing. So each of the four points is reached in turn, and a std::bad_alloc
// thrown at any of them must reach the caller.
TEST(FileExists, MemoryExhaustionPassesThrough) {
  enum class Where { FullPath, LongPath, Attributes, Listing };
  for (Where where : {Where::FullPath, Where::LongPath, Where::Attributes, Where::Listing}) {
    FakeWindows fake;
    const std::wstring path = L"C:\\PROGRA~1\\Setup Files\\TARVO Setup.exe";
    fake.onGetFullPathNameW = [&](const wchar_t* p, DWORD size, wchar_t* buffer, wchar_t**) {
      if (where == Where::FullPath) throw std::bad_alloc();
      return FakeWindows::CopyOut(p, buffer, size);
    };
    fake.onGetLongPathNameW = [&](const wchar_t* p, wchar_t* buffer, DWORD size) {
      if (where == Where::LongPath) throw std::bad_alloc();
      return FakeWindows::CopyOut(p, buffer, size);
    };
    fake.onGetFileAttributesExW = [&](const wchar_t*, GET_FILEEX_INFO_LEVELS, void*) -> BOOL {
      if (where == Where::Attributes) throw std::bad_alloc();
      FakeWindows::FailUnlogged(ERROR_ACCESS_DENIED);
      return FALSE;
    };
    fake.onFindFirstFileExW = [](const wchar_t*, FINDEX_INFO_LEVELS, void*, FINDEX_SEARCH_OPS,
                                 void*, DWORD) -> HANDLE { throw std::bad_alloc(); };
    EXPECT_THROW(Exists(path), std::bad_alloc) << static_cast<int>(where);
  }
}

// GetLongPathNameW stand-in: knows the long forms of some existing paths and
// reports every other path as missing with `missingError`.
struct LongNames {
  // Maps an exact query path, in extended form, to the long form returned for it.
  std::map<std::wstring, std::wstring> existing;
  DWORD missingError = ERROR_FILE_NOT_FOUND;
  // Every call's path and offered size, in call order.
  std::vector<std::wstring> queries;
  std::vector<DWORD> sizes;

  DWORD operator()(const wchar_t* path, wchar_t* buffer, DWORD size) {
    queries.push_back(path);
    sizes.push_back(size);
    auto found = existing.find(path);
    // An unknown path fails with missingError and returns 0, as GetLongPathNameW does for a
    // missing path.
    if (found == existing.end()) {
      FakeWindows::FailUnlogged(missingError);
      return 0;
    }
    // CopyOut returns the size needed when the buffer is too small, so the caller's retry with a
    // larger buffer is exercised.
    return FakeWindows::CopyOut(found->second, buffer, size);
  }
};

// "~" in a full path may be a short name: the part that exists comes back in
// long form, the rest as it was.
TEST(GetFullPath, ExpandsShortNamesAsFarAsTheyExist) {
  struct Case {
    std::wstring full;
    std::map<std::wstring, std::wstring> existing;
    DWORD missingError;
    std::vector<std::wstring> queries;
    std::wstring result;
  };
  const Case cases[] = {
      {L"C:\\PROGRA~1\\Pkg\\Setup Files\\TARVO Setup.exe",
       {{L"\\\\?\\C:\\PROGRA~1\\Pkg\\Setup Files\\TARVO Setup.exe",
         L"\\\\?\\C:\\Program Files\\Pkg\\Setup Files\\TARVO Setup.exe"}},
       2,
       {L"\\\\?\\C:\\PROGRA~1\\Pkg\\Setup Files\\TARVO Setup.exe"},
       L"C:\\Program Files\\Pkg\\Setup Files\\TARVO Setup.exe"},
      // Missing last components: the existing part expanded, the rest appended.
      {L"C:\\PROGRA~1\\Pkg\\Missing\\TARVO Setup.exe",
       {{L"\\\\?\\C:\\PROGRA~1\\Pkg", L"\\\\?\\C:\\Program Files\\Pkg"}},
       2,
       {L"\\\\?\\C:\\PROGRA~1\\Pkg\\Missing\\TARVO Setup.exe", L"\\\\?\\C:\\PROGRA~1\\Pkg\\Missing",
        L"\\\\?\\C:\\PROGRA~1\\Pkg"},
       L"C:\\Program Files\\Pkg\\Missing\\TARVO Setup.exe"},
      {L"C:\\PROGRA~1\\a\\b\\c",
       {{L"\\\\?\\C:\\PROGRA~1", L"\\\\?\\C:\\Program Files"}},
       3,
       {L"\\\\?\\C:\\PROGRA~1\\a\\b\\c", L"\\\\?\\C:\\PROGRA~1\\a\\b", L"\\\\?\\C:\\PROGRA~1\\a",
        L"\\\\?\\C:\\PROGRA~1"},
       L"C:\\Program Files\\a\\b\\c"},
      // Nothing after the root exists: the full path stays.
      {L"C:\\NOPE~1\\x.exe",
       {},
       2,
       {L"\\\\?\\C:\\NOPE~1\\x.exe", L"\\\\?\\C:\\NOPE~1"},
       L"C:\\NOPE~1\\x.exe"},
      // Any other error gives up at once.
      {L"C:\\PROGRA~1\\Missing\\x.exe",
       {{L"\\\\?\\C:\\PROGRA~1", L"\\\\?\\C:\\Program Files"}},
       5,
       {L"\\\\?\\C:\\PROGRA~1\\Missing\\x.exe"},
       L"C:\\PROGRA~1\\Missing\\x.exe"},
      // Network paths are looked up as \\?\UNC\ and come back as \\server\share.
      {L"\\\\srv\\share\\LONGNA~1\\x.exe",
       {{L"\\\\?\\UNC\\srv\\share\\LONGNA~1\\x.exe", L"\\\\?\\UNC\\srv\\share\\Long Name\\x.exe"}},
       2,
       {L"\\\\?\\UNC\\srv\\share\\LONGNA~1\\x.exe"},
       L"\\\\srv\\share\\Long Name\\x.exe"},
      {L"\\\\srv\\share\\LONGNA~1\\Missing",
       {{L"\\\\?\\UNC\\srv\\share\\LONGNA~1", L"\\\\?\\UNC\\srv\\share\\Long Name"}},
       2,
       {L"\\\\?\\UNC\\srv\\share\\LONGNA~1\\Missing", L"\\\\?\\UNC\\srv\\share\\LONGNA~1"},
       L"\\\\srv\\share\\Long Name\\Missing"},
      {L"\\\\srv\\share\\NOPE~1\\x.exe",
       {},
       2,
       {L"\\\\?\\UNC\\srv\\share\\NOPE~1\\x.exe", L"\\\\?\\UNC\\srv\\share\\NOPE~1"},
       L"\\\\srv\\share\\NOPE~1\\x.exe"},
      {L"\\\\SRV~1\\share\\x.exe",
       {{L"\\\\?\\UNC\\SRV~1\\share\\x.exe", L"\\\\?\\UNC\\Server\\share\\x.exe"}},
       2,
       {L"\\\\?\\UNC\\SRV~1\\share\\x.exe"},
       L"\\\\Server\\share\\x.exe"},
      // A \\.\ device path is looked up as \\?\ and keeps its own prefix.
      {L"\\\\.\\C:\\PROGRA~1\\x.exe",
       {{L"\\\\?\\C:\\PROGRA~1\\x.exe", L"\\\\?\\C:\\Program Files\\x.exe"}},
       2,
       {L"\\\\?\\C:\\PROGRA~1\\x.exe"},
       L"\\\\.\\C:\\Program Files\\x.exe"},
      {L"\\\\.\\C:\\NOPE~1\\x.exe",
       {},
       2,
       {L"\\\\?\\C:\\NOPE~1\\x.exe", L"\\\\?\\C:\\NOPE~1"},
       L"\\\\.\\C:\\NOPE~1\\x.exe"},
      // No "~": no lookup.
      {L"C:\\Pkg\\Setup Files\\TARVO Setup.exe", {}, 2, {},
       L"C:\\Pkg\\Setup Files\\TARVO Setup.exe"},
  };
  for (const Case& c : cases) {
    FakeWindows fake;
    // The lambda forwards to longNames by reference, so the recorded queries and sizes land in
    // this object rather than in a copy held by the std::function.
    LongNames longNames{c.existing, c.missingError, {}, {}};
    fake.onGetLongPathNameW = [&](const wchar_t* p, wchar_t* buffer, DWORD size) {
      return longNames(p, buffer, size);
    };
    EXPECT_EQ(c.result, GetFullPath(c.full)) << Narrow(c.full);
    EXPECT_EQ(c.queries, longNames.queries) << Narrow(c.full);
    // Short-name expansion adds no second full-path resolution.
    EXPECT_EQ(1u, fake.CountOf("GetFullPathNameW(")) << Narrow(c.full);
  }
}

TEST(GetFullPath, LongNameLookupGrowsItsBufferAndKeepsTheCut) {
  FakeWindows fake;
  const std::wstring longName = Padded(L"\\\\?\\C:\\Program Files", 300);
  LongNames longNames;
  longNames.existing[L"\\\\?\\C:\\PROGRA~1"] = longName;
  fake.onGetLongPathNameW = [&](const wchar_t* p, wchar_t* buffer, DWORD size) {
    return longNames(p, buffer, size);
  };

  EXPECT_EQ(longName.substr(4) + L"\\Missing\\x.exe", GetFullPath(L"C:\\PROGRA~1\\Missing\\x.exe"));
  EXPECT_EQ((std::vector<std::wstring>{L"\\\\?\\C:\\PROGRA~1\\Missing\\x.exe",
                                       L"\\\\?\\C:\\PROGRA~1\\Missing", L"\\\\?\\C:\\PROGRA~1",
                                       L"\\\\?\\C:\\PROGRA~1"}),
            longNames.queries);
  ASSERT_EQ(4u, longNames.sizes.size());
  EXPECT_EQ(260u, longNames.sizes[2]);
  EXPECT_GE(longNames.sizes[3], longName.size() + 1);
}

// The long-name lookup writes into the buffer that already holds the full path,
// so a long full path does not start the lookup over in 260 units.
TEST(GetFullPath, LongNameLookupUsesTheFullPathsGrownBuffer) {
  FakeWindows fake;
  // 300 padded units plus "\x.exe" make 306 units, enough to force the full-path buffer to grow
  // once.
  const std::wstring full = Padded(L"C:\\LONGNA~1\\", 300) + L"\\x.exe";
  std::vector<DWORD> fullSizes;
  fake.onGetFullPathNameW = [&](const wchar_t*, DWORD size, wchar_t* buffer, wchar_t**) {
    fullSizes.push_back(size);
    return FakeWindows::CopyOut(full, buffer, size);
  };
  std::vector<DWORD> longSizes;
  // Echoes the query path unchanged, so the lookup succeeds, and the result equals `full` once the
  // prefix is stripped.
  fake.onGetLongPathNameW = [&](const wchar_t* p, wchar_t* buffer, DWORD size) {
    longSizes.push_back(size);
    return FakeWindows::CopyOut(p, buffer, size);
  };

  EXPECT_EQ(full, GetFullPath(L"x.exe"));
  ASSERT_EQ(2u, fullSizes.size());
  ASSERT_EQ(1u, longSizes.size());
  // The single lookup is offered the full-path call's grown size, not a fresh 260.
  EXPECT_EQ(fullSizes[1], longSizes[0]);
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
