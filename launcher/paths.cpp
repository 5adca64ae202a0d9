/*
 * Parses paths with pure string rules and keeps the executable's path and folder for the whole
 * process. GetRootLength marks the prefix that GetDirectoryName never cuts. GetDirectoryName drops
 * the last component and any trailing separators, then normalises the rest. GetBaseDirectory
 * passes GetProcessPath's result through GetDirectoryName and appends one backslash. Both results
 * are published once through Keep into atomic slots and returned by reference.
 */
#include "paths.h"

#include <atomic>
#include <memory>
#include <vector>

#include "failure.h"
#include "windows_api.h"

namespace Tarvo::Kestrun {
namespace {

bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool HasDriveLetter(std::wstring_view path) {
  return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == L':';
}

// From `start`, forward to the second separator met, or the end.
size_t UncRootEnd(std::wstring_view path, size_t start) {
  // For example, '\\srv\share\x.exe' from 2 meets separators at 5 and 11, so the result is 11.
  // With no second separator, the whole path counts as root.
  size_t i = start;
  int separators = 0;
  for (; i < path.size(); ++i) {
    if (IsSeparator(path[i]) && ++separators == 2) break;
  }
  return i;
}

bool NeedsNormalising(std::wstring_view dir) {
  for (size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] == L'/') return true;
    // A doubled separator from index 1 on needs work. The leading pair at 0 and 1 alone does not.
    if (i >= 1 && IsSeparator(dir[i]) && i + 1 < dir.size() && IsSeparator(dir[i + 1])) return true;
  }
  return false;
}

// For example, 'C:/Apps//x' becomes 'C:\Apps\x', and a leading '//' becomes '\\', keeping both
// units.
std::wstring Normalised(std::wstring_view dir) {
  std::wstring out;
  out.reserve(dir.size());
  for (size_t i = 0; i < dir.size(); ++i) {
    if (!IsSeparator(dir[i])) {
      out += dir[i];
    } else if (i == 0 || !IsSeparator(dir[i - 1]) || i == 1) {
      // Position 0 stands alone; from 1 on, a run of separators becomes one.
      out += L'\\';
    }
  }
  return out;
}

// Kept for the life of the process: the first value stored wins, and every
// computation gives the same value, so overlapping first requests are harmless.
std::atomic<const std::wstring*> keptProcessPath{nullptr};
std::atomic<const std::wstring*> keptBaseDirectory{nullptr};

// If another call stored first, compare_exchange_strong writes that winner's pointer into
// `expected`. The fresh copy is then freed and the winner returned.
const std::wstring& Keep(std::atomic<const std::wstring*>& slot, std::wstring value) {
  auto* fresh = new std::wstring(std::move(value));
  const std::wstring* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh)) return *fresh;
  delete fresh;
  return *expected;
}

std::wstring QueryProcessPath() {
  wchar_t stackBuffer[MAX_PATH];
  std::vector<wchar_t> heapBuffer;
  wchar_t* buffer = stackBuffer;
  DWORD size = MAX_PATH;
  for (;;) {
    // For example, a 300-unit path is cut short at 260, then fits in 520 units on the heap. Each
    // retry starts with a freshly filled buffer.
    auto call = CallChecked([&] { return Windows().GetModuleFileNameW(nullptr, buffer, size); });
    if (call.value < size) {
      // A zero result means the call failed, and the last error it left becomes the IoFailure's
      // code.
      if (call.value == 0) throw IoFailure(call.error, L"Environment.ProcessPath");
      return std::wstring(buffer, call.value);
    }
    // Cut short: Windows returned the size itself. Try again in twice the room.
    size *= 2;
    heapBuffer.assign(size, L'\0');
    buffer = heapBuffer.data();
  }
}

}  // namespace

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsExtendedPath(std::wstring_view p) {
  return p.size() >= 4 && p[0] == L'\\' && (p[1] == L'\\' || p[1] == L'?') && p[2] == L'?' &&
         p[3] == L'\\';
}

