/*
 * Checks that the process restricts the DLL search path before anything else. It uses
 * SetDefaultDllDirectories when kernel32 exports it, and otherwise drops the current directory
 * with SetDllDirectoryW. A failed restriction must leave the rest of the run unchanged. Each test
 * reads the order of calls from the FakeWindows log.
 */
#include "dll_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_windows.h"
#include "run_process.h"

namespace Tarvo::Kestrun::Testing {
namespace {

TEST(DllSearch, RestrictionIsTheFirstActOfTheProcess) {
  FakeWindows fake;

  EXPECT_EQ(0u, RunProcess());

  // Exactly these four calls open the log: the lookup and the restriction come even before
  // apartment set-up.
  const std::vector<std::string> first = {
      "GetModuleHandleW(kernel32.dll)",
      "GetProcAddress(SetDefaultDllDirectories)",
      "SetDefaultDllDirectories(0x800)",  // LOAD_LIBRARY_SEARCH_SYSTEM32
      "CoInitializeEx(0x2)",
  };
  ASSERT_GE(fake.calls.size(), first.size());
  EXPECT_EQ(first, std::vector<std::string>(fake.calls.begin(), fake.calls.begin() + 4));
  EXPECT_EQ(0u, fake.CountOf("SetDllDirectoryW"));
}

TEST(DllSearch, WithoutSetDefaultDllDirectoriesTheCurrentDirectoryIsDropped) {
  FakeWindows fake;
  fake.kernel32HasSetDefaultDllDirectories = false;

  EXPECT_EQ(0u, RunProcess());

  // An empty string passed to SetDllDirectoryW removes the current directory from the search
  // order. The test wants that call once, right before CoInitializeEx, with only kernel32 lookups
  // ahead of it.
  int dropped = fake.IndexOf("SetDllDirectoryW(\"\")");
  ASSERT_GE(dropped, 0);
  EXPECT_EQ(1u, fake.CountOf("SetDllDirectoryW"));
  EXPECT_EQ(0u, fake.CountOf("SetDefaultDllDirectories"));
  EXPECT_EQ(dropped + 1, fake.IndexOf("CoInitializeEx"));
  for (int i = 0; i < dropped; ++i) {
    EXPECT_TRUE(fake.calls[i].rfind("GetModuleHandleW", 0) == 0 ||
                fake.calls[i].rfind("GetProcAddress", 0) == 0)
        << fake.calls[i];
  }
}

struct Outcome {
  UINT exitCode;
  std::vector<std::string> fromApartmentOn;
  std::vector<MessageBoxCall> boxes;
};

// Runs one process, optionally with the fake's file table emptied. It keeps the exit code, the
// call log from CoInitializeEx onward and the message boxes, so that runs differing only in the
// restriction step compare equal.
Outcome RunRoad(bool completePackage, const std::function<void(FakeWindows&)>& script) {
  FakeWindows fake;
  if (!completePackage) fake.files.clear();
  script(fake);
  UINT exitCode = RunProcess();
  int start = fake.IndexOf("CoInitializeEx");
  return {exitCode, std::vector<std::string>(fake.calls.begin() + start, fake.calls.end()),
          fake.messageBoxes};
}

TEST(DllSearch, AFailedRestrictionChangesNothingElse) {
  struct Row {
    const char* name;
    std::function<void(FakeWindows&)> script;
  };
  const Row rows[] = {
      {"SetDefaultDllDirectories fails",
       [](FakeWindows& f) {
         f.onSetDefaultDllDirectories = [&f](DWORD) {
           f.Fail(ERROR_INVALID_PARAMETER);
           return FALSE;
         };
       }},
      {"SetDllDirectoryW fails",
       [](FakeWindows& f) {
         f.kernel32HasSetDefaultDllDirectories = false;
         f.onSetDllDirectoryW = [&f](const wchar_t*) {
           f.Fail(ERROR_ACCESS_DENIED);
           return FALSE;
         };
       }},
      {"kernel32 handle not found",
       [](FakeWindows& f) { f.onGetModuleHandleW = [](const wchar_t*) { return HMODULE{}; }; }},
  };
  // The untouched run is the baseline for each package state: exit code 0 with the files present,
  // 1 with none. Every failing row must match it from apartment set-up on, including the first
  // box's text.
  for (bool complete : {true, false}) {
    Outcome expected = RunRoad(complete, [](FakeWindows&) {});
    EXPECT_EQ(complete ? 0u : 1u, expected.exitCode);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (complete ? ", complete package" : ", no installer"));
      Outcome got = RunRoad(complete, row.script);
      EXPECT_EQ(expected.exitCode, got.exitCode);
      EXPECT_EQ(expected.fromApartmentOn, got.fromApartmentOn);
      ASSERT_EQ(expected.boxes.size(), got.boxes.size());
      if (!got.boxes.empty()) EXPECT_EQ(expected.boxes[0].text, got.boxes[0].text);
    }
  }
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
