// GetSystemErrorText: the system's message text for a Windows error code.
#pragma once

#include <windows.h>

#include <string>

namespace Tarvo::Kestrun {

// Asks FormatMessageW (system table only, inserts ignored) for the text of `code`,
// first into a 256-unit local buffer and, only when that fails with error 122,
// into a buffer Windows allocates. Trailing units up to U+0020 are cut off (the
// result may be empty). When Windows gives no text: "Unknown error (0x<hex>)".
// Never fails but for memory exhaustion (std::bad_alloc), after releasing any
// buffer Windows allocated. Changes the thread's last error.
std::wstring GetSystemErrorText(DWORD code);

}  // namespace Tarvo::Kestrun
