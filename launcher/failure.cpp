/*
 * Turns a Windows error met on a file path into a Win32Failure, using the launcher's own wording
 * for a few codes.
 */
#include "failure.h"

#include "system_error_text.h"

namespace Tarvo::Kestrun {

Win32Failure IoFailure(DWORD code, const wchar_t* raisedIn) {
  const wchar_t* text = nullptr;
  switch (code) {
    case ERROR_FILE_NOT_FOUND: text = L"Unable to find the specified file."; break;
    case ERROR_PATH_NOT_FOUND: text = L"Could not find a part of the path."; break;
    case ERROR_ACCESS_DENIED: text = L"Access to the path is denied."; break;
    case ERROR_SHARING_VIOLATION:
      text = L"The process cannot access the file because it is being used by another process.";
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      text = L"The specified file name or path is too long, or a component of the specified "
             L"path is too long.";
      break;
    case ERROR_OPERATION_ABORTED: text = L"The operation was canceled."; break;
  }
  // For example, code 2 gives 'Unable to find the specified file.', while code 87 gets the
  // system's text. Either way the code stays readable through Code() and the kind is IOFailure.
  return Win32Failure(text ? std::wstring(text) : GetSystemErrorText(code), code, raisedIn,
                      L"IOFailure");
}

}  // namespace Tarvo::Kestrun
