// Run-time binding: every function the launcher finds by name lives here.
//
// user32.dll and shell32.dll are never linked: MessageBoxW and ShellExecuteExW
// are bound on first use and kept for the rest of the run (libraries are never
// freed). kernel32 functions that older Windows lacks are looked up the same way.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "failure.h"

namespace Tarvo::Kestrun {

using MessageBoxWFunction = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, UINT);
using ShellExecuteExWFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);

// The failure for a library that cannot be loaded: "Unable to load DLL '<name>'
// or one of its dependencies: <system text>", or the invalid-format text for 193.
Failure LibraryLoadFailure(const wchar_t* library, DWORD code, const wchar_t* raisedIn);

// MessageBoxW's address, binding it on the first call: the thread's last error is
// saved, user32.dll loaded by plain name with no flags under error mode 0x8001,
// the entry looked up, and the last error put back. Raises the library failure
// or the entry-point failure; after a failure nothing is kept but a loaded module.
MessageBoxWFunction BindMessageBoxW();

// ShellExecuteExW's address, or nullptr when shell32.dll has no such export.
// Obtained once: shell32.dll from the system directory only (a plain retry only
// after error 87), under error mode 0x8001. Raises the library failure when the
// library cannot be loaded. Leaves the thread's last error at 0.
ShellExecuteExWFunction ObtainShellExecuteExW();

// A kernel32 export, or nullptr where this Windows lacks it.
FARPROC FindKernel32Export(const char* name);

// Forgets every binding, so a test starts as a new process would.
void ForgetBindingsForTesting();

}  // namespace Tarvo::Kestrun
