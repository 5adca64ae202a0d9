// Handing the installer to the Windows shell.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <string_view>

namespace Tarvo::Kestrun {

// What a shell launch may ask for. The launcher sets only the two paths; the
// rest keep their defaults. The texts are views of whole NUL-terminated strings
// that outlive the launch: the shell is handed their own characters.
struct ShellLaunch {
  enum class WindowStyle { Normal = 0, Hidden = 1, Minimized = 2, Maximized = 3 };

  std::wstring_view file;
  std::wstring_view workingDirectory;
  std::wstring_view verb;
  std::wstring_view arguments;
  int windowStyle = static_cast<int>(WindowStyle::Normal);
  bool errorDialog = false;
  HWND errorDialogOwner = nullptr;
};

// SW_SHOWNORMAL, SW_HIDE, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED; any other value
// is normal.
int ShowCommandForWindowStyle(int windowStyle);

// The SHELLEXECUTEINFOW for `launch`, zeroed then filled: the process handle is
// asked for, DDE conversations are waited for, the shell's own error dialog is
// off; each string is `launch`'s own characters (no copy, no quotes), or NULL
// when empty. The result points into `launch` and is valid while it lives.
SHELLEXECUTEINFOW FillShellExecuteInfo(const ShellLaunch& launch);

// Starts `file` through ShellExecuteExW with `workingDirectory`, no verb, no
// arguments, a normal window. The call is made on a thread in a single-threaded
// apartment: the caller's, or else a dedicated one that is waited for.
// Returns true when the shell gave back a process handle (kept open, never
// closed), false for a success without one. Raises the start failure or the
// shell-unavailable failure, or the library failure when shell32.dll cannot be loaded.
bool StartWithShellExecuteEx(const std::wstring& file, const std::wstring& workingDirectory);

// The same for any launch settings.
bool StartWithShellExecuteEx(const ShellLaunch& launch);

}  // namespace Tarvo::Kestrun
