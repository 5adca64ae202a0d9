/*
 * Ends the process after a failure nothing caught, reporting it where it can.
 * EndWithUncaughtFailure builds the description with DescribeFailure and writes it as UTF-8 to
 * standard error and, without a debugger, to the event log, then calls FailFast.
 * EndWithOutOfMemory first builds its own Failure and then takes the same path.
 */
#include "uncaught_failure.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "windows_api.h"

namespace Tarvo::Kestrun {
namespace {

constexpr DWORD kStackBufferOverrun = 0xC0000409;
constexpr DWORD kUnhandledExceptionEvent = 1026;

// Encodes UTF-16 to UTF-8 by hand: U+00E9 gives 0xC3 0xA9, and the pair D83D DE00 combines to
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes. A surrogate without its partner
// is written as the three bytes of its own value.
std::string ToUtf8(const std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void WriteToStandardError(const std::wstring& report) {
  // A GUI process usually has no standard error; NULL and INVALID_HANDLE_VALUE both mean none.
  HANDLE error = Windows().GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  std::string bytes = ToUtf8(report);
  DWORD written = 0;
  Windows().WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void WriteToEventLog(const std::wstring& description) {
  // Registered and deregistered for this one entry, so no handle outlives the report.
  HANDLE log = Windows().RegisterEventSourceW(nullptr, L"Tarvo.Kestrun");
  if (!log) return;  // the entry is a courtesy; failing to write it changes nothing
  std::wstring entry =
      L"Application: Tarvo.Kestrun.exe\r\n"
      L"Description: The process was terminated due to an unhandled exception.\r\n"
      L"Exception Info: " + description;
  const wchar_t* strings[] = {entry.c_str()};
  Windows().ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, kUnhandledExceptionEvent, nullptr, 1, 0,
                         strings, nullptr);
  Windows().DeregisterEventSource(log);
}

[[noreturn]] void FailFast() {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = kStackBufferOverrun;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  Windows().RaiseFailFastException(&record, nullptr, 0);
  // Reached only if the fail-fast returns; using the same code keeps the exit status alike either
  // way.
  Windows().TerminateProcess(Windows().GetCurrentProcess(), kStackBufferOverrun);
  // Real Windows never gets here.
  std::abort();
}

}  // namespace

std::wstring DescribeFailure(const Failure& failure) {
  return std::wstring(L"Tarvo.Kestrun.") + failure.Kind() + L": " + failure.Text() +
         L"\r\n   at Tarvo.Kestrun." + failure.RaisedIn();
}

void EndWithUncaughtFailure(const Failure& failure) {
  // Memory may be what ran out: a report that cannot be built is skipped, the end is not.
  try {
    std::wstring description = DescribeFailure(failure);
    WriteToStandardError(L"Unhandled exception. " + description + L"\r\n");
    // Under a debugger the report reaches standard error only.
    if (!Windows().IsDebuggerPresent()) WriteToEventLog(description);
  } catch (const std::bad_alloc&) {
  }
  FailFast();
}

void EndWithOutOfMemory() {
  // The optional lets the Failure be built inside the try without needing a default-constructed
  // one; when even that runs out of memory there is nothing to report, so FailFast is called
  // directly.
  std::optional<Failure> failure;
  try {
    failure.emplace(kOutOfMemoryText, L"Program.Main", L"OutOfMemory");
  } catch (const std::bad_alloc&) {
    FailFast();
  }
  EndWithUncaughtFailure(*failure);
}

}  // namespace Tarvo::Kestrun
