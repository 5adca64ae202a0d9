/*
 * Table-driven tests for the path helpers. GetRootLength, GetDirectoryName, IsPathRooted and
 * CombinePath are pure string functions. GetProcessPath and GetBaseDirectory read the executable's
 * path through the fake's GetModuleFileNameW. GetBaseDirectory appends one backslash to the
 * directory name, and its result is kept after the first success, while a failure keeps nothing.
 * Cases stream Narrow(path) into the failure message so that a broken row can be identified.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "fake_windows.h"
#include "paths.h"

namespace Tarvo::Kestrun::Testing {
namespace {

// The root covers the drive, the UNC server and share, or the device prefix with its first
// segment. For example, "\\\\?\\C:\\x" gives 4 for the prefix, 2 for "C:" and 1 for the separator,
// 7 in all.
TEST(GetRootLength, FollowsTheRootRules) {
  struct Case {
    const wchar_t* path;
    size_t root;
  };
  // A drive root needs an ASCII letter before the colon, so "1:\\x" has no root at all.
  const Case cases[] = {
      {L"C:\\Apps\\x.exe", 3},
      {L"\\\\srv\\share\\x.exe", 11},
      {L"\\\\?\\C:\\Apps\\x.exe", 7},
      {L"\\\\?\\UNC\\srv\\share\\x.exe", 17},
      // Drive letters.
      {L"C:", 2},
      {L"C:x", 2},
      {L"C:\\", 3},
      {L"c:/x", 3},
      {L"1:\\x", 0},
      // Rooted without a drive.
      {L"\\", 1},
      {L"\\x", 1},
      {L"/x\\y", 1},
      // UNC: server and share, without the separator after the share.
      {L"\\\\", 2},
      {L"\\\\srv", 5},
      {L"\\\\srv\\share", 11},
      {L"//srv/share/x", 11},
      {L"\\/srv\\share\\x", 11},
      {L"\\\\\\srv\\x", 6},
      // Device paths: the prefix, one segment and the separator after it.
      {L"\\\\.\\C:\\x", 7},
      {L"\\??\\C:\\x", 7},
      {L"//./C:/", 7},
      {L"\\\\.\\C:", 6},
      {L"\\\\.\\", 4},
      {L"\\\\?\\", 4},
      {L"\\\\?/C:/x", 7},  // not extended ("/" at 3) but still a device path
      // Device UNC: capital "UNC" and a separator at 7.
      {L"\\\\?\\UNC\\", 8},
      {L"\\\\?\\UNC\\srv", 11},
      {L"\\\\?\\UNC\\srv\\share", 17},
      {L"\\\\.\\UNC\\srv\\share\\x", 17},
      {L"//?/UNC/srv/share/x", 17},
      {L"\\\\?\\unc\\srv\\share\\x", 8},  // lower case: an ordinary device segment
      {L"\\\\?\\UNCx\\srv", 9},
      {L"\\\\?\\UNC", 7},
      // Nothing rooted.
      {L"", 0},
      {L"x.exe", 0},
      {L"Pkg\\x.exe", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.root, GetRootLength(c.path)) << Narrow(c.path);
  }
}

TEST(GetDirectoryName, CutsAfterTheRootAndNormalisesSeparators) {
  struct Case {
    std::wstring path;
    std::optional<std::wstring> directory;
  };
  // nullopt means there is no directory part at all: the path is empty, blank or only a root. An
  // empty string means a relative file name with nothing before it.
  const Case cases[] = {
      // No directory part.
      {L"", std::nullopt},
      {L" ", std::nullopt},
      {L"   ", std::nullopt},
      {L"C:", std::nullopt},
      {L"C:\\", std::nullopt},
      {L"\\", std::nullopt},
      {L"\\\\srv\\share", std::nullopt},
      {L"\\\\?\\UNC\\srv\\share", std::nullopt},
      // The last separator and the run before it go; the root's own stays.
      {L"C:\\Apps\\Pkg\\Tarvo.Kestrun.exe", L"C:\\Apps\\Pkg"},
      {L"D:\\Tarvo.Kestrun.exe", L"D:\\"},
      {L"C:\\a\\", L"C:\\a"},
      {L"C:\\a\\\\\\b", L"C:\\a"},
      {L"C:\\\\\\x", L"C:\\"},
      {L"C:x.exe", L"C:"},
      {L"x.exe", L""},
      {L" x", L""},
      {L"a\\\\b", L"a"},
      {L"\\x", L"\\"},
      {L"/x", L"\\"},
      {L"\\\\srv\\share\\x", L"\\\\srv\\share"},
      {L"\\\\srv\\share\\Pkg\\x", L"\\\\srv\\share\\Pkg"},
      {L"\\\\?\\C:\\Pkg\\x", L"\\\\?\\C:\\Pkg"},
      {L"\\\\?\\UNC\\srv\\share\\x", L"\\\\?\\UNC\\srv\\share"},
      // "/" becomes "\"; from position 1 on a run of separators becomes one.
      {L"C:/Apps//Pkg/x.exe", L"C:\\Apps\\Pkg"},
      {L"//srv/share/x", L"\\\\srv\\share"},
      {L"\\\\\\srv\\x", L"\\\\srv"},
      {L"\\\\?\\C:\\a//b\\c", L"\\\\?\\C:\\a\\b"},
      // Blanks, dots and case stay as they are.
      {L"C:\\ a .\\..\\B\\x", L"C:\\ a .\\..\\B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.directory, GetDirectoryName(c.path)) << Narrow(c.path);
  }
}

// Only the first character or two are examined: a leading separator, or an ASCII letter followed
// by a colon. A leading blank is not skipped, and a non-ASCII letter does not count as a drive.
TEST(IsPathRooted, SeparatorOrAsciiDriveLetterFirst) {
  struct Case {
    const wchar_t* path;
    bool rooted;
  };
  const Case cases[] = {
      {L"\\b", true},  {L"/b", true},   {L"D:b", true},       {L"d:", true},
      {L"Z:\\b", true}, {L"1:b", false}, {L"\u00e9:b", false}, {L":b", false},
      {L"b", false},   {L"D", false},   {L"", false},         {L" \\b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rooted, IsPathRooted(c.path)) << Narrow(c.path);
  }
}

TEST(CombinePath, JoinsWithOneBackslashAndNothingElse) {
  struct Case {
    const wchar_t* first;
    const wchar_t* second;
    const wchar_t* joined;
  };
  // CombinePath returns the other string when one side is empty and returns the second string
  // unchanged when it is rooted. Otherwise it adds a backslash unless the first string already
  // ends in one. A trailing "/" does not count, and nothing is normalised or trimmed.
  const Case cases[] = {
      {L"", L"x", L"x"},
      {L"", L"", L""},
      {L"C:\\a", L"", L"C:\\a"},
      {L"C:\\a", L"b", L"C:\\a\\b"},
      {L"C:\\a\\", L"b", L"C:\\a\\b"},
      {L"C:\\a/", L"b", L"C:\\a/b"},
      {L"C:\\a", L"\\b", L"\\b"},
      {L"C:\\a", L"/b", L"/b"},
      {L"C:\\a", L"D:b", L"D:b"},
      {L"C:\\a", L"1:b", L"C:\\a\\1:b"},
      {L"C:\\a", L"..\\b", L"C:\\a\\..\\b"},
      {L"C:\\a\\\\", L"b", L"C:\\a\\\\b"},
      {L"C:\\a", L" b ", L"C:\\a\\ b "},
      {L"C:\\Pkg\\", L"Setup Files", L"C:\\Pkg\\Setup Files"},
      {L"C:\\Pkg\\Setup Files", L"TARVO Setup.exe", L"C:\\Pkg\\Setup Files\\TARVO Setup.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.joined, CombinePath(c.first, c.second))
        << Narrow(c.first) << " + " << Narrow(c.second);
  }
}

// The base directory and the two paths Main joins from it.
TEST(GetBaseDirectory, IsTheExecutablesFolderWithOneBackslash) {
  struct Case {
    const wchar_t* processPath;
    const wchar_t* base;
    const wchar_t* setupFolder;
    const wchar_t* installer;
  };
  // The base is the directory name plus one backslash. An empty directory name (from "x.exe")
  // gives "\\", and a nullopt (from "C:\\") gives "", which leaves the joined paths relative.
  const Case cases[] = {
      {L"C:\\Apps\\Pkg\\Tarvo.Kestrun.exe", L"C:\\Apps\\Pkg\\", L"C:\\Apps\\Pkg\\Setup Files",
       L"C:\\Apps\\Pkg\\Setup Files\\TARVO Setup.exe"},
      {L"D:\\Tarvo.Kestrun.exe", L"D:\\", L"D:\\Setup Files",
       L"D:\\Setup Files\\TARVO Setup.exe"},
      {L"\\\\srv\\share\\Pkg\\Tarvo.Kestrun.exe", L"\\\\srv\\share\\Pkg\\",
       L"\\\\srv\\share\\Pkg\\Setup Files", L"\\\\srv\\share\\Pkg\\Setup Files\\TARVO Setup.exe"},
      {L"\\\\srv\\share\\Tarvo.Kestrun.exe", L"\\\\srv\\share\\", L"\\\\srv\\share\\Setup Files",
       L"\\\\srv\\share\\Setup Files\\TARVO Setup.exe"},
      {L"\\\\?\\C:\\Pkg\\Tarvo.Kestrun.exe", L"\\\\?\\C:\\Pkg\\", L"\\\\?\\C:\\Pkg\\Setup Files",
       L"\\\\?\\C:\\Pkg\\Setup Files\\TARVO Setup.exe"},
      {L"\\\\?\\UNC\\srv\\share\\Tarvo.Kestrun.exe", L"\\\\?\\UNC\\srv\\share\\",
       L"\\\\?\\UNC\\srv\\share\\Setup Files",
       L"\\\\?\\UNC\\srv\\share\\Setup Files\\TARVO Setup.exe"},
      {L"C:/Apps//Pkg/x.exe", L"C:\\Apps\\Pkg\\", L"C:\\Apps\\Pkg\\Setup Files",
       L"C:\\Apps\\Pkg\\Setup Files\\TARVO Setup.exe"},
      // Forms Windows does not report for a running executable.
      {L"x.exe", L"\\", L"\\Setup Files", L"\\Setup Files\\TARVO Setup.exe"},
      {L"C:x.exe", L"C:\\", L"C:\\Setup Files", L"C:\\Setup Files\\TARVO Setup.exe"},
      {L"C:\\", L"", L"Setup Files", L"Setup Files\\TARVO Setup.exe"},
  };
  for (const Case& c : cases) {
    // Each case uses a new fake before GetBaseDirectory runs, so the kept base directory must
    // start empty with every FakeWindows for these rows to pass.
    FakeWindows fake;
    fake.processPath = c.processPath;
    const std::wstring& base = GetBaseDirectory();
    const std::wstring setupFolder = CombinePath(base, L"Setup Files");
    EXPECT_EQ(c.base, base) << Narrow(c.processPath);
    EXPECT_EQ(c.setupFolder, setupFolder) << Narrow(c.processPath);
    EXPECT_EQ(c.installer, CombinePath(setupFolder, L"TARVO Setup.exe")) << Narrow(c.processPath);
  }
}

TEST(GetProcessPath, AsksForTheRunningExecutableInA260UnitBuffer) {
  FakeWindows fake;
  HMODULE module = reinterpret_cast<HMODULE>(1);
  // The module handle starts non-null so that the check below proves a null handle, meaning the
  // running executable, was asked for.
  fake.onGetModuleFileNameW = [&](HMODULE m, wchar_t* buffer, DWORD size) {
    module = m;
    return FakeWindows::CopyOut(fake.processPath, buffer, size);
  };
  EXPECT_EQ(L"C:\\Pkg\\Tarvo.Kestrun.exe", GetProcessPath());
  EXPECT_EQ(nullptr, module);
  // The last error is cleared before the call and read right after it, and the first buffer holds
  // 260 units.
  EXPECT_EQ((std::vector<std::string>{"SetLastError(0)", "GetModuleFileNameW(260)", "GetLastError"}),
            fake.calls);
}

// Windows cuts a path that does not fit short and returns the buffer's size;
// the call is repeated in a buffer at least twice as large until it fits.
TEST(GetProcessPath, GrowsTheBufferUntilTheWholePathFits) {
  // The path is "C:\\" plus p's plus ".exe", making it exactly length units long. 259 fits in 260
  // with its terminator, while 260 and 261 do not; 519 and 520 sit at the edge of the next
  // doubling.
  for (size_t length : {259u, 260u, 261u, 519u, 520u, 1500u}) {
    FakeWindows fake;
    std::wstring path = L"C:\\";
    path += std::wstring(length - 3 - 4, L'p') + L".exe";
    fake.processPath = path;

    EXPECT_EQ(path, GetProcessPath()) << length;

    std::vector<DWORD> sizes;
    for (const std::string& call : fake.CallsStartingWith("GetModuleFileNameW(")) {
      sizes.push_back(std::stoul(call.substr(call.find('(') + 1)));
    }
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(260u, sizes.front());
    for (size_t i = 1; i < sizes.size(); ++i) EXPECT_GE(sizes[i], 2 * sizes[i - 1]) << length;
    // The final buffer must be larger than the path itself, to leave room for the terminator.
    EXPECT_GT(sizes.back(), length);
    if (length < 260) {
      EXPECT_EQ(1u, sizes.size());
    }
    // Each attempt clears the last error before and reads it right after.
    for (size_t i = 0; i < fake.calls.size(); ++i) {
      if (fake.calls[i].rfind("GetModuleFileNameW(", 0) != 0) continue;
      ASSERT_GE(i, 1u);
      ASSERT_LT(i + 1, fake.calls.size());
      EXPECT_EQ("SetLastError(0)", fake.calls[i - 1]);
      EXPECT_EQ("GetLastError", fake.calls[i + 1]);
    }
  }
}

TEST(GetBaseDirectory, UnobtainableExecutablePathRaisesTheTextForItsError) {
  struct Case {
    DWORD error;
    const wchar_t* text;
    bool systemText;
  };
  // Rows marked false get a fixed text without asking the system. The others are looked up through
  // FormatMessageW, and a code with no system text falls back to "Unknown error" in hex. Error 0
  // still counts as a failure, because GetModuleFileNameW returned 0.
  const Case cases[] = {
      {2, L"Unable to find the specified file.", false},
      {3, L"Could not find a part of the path.", false},
      {5, L"Access to the path is denied.", false},
      {32, L"The process cannot access the file because it is being used by another process.",
       false},
      {206,
       L"The specified file name or path is too long, or a component of the specified path is "
       L"too long.",
       false},
      {995, L"The operation was canceled.", false},
      {0, L"The operation completed successfully.", true},
      {126, L"The specified module could not be found.", true},
      {0x12345, L"Unknown error (0x12345)", true},
  };
  for (const Case& c : cases) {
    FakeWindows fake;
    fake.onGetModuleFileNameW = [&](HMODULE, wchar_t*, DWORD) {
      // FailUnlogged sets the last error without adding an entry to the call log.
      FakeWindows::FailUnlogged(c.error);
      return DWORD{0};
    };
    try {
      GetBaseDirectory();
      ADD_FAILURE() << "no failure for " << c.error;
    } catch (const Failure& failure) {
      EXPECT_EQ(c.text, failure.Text()) << c.error;
    }
    // A failed attempt is not retried.
    EXPECT_EQ(1u, fake.CountOf("GetModuleFileNameW("));
    EXPECT_EQ(c.systemText, fake.CountOf("FormatMessageW(") > 0) << c.error;
    if (c.systemText) {
      // Exactly one system lookup with flags 0x3200 for this error code.
      EXPECT_EQ(1u, fake.CountOf("FormatMessageW(0x3200," + std::to_string(c.error) + ","));
    }
  }
}

TEST(GetBaseDirectory, IsComputedOnceAndKept) {
  FakeWindows fake;
  const std::wstring& first = GetBaseDirectory();
  fake.calls.clear();
  // A changed process path would show through if anything were read again.
  fake.processPath = L"D:\\Elsewhere\\Tarvo.Kestrun.exe";

  const std::wstring& second = GetBaseDirectory();
  // The same object comes back, so a held reference stays valid across calls.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(L"C:\\Pkg\\", second);
  // GetProcessPath also returns the kept path and makes no call.
  EXPECT_EQ(L"C:\\Pkg\\Tarvo.Kestrun.exe", GetProcessPath());
  EXPECT_TRUE(fake.calls.empty());
}

TEST(GetBaseDirectory, KeepsNothingAfterAFailure) {
  FakeWindows fake;
  fake.onGetModuleFileNameW = [](HMODULE, wchar_t*, DWORD) {
    FakeWindows::FailUnlogged(ERROR_ACCESS_DENIED);
    return DWORD{0};
  };
  EXPECT_THROW(GetBaseDirectory(), Failure);

  fake.onGetModuleFileNameW = nullptr;
  // The second call reads the path again after the failure and succeeds with the fake's default
  // path.
  EXPECT_EQ(L"C:\\Pkg\\", GetBaseDirectory());
  EXPECT_EQ(2u, fake.CountOf("GetModuleFileNameW("));
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
