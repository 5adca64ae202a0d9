#!/usr/bin/python3
"""End-to-end tests of Tarvo.Kestrun.exe under Wine.

Every case lays out a package of its own under the work directory, has the
Windows-side probe open the launcher in it, and compares the probe's report (the
message box it saw, the 32-bit exit code) and the stand-in installer's record
(where and how it was started) with what a person must get.

    launcher_e2e.py --list
    launcher_e2e.py --case NAME --launcher EXE --standin EXE --probe EXE
                    --host EXE --work DIR [--wine WINE_RUN]

Run it in the environment that tools/wine-env.sh sets up: a Wine prefix, a running
wineserver and an X display.
"""

import argparse
import dataclasses
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path
from typing import Callable, Optional

CAPTION = "TARVO installer could not start"
MISSING_INSTALLER = ("The Setup Files folder is incomplete. Extract the complete package "
                     "before running the installer.")
START_FAILURE = ("An error occurred trying to start process '{installer}' with working "
                 "directory '{setup}'. ")
NOT_A_PROGRAM = "The specified executable is not a valid application for this OS platform."
WINE_PATH_NOT_FOUND = "Path not found."  # Wine's system text for ERROR_PATH_NOT_FOUND (3)
APARTMENT_FAILURE = ("Failed to set the specified COM apartment state. "
                     "Current apartment state 'MTA'.")
FAIL_FAST_STATUSES = {
    0xC0000602: "0xC0000602, Wine's RaiseFailFastException stub",
    0xC0000409: "0xC0000409, STATUS_STACK_BUFFER_OVERRUN as on Windows",
}

SETUP = "Setup Files"
INSTALLER = "TARVO Setup.exe"
LAUNCHER = "Tarvo.Kestrun.exe"
RECORD = "started.txt"  # written by the stand-in beside itself
HOLD = "hold"           # keeps the stand-in running while it exists

FILE_ATTRIBUTE_READONLY = 0x1
FILE_ATTRIBUTE_HIDDEN = 0x2
FILE_ATTRIBUTE_SYSTEM = 0x4

PROBE_TIMEOUT_MS = 20000
RECORD_TIMEOUT_S = 20

# How every Windows program of the tests is run.
WINE_RUN = Path(__file__).resolve().parents[2] / "tools" / "wine-run.sh"


def windows_path(path: Path) -> str:
    """The Windows form of a Linux path: Wine maps the Linux root to drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


class Package:
    """<case>/<folder>/ with the program under test in it, and <case>/elsewhere/, a
    current directory that is not the package's."""

    def __init__(self, case_dir: Path, folder: str, program: Path, program_name: str):
        self.case_dir = case_dir
        self.base = case_dir / folder
        self.elsewhere = case_dir / "elsewhere"
        self.setup = self.base / SETUP
        self.installer = self.setup / INSTALLER
        self.program_name = program_name
        # The launcher's own folder as Windows reports it, ending with a backslash.
        self.windows_base = windows_path(self.base) + "\\"
        self.base.mkdir(parents=True)
        self.elsewhere.mkdir()
        shutil.copyfile(program, self.base / program_name)

    @property
    def windows_setup(self) -> str:
        return self.windows_base + SETUP

    @property
    def windows_installer(self) -> str:
        return self.windows_setup + "\\" + INSTALLER

    def records(self):
        """Every record that a stand-in left anywhere in the case."""
        return sorted(self.case_dir.rglob(RECORD))


# Layouts: each builds the fixture that shows one behaviour.

def standin(path: Path) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(TOOLS.standin, path)


def no_setup_folder(p: Package) -> None:
    pass


def empty_setup_folder(p: Package) -> None:
    p.setup.mkdir()


def standin_installer(p: Package) -> None:
    standin(p.installer)


def directory_named_like_installer(p: Package) -> None:
    p.installer.mkdir(parents=True)


def text_file_installer(p: Package) -> None:
    p.setup.mkdir()
    p.installer.write_bytes(b"This is not a program.\r\n")


def empty_file_installer(p: Package) -> None:
    p.setup.mkdir()
    p.installer.write_bytes(b"")


