#!/usr/bin/env bash
# Builds everything and runs every test suite: C++ unit tests, relay protocol tests and end-to-end
# tests through CTest, then the page tests (type check, unit and browser tests in Chromium), then the
# Windows program's tests under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
source scripts/node-env.sh
zestrel_node_setup
status=0
ctest --test-dir build --output-on-failure || status=1
(cd ui && npm test) || status=1
# The Windows program, cross-built, and its tests under Wine.
bash scripts/test-windows.sh || status=1
exit $status
