/*
 * Supplies the live implementation of WindowsApi and the switch that tests use to replace it.
 * RealWindowsApi forwards every member to the global function of the same name. Windows() returns
 * whatever current points at, and SetWindowsApiForTesting swaps that pointer. After a swap, every
 * call made through Windows(), from any thread, goes to the replacement until it is swapped back.
 */
#include "windows_api.h"

namespace Tarvo::Kestrun {
namespace {

// Each member passes its arguments straight to the Windows function of its name.
class RealWindowsApi final : public WindowsApi {
 public:
  // Each call is qualified with :: because the member hides the global of the same name; without
  // it the member would call itself and recurse without end.
  void SetLastError(DWORD code) override { ::SetLastError(code); }
  DWORD GetLastError() override { return ::GetLastError(); }
  BOOL SetThreadErrorMode(DWORD newMode, DWORD* oldMode) override {
    return ::SetThreadErrorMode(newMode, oldMode);
  }

  HMODULE GetModuleHandleW(const wchar_t* name) override { return ::GetModuleHandleW(name); }
  HMODULE LoadLibraryExW(const wchar_t* name, HANDLE file, DWORD flags) override {
    return ::LoadLibraryExW(name, file, flags);
  }
  FARPROC GetProcAddress(HMODULE module, const char* name) override {
    return ::GetProcAddress(module, name);
  }

  DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) override {
    return ::GetModuleFileNameW(module, buffer, size);
  }
  DWORD GetFullPathNameW(const wchar_t* path, DWORD size, wchar_t* buffer,
                         wchar_t** filePart) override {
    return ::GetFullPathNameW(path, size, buffer, filePart);
  }
  DWORD GetLongPathNameW(const wchar_t* shortPath, wchar_t* buffer, DWORD size) override {
    return ::GetLongPathNameW(shortPath, buffer, size);
  }
  DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer) override {
    return ::GetCurrentDirectoryW(size, buffer);
  }
  BOOL GetFileAttributesExW(const wchar_t* path, GET_FILEEX_INFO_LEVELS level,
                            void* info) override {
    return ::GetFileAttributesExW(path, level, info);
  }
  HANDLE FindFirstFileExW(const wchar_t* path, FINDEX_INFO_LEVELS level, void* data,
                          FINDEX_SEARCH_OPS searchOp, void* filter, DWORD flags) override {
    return ::FindFirstFileExW(path, level, data, searchOp, filter, flags);
  }
  BOOL FindClose(HANDLE find) override { return ::FindClose(find); }

  // The buffer argument passes through untouched, so with FORMAT_MESSAGE_ALLOCATE_BUFFER the
  // address of a pointer that the caller cast reaches FormatMessageW as it expects.
  DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                       wchar_t* buffer, DWORD size, va_list* arguments) override {
    return ::FormatMessageW(flags, source, messageId, languageId, buffer, size, arguments);
  }
  HLOCAL LocalFree(HLOCAL memory) override { return ::LocalFree(memory); }

  HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize,
                      LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                      DWORD* threadId) override {
    return ::CreateThread(attributes, stackSize, start, parameter, flags, threadId);
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    return ::WaitForSingleObject(handle, milliseconds);
  }
  BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }

  HANDLE GetStdHandle(DWORD which) override { return ::GetStdHandle(which); }
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                 OVERLAPPED* overlapped) override {
    return ::WriteFile(file, data, size, written, overlapped);
  }
  BOOL IsDebuggerPresent() override { return ::IsDebuggerPresent(); }
  // Adds no ending of its own: should the system function return, control goes back to the caller,
  // and FailFast covers that case with TerminateProcess.
  void RaiseFailFastException(EXCEPTION_RECORD* record, CONTEXT* context,
                              DWORD flags) override {
    ::RaiseFailFastException(record, context, flags);
  }
  BOOL TerminateProcess(HANDLE process, UINT exitCode) override {
    return ::TerminateProcess(process, exitCode);
  }
  HANDLE GetCurrentProcess() override { return ::GetCurrentProcess(); }

  HANDLE RegisterEventSourceW(const wchar_t* server, const wchar_t* source) override {
    return ::RegisterEventSourceW(server, source);
  }
  BOOL ReportEventW(HANDLE log, WORD type, WORD category, DWORD eventId, PSID user,
                    WORD stringCount, DWORD dataSize, const wchar_t** strings,
                    void* data) override {
    return ::ReportEventW(log, type, category, eventId, user, stringCount, dataSize, strings,
                          data);
  }
  BOOL DeregisterEventSource(HANDLE log) override { return ::DeregisterEventSource(log); }

  // The HRESULT comes back unchanged, so S_FALSE passes FAILED as a success and the caller pairs
  // it with CoUninitialize just like S_OK.
  HRESULT CoInitializeEx(void* reserved, DWORD flags) override {
    return ::CoInitializeEx(reserved, flags);
  }
  void CoUninitialize() override { ::CoUninitialize(); }
  HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) override {
    return ::CoGetApartmentType(type, qualifier);
  }
};

// One instance for the whole process, which current falls back to whenever a test passes nullptr.
RealWindowsApi realApi;
// Read afresh by each Windows() call rather than cached, so a replacement applies from the next
// call on.
WindowsApi* current = &realApi;

}  // namespace

WindowsApi& Windows() { return *current; }

// Returning the old pointer lets a test restore it afterwards; passing nullptr always restores
// realApi, whatever was in force.
WindowsApi* SetWindowsApiForTesting(WindowsApi* api) {
  WindowsApi* previous = current;
  current = api ? api : &realApi;
  return previous;
}

}  // namespace Tarvo::Kestrun
