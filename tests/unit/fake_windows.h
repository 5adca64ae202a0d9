// A scripted stand-in for the Windows seam.
//
// Constructing a FakeWindows puts it in force and makes the launcher forget
// everything it keeps (bindings, paths), as in a new process; destroying it puts
// the real functions back. Every call is appended to `calls` as one line, such
// as "SetLastError(0)" or "LoadLibraryExW(user32.dll,0x0)", so tests can check
// the order of calls. Each call's behaviour is a std::function that a test may
// replace; the defaults act like a healthy Windows on which the package
// C:\Pkg\ is complete.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "windows_api.h"

namespace Tarvo::Kestrun::Testing {

// Thrown by the fake TerminateProcess, so a test sees the end of the process.
struct ProcessEnded {
  UINT exitCode;
};

struct MessageBoxCall {
  HWND owner;
  bool textIsNull;
  std::wstring text;
  bool captionIsNull;
  std::wstring caption;
  UINT type;
};

struct ShellExecuteCall {
  SHELLEXECUTEINFOW info;  // as passed; its string pointers are only valid during the call
  std::wstring file;
  std::wstring directory;
  DWORD threadId;
};

class FakeWindows final : public WindowsApi {
 public:
  FakeWindows();
  ~FakeWindows() override;
  FakeWindows(const FakeWindows&) = delete;
  FakeWindows& operator=(const FakeWindows&) = delete;

  // The calls made so far, one line each, and those whose line starts with `prefix`.
  std::vector<std::string> calls;
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  size_t CountOf(const std::string& prefix) const;
  // Position of the first call starting with `prefix`, or -1.
  int IndexOf(const std::string& prefix) const;

  // State the defaults read.
  std::wstring processPath = L"C:\\Pkg\\Tarvo.Kestrun.exe";
  std::wstring currentDirectory = L"C:\\Work";
  std::map<std::wstring, DWORD> files = {
      {L"C:\\Pkg\\Setup Files\\TARVO Setup.exe", FILE_ATTRIBUTE_NORMAL}};
  std::map<DWORD, std::wstring> systemTexts = {
      {0, L"The operation completed successfully.\r\n"},
      {2, L"The system cannot find the file specified.\r\n"},
      {5, L"Access is denied.\r\n"},
      {126, L"The specified module could not be found.\r\n"},
      {1155, L"No application is associated with the specified file for this operation.\r\n"}};

  // What was seen.
  std::vector<MessageBoxCall> messageBoxes;
  std::vector<ShellExecuteCall> shellCalls;
  std::string standardError;  // bytes written to the standard error handle
  std::vector<std::wstring> eventLogStrings;
  std::vector<EXCEPTION_RECORD> failFastRecords;
  std::vector<void*> freedLocals;

  // Behaviours; replace any of them in a test.
  std::function<BOOL(DWORD, DWORD*)> onSetThreadErrorMode;
  std::function<HMODULE(const wchar_t*)> onGetModuleHandleW;
  std::function<HMODULE(const wchar_t*, HANDLE, DWORD)> onLoadLibraryExW;
  std::function<FARPROC(HMODULE, const char*)> onGetProcAddress;
  std::function<DWORD(HMODULE, wchar_t*, DWORD)> onGetModuleFileNameW;
  std::function<DWORD(const wchar_t*, DWORD, wchar_t*, wchar_t**)> onGetFullPathNameW;
  std::function<DWORD(const wchar_t*, wchar_t*, DWORD)> onGetLongPathNameW;
  std::function<DWORD(DWORD, wchar_t*)> onGetCurrentDirectoryW;
  std::function<BOOL(const wchar_t*, GET_FILEEX_INFO_LEVELS, void*)> onGetFileAttributesExW;
  std::function<HANDLE(const wchar_t*, FINDEX_INFO_LEVELS, void*, FINDEX_SEARCH_OPS, void*, DWORD)>
      onFindFirstFileExW;
  std::function<DWORD(DWORD, const void*, DWORD, DWORD, wchar_t*, DWORD, va_list*)>
      onFormatMessageW;
  std::function<HANDLE(DWORD)> onGetStdHandle;
  std::function<BOOL()> onIsDebuggerPresent;
  std::function<HANDLE(const wchar_t*, const wchar_t*)> onRegisterEventSourceW;
  std::function<HRESULT(void*, DWORD)> onCoInitializeEx;
  std::function<HRESULT(APTTYPE*, APTTYPEQUALIFIER*)> onCoGetApartmentType;
  std::function<int(HWND, const wchar_t*, const wchar_t*, UINT)> onMessageBoxW;
  // Given the structure as the launcher filled it; may set hInstApp, hProcess
  // and the last error (through SetLastError on this fake).
  std::function<BOOL(SHELLEXECUTEINFOW*)> onShellExecuteExW;
  // kernel32's SetDefaultDllDirectories, found by GetProcAddress while the flag holds.
  bool kernel32HasSetDefaultDllDirectories = true;
  std::function<BOOL(DWORD)> onSetDefaultDllDirectories;
  std::function<BOOL(const wchar_t*)> onSetDllDirectoryW;

