// The main thread's single-threaded COM apartment, set up before Main.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <optional>

#include "failure.h"

namespace Tarvo::Kestrun {

// Whether CoGetApartmentType says the calling thread is single-threaded: STA or
// main STA, or neutral on an STA or main STA. Any answer but S_OK counts as not.
bool IsSingleThreadedApartment();

// CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), a repeated initialisation
// balanced with one CoUninitialize, then the apartment checked. Returns the
// start-up failure instead of raising it: nothing catches it, and the caller ends
// the process with it. Nothing is undone after a failure.
std::optional<Failure> SetUpMainThreadApartment();

}  // namespace Tarvo::Kestrun
