#include "system_error_text.h"

#include <cstdint>

#include "windows_api.h"

namespace Tarvo::Kestrun {
namespace {

constexpr DWORD kFlags =
    FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;

// Only the units FormatMessageW counted are read; no terminator is searched for.
std::wstring Trimmed(const wchar_t* text, DWORD count) {
  while (count > 0 && static_cast<uint16_t>(text[count - 1]) <= 0x20) --count;
  return std::wstring(text, count);
}

std::wstring UnknownErrorText(DWORD code) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  wchar_t digits[8];
  int n = 0;
  do {
    digits[n++] = kDigits[code & 0xF];
    code >>= 4;
  } while (code != 0);
  std::wstring text = L"Unknown error (0x";
  while (n > 0) text += digits[--n];
  text += L')';
  return text;
}

// A buffer FormatMessageW allocated, given back exactly once. Small values are
// not addresses LocalAlloc hands out, so they are never passed to LocalFree.
class AllocatedText {
 public:
  AllocatedText() = default;
  AllocatedText(const AllocatedText&) = delete;
  AllocatedText& operator=(const AllocatedText&) = delete;
  ~AllocatedText() {
    if (reinterpret_cast<uintptr_t>(pointer) >= 0x10000) Windows().LocalFree(pointer);
  }
  wchar_t* pointer = nullptr;
};

}  // namespace

std::wstring GetSystemErrorText(DWORD code) {
  wchar_t buffer[256];
  auto first = CallChecked([&] {
    return Windows().FormatMessageW(kFlags, nullptr, code, 0, buffer, 256, nullptr);
  });
  if (first.value > 0) return Trimmed(buffer, first.value);

  if (first.error == ERROR_INSUFFICIENT_BUFFER) {
    AllocatedText allocated;
    DWORD count = Windows().FormatMessageW(kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                           code, 0, reinterpret_cast<wchar_t*>(&allocated.pointer),
                                           0, nullptr);
    if (count > 0) return Trimmed(allocated.pointer, count);
  }
  return UnknownErrorText(code);
}

}  // namespace Tarvo::Kestrun
