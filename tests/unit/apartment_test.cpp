/*
 * Drives the launcher's main-thread apartment set-up through FakeWindows, with scripted
 * CoInitializeEx and CoGetApartmentType results. It checks which COM calls each initialisation
 * result leads to, which apartments the follow-up check accepts, and that a failed set-up ends the
 * process through fail-fast before Main runs. Each test walks a table of rows under SCOPED_TRACE,
 * with a fresh FakeWindows per row so that the call log starts empty.
 */
#include "apartment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_windows.h"
#include "run_process.h"

namespace Tarvo::Kestrun::Testing {
namespace {

// Expected failure texts, compared exactly through Failure::Text(); the MTA and Unknown forms
// differ only in the apartment name that the check reports.
constexpr wchar_t kMtaText[] =
    L"Failed to set the specified COM apartment state. Current apartment state 'MTA'.";
constexpr wchar_t kUnknownText[] =
    L"Failed to set the specified COM apartment state. Current apartment state 'Unknown'.";
constexpr wchar_t kNotSupportedText[] = L"Operation is not supported on this platform.";
constexpr wchar_t kOutOfMemory[] = L"Insufficient memory to continue the execution of the program.";

void ScriptApartment(FakeWindows& fake, HRESULT result, APTTYPE type, APTTYPEQUALIFIER qualifier) {
  // Captures by value because the parameters die when this helper returns, long before set-up
  // calls the handler.
  fake.onCoGetApartmentType = [=](APTTYPE* t, APTTYPEQUALIFIER* q) {
    *t = type;
    *q = qualifier;
    return result;
  };
}

std::wstring TextOf(const std::optional<Failure>& failure) {
  // Turns an absent failure into the marker "(none)", so that success and failure rows compare
  // with one EXPECT_EQ.
  return failure ? failure->Text() : L"(none)";
}

TEST(ApartmentSetUp, EachInitialisationResultIsHandledAsItsRowSays) {
  struct Row {
    const char* name;
    HRESULT initResult;
    APTTYPE apartment;  // what the check finds afterwards
    std::vector<std::string> calls;
    const wchar_t* failure;  // nullptr: set-up succeeds
  };
  const std::vector<std::string> initOnly = {"CoInitializeEx(0x2)"};
  // 0x2 is COINIT_APARTMENTTHREADED. S_FALSE still counts as a successful call to COM, so it is
  // balanced at once with CoUninitialize. RPC_E_CHANGED_MODE goes on to the check, which names the
  // apartment it finds. E_NOTIMPL maps to the not-supported text, and every other failure here to
  // the out-of-memory text, without any check.
  const Row rows[] = {
      {"S_OK", S_OK, APTTYPE_MAINSTA, {"CoInitializeEx(0x2)", "CoGetApartmentType"}, nullptr},
      {"S_FALSE", S_FALSE, APTTYPE_STA,
       {"CoInitializeEx(0x2)", "CoUninitialize", "CoGetApartmentType"}, nullptr},
      {"RPC_E_CHANGED_MODE", RPC_E_CHANGED_MODE, APTTYPE_MTA,
       {"CoInitializeEx(0x2)", "CoGetApartmentType"}, kMtaText},
      {"E_NOTIMPL", E_NOTIMPL, APTTYPE_MAINSTA, initOnly, kNotSupportedText},
      {"E_OUTOFMEMORY", E_OUTOFMEMORY, APTTYPE_MAINSTA, initOnly, kOutOfMemory},
      {"E_FAIL", E_FAIL, APTTYPE_MAINSTA, initOnly, kOutOfMemory},
      {"E_INVALIDARG", E_INVALIDARG, APTTYPE_MAINSTA, initOnly, kOutOfMemory},
      {"CO_E_NOTINITIALIZED", CO_E_NOTINITIALIZED, APTTYPE_MAINSTA, initOnly, kOutOfMemory},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    // Starts non-null so that the expectation below proves set-up passed nullptr rather than
    // leaving the value untouched.
    void* reserved = reinterpret_cast<void*>(1);
    fake.onCoInitializeEx = [&](void* r, DWORD) {
      reserved = r;
      return row.initResult;
    };
    ScriptApartment(fake, S_OK, row.apartment, APTTYPEQUALIFIER_NONE);

    std::optional<Failure> failure = SetUpMainThreadApartment();

    EXPECT_EQ(nullptr, reserved);
    EXPECT_EQ(row.calls, fake.calls);
    EXPECT_EQ(row.failure ? row.failure : L"(none)", TextOf(failure));
  }
}

TEST(ApartmentSetUp, OnlySingleThreadedApartmentsPassTheCheck) {
  struct Row {
    const char* name;
    HRESULT result;
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    const wchar_t* failure;  // nullptr: passes
  };
  // Initialisation keeps the fake's default S_OK here, so only the check varies. A neutral
  // apartment passes only when its qualifier puts it on an STA or the main STA.
  const Row rows[] = {
      {"STA", S_OK, APTTYPE_STA, APTTYPEQUALIFIER_NONE, nullptr},
      {"MAINSTA", S_OK, APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE, nullptr},
      {"NA on STA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_STA, nullptr},
      {"NA on MAINSTA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_MAINSTA, nullptr},
      {"MTA", S_OK, APTTYPE_MTA, APTTYPEQUALIFIER_NONE, kMtaText},
      {"implicit MTA", S_OK, APTTYPE_MTA, APTTYPEQUALIFIER_IMPLICIT_MTA, kMtaText},
      {"NA on MTA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_MTA, kMtaText},
      {"NA on implicit MTA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_IMPLICIT_MTA, kUnknownText},
      {"NA, no qualifier", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NONE, kUnknownText},
      {"NA, application STA", S_OK, APTTYPE_NA, APTTYPEQUALIFIER_APPLICATION_STA, kUnknownText},
      {"another success code", S_FALSE, APTTYPE_STA, APTTYPEQUALIFIER_NONE, nullptr},
      // A failed call is not trusted, whatever it left in its outputs.
      {"CO_E_NOTINITIALIZED", CO_E_NOTINITIALIZED, APTTYPE_STA, APTTYPEQUALIFIER_NONE,
       kUnknownText},
      {"failed, MTA left", E_FAIL, APTTYPE_MTA, APTTYPEQUALIFIER_NONE, kUnknownText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    ScriptApartment(fake, row.result, row.type, row.qualifier);
    EXPECT_EQ(row.failure ? row.failure : L"(none)", TextOf(SetUpMainThreadApartment()));
    // CoInitializeEx returned S_OK in every row, so no check result may undo it.
    EXPECT_EQ(0u, fake.CountOf("CoUninitialize"));
  }
}

TEST(ApartmentSetUp, AFailedSetUpEndsTheProcessBeforeMain) {
  struct Row {
    const char* name;
    HRESULT initResult;
    APTTYPE apartment;
    const char* reported;
  };
  const Row rows[] = {
      {"already MTA", RPC_E_CHANGED_MODE, APTTYPE_MTA, "Current apartment state 'MTA'."},
      {"not implemented", E_NOTIMPL, APTTYPE_MAINSTA, "Operation is not supported on this platform."},
      {"out of memory", E_OUTOFMEMORY, APTTYPE_MAINSTA, "Insufficient memory to continue"},
      {"check fails", S_OK, APTTYPE_NA, "Current apartment state 'Unknown'."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindows fake;
    // Gives the process a standard error handle, so that the fake's WriteFile captures the report
    // in standardError; by default GetStdHandle returns null.
    fake.onGetStdHandle = [](DWORD) { return FakeWindows::kStandardError; };
    fake.onCoInitializeEx = [&](void*, DWORD) { return row.initResult; };
    ScriptApartment(fake, S_OK, row.apartment, APTTYPEQUALIFIER_NONE);

    EXPECT_EQ(kStackBufferOverrun, RunProcess());

    ASSERT_EQ(1u, fake.failFastRecords.size());
    EXPECT_EQ(kStackBufferOverrun, fake.failFastRecords[0].ExceptionCode);
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_NONCONTINUABLE),
              fake.failFastRecords[0].ExceptionFlags);
    EXPECT_NE(std::string::npos, fake.standardError.find(row.reported)) << fake.standardError;
    EXPECT_EQ(0u, fake.CountOf("GetModuleFileNameW"));  // Main never ran
    // No library load and no message box: the failure shows only on standard error and in the
    // fail-fast record.
    EXPECT_EQ(0u, fake.CountOf("LoadLibraryExW"));
    EXPECT_TRUE(fake.messageBoxes.empty());
  }
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
