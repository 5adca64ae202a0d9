#include "failure_report.h"

#include "library_binding.h"
#include "program.h"

namespace Tarvo::Kestrun {

int Program::MessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return BindMessageBoxW()(owner, text, caption, type);
}

int ReportFailure(const std::wstring& text) {
  // The result (IDOK, or 0 when the box could not be shown) changes nothing.
  Program::MessageBox(nullptr, text.c_str(), kFailureCaption, MB_ICONERROR | MB_OK);
  return 1;
}

}  // namespace Tarvo::Kestrun
