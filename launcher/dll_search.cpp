/*
 * Narrows where the process looks for DLLs, using the strictest kernel32 setting this Windows
 * exports.
 */
#include "dll_search.h"

#include <windows.h>

#include "library_binding.h"

namespace Tarvo::Kestrun {

void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryWFunction = BOOL(WINAPI*)(const wchar_t*);

  if (FARPROC found = FindKernel32Export("SetDefaultDllDirectories")) {
    reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(found))(
        LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Returns even if the call fails; the fallback runs only when the export is absent.
    return;
  }
  if (FARPROC found = FindKernel32Export("SetDllDirectoryW")) {
    reinterpret_cast<SetDllDirectoryWFunction>(reinterpret_cast<void*>(found))(L"");
  }
}

}  // namespace Tarvo::Kestrun
