// The failure of a shell launch that did not happen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "failure.h"

namespace Tarvo::Kestrun {

inline constexpr wchar_t kShellUnavailableText[] =
    L"UseShellExecute is not supported on this platform.";
inline constexpr wchar_t kInvalidApplicationText[] =
    L"The specified executable is not a valid application for this OS platform.";

// The Windows error code for a shell result left in hInstApp. The whole
// pointer-sized value is compared; one that is no shell error gives its low 32 bits.
DWORD GetShellError(uintptr_t hInstApp);

// "An error occurred trying to start process '<file>' with working directory
// '<dir>'. <errorText>", each value inserted as it stands; an empty working
// directory names the current directory. Carries `errorCode`. Builds, does not raise.
Win32Failure CreateExceptionForErrorStartingProcess(const std::wstring& errorText,
                                                    DWORD errorCode, const std::wstring& file,
                                                    const std::wstring& workingDirectory);

// Raises the failure for a ShellExecuteExW that returned FALSE: the final code
// is the last error, or GetShellError(hInstApp) when that is 0; code 120 gives the
// shell-unavailable failure, every other code the start failure.
[[noreturn]] void RaiseStartFailure(DWORD lastError, uintptr_t hInstApp, const std::wstring& file,
                                    const std::wstring& workingDirectory);

// The failure for a shell32.dll without ShellExecuteExW.
Failure ShellUnavailableFailure();

}  // namespace Tarvo::Kestrun