def installer_beside_launcher(p: Package) -> None:
    standin(p.base / INSTALLER)


def complete_package_in_current_directory(p: Package) -> None:
    standin(p.elsewhere / SETUP / INSTALLER)


def installer_here_and_in_current_directory(p: Package) -> None:
    standin_installer(p)
    complete_package_in_current_directory(p)


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    layout: Callable[[Package], None]
    # "started": no box, exit 0, the installer started as it should be;
    # "box": one box with `text`, exit 1, nothing started;
    # "uncaught": the launcher on an already multithreaded main thread.
    outcome: str
    text: str = ""  # "{installer}" and "{setup}" stand for the package's paths
    dismiss: str = "ok"
    args: str = ""
    from_elsewhere: bool = False
    attributes: int = 0
    short_names: bool = False
    folder: str = "package"
    base_length: Optional[int] = None  # Windows length of the launcher's folder, "\" included
    drive: Optional[str] = None  # a drive letter of the case's own, mapped onto the package


CASES = [
    Case("no-setup-folder", no_setup_folder, "box", MISSING_INSTALLER),
    Case("empty-setup-folder", empty_setup_folder, "box", MISSING_INSTALLER),
    Case("dismissed-with-enter", empty_setup_folder, "box", MISSING_INSTALLER, dismiss="enter"),
    Case("dismissed-with-esc", empty_setup_folder, "box", MISSING_INSTALLER, dismiss="esc"),
    Case("dismissed-with-close-button", empty_setup_folder, "box", MISSING_INSTALLER,
         dismiss="close"),
    Case("installer-is-a-directory", directory_named_like_installer, "box", MISSING_INSTALLER),
    Case("installer-beside-launcher", installer_beside_launcher, "box", MISSING_INSTALLER),
    # The paths come from where the launcher lies, never from the current directory.
    Case("installer-only-in-current-directory", complete_package_in_current_directory, "box",
         MISSING_INSTALLER, from_elsewhere=True),
    Case("installer-started", standin_installer, "started"),
    Case("arguments-and-other-current-directory", installer_here_and_in_current_directory,
         "started", args='/S --dir "C:\\Program Files\\Other" "Setup Files\\TARVO Setup.exe"',
         from_elsewhere=True),
    Case("read-only-installer", standin_installer, "started",
         attributes=FILE_ATTRIBUTE_READONLY),
    Case("hidden-installer", standin_installer, "started", attributes=FILE_ATTRIBUTE_HIDDEN),
    Case("system-installer", standin_installer, "started", attributes=FILE_ATTRIBUTE_SYSTEM),
    Case("installer-not-a-program", text_file_installer, "box", START_FAILURE + NOT_A_PROGRAM),
    Case("installer-empty-file", empty_file_installer, "box", START_FAILURE + NOT_A_PROGRAM),
    Case("package-at-drive-root", standin_installer, "started", drive="K:"),
    Case("drive-root-installer-not-a-program", text_file_installer, "box",
         START_FAILURE + NOT_A_PROGRAM, drive="L:"),
    # Wine reports the launcher's own path in long form even when it was started
    # through short names, so the paths it builds are the long ones.
    Case("started-through-short-names", standin_installer, "started", short_names=True,
         folder="A long package folder name"),
    # A "~" in a real name sends the existence test through its short-name expansion.
    Case("tilde-in-folder-name", standin_installer, "started", folder="TARVO~1"),
    # Found, but Wine cannot start a program whose path is 260 units or more:
    # ShellExecuteExW fails with ERROR_PATH_NOT_FOUND. The start failure, not the
    # missing-installer text, shows that the existence test found the file.
    Case("installer-path-over-260", standin_installer, "box",
         START_FAILURE + WINE_PATH_NOT_FOUND, base_length=240),
    Case("installer-path-over-260-missing", empty_setup_folder, "box", MISSING_INSTALLER,
         base_length=240),
    Case("apartment-already-multithreaded", standin_installer, "uncaught"),
]


