/*
 * Tests StartWithShellExecuteEx, which starts a file through ShellExecuteExW, and
 * FillShellExecuteInfo, which builds the SHELLEXECUTEINFOW structure from a ShellLaunch. On its
 * first use, the launch binds ShellExecuteExW from shell32.dll under a quiet thread error mode,
 * first with the 0x800 flag and then with a plain retry only after error 87. The call runs on the
 * caller's thread when CoGetApartmentType reports a single-threaded apartment. Otherwise it runs
 * on a new thread that initialises COM as apartment-threaded, and the caller waits for that thread
 * without a time limit. The result says whether a process handle came back, and that handle is
 * never closed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "fake_windows.h"
#include "shell_launch.h"

namespace Tarvo::Kestrun::Testing {
namespace {

using Calls = std::vector<std::string>;

// Kept as objects that outlive each launch, so tests can compare pointers with their c_str()
// buffers.
const std::wstring kInstaller = L"C:\\Pkg\\Setup Files\\TARVO Setup.exe";
const std::wstring kSetupFolder = L"C:\\Pkg\\Setup Files";

// What a launch came to: its result, or the text of the failure it raised.
struct Outcome {
  // Empty when a Failure was raised; failure is empty otherwise.
  std::optional<bool> result;
  std::wstring failure;
};

Outcome Launch(const std::wstring& file = kInstaller,
               const std::wstring& workingDirectory = kSetupFolder) {
  try {
    return {StartWithShellExecuteEx(file, workingDirectory), L""};
  } catch (const Failure& failure) {
    return {std::nullopt, failure.Text()};
  }
}

void SetOldErrorMode(FakeWindows& fake, DWORD mode) {
  // The fake reports the given mode as the old one, so the restoring call shows up in the log with
  // that value.
  fake.onSetThreadErrorMode = [mode](DWORD, DWORD* oldMode) {
    if (oldMode) *oldMode = mode;
    return TRUE;
  };
}

TEST(ShellLaunch, HandsTheShellTheInstallerAndItsFolderAsBuilt) {
  // Fixes the structure size so the check on cbSize can expect 112.
  static_assert(sizeof(SHELLEXECUTEINFOW) == 112);
  FakeWindows fake;
  EXPECT_EQ(true, Launch().result);

  ASSERT_EQ(1u, fake.shellCalls.size());
  const SHELLEXECUTEINFOW& info = fake.shellCalls[0].info;
  EXPECT_EQ(112u, info.cbSize);
  EXPECT_EQ(0x540u, info.fMask);
  EXPECT_EQ(nullptr, info.hwnd);
  EXPECT_EQ(nullptr, info.lpVerb);
  // The structure points at the caller's own buffer, so the string must stay alive until the shell
  // returns.
  EXPECT_EQ(kInstaller.c_str(), info.lpFile);  // the string itself, not a copy
  EXPECT_EQ(nullptr, info.lpParameters);
  EXPECT_EQ(kSetupFolder.c_str(), info.lpDirectory);
  EXPECT_EQ(SW_SHOWNORMAL, info.nShow);
  EXPECT_EQ(nullptr, info.hInstApp);
  EXPECT_EQ(nullptr, info.lpIDList);
  EXPECT_EQ(nullptr, info.lpClass);
  EXPECT_EQ(nullptr, info.hkeyClass);
  EXPECT_EQ(0u, info.dwHotKey);
  EXPECT_EQ(nullptr, info.hIcon);
  EXPECT_EQ(nullptr, info.hProcess);
  // The path contains a space but reaches the shell without quotes.
  EXPECT_EQ(kInstaller, fake.shellCalls[0].file);  // unquoted
  EXPECT_EQ(kSetupFolder, fake.shellCalls[0].directory);
}

// The first launch on the launcher's single-threaded main thread: the shell
// call is bound quietly from the system directory, then made right here.
TEST(ShellLaunch, FirstLaunchOnASingleThreadedCaller) {
  FakeWindows fake;
  SetOldErrorMode(fake, 0x3);
  EXPECT_EQ(true, Launch().result);
  // The apartment is checked first. The last error is cleared before the load, the entry lookup
  // and the shell call, and read after each one, with the mode restored right after the load.
  EXPECT_EQ((Calls{"CoGetApartmentType", "SetLastError(0)", "SetThreadErrorMode(0x8001)",
                   "SetLastError(0)", "LoadLibraryExW(shell32.dll,0x800)", "GetLastError",
                   "SetThreadErrorMode(0x3)", "SetLastError(0)", "GetProcAddress(ShellExecuteExW)",
                   "GetLastError", "SetLastError(0)",
                   "ShellExecuteExW", "GetLastError"}),
            fake.calls);
  // In a single-threaded apartment the shell call is made on the caller's own thread.
  EXPECT_EQ(::GetCurrentThreadId(), fake.shellCalls[0].threadId);
}

TEST(ShellLaunch, LastErrorIsClearWhenTheShellIsEnteredAndBindingHappensOnce) {
  FakeWindows fake;
  fake.onLoadLibraryExW = [](const wchar_t*, HANDLE, DWORD) {
    FakeWindows::FailUnlogged(ERROR_MOD_NOT_FOUND);  // a stale error left by a success
    return FakeWindows::kShell32;
  };
  std::vector<DWORD> errorsOnEntry;
  fake.onShellExecuteExW = [&](SHELLEXECUTEINFOW* info) {
    errorsOnEntry.push_back(fake.GetLastError());
    info->hProcess = FakeWindows::kProcessHandle;
    return TRUE;
  };
  EXPECT_EQ(true, Launch().result);
  // A stale error left between the two launches must not reach the shell either.
  FakeWindows::FailUnlogged(ERROR_ACCESS_DENIED);
  EXPECT_EQ(true, Launch().result);

  EXPECT_EQ((std::vector<DWORD>{0, 0}), errorsOnEntry);
  EXPECT_EQ(1u, fake.CountOf("LoadLibraryExW("));
  EXPECT_EQ(1u, fake.CountOf("GetProcAddress(ShellExecuteExW)"));
  // Two entries in all, one set and one restore, because the second launch binds nothing.
  EXPECT_EQ(2u, fake.CountOf("SetThreadErrorMode("));
}

TEST(ShellLaunch, Shell32LoadFailures) {
  const wchar_t* const kInvalidFormat =
      L"Format of the executable (.exe) or library (.dll) is invalid.";
  const wchar_t* const kNotFound =
      L"Unable to load DLL 'shell32.dll' or one of its dependencies: The specified module could "
      L"not be found.";
  struct Case {
    // A list of one entry means any retry would fail the case.
    std::vector<DWORD> loadErrors;  // one per attempt; 0: the attempt loads
    Calls loads;
    const wchar_t* failure;  // nullptr: the launch goes ahead
  };
  const Case cases[] = {
      {{0}, {"LoadLibraryExW(shell32.dll,0x800)"}, nullptr},
      // 87: a Windows without the search flag; one plain retry.
      {{87, 0}, {"LoadLibraryExW(shell32.dll,0x800)", "LoadLibraryExW(shell32.dll,0x0)"}, nullptr},
      {{87, 126},
       {"LoadLibraryExW(shell32.dll,0x800)", "LoadLibraryExW(shell32.dll,0x0)"},
       kNotFound},
      {{87, 193},
       {"LoadLibraryExW(shell32.dll,0x800)", "LoadLibraryExW(shell32.dll,0x0)"},
       kInvalidFormat},
      {{193}, {"LoadLibraryExW(shell32.dll,0x800)"}, kInvalidFormat},
      {{126}, {"LoadLibraryExW(shell32.dll,0x800)"}, kNotFound},
      {{5},
       {"LoadLibraryExW(shell32.dll,0x800)"},
       L"Unable to load DLL 'shell32.dll' or one of its dependencies: Access is denied."},
  };
  for (const Case& c : cases) {
    FakeWindows fake;
    SetOldErrorMode(fake, 0x3);
    size_t attempt = 0;
    fake.onLoadLibraryExW = [&](const wchar_t*, HANDLE, DWORD) -> HMODULE {
      // An attempt beyond the list throws std::out_of_range from at(), which fails the case.
      DWORD error = c.loadErrors.at(attempt++);
      if (error == 0) return FakeWindows::kShell32;
      FakeWindows::FailUnlogged(error);
      return nullptr;
    };
    Outcome outcome = Launch();
    EXPECT_EQ(c.loads, fake.CallsStartingWith("LoadLibraryExW(")) << Narrow(c.failure ? c.failure : L"");
    // One set and one restore surround all attempts, including the retry and failed loads.
    EXPECT_EQ((Calls{"SetThreadErrorMode(0x8001)", "SetThreadErrorMode(0x3)"}),
              fake.CallsStartingWith("SetThreadErrorMode("));
    if (c.failure) {
      EXPECT_FALSE(outcome.result.has_value());
      EXPECT_EQ(c.failure, outcome.failure);
      EXPECT_TRUE(fake.shellCalls.empty());
    } else {
      EXPECT_EQ(true, outcome.result);
    }
  }
}

TEST(ShellLaunch, Shell32WithoutTheEntryIsUnavailable) {
  FakeWindows fake;
  // A library without the entry gives the unsupported-platform text rather than a DLL text.
  fake.onGetProcAddress = [](HMODULE, const char*) -> FARPROC {
    FakeWindows::FailUnlogged(ERROR_PROC_NOT_FOUND);
    return nullptr;
  };
  Outcome outcome = Launch();
  EXPECT_EQ(L"UseShellExecute is not supported on this platform.", outcome.failure);
  EXPECT_EQ(0u, fake.CountOf("ShellExecuteExW"));
}

TEST(ShellLaunch, SuccessReturnsWhetherAProcessCameBackAndLeavesItOpen) {
  struct Case {
    HANDLE process;
    uintptr_t hInstApp;
    DWORD lastError;
    bool result;
  };
  // Only hProcess decides the result after a TRUE return: what is left in hInstApp and in the last
  // error is ignored.
  const Case cases[] = {
      {FakeWindows::kProcessHandle, 42, 0, true},
      {nullptr, 42, 0, false},
      // What a successful call leaves in hInstApp and the last error is not looked at.
      {FakeWindows::kProcessHandle, SE_ERR_FNF, ERROR_ACCESS_DENIED, true},
      {nullptr, SE_ERR_NOASSOC, ERROR_CALL_NOT_IMPLEMENTED, false},
  };
  for (const Case& c : cases) {
    FakeWindows fake;
    fake.onShellExecuteExW = [&](SHELLEXECUTEINFOW* info) {
      info->hProcess = c.process;
      info->hInstApp = reinterpret_cast<HINSTANCE>(c.hInstApp);
      FakeWindows::FailUnlogged(c.lastError);
      return TRUE;
    };
    EXPECT_EQ(c.result, Launch().result);
    // A returned process is neither waited for nor closed.
    EXPECT_EQ(0u, fake.CountOf("CloseHandle("));
    EXPECT_EQ(0u, fake.CountOf("WaitForSingleObject("));
  }
}

TEST(FillShellExecuteInfo, WindowStyleGivesTheShowCommand) {
  struct Case {
    int windowStyle;
    int show;
  };
  // Styles 0 to 3 map to their own show commands; any other value, negative or too large, gives
  // SW_SHOWNORMAL.
  const Case cases[] = {{0, SW_SHOWNORMAL},     {1, SW_HIDE},       {2, SW_SHOWMINIMIZED},
                        {3, SW_SHOWMAXIMIZED},  {4, SW_SHOWNORMAL}, {-1, SW_SHOWNORMAL},
                        {100, SW_SHOWNORMAL}};
  for (const Case& c : cases) {
    ShellLaunch launch;
    launch.file = kInstaller;
    launch.windowStyle = c.windowStyle;
    EXPECT_EQ(c.show, FillShellExecuteInfo(launch).nShow) << c.windowStyle;
  }
}

// Each empty string becomes a null pointer, and each non-empty string is passed as a pointer to
// its own buffer.
TEST(FillShellExecuteInfo, EmptyTextsAreNullOthersTheirOwnCharacters) {
  const std::wstring verb = L"open";
  const std::wstring arguments = L"/quiet \"a b\"";
  ShellLaunch full;
  full.file = kInstaller;
  full.workingDirectory = kSetupFolder;
  full.verb = verb;
  full.arguments = arguments;
  SHELLEXECUTEINFOW info = FillShellExecuteInfo(full);
  EXPECT_EQ(kInstaller.c_str(), info.lpFile);
  EXPECT_EQ(kSetupFolder.c_str(), info.lpDirectory);
  EXPECT_EQ(verb.c_str(), info.lpVerb);
  EXPECT_EQ(arguments.c_str(), info.lpParameters);

  const std::wstring empty;
  ShellLaunch blank;
  blank.file = empty;
  blank.workingDirectory = empty;
  blank.verb = empty;
  blank.arguments = empty;
  info = FillShellExecuteInfo(blank);
  EXPECT_EQ(nullptr, info.lpFile);
  EXPECT_EQ(nullptr, info.lpDirectory);
  EXPECT_EQ(nullptr, info.lpVerb);
  EXPECT_EQ(nullptr, info.lpParameters);
}

TEST(FillShellExecuteInfo, ShellErrorDialogOnTakesItsOwnerAndDropsNoUi) {
  HWND owner = reinterpret_cast<HWND>(0x1234);
  ShellLaunch launch;
  launch.file = kInstaller;
  launch.errorDialog = true;
  launch.errorDialogOwner = owner;
  SHELLEXECUTEINFOW info = FillShellExecuteInfo(launch);
  // Turning the dialog on clears the 0x400 bit from the mask and sets the given owner as hwnd.
  EXPECT_EQ(0x140u, info.fMask);
  EXPECT_EQ(owner, info.hwnd);

  launch.errorDialog = false;
  info = FillShellExecuteInfo(launch);
  EXPECT_EQ(0x540u, info.fMask);
  // With the dialog off, the owner is not passed on.
  EXPECT_EQ(nullptr, info.hwnd);
}

// singleThreaded is whether the shell call is expected on the caller's thread.
struct Apartment {
  const char* name;
  HRESULT result;
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  bool singleThreaded;
};

// Only S_OK with an STA, the main STA, or a neutral apartment on either of them counts as
// single-threaded. A failed query, or S_FALSE, means a thread of its own is used, whatever type
// was written.
const Apartment kApartments[] = {
    {"STA", S_OK, APTTYPE_STA, APTTYPEQUALIFIER_NONE, true},
    {"main STA", S_OK, APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE, true},
    {"NA on STA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_STA, true},
    {"NA on main STA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_MAINSTA, true},
    {"MTA", S_OK, APTTYPE_MTA, APTTYPEQUALIFIER_NONE, false},
    {"NA on MTA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_MTA, false},
    {"NA on implicit MTA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_IMPLICIT_MTA, false},
    {"COM not initialised", CO_E_NOTINITIALIZED, APTTYPE_STA, APTTYPEQUALIFIER_NONE, false},
    {"query failed", E_FAIL, APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE, false},
    {"success other than S_OK", S_FALSE, APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE, false},
};

void SetApartment(FakeWindows& fake, const Apartment& a) {
  // Type and qualifier are written even when the result reports a failure, so the code must look
  // at the result first.
  fake.onCoGetApartmentType = [a](APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
    *type = a.type;
    *qualifier = a.qualifier;
    return a.result;
  };
}

// The shell needs a single-threaded apartment: any other caller has the call
// made on a thread of its own, which it waits for without a time limit.
TEST(ShellLaunch, OutsideASingleThreadedApartmentTheCallRunsOnAThreadOfItsOwn) {
  for (const Apartment& a : kApartments) {
    FakeWindows fake;
    SetApartment(fake, a);
    std::vector<DWORD> initialisedThreads;
    std::vector<DWORD> initialisedFlags;
    fake.onCoInitializeEx = [&](void* reserved, DWORD flags) {
      EXPECT_EQ(nullptr, reserved);
      initialisedThreads.push_back(::GetCurrentThreadId());
      initialisedFlags.push_back(flags);
      return S_OK;
    };

    EXPECT_EQ(true, Launch().result) << a.name;
    ASSERT_EQ(1u, fake.shellCalls.size()) << a.name;
    const DWORD shellThread = fake.shellCalls[0].threadId;
    if (a.singleThreaded) {
      EXPECT_EQ(::GetCurrentThreadId(), shellThread) << a.name;
      EXPECT_EQ(0u, fake.CountOf("CreateThread")) << a.name;
      EXPECT_TRUE(initialisedThreads.empty()) << a.name;
    } else {
      EXPECT_NE(::GetCurrentThreadId(), shellThread) << a.name;
      EXPECT_EQ(1u, fake.CountOf("CreateThread")) << a.name;
      EXPECT_EQ((std::vector<DWORD>{shellThread}), initialisedThreads) << a.name;
      // The new thread initialises COM as apartment-threaded, once, on the thread that then makes
      // the shell call.
      EXPECT_EQ((std::vector<DWORD>{COINIT_APARTMENTTHREADED}), initialisedFlags) << a.name;
      EXPECT_EQ(1u, fake.CountOf("SetThreadDescription(")) << a.name;
      EXPECT_EQ((Calls{"WaitForSingleObject(0xffffffff)"}),
                fake.CallsStartingWith("WaitForSingleObject(")) << a.name;
      // Thread creation, then COM start-up, then the shell call, in that order.
      EXPECT_LT(fake.IndexOf("CreateThread"), fake.IndexOf("CoInitializeEx(")) << a.name;
      EXPECT_LT(fake.IndexOf("CoInitializeEx("), fake.IndexOf("ShellExecuteExW")) << a.name;
    }
    // The handle logged as 0x9c0 is never closed, on either path.
    EXPECT_EQ(0u, fake.CountOf("CloseHandle(0x9c0)")) << a.name;
  }
}

// Whichever thread makes the call, the caller sees the same outcome.
TEST(ShellLaunch, OutcomeIsTheSameOnADedicatedThread) {
  enum class Shell { Process, NoProcess, BadFormat, NoAssociation, Unavailable, NoEntry, NoLibrary };
  struct Case {
    Shell shell;
    std::optional<bool> result;
    const wchar_t* failure;
  };
  // BadFormat takes its text from the last error and NoAssociation takes it from hInstApp after a
  // FALSE return. A failing call left with ERROR_CALL_NOT_IMPLEMENTED, or a missing entry, gives
  // the unsupported-platform text.
  const Case cases[] = {
      {Shell::Process, true, L""},
      {Shell::NoProcess, false, L""},
      {Shell::BadFormat, std::nullopt,
       L"An error occurred trying to start process 'C:\\Pkg\\Setup Files\\TARVO Setup.exe' with "
       L"working directory 'C:\\Pkg\\Setup Files'. The specified executable is not a valid "
       L"application for this OS platform."},
      {Shell::NoAssociation, std::nullopt,
       L"An error occurred trying to start process 'C:\\Pkg\\Setup Files\\TARVO Setup.exe' with "
       L"working directory 'C:\\Pkg\\Setup Files'. No application is associated with the "
       L"specified file for this operation."},
      {Shell::Unavailable, std::nullopt, L"UseShellExecute is not supported on this platform."},
      {Shell::NoEntry, std::nullopt, L"UseShellExecute is not supported on this platform."},
      {Shell::NoLibrary, std::nullopt,
       L"Unable to load DLL 'shell32.dll' or one of its dependencies: The specified module could "
       L"not be found."},
  };
  // The main STA, the MTA, a neutral apartment on the MTA, and a thread without COM: one
  // same-thread case and three dedicated-thread cases.
  for (const Apartment& a : {kApartments[1], kApartments[4], kApartments[5], kApartments[7]}) {
    for (const Case& c : cases) {
      FakeWindows fake;
      SetApartment(fake, a);
      fake.onShellExecuteExW = [&](SHELLEXECUTEINFOW* info) {
        switch (c.shell) {
          case Shell::Process:
            info->hProcess = FakeWindows::kProcessHandle;
            return TRUE;
          case Shell::NoProcess:
            return TRUE;
          case Shell::BadFormat:
            FakeWindows::FailUnlogged(ERROR_BAD_EXE_FORMAT);
            return FALSE;
          case Shell::NoAssociation:
            info->hInstApp = reinterpret_cast<HINSTANCE>(SE_ERR_NOASSOC);
            return FALSE;
          default:
            FakeWindows::FailUnlogged(ERROR_CALL_NOT_IMPLEMENTED);
            return FALSE;
        }
      };
      if (c.shell == Shell::NoEntry) {
        // GetProcAddress returns null without setting an error.
        fake.onGetProcAddress = [](HMODULE, const char*) -> FARPROC { return nullptr; };
      }
      if (c.shell == Shell::NoLibrary) {
        fake.onLoadLibraryExW = [](const wchar_t*, HANDLE, DWORD) -> HMODULE {
          FakeWindows::FailUnlogged(ERROR_MOD_NOT_FOUND);
          return nullptr;
        };
      }
      Outcome outcome = Launch();
      EXPECT_EQ(c.result, outcome.result) << a.name << " " << static_cast<int>(c.shell);
      EXPECT_EQ(c.failure, outcome.failure) << a.name << " " << static_cast<int>(c.shell);
      EXPECT_EQ(0u, fake.CountOf("CloseHandle(0x9c0)"));
    }
  }
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
