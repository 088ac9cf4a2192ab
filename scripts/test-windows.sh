#!/usr/bin/env bash
# Cross-builds the Windows program and runs its tests under Wine: the host's unit tests on the fake
# backend and the Win32 backend's tests. A wineserver is kept running for the whole run (every Wine
# process would otherwise pay Wine's start-up) with its standard streams closed, so that no Wine
# helper keeps ctest's pipes open. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh
source scripts/node-env.sh
zestrel_node_setup

export WINEPREFIX=$PWD/build-windows/wine
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY
make_prefix() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot -i >/dev/null 2>&1 </dev/null || true
    # The end-to-end tests make monitors that Wine reads as Xinerama heads.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /t REG_SZ /d N /f >/dev/null 2>&1 </dev/null || true
    wineserver -k >/dev/null 2>&1 </dev/null || true
    wineserver -w
  fi
}
# The end-to-end tests' prefix: each test file restarts its wineserver for an X display of its own.
(export WINEPREFIX=$PWD/build-windows/wine-e2e; make_prefix)
make_prefix
wineserver -p >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
status=0
ctest --test-dir build-windows --output-on-failure "$@" || status=1
wineserver -k >/dev/null 2>&1 </dev/null || true
exit $status
