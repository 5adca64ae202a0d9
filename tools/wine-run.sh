#!/usr/bin/env bash
# Runs one Windows program under Wine, as every test and the sample run theirs:
#
#   tools/wine-run.sh PROGRAM [ARGUMENT…]
#
# Only inside the environment of tools/wine-env.sh (its own prefix, wineserver and
# display). Anywhere else it stops with a message, rather than let Wine create and
# use ~/.wine and then fail for want of a display.
#
# Without address randomisation: Debian's wine64 has no preloader, and a randomised
# heap now and then covers the page at 0x7ffe0000 that Wine maps into every process,
# which then fails to start. Every process the program starts inherits the setting.
if [ -z "${KESTRUN_WINE_ENV:-}" ] || [ "$KESTRUN_WINE_ENV" != "${WINEPREFIX:-}" ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  cat >&2 <<MESSAGE
$(basename "$0"): not run: this is not the test environment, which provides the Wine
prefix, wineserver and X display the tests need. Run the tests with
  bash $here/test.sh
or, in the build directory, run CTest inside that environment:
  KESTRUN_BUILD=. bash $here/wine-env.sh ctest
MESSAGE
  exit 125
fi
exec setarch x86_64 -R wine "$@"
