#!/usr/bin/env bash
# Remakes the README's screenshots (docs/screenshots/) from the real program under Xvfb, with the
# real relay and Chromium as the phone, in a network namespace of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
source scripts/node-env.sh
zestrel_node_setup
export ZESTREL_PROBE="$PWD/build/tests/zestrel_probe" ZESTREL_RELAY="$PWD/build/relay/zestrel-relay"
sh tests/e2e/run_isolated.sh dbus-run-session -- node scripts/screenshots.mjs docs/screenshots
