#!/usr/bin/env bash
# Installs what is missing, builds, lays out a sample package in <build>/sample-package/
# (the launcher beside "Setup Files\TARVO Setup.exe", a stand-in installer that
# records how it was started) and opens the launcher in it under Wine. Prints the
# launcher's exit code and the stand-in's record; exits 0 when the installer started.
#
# Arguments are CMake options for the build, as with tools/build.sh, whose build
# directory ($KESTRUN_BUILD, or build/) this uses.
#
# The launcher runs on a virtual X display. With KESTRUN_KEEP_DISPLAY=1 and a DISPLAY
# of your own it runs there instead, and an error box, if any, waits for you.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export KESTRUN_BUILD
KESTRUN_BUILD=$(realpath -m "${KESTRUN_BUILD:-$root/build}")
build="$KESTRUN_BUILD"
bash "$root/tools/build.sh" "$@"

package="$build/sample-package"
rm -rf "$package"
mkdir -p "$package/Setup Files"
cp "$build/Tarvo.Kestrun.exe" "$package/"
cp "$build/tests/e2e/kestrun_standin_installer.exe" "$package/Setup Files/TARVO Setup.exe"
record="$package/Setup Files/started.txt"

had_display="${DISPLAY:-}"
source "$root/tools/wine-env.sh"

echo "opening $package/Tarvo.Kestrun.exe"
if [ -n "${KESTRUN_KEEP_DISPLAY:-}" ] && [ -n "$had_display" ]; then
  # A person dismisses any box. Wine passes on only the low 8 bits of the exit code.
  set +e
  "$root/tools/wine-run.sh" "$package/Tarvo.Kestrun.exe" </dev/null
  status=$?
  set -e
  echo "exit code: $status"
else
  # Nobody can see the virtual display: the probe reads and dismisses a box, and
  # reports the whole 32-bit exit code.
  windows_package="Z:${package//\//\\}"
  report=$("$root/tools/wine-run.sh" "$build/tests/e2e/kestrun_probe.exe" \
                --launcher "$windows_package\\Tarvo.Kestrun.exe" </dev/null) || true
  status=$(/usr/bin/python3 - "$report" <<'EOF'
import json, sys
report = json.loads(sys.argv[1].splitlines()[-1])
if report.get("create_error"):
    print("could not start the launcher: error %d" % report["create_error"], file=sys.stderr)
    print(255)
    sys.exit()
box = report.get("box")
if box:
    text = " ".join(c["text"] for c in box["children"] if c["id"] == 65535)
    print('message box "%s": %s' % (box["caption"], text), file=sys.stderr)
code = report["exit_code"]
print("exit code: %d (0x%08X)" % (code, code), file=sys.stderr)
print(code)
EOF
)
fi

if [ "$status" != 0 ]; then
  echo "the installer was not started"
  exit 1
fi
# The launcher does not wait for the installer, which writes its record just after.
for _ in $(seq 200); do [ -f "$record" ] && break; sleep 0.1; done
if [ ! -f "$record" ]; then
  echo "the installer did not record a start"
  exit 1
fi
echo "the stand-in installer recorded:"
sed 's/^/  /' "$record"
