/*
 * Tests GetSystemErrorText, which turns a Windows error code into its system message through
 * FormatMessageW. The first call clears the last error and formats into a 256-unit buffer. Only
 * when that call fails with 122 does a second call let Windows allocate the buffer, which is
 * released with LocalFree if its pointer is an address. The counted units are kept and trailing
 * units up to blank are cut. Any other failure, including none being set, gives 'Unknown error
 * (0x...)' with the code in lower-case hex.
 */
#include "system_error_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_windows.h"

namespace Tarvo::Kestrun::Testing {
namespace {

using namespace std::string_literals;

constexpr DWORD kCode = 1234;
// The fallback for kCode: 1234 is 0x4d2.
constexpr wchar_t kFallback[] = L"Unknown error (0x4d2)";

// Arguments of one FormatMessageW call, kept so tests can check exactly what GetSystemErrorText
// passed.
struct FormatCall {
  DWORD flags;
  const void* source;
  DWORD messageId;
  DWORD languageId;
  // On the allocating attempt this holds the address of the pointer that Windows fills, not a text
  // buffer.
  wchar_t* buffer;
  DWORD size;
  va_list* arguments;
  void* storedPointerOnEntry;  // allocating attempt: what the pointer held when called
};

// Scripts FormatMessageW: the first attempt fails with 122, the allocating one
// stores `pointer` (unless `store` is false) and returns `count`.
void ScriptAllocatingAttempt(FakeWindows& fake, std::vector<FormatCall>& seen, bool store,
                             void* pointer, DWORD count) {
  // fake and seen are captured by reference and must outlive GetSystemErrorText's calls; store,
  // pointer and count are copied.
  fake.onFormatMessageW = [&fake, &seen, store, pointer, count](
                              DWORD flags, const void* source, DWORD id, DWORD language,
                              wchar_t* buffer, DWORD size, va_list* arguments) -> DWORD {
    bool allocating = flags & FORMAT_MESSAGE_ALLOCATE_BUFFER;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the buffer argument is really a pointer to the pointer
    // that Windows will set.
    void** out = reinterpret_cast<void**>(buffer);
    // The pointer's contents are read before anything is stored, which shows whether
    // GetSystemErrorText nulled it before the call.
    seen.push_back({flags, source, id, language, buffer, size, arguments,
                    allocating ? *out : nullptr});
    if (!allocating) {
      // Error 122 is the only first-attempt failure that leads on to the allocating attempt.
      fake.Fail(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // When store is false the pointer is left as the caller set it, to check how the code copes
    // when Windows writes nothing.
    if (store) *out = pointer;
    return count;
  };
}

TEST(SystemErrorText, FirstAttemptAsksTheSystemTableIntoA256UnitBuffer) {
  FakeWindows fake;
  std::vector<FormatCall> seen;
  fake.onFormatMessageW = [&](DWORD flags, const void* source, DWORD id, DWORD language,
                              wchar_t* buffer, DWORD size, va_list* arguments) {
    seen.push_back({flags, source, id, language, buffer, size, arguments, nullptr});
    return FakeWindows::CopyOut(L"Access is denied.\r\n", buffer, size);
  };

  EXPECT_EQ(L"Access is denied.", GetSystemErrorText(ERROR_ACCESS_DENIED));

  // The log must show the last error cleared before formatting and read afterwards. FormatMessageW
  // is logged as flags, code and buffer size, here code 5 into 256 units.
  const std::vector<std::string> expected = {"SetLastError(0)", "FormatMessageW(0x3200,5,256)",
                                             "GetLastError"};
  EXPECT_EQ(expected, fake.calls);
  ASSERT_EQ(1u, seen.size());
  // No source module, the default language, a real buffer and no insert arguments.
  EXPECT_EQ(nullptr, seen[0].source);
  EXPECT_EQ(0u, seen[0].languageId);
  EXPECT_NE(nullptr, seen[0].buffer);
  EXPECT_EQ(nullptr, seen[0].arguments);
}

TEST(SystemErrorText, TheCountedUnitsAreTakenAndOnlyTrailingUnitsUpToBlankCut) {
  struct Row {
    const char* name;
    std::wstring written;
    DWORD count;  // 0: all of `written`
    std::wstring expected;
  };
  // Only units at or below the blank are cut from the end: 0x01 and 0x1f go, while '!' (0x21) and
  // the no-break space stay. Leading blanks, inner line breaks, inserts and embedded NULs all
  // survive.
  const Row rows[] = {
      {"line break", L"Access is denied.\r\n", 0, L"Access is denied."},
      {"blanks and tabs; leading kept", L"  Leading stays. \t ", 0, L"  Leading stays."},
      {"trailing NULs", L"Trailing NULs\0 \0"s, 0, L"Trailing NULs"},
      {"inner line breaks kept", L"Line one.\r\nLine two.\r\n", 0, L"Line one.\r\nLine two."},
      {"all blank gives empty", L" \r\n\t\x01\x1f \0"s, 0, L""},
      {"insert stays", L"Insert %1 stays.\r\n", 0, L"Insert %1 stays."},
      {"0x21 and above kept", L"Wow!", 0, L"Wow!"},
      {"no-break space kept", L"Ends in\u00a0", 0, L"Ends in\u00a0"},
      {"embedded NUL counted", L"ab\0cd\r\n"s, 0, L"ab\0cd"s},
      {"count short of the text", L"Hello world\r\n", 5, L"Hello"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    // A zero count means the whole written text, so only the last row returns fewer units than it
    // writes.
    DWORD count = row.count ? row.count : static_cast<DWORD>(row.written.size());
    fake.onFormatMessageW = [&](DWORD, const void*, DWORD, DWORD, wchar_t* buffer, DWORD size,
                                va_list*) {
      // Writes the text plus a NUL, clipped to the buffer size, but returns count. In the 'count
      // short' row, 5 gives 'Hello', which shows that the count, not the NUL, ends the text.
      std::wstring out = row.written + L'\0';
      std::memcpy(buffer, out.data(), std::min<size_t>(out.size(), size) * sizeof(wchar_t));
      return count;
    };

    EXPECT_EQ(row.expected, GetSystemErrorText(kCode));
    // Each row fits the first buffer, so one call is enough.
    EXPECT_EQ(1u, fake.CountOf("FormatMessageW"));
  }
}

// The 307-unit text is scripted to fail the first attempt with 122. The pointer that Windows
// stores is text's own buffer, so both the result and the freed pointer can be checked against it.
TEST(SystemErrorText, AfterError122WindowsAllocatesAndTheWholeTextComesBack) {
  FakeWindows fake;
  std::wstring text(300, L'x');
  text += L" end.\r\n";
  std::vector<FormatCall> seen;
  ScriptAllocatingAttempt(fake, seen, true, text.data(), static_cast<DWORD>(text.size()));

  // The trailing CRLF is cut as usual.
  EXPECT_EQ(std::wstring(300, L'x') + L" end.", GetSystemErrorText(kCode));

  ASSERT_EQ(2u, seen.size());
  // The allocating attempt differs from the first only by the allocate flag (0x100), asks for the
  // same code, and passes a minimum size of 0.
  EXPECT_EQ(0x3300u, seen[1].flags);
  EXPECT_EQ(nullptr, seen[1].source);
  EXPECT_EQ(kCode, seen[1].messageId);
  EXPECT_EQ(0u, seen[1].languageId);
  EXPECT_EQ(0u, seen[1].size);
  EXPECT_EQ(nullptr, seen[1].arguments);
  EXPECT_EQ(nullptr, seen[1].storedPointerOnEntry);
  EXPECT_NE(seen[0].buffer, seen[1].buffer);  // the pointer's address, not the first buffer
  const std::vector<std::string> expected = {
      "SetLastError(0)", "FormatMessageW(0x3200,1234,256)",
      "SetLastError(122)",  // the scripted failure
      "GetLastError",    "FormatMessageW(0x3300,1234,0)"};
  // A sixth call must follow, LocalFree on exactly the pointer that Windows stored.
  ASSERT_EQ(6u, fake.calls.size());
  EXPECT_EQ(expected, std::vector<std::string>(fake.calls.begin(), fake.calls.begin() + 5));
  EXPECT_EQ(0u, fake.calls[5].rfind("LocalFree(", 0));
  EXPECT_EQ(std::vector<void*>{text.data()}, fake.freedLocals);
}

// The first buffer holds 256 units including the NUL. So 255 characters fit in one call, while 256
// and 5000 need the allocating call.
TEST(SystemErrorText, OnlyTextsThatDoNotFitTheFirstBufferTakeASecondCall) {
  struct Row {
    size_t length;
    size_t formatCalls;
  };
  const Row rows[] = {{255, 1}, {256, 2}, {5000, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    FakeWindows fake;
    // Ends in 'z' so the last unit is never cut and the full length comes back.
    std::wstring text(row.length - 1, L'a');
    text += L'z';
    fake.systemTexts[kCode] = text;  // the fake sets 122 when text and NUL do not fit

    EXPECT_EQ(text, GetSystemErrorText(kCode));

    EXPECT_EQ(row.formatCalls, fake.CountOf("FormatMessageW"));
    // Each allocating call frees one buffer, and rows that need one call free none.
    EXPECT_EQ(row.formatCalls - 1, fake.freedLocals.size());
  }
}

TEST(SystemErrorText, TheAllocatedBufferIsReleasedOnceAndOnlyWhenItIsAnAddress) {
  std::wstring text = L"Allocated text.\r\n";
  struct Row {
    const char* name;
    bool store;
    void* pointer;
    DWORD count;
    std::wstring expected;
    bool released;
  };
  // Only a stored pointer of 0x10000 or more is freed, once, even when no text came back; null or
  // 0xFFFF is left alone. A zero count gives the fallback whatever was stored.
  const Row rows[] = {
      {"nothing stored", false, nullptr, 0, kFallback, false},
      {"NULL stored", true, nullptr, 0, kFallback, false},
      {"0xFFFF stored", true, reinterpret_cast<void*>(0xFFFF), 0, kFallback, false},
      {"0x10000 stored, no text", true, reinterpret_cast<void*>(0x10000), 0, kFallback, true},
      {"buffer stored, no text", true, text.data(), 0, kFallback, true},
      {"buffer with text", true, text.data(), static_cast<DWORD>(text.size()), L"Allocated text.",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    std::vector<FormatCall> seen;
    ScriptAllocatingAttempt(fake, seen, row.store, row.pointer, row.count);

    EXPECT_EQ(row.expected, GetSystemErrorText(kCode));

    // Every row reaches the allocating attempt.
    EXPECT_EQ(2u, seen.size());
    EXPECT_EQ(row.released ? std::vector<void*>{row.pointer} : std::vector<void*>{},
              fake.freedLocals);
  }
}

// With no error set (0), or any error other than 122, the first failure ends the lookup: fallback
// text, no second call and nothing freed.
TEST(SystemErrorText, AnyOtherFirstErrorGivesTheFallbackAfterOneCall) {
  for (DWORD error : {DWORD{0}, DWORD{ERROR_MR_MID_NOT_FOUND}, DWORD{ERROR_INVALID_PARAMETER},
                      DWORD{ERROR_NOT_ENOUGH_MEMORY}, DWORD{ERROR_RESOURCE_LANG_NOT_FOUND}}) {
    SCOPED_TRACE(error);
    FakeWindows fake;
    fake.onFormatMessageW = [&](DWORD, const void*, DWORD, DWORD, wchar_t*, DWORD, va_list*) {
      // For error 0 the last error stays cleared by GetSystemErrorText's own SetLastError(0).
      if (error) fake.Fail(error);
      return DWORD{0};
    };

    EXPECT_EQ(kFallback, GetSystemErrorText(kCode));

    EXPECT_EQ(1u, fake.CountOf("FormatMessageW"));
    EXPECT_TRUE(fake.freedLocals.empty());
  }
}

// The code is printed unsigned, in lower case and unpadded: 10 gives 0xa, 0 gives 0x0, and
// 0x80004005 stays positive.
TEST(SystemErrorText, FallbackWritesTheUnsignedCodeInLowerCaseHex) {
  struct Row {
    DWORD code;
    const wchar_t* expected;
  };
  const Row rows[] = {
      {10, L"Unknown error (0xa)"},
      {4096, L"Unknown error (0x1000)"},
      {0, L"Unknown error (0x0)"},
      {0xFFFFFFFF, L"Unknown error (0xffffffff)"},
      {0x80004005, L"Unknown error (0x80004005)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    FakeWindows fake;
    // With no system texts, every code falls back.
    fake.systemTexts.clear();
    EXPECT_EQ(row.expected, GetSystemErrorText(row.code));
  }
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
