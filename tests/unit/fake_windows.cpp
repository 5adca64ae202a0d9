/*
 * Implements FakeWindows, the replacement Windows API that tests install through
 * SetWindowsApiForTesting. Most API methods add a readable line to calls. They then run a scripted
 * on… handler if the test set one, or fall back to defaults built on tables such as files,
 * systemTexts, processPath and currentDirectory. The static current pointer lets the free
 * functions handed out by GetProcAddress reach the live fake. Message boxes, shell calls,
 * fail-fast records, event strings and standard error text are kept in public members for tests to
 * inspect.
 */
#include "fake_windows.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "library_binding.h"
#include "paths.h"

namespace Tarvo::Kestrun::Testing {
namespace {

// Kept per thread, like the real last-error value, so that threads started through the real
// CreateThread do not see each other's codes.
thread_local DWORD lastError = 0;
// Guards calls, since code under test may log from threads the fake really starts.
std::mutex logMutex;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string Narrow(const std::wstring& text) {
  std::string out;
  // Each character outside 0x20 to 0x7E becomes '?', so an é or a tab each shows as one '?'.
  for (wchar_t c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

namespace {

// Null shows as "(null)", so that a null argument and an empty string log differently.
std::string Shown(const wchar_t* text) { return text ? Narrow(std::wstring(text)) : "(null)"; }

// Reached through GetProcAddress, so it has the WINAPI signature and finds the fake through
// current. It notes whether each pointer was null before storing empty text in its place, and
// answers IDOK unless scripted.
int WINAPI FakeMessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  FakeWindows& fake = *FakeWindows::current;
  fake.Log("MessageBoxW(" + Hex(type) + ")");
  fake.messageBoxes.push_back({owner, text == nullptr, text ? text : L"", caption == nullptr,
                               caption ? caption : L"", type});
  return fake.onMessageBoxW ? fake.onMessageBoxW(owner, text, caption, type) : IDOK;
}

BOOL WINAPI FakeShellExecuteExW(SHELLEXECUTEINFOW* info) {
  FakeWindows& fake = *FakeWindows::current;
  fake.Log("ShellExecuteExW");
  fake.shellCalls.push_back({*info, info->lpFile ? info->lpFile : L"",
                             info->lpDirectory ? info->lpDirectory : L"",
                             ::GetCurrentThreadId()});
  if (fake.onShellExecuteExW) return fake.onShellExecuteExW(info);
  // A hInstApp above 32 means success to ShellExecuteExW callers. CloseHandle below recognises
  // kProcessHandle and never passes it to the real one.
  info->hInstApp = reinterpret_cast<HINSTANCE>(33);
  info->hProcess = FakeWindows::kProcessHandle;
  return TRUE;
}

BOOL WINAPI FakeSetDefaultDllDirectories(DWORD flags) {
  FakeWindows::current->Log("SetDefaultDllDirectories(" + Hex(flags) + ")");
  return FakeWindows::current->onSetDefaultDllDirectories
             ? FakeWindows::current->onSetDefaultDllDirectories(flags)
             : TRUE;
}

BOOL WINAPI FakeSetDllDirectoryW(const wchar_t* path) {
  FakeWindows::current->Log("SetDllDirectoryW(\"" + Shown(path) + "\")");
  return FakeWindows::current->onSetDllDirectoryW ? FakeWindows::current->onSetDllDirectoryW(path)
                                                  : TRUE;
}

HRESULT WINAPI FakeSetThreadDescription(HANDLE, const wchar_t* name) {
  FakeWindows::current->Log("SetThreadDescription(" + Shown(name) + ")");
  return S_OK;
}

FARPROC AsProc(void* function) { return reinterpret_cast<FARPROC>(function); }

}  // namespace

FakeWindows* FakeWindows::current = nullptr;

// Resets this thread's last error and the binding and kept-path state before installing itself.
// The destructor repeats the resets after restoring the previous API, so nothing carries from one
// test to the next.
FakeWindows::FakeWindows() {
  lastError = 0;
  ForgetBindingsForTesting();
  ForgetKeptPathsForTesting();
  current = this;
  previous_ = SetWindowsApiForTesting(this);
}

FakeWindows::~FakeWindows() {
  SetWindowsApiForTesting(previous_);
  current = nullptr;
  ForgetBindingsForTesting();
  ForgetKeptPathsForTesting();
}

void FakeWindows::Log(std::string line) {
  std::lock_guard<std::mutex> lock(logMutex);
  calls.push_back(std::move(line));
}

// Matches by prefix, so "CoInitializeEx" finds "CoInitializeEx(0x2)". CountOf and IndexOf use the
// same rule, and IndexOf gives -1 when nothing matches.
std::vector<std::string> FakeWindows::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

size_t FakeWindows::CountOf(const std::string& prefix) const {
  return CallsStartingWith(prefix).size();
}

int FakeWindows::IndexOf(const std::string& prefix) const {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

// A buffer too small gets nothing, and the call returns the size needed with the NUL. Otherwise
// the text is copied with its NUL and the length without it. For "C:\a", a size of 4 returns 5 and
// a size of 5 returns 4.
DWORD FakeWindows::CopyOut(const std::wstring& text, wchar_t* buffer, DWORD size) {
  if (text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(text.size());
}

// Sets the error without adding to calls, unlike SetLastError below, which the code under test
// calls.
void FakeWindows::FailUnlogged(DWORD code) { lastError = code; }

void FakeWindows::SetLastError(DWORD code) {
  Log("SetLastError(" + std::to_string(code) + ")");
  lastError = code;
}

DWORD FakeWindows::GetLastError() {
  Log("GetLastError");
  return lastError;
}

BOOL FakeWindows::SetThreadErrorMode(DWORD newMode, DWORD* oldMode) {
  Log("SetThreadErrorMode(" + Hex(newMode) + ")");
  if (onSetThreadErrorMode) return onSetThreadErrorMode(newMode, oldMode);
  if (oldMode) *oldMode = 0;
  return TRUE;
}

HMODULE FakeWindows::GetModuleHandleW(const wchar_t* name) {
  Log("GetModuleHandleW(" + Shown(name) + ")");
  if (onGetModuleHandleW) return onGetModuleHandleW(name);
  // Only kernel32.dll is known by default; any other name gives a null handle without setting an
  // error.
  return name && std::wstring(name) == L"kernel32.dll" ? kKernel32 : nullptr;
}

HMODULE FakeWindows::LoadLibraryExW(const wchar_t* name, HANDLE file, DWORD flags) {
  Log("LoadLibraryExW(" + Shown(name) + "," + Hex(flags) + ")");
  if (onLoadLibraryExW) return onLoadLibraryExW(name, file, flags);
  std::wstring n = name ? name : L"";
  if (n == L"user32.dll") return kUser32;
  if (n == L"shell32.dll") return kShell32;
  // Unknown libraries fail as a missing module would, leaving ERROR_MOD_NOT_FOUND behind.
  lastError = ERROR_MOD_NOT_FOUND;
  return nullptr;
}

FARPROC FakeWindows::GetProcAddress(HMODULE module, const char* name) {
  Log(std::string("GetProcAddress(") + (name ? name : "(null)") + ")");
  if (onGetProcAddress) return onGetProcAddress(module, name);
  std::string n = name ? name : "";
  if (module == kUser32 && n == "MessageBoxW") {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeMessageBoxW));
  }
  if (module == kShell32 && n == "ShellExecuteExW") {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeShellExecuteExW));
  }
  // Found only while kernel32HasSetDefaultDllDirectories is true, which lets tests take the
  // SetDllDirectoryW road.
  if (module == kKernel32 && n == "SetDefaultDllDirectories" && kernel32HasSetDefaultDllDirectories) {
    return AsProc(reinterpret_cast<void*>(&FakeSetDefaultDllDirectories));
  }
  if (module == kKernel32 && n == "SetDllDirectoryW") {
    return AsProc(reinterpret_cast<void*>(&FakeSetDllDirectoryW));
  }
  if (module == kKernel32 && n == "SetThreadDescription") {
    return AsProc(reinterpret_cast<void*>(&FakeSetThreadDescription));
  }
  lastError = ERROR_PROC_NOT_FOUND;
  return nullptr;
}

DWORD FakeWindows::GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) {
  Log("GetModuleFileNameW(" + std::to_string(size) + ")");
  if (onGetModuleFileNameW) return onGetModuleFileNameW(module, buffer, size);
  // Windows cuts the path short to the buffer, returns the size and sets 122.
  if (processPath.size() >= size) {
    if (size > 0) {
      std::memcpy(buffer, processPath.c_str(), (size - 1) * sizeof(wchar_t));
      buffer[size - 1] = L'\0';
    }
    lastError = ERROR_INSUFFICIENT_BUFFER;
    return size;
  }
  std::memcpy(buffer, processPath.c_str(), (processPath.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(processPath.size());
}

// By default the path counts as already full and long, so this and GetLongPathNameW echo their
// input through CopyOut.
DWORD FakeWindows::GetFullPathNameW(const wchar_t* path, DWORD size, wchar_t* buffer,
                                    wchar_t** filePart) {
  Log("GetFullPathNameW(" + Shown(path) + "," + std::to_string(size) + ")");
  if (onGetFullPathNameW) return onGetFullPathNameW(path, size, buffer, filePart);
  return CopyOut(path, buffer, size);
}

DWORD FakeWindows::GetLongPathNameW(const wchar_t* shortPath, wchar_t* buffer, DWORD size) {
  Log("GetLongPathNameW(" + Shown(shortPath) + "," + std::to_string(size) + ")");
  if (onGetLongPathNameW) return onGetLongPathNameW(shortPath, buffer, size);
  return CopyOut(shortPath, buffer, size);
}

DWORD FakeWindows::GetCurrentDirectoryW(DWORD size, wchar_t* buffer) {
  Log("GetCurrentDirectoryW(" + std::to_string(size) + ")");
  if (onGetCurrentDirectoryW) return onGetCurrentDirectoryW(size, buffer);
  return CopyOut(currentDirectory, buffer, size);
}

BOOL FakeWindows::GetFileAttributesExW(const wchar_t* path, GET_FILEEX_INFO_LEVELS level,
                                       void* info) {
  Log("GetFileAttributesExW(" + Shown(path) + ")");
  if (onGetFileAttributesExW) return onGetFileAttributesExW(path, level, info);
  // A path absent from files fails with ERROR_FILE_NOT_FOUND; on success only the attributes are
  // filled in.
  auto found = files.find(path);
  if (found == files.end()) {
    lastError = ERROR_FILE_NOT_FOUND;
    return FALSE;
  }
  static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info)->dwFileAttributes = found->second;
  return TRUE;
}

HANDLE FakeWindows::FindFirstFileExW(const wchar_t* path, FINDEX_INFO_LEVELS level, void* data,
                                     FINDEX_SEARCH_OPS searchOp, void* filter, DWORD flags) {
  Log("FindFirstFileExW(" + Shown(path) + ")");
  if (onFindFirstFileExW) return onFindFirstFileExW(path, level, data, searchOp, filter, flags);
  auto found = files.find(path);
  if (found == files.end()) {
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  static_cast<WIN32_FIND_DATAW*>(data)->dwFileAttributes = found->second;
  // kFindHandle is a fixed value, and FindClose only logs, so nothing real is opened or closed.
  return kFindHandle;
}

BOOL FakeWindows::FindClose(HANDLE find) {
  Log("FindClose(" + Hex(reinterpret_cast<uintptr_t>(find)) + ")");
  return TRUE;
}

DWORD FakeWindows::FormatMessageW(DWORD flags, const void* source, DWORD messageId,
                                  DWORD languageId, wchar_t* buffer, DWORD size,
                                  va_list* arguments) {
  Log("FormatMessageW(" + Hex(flags) + "," + std::to_string(messageId) + "," +
      std::to_string(size) + ")");
  if (onFormatMessageW) {
    return onFormatMessageW(flags, source, messageId, languageId, buffer, size, arguments);
  }
  auto found = systemTexts.find(messageId);
  if (found == systemTexts.end()) {
    lastError = ERROR_MR_MID_NOT_FOUND;
    return 0;
  }
  const std::wstring& text = found->second;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer holds the address of a pointer. That pointer
  // receives real LocalAlloc memory, which LocalFree below releases.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    auto* allocated = static_cast<wchar_t*>(::LocalAlloc(LMEM_FIXED, (text.size() + 1) * 2));
    std::memcpy(allocated, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    *reinterpret_cast<wchar_t**>(buffer) = allocated;
    return static_cast<DWORD>(text.size());
  }
  // Without allocation the size must leave room for the NUL, or the call fails with
  // ERROR_INSUFFICIENT_BUFFER and returns 0.
  if (text.size() + 1 > size) {
    lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(text.size());
}

HLOCAL FakeWindows::LocalFree(HLOCAL memory) {
  Log("LocalFree(" + Hex(reinterpret_cast<uintptr_t>(memory)) + ")");
  // Every address is recorded, so tests can check that a formatted message was given back.
  freedLocals.push_back(memory);
  // Only what this fake allocated is real memory; scripted addresses are not.
  if (onFormatMessageW == nullptr) ::LocalFree(memory);
  return nullptr;
}

HANDLE FakeWindows::CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize,
                                 LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                                 DWORD* threadId) {
  Log("CreateThread");
  // Passes through, so threads really start and are really waited on; only the log line is added.
  return ::CreateThread(attributes, stackSize, start, parameter, flags, threadId);
}

DWORD FakeWindows::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Log("WaitForSingleObject(" + Hex(milliseconds) + ")");
  return ::WaitForSingleObject(handle, milliseconds);
}

BOOL FakeWindows::CloseHandle(HANDLE handle) {
  Log("CloseHandle(" + Hex(reinterpret_cast<uintptr_t>(handle)) + ")");
  // The process handle from the fake ShellExecuteExW is not a real handle.
  if (handle == kProcessHandle) return TRUE;
  return ::CloseHandle(handle);
}

HANDLE FakeWindows::GetStdHandle(DWORD which) {
  Log("GetStdHandle(" + std::to_string(static_cast<int>(which)) + ")");
  if (onGetStdHandle) return onGetStdHandle(which);
  // Null by default, so report text reaches standardError only in tests that script a handle.
  return nullptr;
}

BOOL FakeWindows::WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                            OVERLAPPED*) {
  Log("WriteFile(" + Hex(reinterpret_cast<uintptr_t>(file)) + ")");
  // Appends the raw bytes written, whatever the handle.
  standardError.append(static_cast<const char*>(data), size);
  if (written) *written = size;
  return TRUE;
}

