/*
 * Checks the failure report. Its text must reach MessageBoxW unchanged, and the call must return
 * 1. When the report itself fails, through a missing user32, a missing MessageBoxW or exhausted
 * memory, the process must end through fail-fast. The message then goes to standard error instead
 * of a box.
 */
#include "failure_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "fake_windows.h"
#include "run_process.h"

namespace Tarvo::Kestrun::Testing {
namespace {

TEST(FailureReport, TheTextReachesTheBoxWhole) {
  std::wstring longText;
  for (int i = 0; i < 400; ++i) longText += L"Line " + std::to_wstring(i) + L" of a long text.\r\n";
  // Covers a text of 400 lines, an empty one, control characters, and characters a formatter would
  // read as placeholders. Each must arrive exactly, and the empty one as a non-null pointer.
  const std::wstring texts[] = {
      longText,
      L"",  // an empty string, not a null pointer
      L"first\nsecond\r\n\tthird  ",
      L"Keeps %1 and {0} as they are: \u00e9\u4e2d",
  };
  for (const std::wstring& text : texts) {
    // Narrow keeps the trace printable by turning anything outside 0x20 to 0x7E into '?'.
    SCOPED_TRACE(Narrow(text.substr(0, 40)));
    FakeWindows fake;

    EXPECT_EQ(1, ReportFailure(text));

    ASSERT_EQ(1u, fake.messageBoxes.size());
    EXPECT_FALSE(fake.messageBoxes[0].textIsNull);
    EXPECT_EQ(text, fake.messageBoxes[0].text);
    EXPECT_FALSE(fake.messageBoxes[0].captionIsNull);
  }
}

TEST(FailureReport, AFailureInsideTheReportTakesTheUncaughtEnd) {
  struct Row {
    const char* name;
    std::function<void(FakeWindows&)> script;
    const char* reported;
  };
  const Row rows[] = {
      {"user32 cannot be loaded",
       [](FakeWindows& f) {
         f.onLoadLibraryExW = [&f](const wchar_t*, HANDLE, DWORD) {
           f.Fail(ERROR_MOD_NOT_FOUND);
           return HMODULE{};
         };
       },
       "Unable to load DLL 'user32.dll' or one of its dependencies: The specified module could "
       "not be found."},
      {"no MessageBoxW in user32",
       [](FakeWindows& f) {
         f.onGetProcAddress = [](HMODULE, const char*) { return FARPROC{}; };
       },
       "Unable to find an entry point named 'MessageBoxW' in native library 'user32.dll'."},
      {"memory exhausted while binding",
       [](FakeWindows& f) {
         // A bad_alloc thrown while binding must become the out-of-memory text instead of escaping
         // the report.
         f.onLoadLibraryExW = [](const wchar_t*, HANDLE, DWORD) -> HMODULE {
           throw std::bad_alloc();
         };
       },
       "Insufficient memory to continue the execution of the program."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    fake.files.clear();  // the road fails, so the report runs
    fake.onGetStdHandle = [](DWORD) { return FakeWindows::kStandardError; };
    row.script(fake);

    EXPECT_EQ(kStackBufferOverrun, RunProcess());

    ASSERT_EQ(1u, fake.failFastRecords.size());
    EXPECT_EQ(kStackBufferOverrun, fake.failFastRecords[0].ExceptionCode);
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_NONCONTINUABLE),
              fake.failFastRecords[0].ExceptionFlags);
    EXPECT_TRUE(fake.messageBoxes.empty());
    // Standard error must start with this prefix, as for an uncaught failure, and then carry the
    // row's message.
    EXPECT_EQ(0u, fake.standardError.rfind("Unhandled exception. ", 0)) << fake.standardError;
    EXPECT_NE(std::string::npos, fake.standardError.find(row.reported)) << fake.standardError;
  }
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