  // Helpers for scripting: copy `text` into a Windows-style output buffer the way
  // GetFullPathNameW and its kin do (the size needed, NUL included, when it does
  // not fit; else the length written).
  static DWORD CopyOut(const std::wstring& text, wchar_t* buffer, DWORD size);
  // Sets the last error as a Windows function would before returning.
  void Fail(DWORD code) { SetLastError(code); }
  // The same without a line in `calls`, for tests that check the exact call order.
  static void FailUnlogged(DWORD code);

  // WindowsApi
  void SetLastError(DWORD code) override;
  DWORD GetLastError() override;
  BOOL SetThreadErrorMode(DWORD newMode, DWORD* oldMode) override;
  HMODULE GetModuleHandleW(const wchar_t* name) override;
  HMODULE LoadLibraryExW(const wchar_t* name, HANDLE file, DWORD flags) override;
  FARPROC GetProcAddress(HMODULE module, const char* name) override;
  DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) override;
  DWORD GetFullPathNameW(const wchar_t* path, DWORD size, wchar_t* buffer,
                         wchar_t** filePart) override;
  DWORD GetLongPathNameW(const wchar_t* shortPath, wchar_t* buffer, DWORD size) override;
  DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer) override;
  BOOL GetFileAttributesExW(const wchar_t* path, GET_FILEEX_INFO_LEVELS level,
                            void* info) override;
  HANDLE FindFirstFileExW(const wchar_t* path, FINDEX_INFO_LEVELS level, void* data,
                          FINDEX_SEARCH_OPS searchOp, void* filter, DWORD flags) override;
  BOOL FindClose(HANDLE find) override;
  DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                       wchar_t* buffer, DWORD size, va_list* arguments) override;
  HLOCAL LocalFree(HLOCAL memory) override;
  HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize,
                      LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                      DWORD* threadId) override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
  BOOL CloseHandle(HANDLE handle) override;
  HANDLE GetStdHandle(DWORD which) override;
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                 OVERLAPPED* overlapped) override;
  BOOL IsDebuggerPresent() override;
  void RaiseFailFastException(EXCEPTION_RECORD* record, CONTEXT* context, DWORD flags) override;
  BOOL TerminateProcess(HANDLE process, UINT exitCode) override;
  HANDLE GetCurrentProcess() override;
  HANDLE RegisterEventSourceW(const wchar_t* server, const wchar_t* source) override;
  BOOL ReportEventW(HANDLE log, WORD type, WORD category, DWORD eventId, PSID user,
                    WORD stringCount, DWORD dataSize, const wchar_t** strings,
                    void* data) override;
  BOOL DeregisterEventSource(HANDLE log) override;
  HRESULT CoInitializeEx(void* reserved, DWORD flags) override;
  void CoUninitialize() override;
  HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) override;

  // Fixed handles the defaults hand out.
  static inline const HMODULE kKernel32 = reinterpret_cast<HMODULE>(0x7100000);
  static inline const HMODULE kUser32 = reinterpret_cast<HMODULE>(0x7200000);
  static inline const HMODULE kShell32 = reinterpret_cast<HMODULE>(0x7300000);
  static inline const HANDLE kFindHandle = reinterpret_cast<HANDLE>(0xF1D0);
  static inline const HANDLE kProcessHandle = reinterpret_cast<HANDLE>(0x9C0);
  static inline const HANDLE kStandardError = reinterpret_cast<HANDLE>(0x5E0);
  static inline const HANDLE kEventSource = reinterpret_cast<HANDLE>(0xE7E);

  // The fake in force, for the trampolines that stand in for bound functions.
  static FakeWindows* current;

  void Log(std::string line);

 private:
  WindowsApi* previous_;
};

// "a", "é" and the like, for call lines and messages.
std::string Narrow(const std::wstring& text);

}  // namespace Tarvo::Kestrun::Testing
