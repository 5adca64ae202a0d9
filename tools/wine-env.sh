# Sourced by the test and sample scripts: a Wine prefix of the project's own, a
# persistent wineserver and a virtual X display, all stopped again on exit.
#
# Wine's helper services (winedevice.exe) inherit the output of the first Wine
# program started in a prefix; they are started here, with output discarded, so
# that they never hold a test runner's pipes open.

: "${KESTRUN_BUILD:?set KESTRUN_BUILD to the build directory first}"
export WINEPREFIX="${WINEPREFIX:-$KESTRUN_BUILD/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko prompts in a new prefix

# The display comes first: Wine's desktop process, started with the first program
# in a prefix, keeps whatever display it found for the whole wineserver session.
if [ -z "${KESTRUN_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    kestrun_xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    break
  done
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating Wine prefix $WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 || true
fi
wineserver -k >/dev/null 2>&1 || true   # a server left from an earlier run may lack the display
setsid wineserver -p </dev/null >/dev/null 2>&1 &
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

kestrun_stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${kestrun_xvfb_pid:-}" ] && kill "$kestrun_xvfb_pid" >/dev/null 2>&1 || true
}
trap kestrun_stop_wine EXIT
