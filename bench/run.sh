#!/usr/bin/env bash
# Runs the product benchmark (bench/product-bench.mjs) after a build (bash scripts/build.sh), in a
# network namespace of its own where the relay can take the port the pages were built for, and with a
# private session bus. Extra arguments go to the benchmark (--moves N, --idle-seconds S, --modes ...).
set -euo pipefail
cd "$(dirname "$0")/.."
# The Node the build scripts use (Debian 12's own is too old for the page tools).
source scripts/node-env.sh
zestrel_node_setup
exec sh tests/e2e/run_isolated.sh dbus-run-session -- node bench/product-bench.mjs "$@"
