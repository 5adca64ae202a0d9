# The environment in which the tests and the sample run Windows programs: a Wine
# prefix of the project's own under the build directory, a persistent wineserver for
# it and a virtual X display of its own, all stopped again on exit. Only this
# environment's own Xvfb and wineserver are ever stopped.
#
#   KESTRUN_BUILD=<build dir> source tools/wine-env.sh       (as the scripts here do)
#   KESTRUN_BUILD=<build dir> bash tools/wine-env.sh COMMAND…   (runs COMMAND in it)
#
# Windows programs are then started through tools/wine-run.sh, which refuses to run
# outside this environment.
#
# Wine's helper services (winedevice.exe) inherit the output of the first Wine
# program started in a prefix; they are started here, with output discarded, so
# that they never hold a test runner's pipes open.

: "${KESTRUN_BUILD:?set KESTRUN_BUILD to the build directory first}"
KESTRUN_BUILD=$(cd "$KESTRUN_BUILD" && pwd) || return 1 2>/dev/null || exit 1
export KESTRUN_BUILD
export WINEPREFIX="${WINEPREFIX:-$KESTRUN_BUILD/wineprefix}"
# Errors only: a process that Wine fails to set up says why ("err:virtual:…") instead of
# vanishing. Starting with "-all" also keeps Debian's wine script from advising wine32.
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko prompts in a new prefix
# What tools/wine-run.sh checks: the prefix that this environment set up.
export KESTRUN_WINE_ENV="$WINEPREFIX"
kestrun_wine_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-run.sh"

kestrun_stop_wine() {
  [ -n "${kestrun_wineserver_started:-}" ] && wineserver -k >/dev/null 2>&1
  [ -n "${kestrun_xvfb_pid:-}" ] && kill "$kestrun_xvfb_pid" >/dev/null 2>&1
  [ -n "${kestrun_display_file:-}" ] && rm -f "$kestrun_display_file"
  return 0
}

kestrun_start_wine() {
  # The display comes first: Wine's desktop process, started with the first program
  # in a prefix, keeps whatever display it found for the whole wineserver session.
  if [ -z "${KESTRUN_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display number itself and writes it down once it listens, so
    # two environments set up at the same moment never share a display.
    kestrun_display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
      3>"$kestrun_display_file" </dev/null >/dev/null 2>&1 &
    kestrun_xvfb_pid=$!
    local number=""
    for _ in $(seq 100); do
      read -r number <"$kestrun_display_file" && break
      kill -0 "$kestrun_xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -z "$number" ]; then
      echo "wine-env.sh: Xvfb did not start a display" >&2
      return 1
    fi
    export DISPLAY=":$number"
  fi

  if ! setarch x86_64 -R true; then
    echo "wine-env.sh: setarch cannot turn off address randomisation here," \
         "and without that Wine programs now and then fail to start" >&2
    return 1
  fi

  # Into a file, not to our caller: the services started here keep it open.
  local log="$KESTRUN_BUILD/wine-setup.log"
  : >"$log"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating Wine prefix $WINEPREFIX"
    setarch x86_64 -R wineboot -i </dev/null >>"$log" 2>&1 || true
  fi
  # A server left from an earlier run of this prefix may lack the display.
  wineserver -k >/dev/null 2>&1 || true
  kestrun_wineserver_started=1
  # wineserver puts itself in the background once it is ready.
  if ! wineserver -p </dev/null >>"$log" 2>&1 ||
     ! "$kestrun_wine_run" cmd /c exit </dev/null >>"$log" 2>&1; then
    echo "wine-env.sh: Wine did not start in $WINEPREFIX:" >&2
    cat "$log" >&2
    return 1
  fi
}

trap kestrun_stop_wine EXIT
if ! kestrun_start_wine; then
  kestrun_stop_wine
  return 1 2>/dev/null || exit 1
fi

# Run rather than sourced: run the command given in this environment, then stop.
if [ "${BASH_SOURCE[0]}" = "$0" ] && [ $# -gt 0 ]; then
  "$@"
fi
