/*
 * Tests EndWithUncaughtFailure, which reports a failure that nothing caught and then ends the
 * process. It first writes 'Unhandled exception. ' and the failure's text, as UTF-8 ending in
 * CRLF, to standard error when GetStdHandle gives a usable handle. Next it logs one error event,
 * unless a debugger is attached or the event source cannot be registered. Last it raises a
 * non-continuable fail-fast exception with kStackBufferOverrun and calls TerminateProcess.
 * FakeWindows turns the process ending into a ProcessEnded exception that carries the exit code,
 * which End catches.
 */
#include "uncaught_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_windows.h"
#include "run_process.h"

namespace Tarvo::Kestrun::Testing {
namespace {

// The é and the inner CRLF check that the text is converted to UTF-8 whole, line breaks included.
const Failure kFailure(L"Caf\u00e9 closed: line one\r\nline two", L"Program.Test", L"TestFailure");
// The same text in UTF-8, where é becomes the two bytes C3 A9.
constexpr char kFailureTextUtf8[] = "Caf\xC3\xA9 closed: line one\r\nline two";

// Returns the exit code carried by ProcessEnded, which is how the process ends under FakeWindows.
UINT End(const Failure& failure) {
  try {
    EndWithUncaughtFailure(failure);
  } catch (const ProcessEnded& ended) {
    return ended.exitCode;
  }
}

TEST(UncaughtFailure, ReportGoesToStandardErrorOnlyWhenThereIsOne) {
  struct Row {
    const char* name;
    HANDLE handle;
    bool written;
  };
  // NULL and INVALID_HANDLE_VALUE both count as no standard error, so nothing is written for them.
  const Row rows[] = {
      {"handle", FakeWindows::kStandardError, true},
      {"NULL", nullptr, false},
      {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    DWORD asked = 0;
    fake.onGetStdHandle = [&](DWORD which) {
      asked = which;
      return row.handle;
    };

    End(kFailure);

    EXPECT_EQ(STD_ERROR_HANDLE, asked);
    if (!row.written) {
      EXPECT_EQ(0u, fake.CountOf("WriteFile"));
      continue;
    }
    // The whole report goes out in a single WriteFile.
    EXPECT_EQ(std::vector<std::string>{"WriteFile(0x5e0)"}, fake.CallsStartingWith("WriteFile"));
    const std::string& out = fake.standardError;
    EXPECT_EQ(0u, out.rfind("Unhandled exception. ", 0)) << out;
    EXPECT_NE(std::string::npos, out.find(kFailureTextUtf8)) << out;  // UTF-8, whole
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ("\r\n", out.substr(out.size() - 2));
  }
}

TEST(UncaughtFailure, LogsOneErrorEventThenFailsFastWithoutABox) {
  FakeWindows fake;
  fake.onGetStdHandle = [](DWORD) { return FakeWindows::kStandardError; };

  EXPECT_EQ(kStackBufferOverrun, End(kFailure));

  // The local computer's log; the source name is ours to choose.
  int logged = fake.IndexOf("RegisterEventSourceW((null),");
  ASSERT_GE(logged, 0);
  EXPECT_GE(fake.IndexOf("WriteFile"), 0);
  // Standard error is written before the event log is opened.
  EXPECT_LT(fake.IndexOf("WriteFile"), logged);
  // After registration, exactly these calls follow in this order: one report, deregistration,
  // fail-fast, and TerminateProcess with the same code.
  const std::vector<std::string> tail = {
      "ReportEventW(1,0,1026,1,0,nodata)",  // EVENTLOG_ERROR_TYPE, category 0, one string
      "DeregisterEventSource",
      "RaiseFailFastException(0xc0000409,0x1,0x0)",
      "TerminateProcess(0xc0000409)",
  };
  EXPECT_EQ(tail, std::vector<std::string>(fake.calls.begin() + logged + 1, fake.calls.end()));

  ASSERT_EQ(1u, fake.eventLogStrings.size());
  // The single event string names the executable and holds the failure's text.
  EXPECT_NE(std::wstring::npos, fake.eventLogStrings[0].find(L"Tarvo.Kestrun.exe"));
  EXPECT_NE(std::wstring::npos, fake.eventLogStrings[0].find(kFailure.Text()));

  ASSERT_EQ(1u, fake.failFastRecords.size());
  EXPECT_EQ(kStackBufferOverrun, fake.failFastRecords[0].ExceptionCode);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_NONCONTINUABLE), fake.failFastRecords[0].ExceptionFlags);
  // Nothing is loaded and no message box is shown before the process ends.
  EXPECT_EQ(0u, fake.CountOf("LoadLibraryExW"));
  EXPECT_TRUE(fake.messageBoxes.empty());
}

TEST(UncaughtFailure, EventLogIsSkippedUnderADebuggerOrWhenItCannotBeOpened) {
  struct Row {
    const char* name;
    BOOL debugger;
    HANDLE source;
    size_t registered, reported, deregistered;
  };
  // With a debugger attached the event log is never opened. A null event source is registered once
  // but is neither reported to nor deregistered. In both rows the standard-error report and the
  // fail-fast still happen.
  const Row rows[] = {
      {"debugger attached", TRUE, FakeWindows::kEventSource, 0, 0, 0},
      {"no event source", FALSE, nullptr, 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    fake.onGetStdHandle = [](DWORD) { return FakeWindows::kStandardError; };
    fake.onIsDebuggerPresent = [&] { return row.debugger; };
    fake.onRegisterEventSourceW = [&](const wchar_t*, const wchar_t*) { return row.source; };

    EXPECT_EQ(kStackBufferOverrun, End(kFailure));

    EXPECT_EQ(row.registered, fake.CountOf("RegisterEventSourceW"));
    EXPECT_EQ(row.reported, fake.CountOf("ReportEventW"));
    EXPECT_EQ(row.deregistered, fake.CountOf("DeregisterEventSource"));
    EXPECT_NE(std::string::npos, fake.standardError.find(kFailureTextUtf8));
    EXPECT_EQ(1u, fake.failFastRecords.size());
  }
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
