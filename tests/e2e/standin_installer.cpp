// Stands in for "TARVO Setup.exe": records where and how it was started, in
// "started.txt" beside itself, and ends. While a file named "hold" lies beside it,
// it keeps running, so a test can see that the launcher does not wait for it.
#include <windows.h>

#include <string>
#include <vector>

#include "utf8_text.h"

namespace {

std::wstring ModulePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring CurrentDirectory() {
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  std::vector<wchar_t> buffer(needed + 1);
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  return std::wstring(buffer.data(), n);
}

// Our own folder may lie deeper than MAX_PATH.
std::wstring LongForm(const std::wstring& path) {
  if (path.size() < MAX_PATH || path.rfind(L"\\\\", 0) == 0) return path;
  return L"\\\\?\\" + path;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(LongForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring self = ModulePath();
  std::wstring folder = self.substr(0, self.find_last_of(L"\\/") + 1);

  std::string record = "current_directory=" + KestrunE2e::Utf8(CurrentDirectory()) + "\n" +
                       "command_line=" + KestrunE2e::Utf8(GetCommandLineW()) + "\n";

  // Written aside and renamed, so that a reader never sees half a record.
  std::wstring partial = folder + L"started.partial";
  HANDLE file = CreateFileW(LongForm(partial).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  BOOL ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || !MoveFileExW(LongForm(partial).c_str(), LongForm(folder + L"started.txt").c_str(),
                          MOVEFILE_REPLACE_EXISTING)) {
    return 3;
  }

  // Bounded, so that a test that dies early leaves nothing running for long.
  for (int i = 0; i < 1200 && Exists(folder + L"hold"); ++i) Sleep(50);
  return 0;
}
