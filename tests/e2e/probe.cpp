// Windows side of the end-to-end tests: starts the launcher as a person's shell
// would, watches for message boxes of that one process, reads and dismisses the
// first, and reports everything it saw as one JSON object on standard output.
//
//   --launcher PATH        the program to start; its command line is PATH quoted
//   --short-names          start it through the short form of its folder
//   --cwd DIR              its current directory (the probe's own when not given)
//   --args TEXT            added to its command line after one blank
//   --dismiss WAY          ok (the button), enter, esc or close (the caption button)
//   --stderr FILE          its standard error handle writes to FILE
//   --set-attributes FILE HEXMASK   SetFileAttributesW before the start, read back
//   --timeout-ms N         the wait for a box or for the end, each (default 20000)
//
// The probe judges nothing; the driver compares the report with what it expects.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "utf8_text.h"

using KestrunE2e::JsonString;

namespace {

struct Options {
  std::wstring launcher;
  bool shortNames = false;
  std::wstring cwd;
  std::wstring args;
  std::wstring dismiss = L"ok";
  std::wstring stderrFile;
  std::wstring attributesFile;
  DWORD attributes = 0;
  DWORD timeoutMs = 20000;
};

bool ParseOptions(int argc, wchar_t** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    auto next = [&](std::wstring& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::wstring value;
    if (a == L"--launcher") {
      if (!next(o.launcher)) return false;
    } else if (a == L"--short-names") {
      o.shortNames = true;
    } else if (a == L"--cwd") {
      if (!next(o.cwd)) return false;
    } else if (a == L"--args") {
      if (!next(o.args)) return false;
    } else if (a == L"--dismiss") {
      if (!next(o.dismiss)) return false;
    } else if (a == L"--stderr") {
      if (!next(o.stderrFile)) return false;
    } else if (a == L"--set-attributes") {
      if (!next(o.attributesFile) || !next(value)) return false;
      o.attributes = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 16));
    } else if (a == L"--timeout-ms") {
      if (!next(value)) return false;
      o.timeoutMs = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
    } else {
      return false;
    }
  }
  return !o.launcher.empty() &&
         (o.dismiss == L"ok" || o.dismiss == L"enter" || o.dismiss == L"esc" ||
          o.dismiss == L"close");
}

std::wstring ClassOf(HWND w) {
  wchar_t name[256] = {};
  GetClassNameW(w, name, 256);
  return name;
}

// WM_GETTEXT reaches into the other process; a hung box must not hang the probe.
std::wstring TextOf(HWND w) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
  std::vector<wchar_t> buffer(length + 1);
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(w, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                      SMTO_ABORTIFHUNG, 5000, &copied);
  return std::wstring(buffer.data(), copied);
}

std::string Hex(ULONG_PTR value) {
  char text[24];
  std::snprintf(text, sizeof text, "\"0x%llx\"", static_cast<unsigned long long>(value));
  return text;
}

struct BoxSearch {
  DWORD pid;
  std::vector<HWND> found;
};

