#include "file_exists.h"

#include <algorithm>
#include <memory>

#include "failure.h"
#include "paths.h"
#include "windows_api.h"

namespace Tarvo::Kestrun {
namespace {

constexpr wchar_t kRaisedIn[] = L"Path.GetFullPath";

// A UTF-16 buffer that starts as 260 units on the stack and moves to the heap
// only when a longer text must fit; growing keeps the content.
class PathBuffer {
 public:
  wchar_t* Data() { return heap_ ? heap_.get() : stack_; }
  DWORD Capacity() const { return capacity_; }
  void Grow(DWORD needed) {
    DWORD capacity = std::max(needed, capacity_ * 2);
    auto bigger = std::make_unique<wchar_t[]>(capacity);
    std::copy_n(Data(), capacity_, bigger.get());
    heap_ = std::move(bigger);
    capacity_ = capacity;
  }

 private:
  wchar_t stack_[MAX_PATH] = {};
  std::unique_ptr<wchar_t[]> heap_;
  DWORD capacity_ = MAX_PATH;
};

bool IsNetworkPath(std::wstring_view p) {
  return p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\' && !IsDevicePath(p);
}

bool IsFullyQualified(std::wstring_view p) {
  if (p.size() < 2) return false;
  if (IsSeparator(p[0])) return IsSeparator(p[1]) || p[1] == L'?';
  return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
         p[1] == L':' && IsSeparator(p[2]);
}

// Errors that say the path cannot be reached; for these a directory listing
// would not find the entry either.
bool IsPathUnreachable(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY: case ERROR_BAD_NETPATH: case ERROR_NETNAME_DELETED:
    case ERROR_NETWORK_ACCESS_DENIED: case ERROR_BAD_NET_NAME: case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: case ERROR_BAD_PATHNAME: case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NETWORK_UNREACHABLE:
      return true;
    default:
      return false;
  }
}

struct Attributes {
  DWORD error;
  DWORD value;
};

// Run under SEM_FAILCRITICALERRORS, so an empty drive or a dead network share
// gives an error code rather than a system dialog.
Attributes QueryAttributes(const std::wstring& fullPath) {
  DWORD oldMode = 0;
  auto modeSet = CallChecked([&] {
    return Windows().SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode);
  });
  struct RestoreMode {
    BOOL set;
    DWORD mode;
    ~RestoreMode() {
      if (set) CallChecked([&] { return Windows().SetThreadErrorMode(mode, nullptr); });
    }
  } restore{modeSet.value, oldMode};

  std::wstring query = AttributeQueryPath(fullPath);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  auto attributes = CallChecked([&] {
    return Windows().GetFileAttributesExW(query.c_str(), GetFileExInfoStandard, &data);
  });
  if (attributes.value) return {0, data.dwFileAttributes};
  if (IsPathUnreachable(attributes.error)) return {attributes.error, INVALID_FILE_ATTRIBUTES};

  // Access denied, sharing violation and the like: the folder's listing may
  // still show the entry.
  WIN32_FIND_DATAW found{};
  auto find = CallChecked([&] {
    return Windows().FindFirstFileExW(query.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
  });
  // FindFirstFileExW fails with INVALID_HANDLE_VALUE; NULL is taken as failure too.
  if (find.value == nullptr || find.value == INVALID_HANDLE_VALUE) {
    return {find.error, INVALID_FILE_ATTRIBUTES};
  }
  CallChecked([&] { return Windows().FindClose(find.value); });
  return {0, found.dwFileAttributes};
}

}  // namespace

std::wstring AttributeQueryPath(const std::wstring& f) {
  bool awkward = f.size() >= MAX_PATH || (!f.empty() && (f.back() == L'.' || f.back() == L' '));
  if (!awkward || !IsFullyQualified(f) || IsDevicePath(f)) return f;
  if (IsNetworkPath(f)) return L"\\\\?\\UNC\\" + f.substr(2);
  return L"\\\\?\\" + f;
}

