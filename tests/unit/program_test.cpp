/*
 * Runs Program::Main against FakeWindows. With the fake's defaults the installer exists: Main
 * finds its own folder, makes the installer path absolute, tests that it exists, launches it
 * through ShellExecuteExW with the Setup Files folder as the working directory, and returns 0. Any
 * failure on that road, including std::bad_alloc thrown from inside a step, becomes exactly one
 * error box with a fixed caption, and Main returns 1. user32 is bound only when a box is needed.
 */
#include "program.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fake_windows.h"

namespace Tarvo::Kestrun::Testing {
namespace {

constexpr wchar_t kInstaller[] = L"C:\\Pkg\\Setup Files\\TARVO Setup.exe";
constexpr wchar_t kSetupFolder[] = L"C:\\Pkg\\Setup Files";
// The box text when memory runs out, used for any step that throws std::bad_alloc.
constexpr wchar_t kOutOfMemory[] = L"Insufficient memory to continue the execution of the program.";

TEST(ProgramMain, StartsTheInstallerInItsStepsOrderAndNeverBindsTheBox) {
  FakeWindows fake;

  EXPECT_EQ(0, Program::Main());

  int baseDirectory = fake.IndexOf("GetModuleFileNameW");
  int madeAbsolute = fake.IndexOf("GetFullPathNameW(C:\\Pkg\\Setup Files\\TARVO Setup.exe,");
  int tested = fake.IndexOf("GetFileAttributesExW");
  int launched = fake.IndexOf("ShellExecuteExW");
  // The call that reads the module path must be present; the others must follow it in this order.
  EXPECT_LE(0, baseDirectory);
  EXPECT_LT(baseDirectory, madeAbsolute);
  EXPECT_LT(madeAbsolute, tested);
  EXPECT_LT(tested, launched);

  ASSERT_EQ(1u, fake.shellCalls.size());
  EXPECT_EQ(kInstaller, fake.shellCalls[0].file);
  EXPECT_EQ(kSetupFolder, fake.shellCalls[0].directory);
  // A launch that succeeds never loads user32 or looks up MessageBoxW.
  EXPECT_EQ(0u, fake.CountOf("LoadLibraryExW(user32.dll"));
  EXPECT_EQ(0u, fake.CountOf("GetProcAddress(MessageBoxW)"));
  EXPECT_TRUE(fake.messageBoxes.empty());
  EXPECT_EQ(0u, fake.CountOf("CloseHandle"));  // the installer's handle stays open
}

TEST(ProgramMain, EveryFailureOnTheRoadEndsInOneBoxAndResultOne) {
  struct Row {
    const char* name;
    std::function<void(FakeWindows&)> script;
    std::wstring text;
    std::vector<std::string> notCalled;
  };
  // notCalled lists steps that must not run once the failing step has stopped the road.
  const Row rows[] = {
      {"installer missing", [](FakeWindows& f) { f.files.clear(); },
       L"The Setup Files folder is incomplete. Extract the complete package before running the "
       L"installer.",
       {"ShellExecuteExW", "LoadLibraryExW(shell32.dll"}},
      {"directory in the installer's place",
       [](FakeWindows& f) { f.files[kInstaller] = FILE_ATTRIBUTE_DIRECTORY; },
       L"The Setup Files folder is incomplete. Extract the complete package before running the "
       L"installer.",
       {"ShellExecuteExW", "LoadLibraryExW(shell32.dll"}},
      {"own path denied",
       [](FakeWindows& f) {
         f.onGetModuleFileNameW = [&f](HMODULE, wchar_t*, DWORD) {
           f.Fail(ERROR_ACCESS_DENIED);
           return DWORD{0};
         };
       },
       L"Access to the path is denied.",
       {"GetFullPathNameW", "GetFileAttributesExW", "FindFirstFileExW", "ShellExecuteExW"}},
      {"memory exhausted getting own path",
       [](FakeWindows& f) {
         // The exception is thrown from inside the API call, so Main must turn it into the
         // out-of-memory box.
         f.onGetModuleFileNameW = [](HMODULE, wchar_t*, DWORD) -> DWORD { throw std::bad_alloc(); };
       },
       kOutOfMemory, {"GetFullPathNameW", "ShellExecuteExW"}},
      {"memory exhausted making the path absolute",
       [](FakeWindows& f) {
         f.onGetFullPathNameW = [](const wchar_t*, DWORD, wchar_t*, wchar_t**) -> DWORD {
           throw std::bad_alloc();
         };
       },
       kOutOfMemory, {"GetFileAttributesExW", "ShellExecuteExW"}},
      {"existence test cancelled",
       [](FakeWindows& f) {
         // A failure in GetFullPathNameW, which this row names the existence test, gives the
         // system text for the abort code.
         f.onGetFullPathNameW = [&f](const wchar_t*, DWORD, wchar_t*, wchar_t**) {
           f.Fail(ERROR_OPERATION_ABORTED);
           return DWORD{0};
         };
       },
       L"The operation was canceled.", {"GetFileAttributesExW", "ShellExecuteExW"}},
      {"shell32 cannot be loaded",
       [](FakeWindows& f) {
         f.onLoadLibraryExW = [&f](const wchar_t* name, HANDLE, DWORD) {
           // user32 must still load, or the failure could not be shown in a box.
           if (std::wstring(name) == L"user32.dll") return FakeWindows::kUser32;
           f.Fail(ERROR_MOD_NOT_FOUND);
           return HMODULE{};
         };
       },
       L"Unable to load DLL 'shell32.dll' or one of its dependencies: The specified module could "
       L"not be found.",
       {"ShellExecuteExW"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    row.script(fake);

    EXPECT_EQ(1, Program::Main());

    ASSERT_EQ(1u, fake.messageBoxes.size());
    const MessageBoxCall& box = fake.messageBoxes[0];
    EXPECT_EQ(row.text, box.text);
    EXPECT_EQ(L"TARVO installer could not start", box.caption);
    EXPECT_EQ(nullptr, box.owner);
    EXPECT_EQ(0x10u, box.type);  // MB_ICONERROR | MB_OK
    // The box is the last call Main makes: nothing is logged after it.
    EXPECT_EQ("MessageBoxW(0x10)", fake.calls.back());  // nothing follows the box
    for (const std::string& call : row.notCalled) EXPECT_EQ(0u, fake.CountOf(call)) << call;
  }
}

TEST(ProgramMain, AFailedBoxStillGivesResultOne) {
  FakeWindows fake;
  fake.files.clear();
  // MessageBoxW returning 0 counts as a failed box.
  fake.onMessageBoxW = [](HWND, const wchar_t*, const wchar_t*, UINT) { return 0; };

  EXPECT_EQ(1, Program::Main());

  // A failed box is not retried, and the result is still 1.
  EXPECT_EQ(1u, fake.CountOf("MessageBoxW"));
  EXPECT_EQ("MessageBoxW(0x10)", fake.calls.back());
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
