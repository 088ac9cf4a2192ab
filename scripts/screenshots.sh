#!/usr/bin/env bash
# Remakes the README's screenshots (docs/screenshots/) from the real program under Xvfb, with the
# real relay and Chromium as the phone, in a network namespace of its own.
#
#   bash scripts/screenshots.sh                the README's three screenshots
#   bash scripts/screenshots.sh phone-states   the phone pages in every state, at 390 × 844,
#                                              320 × 568 and 568 × 320 (docs/screenshots/phone/)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "phone-states" ]]; then
  # Only the pages and Chromium are needed: the stand-in link puts the page in each state.
  bash scripts/install-deps.sh
  source scripts/node-env.sh
  zestrel_node_setup
  if [[ ! -f ui/node_modules/.package-lock.json ]]; then (cd ui && npm ci --no-audit --no-fund); fi
  rm -f docs/screenshots/phone/*.png
  exec node scripts/screenshots.mjs --phone-states docs/screenshots
fi
bash scripts/build.sh
source scripts/node-env.sh
zestrel_node_setup
export ZESTREL_PROBE="$PWD/build/tests/zestrel_probe" ZESTREL_RELAY="$PWD/build/relay/zestrel-relay"
sh tests/e2e/run_isolated.sh dbus-run-session -- node scripts/screenshots.mjs docs/screenshots
