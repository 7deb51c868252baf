#!/bin/sh
# Brackets a test run under Wine: `start` makes the prefix named by
# WINEPREFIX on first use (slow, and chatty on standard error) and starts a
# persistent server with Wine's services running, so that no test pays for
# them or finds its pipes held open by a service it started; `stop` ends
# that server.
#
#     wine_server.sh WINE WINESERVER start|stop
set -eu
wine=$1 server=$2

case $3 in
start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        "$wine" wineboot --init >/dev/null 2>&1 </dev/null
        "$server" -w
    fi
    "$server" -p >/dev/null 2>&1 </dev/null
    # The first program in a fresh server starts Wine's own services, which
    # keep the standard handles they inherit: let them inherit nothing.
    "$wine" cmd.exe /c exit >/dev/null 2>&1 </dev/null
    ;;
stop)
    "$server" -k >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: wine_server.sh WINE WINESERVER start|stop" >&2
    exit 2
    ;;
esac