// Dialog-class top-level windows whose thread belongs to the launcher's process.
std::vector<HWND> BoxesOf(DWORD pid) {
  BoxSearch search{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto& s = *reinterpret_cast<BoxSearch*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == s.pid && ClassOf(w) == L"#32770") s.found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string DescribeBox(HWND box) {
  std::string out = "{\"caption\": " + JsonString(TextOf(box)) +
                    ", \"owner\": " + Hex(reinterpret_cast<ULONG_PTR>(GetWindow(box, GW_OWNER))) +
                    ", \"style\": " + Hex(static_cast<DWORD>(GetWindowLongW(box, GWL_STYLE))) +
                    ", \"children\": [";
  std::vector<HWND> children;
  EnumChildWindows(
      box,
      [](HWND w, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  for (size_t i = 0; i < children.size(); ++i) {
    HWND c = children[i];
    auto style = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE));
    bool isIcon = ClassOf(c) == L"Static" && (style & SS_TYPEMASK) == SS_ICON;
    DWORD_PTR icon = 0;
    if (isIcon) SendMessageTimeoutW(c, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &icon);
    if (i) out += ", ";
    out += "{\"class\": " + JsonString(ClassOf(c)) +
           ", \"id\": " + std::to_string(GetDlgCtrlID(c)) + ", \"style\": " + Hex(style) +
           ", \"icon\": " + (isIcon ? "true" : "false") +
           ", \"icon_handle\": " + Hex(icon) + ", \"text\": " + JsonString(isIcon ? L"" : TextOf(c)) +
           "}";
  }
  return out + "]}";
}

HWND ChildButton(HWND box) {
  HWND found = nullptr;
  EnumChildWindows(
      box,
      [](HWND w, LPARAM p) -> BOOL {
        if (ClassOf(w) != L"Button") return TRUE;
        *reinterpret_cast<HWND*>(p) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Posted, never sent: the box's thread ends the dialog while we go on watching.
void Dismiss(HWND box, const std::wstring& way) {
  if (way == L"ok") {
    if (HWND button = ChildButton(box)) {
      PostMessageW(button, BM_CLICK, 0, 0);
    } else {
      PostMessageW(box, WM_COMMAND, IDOK, 0);  // a wrong box must still go away
    }
  } else if (way == L"close") {
    PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);  // what the caption's close button sends
  } else {
    // Keys go to the focused control, as the keyboard would deliver them.
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    HWND target = box;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gui) && gui.hwndFocus &&
        (gui.hwndFocus == box || IsChild(box, gui.hwndFocus))) {
      target = gui.hwndFocus;
    }
    WPARAM key = way == L"enter" ? VK_RETURN : VK_ESCAPE;
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(target, WM_KEYDOWN, key, scan | 1);
    PostMessageW(target, WM_KEYUP, key, scan | 1 | (1LL << 30) | (1LL << 31));
  }
}

std::wstring ShortFolderForm(const std::wstring& launcher) {
  size_t slash = launcher.find_last_of(L"\\/");
  std::wstring folder = launcher.substr(0, slash);
  DWORD n = GetShortPathNameW(folder.c_str(), nullptr, 0);
  if (n == 0) return launcher;
  std::vector<wchar_t> buffer(n);
  n = GetShortPathNameW(folder.c_str(), buffer.data(), n);
  return std::wstring(buffer.data(), n) + launcher.substr(slash);
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr, "usage: probe --launcher PATH [options]; see probe.cpp\n");
    return 2;
  }
  std::string report = "{";

  if (!o.attributesFile.empty()) {
    BOOL set = SetFileAttributesW(o.attributesFile.c_str(), o.attributes);
    report += "\"set_attributes_error\": " + std::to_string(set ? 0 : GetLastError()) +
              ", \"attributes\": " + Hex(GetFileAttributesW(o.attributesFile.c_str())) + ", ";
  }

  std::wstring launcher = o.shortNames ? ShortFolderForm(o.launcher) : o.launcher;
  report += "\"launcher\": " + JsonString(launcher);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE errorFile = INVALID_HANDLE_VALUE;
  if (!o.stderrFile.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    errorFile = CreateFileW(o.stderrFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (errorFile == INVALID_HANDLE_VALUE) {
      Print(report + ", \"stderr_error\": " + std::to_string(GetLastError()) + "}\n");
      return 2;
    }
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = errorFile;
  }

  std::wstring commandLine = L"\"" + launcher + L"\"";
  if (!o.args.empty()) commandLine += L" " + o.args;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(launcher.c_str(), commandLine.data(), nullptr, nullptr,
                      errorFile != INVALID_HANDLE_VALUE, 0, nullptr,
                      o.cwd.empty() ? nullptr : o.cwd.c_str(), &si, &pi)) {
    Print(report + ", \"create_error\": " + std::to_string(GetLastError()) + "}\n");
    return 2;
  }
  if (errorFile != INVALID_HANDLE_VALUE) CloseHandle(errorFile);
  CloseHandle(pi.hThread);
  report += ", \"create_error\": 0";

  std::vector<HWND> seen;
  bool timedOut = false;
  ULONGLONG deadline = GetTickCount64() + o.timeoutMs;
  for (;;) {
    bool ended = WaitForSingleObject(pi.hProcess, 25) == WAIT_OBJECT_0;
    for (HWND box : BoxesOf(pi.dwProcessId)) {
      bool known = false;
      for (HWND s : seen) known = known || s == box;
      // A box is read once it shows: by then its dialog has set every text.
      if (known || !IsWindowVisible(box)) continue;
      seen.push_back(box);
      if (seen.size() == 1) {
        report += ", \"box\": " + DescribeBox(box);
        Dismiss(box, o.dismiss);
        deadline = GetTickCount64() + o.timeoutMs;  // the dismissal gets its own time
      }
    }
    if (ended) break;
    if (GetTickCount64() > deadline) {
      timedOut = true;
      TerminateProcess(pi.hProcess, 0xDEAD);
      WaitForSingleObject(pi.hProcess, 5000);
      break;
    }
  }

  DWORD exitCode = 0;
  GetExitCodeProcess(pi.hProcess, &exitCode);
  CloseHandle(pi.hProcess);
  report += ", \"boxes\": " + std::to_string(seen.size()) +
            ", \"timed_out\": " + (timedOut ? "true" : "false") +
            ", \"exit_code\": " + std::to_string(exitCode) + "}\n";
  Print(report);
  return 0;
}
