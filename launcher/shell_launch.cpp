/*
 * Starts a file through shell32's ShellExecuteExW and turns a refused start into a raised failure.
 * StartWithShellExecuteEx builds a SHELLEXECUTEINFOW from a ShellLaunch and hands it to
 * CallShellInSingleThreadedApartment inside a CallRecord. That function runs CallShell on the
 * current thread when it is already in a single-threaded apartment, and otherwise on a new thread
 * that enters one and is waited for. The caller then reads the record: a missing entry point, a
 * FALSE result and a returned process handle each lead to a different outcome.
 */
#include "shell_launch.h"

#include <cstdint>
#include <exception>

#include "apartment.h"
#include "library_binding.h"
#include "start_failure.h"
#include "system_error_text.h"
#include "windows_api.h"

namespace Tarvo::Kestrun {
namespace {

// Holds the handle from the latest launch that returned one; each such launch overwrites it.
HANDLE startedProcess = nullptr;

// Filled by whichever thread makes the shell call; read by the caller only
// after that thread has ended.
struct CallRecord {
  SHELLEXECUTEINFOW* info = nullptr;
  DWORD error = 0;
  bool succeeded = false;
  bool entryMissing = false;
  std::exception_ptr failure;  // anything else raised on a dedicated thread
};

// The last error is cleared first so that a FALSE result with no error set reads as 0, which later
// sends RaiseStartFailure to the hInstApp code instead.
void CallShell(CallRecord& record) {
  Windows().SetLastError(0);
  ShellExecuteExWFunction shellExecuteExW = ObtainShellExecuteExW();
  if (!shellExecuteExW) {
    record.entryMissing = true;
    return;
  }
  BOOL result = shellExecuteExW(record.info);
  DWORD error = Windows().GetLastError();
  record.succeeded = result != FALSE;
  if (!record.succeeded) record.error = error;
}

void NameThisThread() {
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
  if (FARPROC found = FindKernel32Export("SetThreadDescription")) {
    reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void*>(found))(
        ::GetCurrentThread(), L"Tarvo.Kestrun shell launch");
  }
}

// Every exception, including the Failure for a refused CoInitializeEx, is stored in the record
// rather than left to leave the thread, so the waiting caller can rethrow it; the thread's exit
// code is always 0. CoUninitialize runs on both paths once CoInitializeEx has succeeded, S_FALSE
// included.
DWORD WINAPI ShellLaunchThread(void* parameter) {
  auto& record = *static_cast<CallRecord*>(parameter);
  try {
    NameThisThread();
    HRESULT hr = Windows().CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) throw Failure(GetSystemErrorText(static_cast<DWORD>(hr)),
                                  L"StartWithShellExecuteEx", L"InvalidOperation");
    try {
      CallShell(record);
    } catch (...) {
      Windows().CoUninitialize();
      throw;
    }
    Windows().CoUninitialize();
  } catch (...) {
    record.failure = std::current_exception();
  }
  return 0;
}

// The shell needs a single-threaded apartment; a caller outside one has the
// call made on a thread of its own, and waits for it without a time limit.
void CallShellInSingleThreadedApartment(CallRecord& record) {
  if (IsSingleThreadedApartment()) {
    CallShell(record);
    return;
  }
  auto thread = CallChecked([&] {
    return Windows().CreateThread(nullptr, 0, ShellLaunchThread, &record, 0, nullptr);
  });
  if (!thread.value) {
    throw Failure(GetSystemErrorText(thread.error), L"StartWithShellExecuteEx", L"ThreadFailure");
  }
  // The record and the info it points to live on the caller's stack and the thread writes into
  // them, so this wait must end before they go out of scope.
  Windows().WaitForSingleObject(thread.value, INFINITE);
  Windows().CloseHandle(thread.value);
  if (record.failure) std::rethrow_exception(record.failure);
}

}  // namespace

int ShowCommandForWindowStyle(int windowStyle) {
  switch (static_cast<ShellLaunch::WindowStyle>(windowStyle)) {
    case ShellLaunch::WindowStyle::Hidden: return SW_HIDE;
    case ShellLaunch::WindowStyle::Minimized: return SW_SHOWMINIMIZED;
    case ShellLaunch::WindowStyle::Maximized: return SW_SHOWMAXIMIZED;
    default: return SW_SHOWNORMAL;
  }
}

SHELLEXECUTEINFOW FillShellExecuteInfo(const ShellLaunch& launch) {
  auto characters = [](std::wstring_view s) { return s.empty() ? nullptr : s.data(); };
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT;
  if (launch.errorDialog) {
    info.hwnd = launch.errorDialogOwner;
  } else {
    info.fMask |= SEE_MASK_FLAG_NO_UI;
  }
  info.lpVerb = characters(launch.verb);
  info.lpFile = characters(launch.file);
  info.lpParameters = characters(launch.arguments);
  info.lpDirectory = characters(launch.workingDirectory);
  info.nShow = ShowCommandForWindowStyle(launch.windowStyle);
  return info;
}

bool StartWithShellExecuteEx(const ShellLaunch& launch) {
  SHELLEXECUTEINFOW info = FillShellExecuteInfo(launch);
  CallRecord record;
  record.info = &info;
  CallShellInSingleThreadedApartment(record);

  // Checked first: a missing entry also leaves succeeded false with error 0, and would otherwise
  // be reported as a start failure with code 0.
  if (record.entryMissing) throw ShellUnavailableFailure();
  if (!record.succeeded) {
    RaiseStartFailure(record.error, reinterpret_cast<uintptr_t>(info.hInstApp),
                      std::wstring(launch.file), std::wstring(launch.workingDirectory));
  }
  if (!info.hProcess) return false;
  // Kept open until the process ends, which follows at once; nobody waits on it.
  startedProcess = info.hProcess;
  return true;
}

bool StartWithShellExecuteEx(const std::wstring& file, const std::wstring& workingDirectory) {
  ShellLaunch launch;
  launch.file = file;
  launch.workingDirectory = workingDirectory;
  return StartWithShellExecuteEx(launch);
}

}  // namespace Tarvo::Kestrun