BOOL FakeWindows::IsDebuggerPresent() {
  Log("IsDebuggerPresent");
  return onIsDebuggerPresent ? onIsDebuggerPresent() : FALSE;
}

void FakeWindows::RaiseFailFastException(EXCEPTION_RECORD* record, CONTEXT*, DWORD flags) {
  Log("RaiseFailFastException(" + Hex(record ? record->ExceptionCode : 0) + "," +
      Hex(record ? record->ExceptionFlags : 0) + "," + Hex(flags) + ")");
  // Stores a copy of the record, so tests can check its code and flags after the call returns.
  if (record) failFastRecords.push_back(*record);
  // Real Windows ends the process here; the fake returns, as Wine's stub does not.
}

BOOL FakeWindows::TerminateProcess(HANDLE, UINT exitCode) {
  Log("TerminateProcess(" + Hex(exitCode) + ")");
  // Throws instead of ending, so the test's stack unwinds to whatever catches ProcessEnded, which
  // carries the exit code.
  throw ProcessEnded{exitCode};
}

HANDLE FakeWindows::GetCurrentProcess() {
  // The -1 pseudo-handle that Windows uses for the current process; not logged.
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

HANDLE FakeWindows::RegisterEventSourceW(const wchar_t* server, const wchar_t* source) {
  Log("RegisterEventSourceW(" + Shown(server) + "," + Shown(source) + ")");
  if (onRegisterEventSourceW) return onRegisterEventSourceW(server, source);
  return kEventSource;
}

BOOL FakeWindows::ReportEventW(HANDLE, WORD type, WORD category, DWORD eventId, PSID,
                               WORD stringCount, DWORD dataSize, const wchar_t** strings,
                               void* data) {
  Log("ReportEventW(" + std::to_string(type) + "," + std::to_string(category) + "," +
      std::to_string(eventId) + "," + std::to_string(stringCount) + "," +
      std::to_string(dataSize) + "," + (data ? "data" : "nodata") + ")");
  // Copies each string, so eventLogStrings keeps them after the caller's buffers are gone.
  for (WORD i = 0; i < stringCount; ++i) eventLogStrings.push_back(strings[i]);
  return TRUE;
}

BOOL FakeWindows::DeregisterEventSource(HANDLE) {
  Log("DeregisterEventSource");
  return TRUE;
}

HRESULT FakeWindows::CoInitializeEx(void* reserved, DWORD flags) {
  Log("CoInitializeEx(" + Hex(flags) + ")");
  if (onCoInitializeEx) return onCoInitializeEx(reserved, flags);
  return S_OK;
}

void FakeWindows::CoUninitialize() { Log("CoUninitialize"); }

HRESULT FakeWindows::CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
  Log("CoGetApartmentType");
  // By default, the main single-threaded apartment with no qualifier, which the launcher's check
  // accepts.
  if (onCoGetApartmentType) return onCoGetApartmentType(type, qualifier);
  *type = APTTYPE_MAINSTA;
  *qualifier = APTTYPEQUALIFIER_NONE;
  return S_OK;
}

}  // namespace Tarvo::Kestrun::Testing