class Tools:
    def __init__(self, args):
        self.launcher = Path(os.path.abspath(args.launcher))
        self.standin = Path(os.path.abspath(args.standin))
        self.probe = Path(os.path.abspath(args.probe))
        self.host = Path(os.path.abspath(args.host))
        self.work = Path(os.path.abspath(args.work))
        self.wine = args.wine or str(WINE_RUN)


TOOLS: Optional[Tools] = None


class LauncherEndToEnd(unittest.TestCase):
    maxDiff = None
    case: Case

    def setUp(self):
        prefix = os.environ.get("WINEPREFIX")
        if not prefix:
            self.fail("WINEPREFIX is not set: run the tests with tools/test.sh, or run "
                      "CTest through tools/wine-env.sh")
        self.prefix = Path(prefix)
        self.assertEqual("/", os.readlink(self.prefix / "dosdevices" / "z:"),
                         "the Wine prefix must map Z: to the Linux root")

    def test_case(self):
        p = self.lay_out()
        if self.case.outcome == "box":
            self.check_box(p)
        elif self.case.outcome == "started":
            self.check_started(p)
        else:
            self.check_uncaught(p)

    def lay_out(self) -> Package:
        case = self.case
        case_dir = TOOLS.work / case.name
        shutil.rmtree(case_dir, ignore_errors=True)
        folder = case.folder
        if case.base_length is not None:
            # One long folder name brings the launcher's folder to the length wanted.
            pad = case.base_length - len(windows_path(case_dir) + "\\") - 1
            self.assertGreater(pad, 0, "the build directory lies too deep for this case")
            folder = ("long-package-folder-" + "x" * pad)[:pad]
        if case.outcome == "uncaught":
            p = Package(case_dir, folder, TOOLS.host, TOOLS.host.name)
        else:
            p = Package(case_dir, folder, TOOLS.launcher, LAUNCHER)
        if case.drive:
            self.map_drive(case.drive, p.base)
            p.windows_base = case.drive + "\\"
        if case.base_length is not None:
            self.assertEqual(case.base_length, len(p.windows_base))
            self.assertLess(len(p.windows_base + LAUNCHER), 260)  # CreateProcessW's limit
            self.assertGreater(len(p.windows_installer), 260)
        case.layout(p)
        return p

    def map_drive(self, drive: str, target: Path) -> None:
        link = self.prefix / "dosdevices" / drive.lower()
        fresh = link.with_name(link.name + ".new")
        fresh.unlink(missing_ok=True)
        os.symlink(target, fresh)
        os.replace(fresh, link)
        self.addCleanup(lambda: link.unlink(missing_ok=True))

    def open_launcher(self, p: Package, *options: str) -> dict:
        case = self.case
        options = list(options)
        if case.args:
            options += ["--args", case.args]
        if case.from_elsewhere:
            options += ["--cwd", windows_path(p.elsewhere)]
        if case.short_names:
            options.append("--short-names")
        if case.attributes:
            options += ["--set-attributes", windows_path(p.installer), f"{case.attributes:x}"]
        command = [TOOLS.wine, str(TOOLS.probe), "--launcher", p.windows_base + p.program_name,
                   "--timeout-ms", str(PROBE_TIMEOUT_MS), *options]
        # Files, not pipes: Wine hands the probe's output on to the launcher and the
        # installer, and a pipe would stay open for as long as the installer runs.
        out, err = p.case_dir / "probe.out", p.case_dir / "probe.err"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            done = subprocess.run(command, cwd=p.case_dir, stdin=subprocess.DEVNULL,
                                  stdout=stdout, stderr=stderr, timeout=120)
        printed = out.read_text("utf-8", errors="replace")
        lines = [line for line in printed.splitlines() if line.startswith("{")]
        # Where Wine's own errors go, such as a process it could not set up.
        errors = err.read_bytes()
        self.assertEqual(0, done.returncode, f"probe failed: {printed!r} {errors!r}")
        self.assertTrue(lines, f"the probe printed no report: {errors!r}")
        report = json.loads(lines[-1])
        self.assertEqual(0, report["create_error"], f"{report} {errors!r}")
        self.assertFalse(report["timed_out"], f"the launcher did not end in time: {report}")
        if case.attributes:
            self.assertEqual(0, report["set_attributes_error"], report)
            self.assertTrue(int(report["attributes"], 16) & case.attributes,
                            f"the attribute did not stick: {report}")
        if case.short_names:
            self.assertIn("~", report["launcher"], "the probe found no short name to use")
        return report

    def check_box(self, p: Package) -> None:
        report = self.open_launcher(p, "--dismiss", self.case.dismiss)
        if report["boxes"] == 0 and report["exit_code"] == 1:
            self.fail("the launcher ended with 1 but no box appeared, so MessageBoxW failed: "
                      "Wine's desktop has no X display when the first Wine program of the "
                      f"session starts before the display does: {report}")
        self.assertEqual(1, report["boxes"], report)
        box = report["box"]
        self.assertEqual(CAPTION, box["caption"])
        self.assertEqual("0x0", box["owner"], "the box must have no owner window")
        children = box["children"]
        buttons = [c for c in children if c["class"] == "Button"]
        self.assertEqual([(1, "OK")], [(b["id"], b["text"]) for b in buttons], children)
        icons = [c for c in children if c["icon"]]
        self.assertEqual(1, len(icons), children)
        self.assertNotEqual("0x0", icons[0]["icon_handle"], "the icon control holds no icon")
        expected = self.case.text.format(installer=p.windows_installer, setup=p.windows_setup)
        texts = [c["text"] for c in children if c["class"] == "Static" and c["id"] == 65535]
        self.assertEqual([expected], texts)
        self.assertEqual(1, report["exit_code"])
        self.assertEqual([], p.records(), "no installer may have been started")

    def check_started(self, p: Package) -> None:
        # A launcher that waited for the installer would meet the probe's time limit.
        hold = p.installer.parent / HOLD
        hold.touch()
        try:
            report = self.open_launcher(p)
        finally:
            hold.unlink()
        self.assertEqual(0, report["boxes"], report)
        self.assertEqual(0, report["exit_code"], report)
        record_file = p.installer.parent / RECORD
        deadline = time.monotonic() + RECORD_TIMEOUT_S
        while not record_file.exists():
            self.assertLess(time.monotonic(), deadline, "the installer was never started")
            time.sleep(0.05)
        record = dict(line.split("=", 1) for line in record_file.read_text("utf-8").splitlines())
        self.assertEqual(p.windows_setup, record["current_directory"])
        self.assertEqual(f'"{p.windows_installer}"', record["command_line"])
        self.assertEqual([record_file], p.records(), "only the package's installer may start")

    def check_uncaught(self, p: Package) -> None:
        errors = p.case_dir / "stderr.txt"
        report = self.open_launcher(p, "--stderr", windows_path(errors))
        self.assertEqual(0, report["boxes"], f"no box may appear: {report}")
        status = report["exit_code"]
        self.assertIn(status, FAIL_FAST_STATUSES, f"exit status 0x{status:08X}")
        print(f"exit status {FAIL_FAST_STATUSES[status]}")
        written = errors.read_bytes().decode("utf-8")
        self.assertTrue(written.startswith("Unhandled exception. "), repr(written))
        self.assertIn(APARTMENT_FAILURE, written)
        self.assertTrue(written.endswith("\n"), repr(written))
        self.assertEqual([], p.records(), "the road may not have run")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true", help="print the case names")
    parser.add_argument("--case")
    for tool in ("launcher", "standin", "probe", "host", "work"):
        parser.add_argument("--" + tool)
    parser.add_argument("--wine")
    args = parser.parse_args()
    if args.list:
        print("\n".join(case.name for case in CASES))
        return 0
    cases = {case.name: case for case in CASES}
    if args.case not in cases or not all(
            (args.launcher, args.standin, args.probe, args.host, args.work)):
        parser.error("--case NAME and every tool path are needed")

    global TOOLS
    TOOLS = Tools(args)
    TOOLS.work.mkdir(parents=True, exist_ok=True)
    test_class = type("LauncherEndToEnd_" + args.case.replace("-", "_"), (LauncherEndToEnd,),
                      {"case": cases[args.case]})
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(test_class("test_case"))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
