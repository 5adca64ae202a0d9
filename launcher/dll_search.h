// Keeps DLLs that lie beside the launcher (often a downloads folder) out of the process.
#pragma once

namespace Tarvo::Kestrun {

// Restricts the process's default DLL search to the system directory
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32). Where Windows
// lacks that function, at least takes the current directory out of the search
// (SetDllDirectoryW with ""). Both are looked up at run time. A failure here
// changes nothing else the launcher does and shows nothing.
void RestrictDllSearch();

}  // namespace Tarvo::Kestrun
