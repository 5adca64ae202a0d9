#include "library_binding.h"

#include "system_error_text.h"
#include "windows_api.h"

namespace Tarvo::Kestrun {
namespace {

HMODULE user32 = nullptr;
MessageBoxWFunction messageBoxW = nullptr;
HMODULE shell32 = nullptr;
ShellExecuteExWFunction shellExecuteExW = nullptr;

constexpr DWORD kQuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// Runs `load` with the thread's error mode set to exactly 0x8001, so no system
// dialog appears for a missing or broken library. The old mode comes back only
// when it was set.
template <typename Load>
auto WithQuietErrorMode(Load load) {
  DWORD oldMode = 0;
  BOOL modeSet = Windows().SetThreadErrorMode(kQuietErrorMode, &oldMode);
  auto result = load();
  if (modeSet) Windows().SetThreadErrorMode(oldMode, nullptr);
  return result;
}

Failure EntryPointFailure(const wchar_t* entry, const wchar_t* library, const wchar_t* raisedIn) {
  return Failure(std::wstring(L"Unable to find an entry point named '") + entry +
                     L"' in native library '" + library + L"'.",
                 raisedIn, L"EntryPointNotFound");
}

}  // namespace

Failure LibraryLoadFailure(const wchar_t* library, DWORD code, const wchar_t* raisedIn) {
  if (code == ERROR_BAD_EXE_FORMAT) {
    return Failure(L"Format of the executable (.exe) or library (.dll) is invalid.", raisedIn,
                   L"BadImageFormat");
  }
  return Failure(std::wstring(L"Unable to load DLL '") + library +
                     L"' or one of its dependencies: " + GetSystemErrorText(code),
                 raisedIn, L"DllNotFound");
}

MessageBoxWFunction BindMessageBoxW() {
  if (messageBoxW) return messageBoxW;
  DWORD savedError = Windows().GetLastError();
  if (!user32) {
    auto load = WithQuietErrorMode([] {
      return CallChecked([] { return Windows().LoadLibraryExW(L"user32.dll", nullptr, 0); });
    });
    if (!load.value) throw LibraryLoadFailure(L"user32.dll", load.error, L"Program.MessageBox");
    user32 = load.value;
  }
  FARPROC entry = Windows().GetProcAddress(user32, "MessageBoxW");
  if (!entry) throw EntryPointFailure(L"MessageBoxW", L"user32.dll", L"Program.MessageBox");
  messageBoxW = reinterpret_cast<MessageBoxWFunction>(reinterpret_cast<void*>(entry));
  Windows().SetLastError(savedError);
  return messageBoxW;
}

ShellExecuteExWFunction ObtainShellExecuteExW() {
  if (shellExecuteExW) return shellExecuteExW;
  if (!shell32) {
    auto load = WithQuietErrorMode([] {
      auto first = CallChecked([] {
        return Windows().LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      });
      // 87: a Windows that does not know the flag. shell32.dll is a known DLL there,
      // which Windows always takes from the system directory.
      if (!first.value && first.error == ERROR_INVALID_PARAMETER) {
        return CallChecked([] { return Windows().LoadLibraryExW(L"shell32.dll", nullptr, 0); });
      }
      return first;
    });
    if (!load.value) {
      throw LibraryLoadFailure(L"shell32.dll", load.error, L"StartWithShellExecuteEx");
    }
    shell32 = load.value;
  }
  FARPROC entry =
      CallChecked([] { return Windows().GetProcAddress(shell32, "ShellExecuteExW"); }).value;
  shellExecuteExW = reinterpret_cast<ShellExecuteExWFunction>(reinterpret_cast<void*>(entry));
  Windows().SetLastError(0);
  return shellExecuteExW;
}

FARPROC FindKernel32Export(const char* name) {
  // kernel32 is mapped into every process, so no load is needed.
  HMODULE kernel32 = Windows().GetModuleHandleW(L"kernel32.dll");
  return kernel32 ? Windows().GetProcAddress(kernel32, name) : nullptr;
}

void ForgetBindingsForTesting() {
  user32 = nullptr;
  messageBoxW = nullptr;
  shell32 = nullptr;
  shellExecuteExW = nullptr;
}

}  // namespace Tarvo::Kestrun
