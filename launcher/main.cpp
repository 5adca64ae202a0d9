// Tarvo.Kestrun.exe: starts "Setup Files\TARVO Setup.exe" beside itself.
#include <windows.h>

#include "program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return Tarvo::Kestrun::RunLauncher(); }
