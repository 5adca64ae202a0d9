// Failure: what a failing step raises. It carries the user-facing message text
// that the failure report shows whole and unchanged; the report reads nothing else.
#pragma once

#include <windows.h>

#include <string>

namespace Tarvo::Kestrun {

class Failure {
 public:
  // `kind` names the failure in the report of a failure that nothing catches;
  // `raisedIn` names the routine that raised it there.
  Failure(std::wstring text, const wchar_t* raisedIn, const wchar_t* kind = L"Failure")
      : text_(std::move(text)), raisedIn_(raisedIn), kind_(kind) {}
  virtual ~Failure() = default;

  const std::wstring& Text() const { return text_; }
  const wchar_t* RaisedIn() const { return raisedIn_; }
  const wchar_t* Kind() const { return kind_; }

 private:
  std::wstring text_;
  const wchar_t* raisedIn_;
  const wchar_t* kind_;
};

// A failure tied to a Windows error code. The existence test tells these apart
// by code; the start failure carries the final code of the failed shell call.
class Win32Failure : public Failure {
 public:
  Win32Failure(std::wstring text, DWORD code, const wchar_t* raisedIn,
               const wchar_t* kind = L"Win32Failure")
      : Failure(std::move(text), raisedIn, kind), code_(code) {}
  DWORD Code() const { return code_; }

 private:
  DWORD code_;
};

inline constexpr wchar_t kOutOfMemoryText[] =
    L"Insufficient memory to continue the execution of the program.";

// The failure for a Windows error met on a file path: fixed texts for the common
// codes, the system's text for any other (0 included). It names no path.
Win32Failure IoFailure(DWORD code, const wchar_t* raisedIn);

}  // namespace Tarvo::Kestrun
