// The installer existence test.
#pragma once

#include <windows.h>

#include <string>

namespace Tarvo::Kestrun {

// True only when `path` (may be null) names an existing file that is not a
// directory. The path is made absolute first (GetFullPath); a full path ending
// in a separator, a directory, and every error of the test give false, except
// two that pass through: GetFullPathNameW failing with 995 (a Failure with "The
// operation was canceled.") and memory exhaustion (std::bad_alloc). The thread's
// error mode is restored and any find handle closed on every way out.
bool FileExists(const std::wstring* path);

// `path` made absolute with GetFullPathNameW, its "~" short names expanded where
// they exist (GetLongPathNameW, giving up quietly where it cannot); an extended
// path (\\?\) is returned unchanged. Raises a Failure for an empty or blank path,
// for U+0000 in it, and an IoFailure for a failed GetFullPathNameW (error 161
// when the last error is 0).
std::wstring GetFullPath(const std::wstring& path);

// The path given to the attribute query: "\\?\" (or "\\?\UNC\" for a network
// path) in front when the path has 260 units or more or ends in "." or a blank,
// and is fully qualified and no device path; otherwise the path itself.
std::wstring AttributeQueryPath(const std::wstring& fullPath);

}  // namespace Tarvo::Kestrun
