// Runs the launcher on a main thread that is already in the multithreaded
// apartment, so that its own apartment set-up fails: the failure that nothing
// catches, seen for real.
#include <windows.h>
#include <objbase.h>

#include "program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
  return Tarvo::Kestrun::RunLauncher();
}
