#!/usr/bin/env bash
# Runs a Windows program under Wine in the test suite's private prefix:
#   wine_run.sh PREFIX program.exe args...   run it, with its exit status
#   wine_run.sh PREFIX --start               create the prefix if needed and
#                                            start the suite's wineserver
#   wine_run.sh PREFIX --stop                end the wineserver and every
#                                            Windows process of the prefix
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
# No Mono or Gecko installers; no desktop integration of the test prefix.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export WINEARCH=win64
case "${1:-}" in
  --start)
    # Persistent until --stop, so the tests do not each pay for a start. Its
    # output and that of the processes Wine keeps running (services,
    # explorer) go to a log, never to CTest's pipe, which would otherwise
    # stay open after this script ends.
    mkdir -p "$WINEPREFIX"
    log=$WINEPREFIX/../wine.log
    wineserver --persistent </dev/null >>"$log" 2>&1
    [ -f "$WINEPREFIX/system.reg" ] || echo "creating the Wine prefix $WINEPREFIX"
    # Plain wineboot, not --init: Wine already boots the session (with
    # --init) for the first program; a second --init starts a second
    # service manager, which keeps the service database locked, so COM
    # cannot start its RPC service and each program using COM (shortcuts,
    # the shell) waits seconds for it.
    wine wineboot </dev/null >>"$log" 2>&1
    ;;
  --stop)
    wineserver --kill || true
    wineserver --wait || true
    ;;
  *)
    exec wine "$@"
    ;;
esac
