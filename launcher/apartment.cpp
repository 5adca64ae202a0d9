/*
 * Finds the calling thread's COM apartment and decides whether it is single-threaded, both for the
 * shell's check and after start-up enters an STA. QueryApartment packs CoGetApartmentType's
 * result, type and qualifier into one Apartment, which the readers below use only after checking
 * that result.
 */
#include "apartment.h"

#include "windows_api.h"

namespace Tarvo::Kestrun {
namespace {

struct Apartment {
  HRESULT result;
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
};

Apartment QueryApartment() {
  // The starting values only matter if the call leaves them untouched, and a failed result makes
  // both readers ignore type and qualifier anyway.
  Apartment a{E_FAIL, APTTYPE_CURRENT, APTTYPEQUALIFIER_NONE};
  a.result = Windows().CoGetApartmentType(&a.type, &a.qualifier);
  return a;
}

bool IsSingleThreaded(const Apartment& a) {
  if (FAILED(a.result)) return false;
  if (a.type == APTTYPE_STA || a.type == APTTYPE_MAINSTA) return true;
  // A neutral apartment counts only when its qualifier puts it on an STA or a main STA.
  return a.type == APTTYPE_NA && (a.qualifier == APTTYPEQUALIFIER_NA_ON_STA ||
                                  a.qualifier == APTTYPEQUALIFIER_NA_ON_MAINSTA);
}

const wchar_t* ApartmentName(const Apartment& a) {
  if (SUCCEEDED(a.result) &&
      (a.type == APTTYPE_MTA ||
       (a.type == APTTYPE_NA && a.qualifier == APTTYPEQUALIFIER_NA_ON_MTA))) {
    return L"MTA";
  }
  // This name appears only in the set-up failure text. So a failed query, or a neutral apartment
  // on an STA, reads as Unknown.
  return L"Unknown";
}

}  // namespace

bool IsSingleThreadedApartment() {
  // The shell's check takes S_OK alone as an answer, not any success code.
  Apartment a = QueryApartment();
  return a.result == S_OK && IsSingleThreaded(a);
}

std::optional<Failure> SetUpMainThreadApartment() {
  constexpr const wchar_t* kRaisedIn = L"Program.SetApartmentState";
  HRESULT hr = Windows().CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (hr == S_FALSE) {
    Windows().CoUninitialize();  // balances this call; the earlier one stays in force
  } else if (hr == E_NOTIMPL) {
    return Failure(L"Operation is not supported on this platform.", kRaisedIn,
                   L"PlatformNotSupported");
  } else if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
    return Failure(kOutOfMemoryText, kRaisedIn, L"OutOfMemory");
  }

  Apartment a = QueryApartment();
  if (IsSingleThreaded(a)) return std::nullopt;
  return Failure(std::wstring(L"Failed to set the specified COM apartment state. Current "
                              L"apartment state '") +
                     ApartmentName(a) + L"'.",
                 kRaisedIn, L"InvalidOperation");
}

}  // namespace Tarvo::Kestrun
