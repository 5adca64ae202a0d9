/*
 * Tests how a failed shell launch of the installer becomes a failure. FailedLaunch scripts
 * FakeWindows so that ShellExecuteExW returns FALSE with a chosen last error and hInstApp, calls
 * StartWithShellExecuteEx, and captures whatever failure escapes. The table test checks which of
 * the two values wins, how hInstApp values map to Windows errors, which text goes with each code,
 * and whether FormatMessageW was asked for it. The remaining tests call
 * CreateExceptionForErrorStartingProcess directly. They check that the file, directory and error
 * text are inserted verbatim, and that an empty working directory is reported as the current
 * directory while it reaches the shell as a null lpDirectory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "failure.h"
#include "fake_windows.h"
#include "paths.h"
#include "shell_launch.h"
#include "start_failure.h"

namespace Tarvo::Kestrun::Testing {
namespace {

const std::wstring kInstaller = L"C:\\Pkg\\Setup Files\\TARVO Setup.exe";
const std::wstring kSetupFolder = L"C:\\Pkg\\Setup Files";
// Every start failure's text begins with this sentence naming the file and working directory, and
// the error text follows it after a space.
const std::wstring kMessageStart =
    L"An error occurred trying to start process 'C:\\Pkg\\Setup Files\\TARVO Setup.exe' with "
    L"working directory 'C:\\Pkg\\Setup Files'. ";
// The code supplies this text itself for 193 and 216 instead of asking the system, so the table
// expects no FormatMessageW call for those rows.
const std::wstring kInvalidApplication =
    L"The specified executable is not a valid application for this OS platform.";
// Text of the failure raised when 120 comes from either the last error or hInstApp; that failure
// carries no code.
const std::wstring kUnavailable = L"UseShellExecute is not supported on this platform.";

// What escaped from one launch: the failure's text and, for a Win32Failure, its code.
struct Raised {
  std::wstring text;
  std::optional<DWORD> code;  // carried by a start failure only
};

// Launches with a shell that returns FALSE, leaving `lastError` and `hInstApp`,
// and a process handle that must not be looked at.
std::optional<Raised> FailedLaunch(FakeWindows& fake, DWORD lastError, uint64_t hInstApp,
                                   const std::wstring& file = kInstaller,
                                   const std::wstring& workingDirectory = kSetupFolder) {
  // The handler is captured by value, so it keeps working after FailedLaunch's arguments are gone.
  // It sets every field the launcher might read before it reports failure.
  fake.onShellExecuteExW = [=](SHELLEXECUTEINFOW* info) {
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(hInstApp));
    // A real-looking process handle that the launcher has to ignore because the call returned
    // FALSE.
    info->hProcess = FakeWindows::kProcessHandle;
    FakeWindows::FailUnlogged(lastError);
    return FALSE;
  };
  try {
    StartWithShellExecuteEx(file, workingDirectory);
  } catch (const Win32Failure& failure) {
    return Raised{failure.Text(), failure.Code()};
  } catch (const Failure& failure) {
    return Raised{failure.Text(), std::nullopt};
  }
  // A launch that raised nothing gives no value, and each caller's ASSERT_TRUE turns that into a
  // test failure.
  return std::nullopt;
}

// The final code is the last error, or the shell result in hInstApp mapped to
// a Windows error when the shell set none.
TEST(StartFailure, FinalCodeAndItsText) {
  struct Case {
    DWORD lastError;
    uint64_t hInstApp;
    std::optional<DWORD> code;  // none: the shell-unavailable failure
    std::wstring text;
  };
  // Worked rows: last error 5 wins over hInstApp 31. With last error 0, hInstApp 31 becomes 1155,
  // 26 becomes 32, 28 to 30 become 1156, 32 becomes 1157, and 2, 3, 5 and 8 pass through. Only the
  // low 32 bits of hInstApp count, so 0x10000001A gives 26, and 0xFFFFFFFF00000078 gives 0x78,
  // which is 120.
  const Case cases[] = {
      {5, 31, 5, L"Access is denied."},
      {0, 31, 1155, L"No application is associated with the specified file for this operation."},
      {0, 26, 32, L"The process cannot access the file because it is being used by another process."},
      {0, 2, 2, L"The system cannot find the file specified."},
      {0, 3, 3, L"The system cannot find the path specified."},
      {0, 5, 5, L"Access is denied."},
      {0, 8, 8, L"Not enough memory resources are available to process this command."},
      {0, 28, 1156, L"An error occurred in sending the command to the application."},
      {0, 29, 1156, L"An error occurred in sending the command to the application."},
      {0, 30, 1156, L"An error occurred in sending the command to the application."},
      {0, 32, 1157, L"One of the library files needed to run this application cannot be found."},
      // Not shell results: the value itself.
      {0, 4, 4, L"The system cannot open the file."},
      {0, 6, 6, L"The handle is invalid."},
      {0, 7, 7, L"The storage control blocks were destroyed."},
      {0, 27, 27, L"Unknown error (0x1b)"},
      {0, 0, 0, L"The operation completed successfully."},
      {0, 1, 1, L"Incorrect function."},
      {0, 0x10000001Aull, 26, L"The specified disk or diskette cannot be accessed."},
      // 120 from either source: shell launching is unavailable.
      {120, 31, std::nullopt, kUnavailable},
      {0, 120, std::nullopt, kUnavailable},
      {0, 0xFFFFFFFF00000078ull, std::nullopt, kUnavailable},
      // 193 and 216 have a text of their own; their neighbours the system's.
      {192, 0, 192, L"The operating system cannot run %1."},
      {193, 0, 193, kInvalidApplication},
      {194, 0, 194, L"The operating system cannot run this application program."},
      {215, 0, 215, L"Cannot nest calls to LoadModule."},
      {216, 0, 216, kInvalidApplication},
      {217, 0, 217, L"The image file %1 is signed, unable to modify."},
      {0, 193, 193, kInvalidApplication},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh FakeWindows, so the call log and the FormatMessageW count below belong
    // to that row alone.
    FakeWindows fake;
    // The system knows every text the table expects from it.
    for (const Case& text : cases) {
      // Rows whose text the code writes itself, and rows expecting the fallback, are left out. So
      // 27 has no system text and comes back as 'Unknown error (0x1b)'.
      if (text.code && text.text != kInvalidApplication && text.text.rfind(L"Unknown", 0) != 0) {
        // Each text is stored with a trailing line break, so every row also shows that break being
        // cut off.
        fake.systemTexts[*text.code] = text.text + L"\r\n";
      }
    }
    // Row label made of the last error and hInstApp, printed with each failed expectation.
    const std::string row = std::to_string(c.lastError) + "/" + std::to_string(c.hInstApp);

    std::optional<Raised> raised = FailedLaunch(fake, c.lastError, c.hInstApp);
    ASSERT_TRUE(raised.has_value()) << row;
    EXPECT_EQ(c.code, raised->code) << row;
    if (c.code) {
      EXPECT_EQ(kMessageStart + c.text, raised->text) << row;
    } else {
      // A failure without a code raises only the unavailable text, with no start-process sentence
      // in front of it.
      EXPECT_EQ(kUnavailable, raised->text) << row;
    }
    // A coded failure whose text the code does not supply itself asks the system exactly once. The
    // fallback row 27 still makes that call, while 193, 216 and the unavailable rows make none.
    const bool systemText = c.code && c.text != kInvalidApplication;
    EXPECT_EQ(systemText ? 1u : 0u, fake.CountOf("FormatMessageW(")) << row;
  }
}

// Builds the installer path the way the launcher does, from the directory of the process path, and
// checks the full message for a bad-executable launch.
TEST(StartFailure, MessageOnTheLaunchersRoad) {
  FakeWindows fake;
  fake.processPath = L"C:\\Pkg\\Tarvo.Kestrun.exe";
  const std::wstring setupFolder = CombinePath(GetBaseDirectory(), L"Setup Files");
  const std::wstring installer = CombinePath(setupFolder, L"TARVO Setup.exe");

  // Last error 193 with hInstApp 0, so the code's own invalid-application text is used.
  std::optional<Raised> raised = FailedLaunch(fake, ERROR_BAD_EXE_FORMAT, 0, installer, setupFolder);
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(
      L"An error occurred trying to start process 'C:\\Pkg\\Setup Files\\TARVO Setup.exe' with "
      L"working directory 'C:\\Pkg\\Setup Files'. The specified executable is not a valid "
      L"application for this OS platform.",
      raised->text);
  EXPECT_EQ(193u, raised->code);
}

// Braces, quotes, blanks and line breaks in any argument appear unchanged; none of them is read as
// a placeholder or escaped.
TEST(CreateExceptionForErrorStartingProcess, InsertsEachValueAsItStands) {
  struct Case {
    const wchar_t* errorText;
    const wchar_t* file;
    const wchar_t* workingDirectory;
    const wchar_t* message;
  };
  const Case cases[] = {
      {L"{2} {0}", L"C:\\It's {0}\\a b.exe", L"C:\\{1} dir'",
       L"An error occurred trying to start process 'C:\\It's {0}\\a b.exe' with working "
       L"directory 'C:\\{1} dir''. {2} {0}"},
      {L"", L" C:\\x ", L"  ",
       L"An error occurred trying to start process ' C:\\x ' with working directory '  '. "},
      {L"Line one.\r\nLine two.", L"''", L"{",
       L"An error occurred trying to start process '''' with working directory '{'. Line "
       L"one.\r\nLine two."},
  };
  for (const Case& c : cases) {
    FakeWindows fake;
    Win32Failure failure =
        CreateExceptionForErrorStartingProcess(c.errorText, 1234, c.file, c.workingDirectory);
    EXPECT_EQ(c.message, failure.Text());
    EXPECT_EQ(1234u, failure.Code());
    // Building the failure with a non-empty working directory makes no Windows call at all.
    EXPECT_TRUE(fake.calls.empty());
  }
}

// Without a working directory the message names the process's current one.
TEST(CreateExceptionForErrorStartingProcess, EmptyWorkingDirectoryNamesTheCurrentOne) {
  // This directory is longer than 260 units, so the test shows that a long current directory comes
  // back whole.
  const std::wstring longDirectory = L"D:\\" + std::wstring(400, L'd');
  for (const std::wstring& current : {std::wstring(L"C:\\Work"), longDirectory}) {
    FakeWindows fake;
    fake.currentDirectory = current;
    Win32Failure failure = CreateExceptionForErrorStartingProcess(L"Text.", 2, L"x.exe", L"");
    EXPECT_EQ(L"An error occurred trying to start process 'x.exe' with working directory '" +
                  current + L"'. Text.",
              failure.Text());
  }

  // A fresh FakeWindows, whose current directory the expected message shows as C:\Work.
  FakeWindows fake;
  std::optional<Raised> raised = FailedLaunch(fake, ERROR_FILE_NOT_FOUND, 0, kInstaller, L"");
  ASSERT_TRUE(raised.has_value());
  // An empty working directory reaches the shell as a null lpDirectory rather than as an empty
  // string.
  EXPECT_EQ(nullptr, fake.shellCalls.at(0).info.lpDirectory);
  EXPECT_EQ(L"An error occurred trying to start process 'C:\\Pkg\\Setup Files\\TARVO Setup.exe' "
            L"with working directory 'C:\\Work'. The system cannot find the file specified.",
            raised->text);
}

}  // namespace
}  // namespace Tarvo::Kestrun::Testing
