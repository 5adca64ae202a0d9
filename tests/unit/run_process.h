// Runs the launcher's whole process against the fake in force.
#pragma once

#include <windows.h>

#include "fake_windows.h"
#include "program.h"

namespace Tarvo::Kestrun::Testing {

// The exit code RunLauncher returns, or the status that the fake TerminateProcess
// was given (the fake's RaiseFailFastException returns, so an uncaught failure
// ends there).
inline UINT RunProcess() {
  try {
    return static_cast<UINT>(RunLauncher());
  } catch (const ProcessEnded& ended) {
    return ended.exitCode;
  }
}

inline constexpr UINT kStackBufferOverrun = 0xC0000409;

}  // namespace Tarvo::Kestrun::Testing
