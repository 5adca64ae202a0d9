// The catch-all's report: one modal error box for the failure's text.
#pragma once

#include <string>

namespace Tarvo::Kestrun {

inline constexpr wchar_t kFailureCaption[] = L"TARVO installer could not start";

// Shows `text` whole and unchanged in a box with no owner, the caption above and
// style MB_ICONERROR | MB_OK (0x10), ignores what the box returns, and gives
// Main's result 1. A failure to bind MessageBoxW leaves here uncaught.
int ReportFailure(const std::wstring& text);

}  // namespace Tarvo::Kestrun
