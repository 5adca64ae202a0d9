/*
 * Turns the error of a refused shell launch into a raised failure. RaiseStartFailure settles on
 * one Windows code, taken from the last error or else from the shell's hInstApp through
 * GetShellError, and picks its text. It then throws what CreateExceptionForErrorStartingProcess
 * builds, which fills in the current directory when no working directory was given.
 */
#include "start_failure.h"

#include <shellapi.h>

#include <vector>

#include "system_error_text.h"
#include "windows_api.h"

namespace Tarvo::Kestrun {
namespace {

constexpr wchar_t kRaisedIn[] = L"StartWithShellExecuteEx";

// Grows the buffer until the directory fits: with a 260-unit buffer and a 300-unit directory the
// first call returns 301 and the buffer becomes 301 units. The second call returns 300, which is
// below the size and ends the loop.
std::wstring CurrentDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = CallChecked([&] {
                return Windows().GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()),
                                                      buffer.data());
              }).value;
    if (n < buffer.size()) return std::wstring(buffer.data(), n);  // 0: unreadable, named empty
    buffer.resize(n);  // too small: n is the size needed, terminator included
  }
}

}  // namespace

DWORD GetShellError(uintptr_t hInstApp) {
  switch (hInstApp) {
    case SE_ERR_FNF: return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF: return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED: return ERROR_ACCESS_DENIED;
    case SE_ERR_OOM: return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    default: return static_cast<DWORD>(hInstApp);
  }
}

Win32Failure CreateExceptionForErrorStartingProcess(const std::wstring& errorText,
                                                    DWORD errorCode, const std::wstring& file,
                                                    const std::wstring& workingDirectory) {
  const std::wstring directory = workingDirectory.empty() ? CurrentDirectory() : workingDirectory;
  std::wstring message = L"An error occurred trying to start process '";
  message += file;
  message += L"' with working directory '";
  message += directory;
  message += L"'. ";
  message += errorText;
  return Win32Failure(std::move(message), errorCode, kRaisedIn, L"StartFailure");
}

Failure ShellUnavailableFailure() {
  return Failure(kShellUnavailableText, kRaisedIn, L"PlatformNotSupported");
}

void RaiseStartFailure(DWORD lastError, uintptr_t hInstApp, const std::wstring& file,
                       const std::wstring& workingDirectory) {
  // A nonzero last error wins; with 0 and hInstApp SE_ERR_PNF the code is ERROR_PATH_NOT_FOUND,
  // and with both 0 it stays 0.
  DWORD code = lastError != 0 ? lastError : GetShellError(hInstApp);
  if (code == ERROR_CALL_NOT_IMPLEMENTED) throw ShellUnavailableFailure();
  // Both executable-format codes get the one fixed text in place of the system message.
  std::wstring errorText =
      (code == ERROR_BAD_EXE_FORMAT || code == ERROR_EXE_MACHINE_TYPE_MISMATCH)
          ? std::wstring(kInvalidApplicationText)
          : GetSystemErrorText(code);
  throw CreateExceptionForErrorStartingProcess(errorText, code, file, workingDirectory);
}

}  // namespace Tarvo::Kestrun
