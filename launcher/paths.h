// The launcher's own location and the two paths derived from it.
//
// "\" and "/" both count as separators in every test; wherever a separator is
// written it is "\". Nothing here makes a path absolute, resolves "." or "..",
// changes case or trims blanks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Tarvo::Kestrun {

bool IsSeparator(wchar_t c);

// "\\?\" or "\??\" (backslashes only).
bool IsExtendedPath(std::wstring_view path);
// An extended path, or separators at 0, 1 and 3 with "." or "?" at 2 (such as \\.\).
bool IsDevicePath(std::wstring_view path);
// A device path with "UNC" (capitals) at 4 to 6 and a separator at 7.
bool IsDeviceUncPath(std::wstring_view path);

// The length of the root that the directory cut never removes:
// C:\Apps\x.exe 3, \\srv\share\x.exe 11, \\?\C:\Apps\x.exe 7, \\?\UNC\srv\share\x.exe 17.
size_t GetRootLength(std::wstring_view path);

// The directory part of `path` with its separators normalised, or nullopt when
// the path is empty, blank or no longer than its root.
std::optional<std::wstring> GetDirectoryName(std::wstring_view path);

// Whether `path`, as the second part of a join, replaces the first: it begins
// with a separator, or with an ASCII letter and ":".
bool IsPathRooted(std::wstring_view path);

// Joins two paths: the second alone when the first is empty or the second is
// rooted, the first alone when the second is empty, else one "\" between them
// unless the first already ends with a separator. Never fails.
std::wstring CombinePath(const std::wstring& first, const std::wstring& second);

// The running executable's full path, exactly as GetModuleFileNameW reports it.
// Asked once and kept. Raises the executable-path failure (IoFailure of the last
// error) when GetModuleFileNameW returns 0; nothing is kept after a failure.
const std::wstring& GetProcessPath();

// The folder that holds the running executable, ending with one "\" (the
// degenerate process paths aside). Computed once and kept; raises what
// GetProcessPath raises.
const std::wstring& GetBaseDirectory();

// Forgets the kept paths, so a test starts as a new process would.
void ForgetKeptPathsForTesting();

}  // namespace Tarvo::Kestrun
