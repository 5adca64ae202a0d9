// The one seam through which the launcher calls Windows.
//
// Every Windows function the launcher uses is a virtual member here, named after
// the function it stands for and taking the same arguments. The launcher calls
// Windows() and never the functions themselves, so tests can put a scripted
// implementation in place (SetWindowsApiForTesting) and drive every failure path.
//
// user32's MessageBoxW and shell32's ShellExecuteExW are not members: they are
// bound at run time (library_binding.h) through LoadLibraryExW and GetProcAddress,
// which are, and are then called through the address GetProcAddress returned.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace Tarvo::Kestrun {

class WindowsApi {
 public:
  virtual ~WindowsApi() = default;

  // kernel32: last error and error mode
  virtual void SetLastError(DWORD code) = 0;
  virtual DWORD GetLastError() = 0;
  // Replaces the mode (does not combine); *oldMode is valid only when it returns TRUE.
  virtual BOOL SetThreadErrorMode(DWORD newMode, DWORD* oldMode) = 0;

  // kernel32: libraries
  virtual HMODULE GetModuleHandleW(const wchar_t* name) = 0;
  // NULL on failure. A Windows that predates the LOAD_LIBRARY_SEARCH_* flags fails with 87.
  virtual HMODULE LoadLibraryExW(const wchar_t* name, HANDLE file, DWORD flags) = 0;
  virtual FARPROC GetProcAddress(HMODULE module, const char* name) = 0;

  // kernel32: paths and files
  // Too small a buffer: the path is cut short and `size` itself is returned.
  virtual DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) = 0;
  // These three return the length written, or, when the buffer is too small, the
  // size needed with the terminating NUL; 0 on failure (the last error may be 0).
  virtual DWORD GetFullPathNameW(const wchar_t* path, DWORD size, wchar_t* buffer,
                                 wchar_t** filePart) = 0;
  virtual DWORD GetLongPathNameW(const wchar_t* shortPath, wchar_t* buffer, DWORD size) = 0;
  virtual DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer) = 0;
  virtual BOOL GetFileAttributesExW(const wchar_t* path, GET_FILEEX_INFO_LEVELS level,
                                    void* info) = 0;
  // INVALID_HANDLE_VALUE on failure, not NULL.
  virtual HANDLE FindFirstFileExW(const wchar_t* path, FINDEX_INFO_LEVELS level, void* data,
                                  FINDEX_SEARCH_OPS searchOp, void* filter, DWORD flags) = 0;
  virtual BOOL FindClose(HANDLE find) = 0;

  // kernel32: messages
  // 0 when there is no text. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is the
  // address of a pointer that receives a LocalAlloc'd buffer.
  virtual DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                               wchar_t* buffer, DWORD size, va_list* arguments) = 0;
  virtual HLOCAL LocalFree(HLOCAL memory) = 0;

  // kernel32: threads
  virtual HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize,
                              LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                              DWORD* threadId) = 0;
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;

  // kernel32: the end of a failure that nothing catches
  // NULL when the process has no such handle (a GUI process usually has none),
  // INVALID_HANDLE_VALUE on error.
  virtual HANDLE GetStdHandle(DWORD which) = 0;
  virtual BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                         OVERLAPPED* overlapped) = 0;
  virtual BOOL IsDebuggerPresent() = 0;
  // Does not return on Windows. Wine's is a stub that ends the process with 0xC0000602.
  virtual void RaiseFailFastException(EXCEPTION_RECORD* record, CONTEXT* context,
                                      DWORD flags) = 0;
  virtual BOOL TerminateProcess(HANDLE process, UINT exitCode) = 0;
  virtual HANDLE GetCurrentProcess() = 0;

  // advapi32: the event log
  virtual HANDLE RegisterEventSourceW(const wchar_t* server, const wchar_t* source) = 0;
  virtual BOOL ReportEventW(HANDLE log, WORD type, WORD category, DWORD eventId, PSID user,
                            WORD stringCount, DWORD dataSize, const wchar_t** strings,
                            void* data) = 0;
  virtual BOOL DeregisterEventSource(HANDLE log) = 0;

  // ole32: apartments
  // S_FALSE: already initialised in that apartment kind, and still owes a CoUninitialize.
  virtual HRESULT CoInitializeEx(void* reserved, DWORD flags) = 0;
  virtual void CoUninitialize() = 0;
  virtual HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) = 0;
};

// The implementation in force: the real Windows functions unless a test replaced them.
WindowsApi& Windows();

// Puts `api` in force (nullptr: the real functions again) and returns what was.
WindowsApi* SetWindowsApiForTesting(WindowsApi* api);

// The result of a call whose failure the launcher examines, with the last error
// read right after it. The last error is cleared just before the call, so a
// failing call that sets none reads as 0.
template <typename T>
struct Checked {
  T value;
  DWORD error;
};

template <typename Call>
auto CallChecked(Call call) -> Checked<decltype(call())> {
  Windows().SetLastError(0);
  auto value = call();
  DWORD error = Windows().GetLastError();
  return {value, error};
}

}  // namespace Tarvo::Kestrun
