#!/usr/bin/env bash
# Runs the product benchmark (bench/product-bench.mjs) after a build (bash scripts/build.sh), in a
# network namespace of its own where the relay can take the port the pages were built for, and with a
# private session bus. Extra arguments go to the benchmark (--moves N, --idle-seconds S, --modes ...).
set -euo pipefail
cd "$(dirname "$0")/.."
exec sh tests/e2e/run_isolated.sh dbus-run-session -- node bench/product-bench.mjs "$@"
