/*
 * Checks how Program::MessageBox finds MessageBoxW in user32.dll on its first call and reuses the
 * kept address on later calls. Each test builds a FakeWindows, which logs every API call as a
 * string in calls, lets hooks such as onLoadLibraryExW replace a call's behaviour, and records
 * each box in messageBoxes. The first call saves the last error, sets the thread error mode, loads
 * the library, puts the mode back, looks up the entry, restores the saved error and only then
 * shows the box. A failed load or lookup raises a Failure whose Text() the tests compare with
 * fixed messages.
 */
#include "library_binding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_windows.h"
#include "program.h"

namespace Tarvo::Kestrun::Testing {
namespace {

HWND const kOwner = reinterpret_cast<HWND>(0x1234);

TEST(MessageBoxBinding, FirstCallBindsUser32QuietlyThenCalls) {
  FakeWindows fake;
  // Starts non-null so that the check after the call proves LoadLibraryExW was handed a null file
  // handle.
  HANDLE fileGiven = reinterpret_cast<HANDLE>(1);
  fake.onLoadLibraryExW = [&](const wchar_t*, HANDLE file, DWORD) {
    fileGiven = file;
    return FakeWindows::kUser32;
  };
  fake.onSetThreadErrorMode = [](DWORD, DWORD* old) {
    // The fake reports an old mode of 0x2, which the expected log shows being set again after the
    // load.
    if (old) *old = SEM_NOGPFAULTERRORBOX;
    return TRUE;
  };
  fake.SetLastError(1234);
  // Clearing the log here leaves only the calls MessageBox itself makes.
  fake.calls.clear();

  EXPECT_EQ(IDOK, Program::MessageBox(nullptr, L"text", L"caption", MB_ICONERROR));

  const std::vector<std::string> expected = {
      "GetLastError",                    // saved
      "SetThreadErrorMode(0x8001)",      // exactly, not combined with the old mode
      "SetLastError(0)",
      "LoadLibraryExW(user32.dll,0x0)",  // plain name, no flags
      "GetLastError",
      "SetThreadErrorMode(0x2)",         // the old mode back
      "GetProcAddress(MessageBoxW)",
      "SetLastError(1234)",              // restored before the call
      "MessageBoxW(0x10)",
  };
  EXPECT_EQ(expected, fake.calls);
  EXPECT_EQ(nullptr, fileGiven);
}

TEST(MessageBoxBinding, LaterCallsGoStraightToTheKeptAddressWithValuesUnchanged) {
  FakeWindows fake;
  // The first call binds the entry, so the call under test can only use the kept address.
  Program::MessageBox(nullptr, L"first", L"caption", MB_OK);
  fake.calls.clear();
  fake.onMessageBoxW = [](HWND, const wchar_t*, const wchar_t*, UINT) { return IDCANCEL; };

  EXPECT_EQ(IDCANCEL, Program::MessageBox(kOwner, nullptr, L"", MB_YESNO | MB_ICONWARNING));

  // A single logged call shows that later calls skip the save and restore of the last error as
  // well as the binding.
  EXPECT_EQ(std::vector<std::string>{"MessageBoxW(0x34)"}, fake.calls);
  // Clearing calls leaves messageBoxes alone, so the first box is still at index 0 and the one
  // under test is at index 1.
  ASSERT_EQ(2u, fake.messageBoxes.size());
  const MessageBoxCall& box = fake.messageBoxes[1];
  EXPECT_EQ(kOwner, box.owner);
  // A null text reaches MessageBoxW as null, while an empty caption stays a non-null empty string.
  EXPECT_TRUE(box.textIsNull);
  EXPECT_FALSE(box.captionIsNull);
  EXPECT_EQ(L"", box.caption);
}

TEST(MessageBoxBinding, OldErrorModeIsPutBackOnlyWhenSettingItSucceeded) {
  FakeWindows fake;
  // The fake reports that setting the mode failed.
  fake.onSetThreadErrorMode = [](DWORD, DWORD*) { return FALSE; };

  Program::MessageBox(nullptr, L"text", L"caption", MB_OK);

  // One SetThreadErrorMode entry and no second one: there is no old mode to restore, and the box
  // is still shown.
  EXPECT_EQ(std::vector<std::string>{"SetThreadErrorMode(0x8001)"},
            fake.CallsStartingWith("SetThreadErrorMode"));
  EXPECT_EQ(1u, fake.messageBoxes.size());
}

TEST(MessageBoxBinding, MessageBoxWSeesTheLastErrorFromBeforeTheBinding) {
  FakeWindows fake;
  fake.onLoadLibraryExW = [&](const wchar_t*, HANDLE, DWORD) {
    // Fail sets the fake's last error even though the load then succeeds.
    fake.Fail(ERROR_MOD_NOT_FOUND);  // a load may leave an error behind even when it works
    return FakeWindows::kUser32;
  };
  DWORD seen = 0;
  fake.onMessageBoxW = [&](HWND, const wchar_t*, const wchar_t*, UINT) {
    seen = fake.GetLastError();
    return IDOK;
  };
  fake.SetLastError(1234);

  Program::MessageBox(nullptr, L"text", L"caption", MB_OK);

  // 1234 rather than the load's error shows that the saved value is restored just before
  // MessageBoxW runs.
  EXPECT_EQ(1234u, seen);
}

TEST(MessageBoxBinding, FailuresCarryTheLibraryTexts) {
  struct Row {
    const char* name;
    DWORD loadError;  // 0: the load works, the entry is missing
    std::wstring text;
  };
  // A failed load gives the DLL text with the system message appended. A bad image gives its own
  // text with no DLL prefix, and a missing entry names the entry point and the library.
  const Row rows[] = {
      {"module not found", ERROR_MOD_NOT_FOUND,
       L"Unable to load DLL 'user32.dll' or one of its dependencies: The specified module could "
       L"not be found."},
      {"access denied", ERROR_ACCESS_DENIED,
       L"Unable to load DLL 'user32.dll' or one of its dependencies: Access is denied."},
      {"code without system text", ERROR_DLL_INIT_FAILED,
       L"Unable to load DLL 'user32.dll' or one of its dependencies: Unknown error (0x45a)"},
      {"bad image", ERROR_BAD_EXE_FORMAT,
       L"Format of the executable (.exe) or library (.dll) is invalid."},
      {"no entry", 0,
       L"Unable to find an entry point named 'MessageBoxW' in native library 'user32.dll'."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    // With no system text for this code, the message falls back to the Unknown error form, with
    // the code written in hex.
    fake.systemTexts.erase(ERROR_DLL_INIT_FAILED);
    if (row.loadError != 0) {
      fake.onLoadLibraryExW = [&](const wchar_t*, HANDLE, DWORD) {
        fake.Fail(row.loadError);
        return HMODULE{};
      };
    } else {
      fake.onGetProcAddress = [](HMODULE, const char*) { return FARPROC{}; };
    }

    std::wstring text = L"(no failure)";
    try {
      Program::MessageBox(nullptr, L"text", L"caption", MB_OK);
    } catch (const Failure& failure) {
      text = failure.Text();
    }

    EXPECT_EQ(row.text, text);
    EXPECT_TRUE(fake.messageBoxes.empty());
    // The entry is looked up only after a load that worked.
    EXPECT_EQ(row.loadError != 0 ? 0u : 1u, fake.CountOf("GetProcAddress(MessageBoxW)"));
    // The mode is set and then restored even when the load fails.
    EXPECT_EQ(2u, fake.CountOf("SetThreadErrorMode"));  // the mode is back after a failed load
  }
}

// A missing entry is not cached and the module is kept: the second call loads nothing and only
// repeats the GetProcAddress lookup.
TEST(MessageBoxBinding, User32StaysLoadedWhenTheEntryWasMissing) {
  FakeWindows fake;
  fake.onGetProcAddress = [](HMODULE, const char*) { return FARPROC{}; };
  EXPECT_THROW(Program::MessageBox(nullptr, L"text", L"caption", MB_OK), Failure);
  fake.onGetProcAddress = nullptr;

  Program::MessageBox(nullptr, L"text", L"caption", MB_OK);

  EXPECT_EQ(1u, fake.CountOf("LoadLibraryExW"));
  EXPECT_EQ(2u, fake.CountOf("GetProcAddress(MessageBoxW)"));
  EXPECT_EQ(1u, fake.messageBoxes.size());
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