bool IsDevicePath(std::wstring_view p) {
  return IsExtendedPath(p) || (p.size() >= 4 && IsSeparator(p[0]) && IsSeparator(p[1]) &&
                               (p[2] == L'.' || p[2] == L'?') && IsSeparator(p[3]));
}

bool IsDeviceUncPath(std::wstring_view p) {
  return p.size() >= 8 && IsDevicePath(p) && p[4] == L'U' && p[5] == L'N' && p[6] == L'C' &&
         IsSeparator(p[7]);
}

size_t GetRootLength(std::wstring_view p) {
  // For example, '\\?\UNC\srv\share\x.exe' scans from 8 to the second separator at 17.
  if (IsDeviceUncPath(p)) return UncRootEnd(p, 8);
  bool device = IsDevicePath(p);
  if (!device && p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) return UncRootEnd(p, 2);
  if (!device && !p.empty() && IsSeparator(p[0])) return 1;
  if (device) {
    size_t i = 4;
    while (i < p.size() && !IsSeparator(p[i])) ++i;
    // For example, '\\?\C:\Apps\x.exe' scans 'C:' to the separator at 6 and takes it in, giving 7.
    // A bare '\\?\' gives 4.
    if (i > 4 && i < p.size()) ++i;
    return i;
  }
  // 'C:\x' has a root of 3, while the drive-relative 'C:x' has only 2.
  if (HasDriveLetter(p)) return p.size() > 2 && IsSeparator(p[2]) ? 3 : 2;
  return 0;
}

std::optional<std::wstring> GetDirectoryName(std::wstring_view path) {
  if (path.find_first_not_of(L' ') == std::wstring_view::npos) return std::nullopt;
  size_t root = GetRootLength(path);
  size_t n = path.size();
  // For example, 'C:\' has a root of 3 and a length of 3, so it has no directory.
  if (n <= root) return std::nullopt;

  // For example, 'C:\Apps\x.exe' gives 'C:\Apps', and 'C:\x.exe' stops at the root and gives
  // 'C:\'. Extra separators before the last component, as in 'C:\Apps\\x', are dropped as well.
  size_t cut = n;
  while (cut > root && !IsSeparator(path[cut - 1])) --cut;
  // `cut` now follows the last separator at or after the root; step onto it.
  cut = cut > root ? cut - 1 : root;
  while (cut > root && IsSeparator(path[cut - 1])) --cut;

  std::wstring_view dir = path.substr(0, cut);
  return NeedsNormalising(dir) ? Normalised(dir) : std::wstring(dir);
}

bool IsPathRooted(std::wstring_view path) {
  return (!path.empty() && IsSeparator(path[0])) || HasDriveLetter(path);
}

std::wstring CombinePath(const std::wstring& first, const std::wstring& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  // A rooted second part wins outright, so 'C:\a' joined with '\b' gives '\b'.
  if (IsPathRooted(second)) return second;
  if (IsSeparator(first.back())) return first + second;
  return first + L'\\' + second;
}

const std::wstring& GetProcessPath() {
  if (const std::wstring* kept = keptProcessPath.load()) return *kept;
  return Keep(keptProcessPath, QueryProcessPath());
}

const std::wstring& GetBaseDirectory() {
  if (const std::wstring* kept = keptBaseDirectory.load()) return *kept;
  std::optional<std::wstring> dir = GetDirectoryName(GetProcessPath());
  std::wstring base;
  if (dir) {
    base = std::move(*dir);
    // With nullopt the empty string is kept. For example, 'C:x.exe' yields 'C:', which becomes
    // 'C:\'.
    if (base.empty() || !IsSeparator(base.back())) base += L'\\';
  }
  return Keep(keptBaseDirectory, std::move(base));
}

void ForgetKeptPathsForTesting() {
  // References handed out earlier point into the deleted strings, so none may be used after this.
  delete keptProcessPath.exchange(nullptr);
  delete keptBaseDirectory.exchange(nullptr);
}

}  // namespace Tarvo::Kestrun
