/*
 * Runs the launcher: process-wide set-up, then Main's path to the installer. A failure on that
 * path is shown in a message box. A failure during set-up, or inside that report, ends the process
 * instead.
 */
#include "program.h"

#include <new>

#include "apartment.h"
#include "dll_search.h"
#include "failure.h"
#include "failure_report.h"
#include "file_exists.h"
#include "paths.h"
#include "shell_launch.h"
#include "uncaught_failure.h"

namespace Tarvo::Kestrun {

int Program::Main() {
  int result;
  try {
    const std::wstring& baseDirectory = GetBaseDirectory();
    const std::wstring setupFolder = CombinePath(baseDirectory, kSetupFolderName);
    const std::wstring installer = CombinePath(setupFolder, kInstallerFileName);
    if (!FileExists(&installer)) {
      throw Failure(kMissingInstallerText, L"Program.Main", L"MissingInstaller");
    }
    StartWithShellExecuteEx(installer, setupFolder);
    result = 0;
  } catch (const Failure& failure) {
    result = ReportFailure(failure.Text());
  } catch (const std::bad_alloc&) {
    // An allocation failure anywhere on the road is reported with the fixed out-of-memory text.
    result = ReportFailure(kOutOfMemoryText);
  }
  return result;
}

int RunLauncher() {
  // Comes first, outside the try, so that every later run-time library load sees the narrowed
  // search.
  RestrictDllSearch();
  try {
    // A failed set-up ends the process here, so Main never runs in the wrong apartment.
    if (auto failure = SetUpMainThreadApartment()) EndWithUncaughtFailure(*failure);
    return Program::Main();
  } catch (const Failure& failure) {
    EndWithUncaughtFailure(failure);  // raised inside the failure report
  } catch (const std::bad_alloc&) {
    EndWithOutOfMemory();  // while the start-up failure was built, or inside the report
  }
}

}  // namespace Tarvo::Kestrun