namespace {

// The long form of the full path `f`, as far as its components exist; `f` itself
// where nothing can be expanded. `buffer` is the one that received `f`.
std::wstring ExpandShortNames(const std::wstring& f, PathBuffer& buffer) {
  size_t root = GetRootLength(f);
  std::wstring q;
  size_t added;
  bool dotMadeQuestion = false;
  bool network = false;
  if (IsDevicePath(f)) {
    q = f;
    if (q[2] == L'.') {
      q[2] = L'?';
      dotMadeQuestion = true;
    }
    added = 0;
  } else if (IsNetworkPath(f)) {
    q = L"\\\\?\\UNC\\" + f.substr(2);
    added = 6;
    network = true;
  } else {
    q = L"\\\\?\\" + f;
    added = 4;
  }
  root += added;

  size_t cut = q.size() - 1;  // the last unit: no cut yet
  bool cutInForce = false;
  std::wstring expanded;
  bool succeeded = false;
  for (;;) {
    if (cutInForce) q[cut] = L'\0';
    auto call = CallChecked([&] {
      return Windows().GetLongPathNameW(q.c_str(), buffer.Data(), buffer.Capacity());
    });
    if (cutInForce) q[cut] = L'\\';

    if (call.value == 0) {
      if (call.error != ERROR_FILE_NOT_FOUND && call.error != ERROR_PATH_NOT_FOUND) break;
      // Try the parent: the missing tail is put back unexpanded after a success.
      size_t i = cut;
      while (i > root + 1 && q[i - 1] != L'\\') --i;
      if (i <= root + 1) break;
      cut = i - 1;
      cutInForce = true;
      continue;
    }
    if (call.value > buffer.Capacity()) {
      buffer.Grow(call.value);
      continue;
    }
    expanded.assign(buffer.Data(), call.value);
    if (cutInForce) expanded.append(q, cut, std::wstring::npos);
    succeeded = true;
    break;
  }

  std::wstring out = succeeded ? std::move(expanded) : std::move(q);
  if (dotMadeQuestion && out.size() > 2) out[2] = L'.';
  if (network && out.size() > 6) out[6] = L'\\';
  return out.substr(std::min(added, out.size()));
}

}  // namespace

std::wstring GetFullPath(const std::wstring& path) {
  if (path.find_first_not_of(L' ') == std::wstring::npos) {
    throw Failure(L"The path is empty.", kRaisedIn, L"ArgumentFailure");
  }
  if (path.find(L'\0') != std::wstring::npos) {
    throw Failure(L"Null character in path.", kRaisedIn, L"ArgumentFailure");
  }
  if (IsExtendedPath(path)) return path;

  PathBuffer buffer;
  DWORD length;
  for (;;) {
    auto call = CallChecked([&] {
      return Windows().GetFullPathNameW(path.c_str(), buffer.Capacity(), buffer.Data(), nullptr);
    });
    if (call.value == 0) {
      throw IoFailure(call.error != 0 ? call.error : ERROR_BAD_PATHNAME, kRaisedIn);
    }
    if (call.value <= buffer.Capacity()) {
      length = call.value;
      break;
    }
    buffer.Grow(call.value);  // the size needed, terminating NUL included
  }
  std::wstring full(buffer.Data(), length);
  if (full.find(L'~') != std::wstring::npos) full = ExpandShortNames(full, buffer);
  return full;
}

bool FileExists(const std::wstring* path) {
  if (path == nullptr || path->empty()) return false;
  std::wstring full;
  try {
    full = GetFullPath(*path);
  } catch (const Win32Failure& failure) {
    if (failure.Code() == ERROR_OPERATION_ABORTED) throw;
    return false;
  } catch (const Failure&) {
    return false;
  }
  if (full.empty() || IsSeparator(full.back())) return false;

  Attributes a = QueryAttributes(full);
  return a.error == 0 && a.value != INVALID_FILE_ATTRIBUTES &&
         (a.value & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace Tarvo::Kestrun
