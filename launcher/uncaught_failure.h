// The end of a failure that nothing catches (a failed start-up, or a failure
// inside the failure report).
#pragma once

#include "failure.h"

namespace Tarvo::Kestrun {

// Writes "Unhandled exception. " and the failure's description to the standard
// error handle when there is one, adds an error entry (event 1026) to the
// Application event log unless a debugger is attached, and ends the process
// through RaiseFailFastException with a non-continuable 0xC0000409. Shows no box.
// Should fail-fast return, the process is terminated with 0xC0000409.
[[noreturn]] void EndWithUncaughtFailure(const Failure& failure);

// The same end for memory exhaustion. When even the failure cannot be built, the
// process still ends through the fail-fast, with no report.
[[noreturn]] void EndWithOutOfMemory();

// "Tarvo.Kestrun.<kind>: <text>" and the routine it was raised in.
std::wstring DescribeFailure(const Failure& failure);

}  // namespace Tarvo::Kestrun
