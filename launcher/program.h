// The launcher's entry: the start-up of the process and Main's road.
#pragma once

#include <windows.h>

#include <string>

#undef MessageBox  // windows.h maps the name to MessageBoxW; here it is our declaration

namespace Tarvo::Kestrun {

inline constexpr wchar_t kSetupFolderName[] = L"Setup Files";
inline constexpr wchar_t kInstallerFileName[] = L"TARVO Setup.exe";
inline constexpr wchar_t kMissingInstallerText[] =
    L"The Setup Files folder is incomplete. Extract the complete package before running the "
    L"installer.";

class Program {
 public:
  Program() = delete;

  // The road: base directory, setup folder path, installer path, existence test,
  // shell launch. Returns 0 once the shell accepted the installer, 1 after any
  // failure on the road was shown in the message box. A failure inside that
  // report is not caught here.
  static int Main();

  // user32's MessageBoxW, bound on first call (BindMessageBoxW). The four values
  // reach MessageBoxW unchanged; its result comes back unchanged (0 when it
  // failed). Raises a Failure only when the binding fails.
  static int MessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
};

// The whole process: restricts the DLL search, puts the main thread into a
// single-threaded apartment, runs Main and returns its result as the exit code.
// A failed apartment set-up, or a failure that escapes Main, ends the process
// with 0xC0000409 (EndWithUncaughtFailure) and does not return.
int RunLauncher();

}  // namespace Tarvo::Kestrun
