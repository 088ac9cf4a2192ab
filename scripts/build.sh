#!/usr/bin/env bash
# Installs what is missing, then builds the pages, the host and the relay into build/.
# Extra arguments go to CMake's configure step (for example -DRELAY_WS_BASE=...). The two relay
# addresses are set on every build: to the given values, else back to the local relay, so an
# address given once (run.sh --lan) does not stick in the build cache.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/node-env.sh
zestrel_node_setup
# npm ci only when the lock file or Node's version changed since the last install.
node_stamp="$(node --version) $(cksum < ui/package-lock.json)"
if [[ ! -f ui/node_modules/.package-lock.json ]] || [[ "$(cat ui/node_modules/.zestrel-lock 2>/dev/null)" != "$node_stamp" ]]; then
  (cd ui && npm ci --no-audit --no-fund && echo "$node_stamp" > node_modules/.zestrel-lock)
fi
settings=(-DRELAY_WS_BASE=ws://127.0.0.1:8787 -DPHONE_BASE_URL=http://127.0.0.1:8787)
build_dir="${ZESTREL_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DNODE_EXECUTABLE="$(command -v node)" "${settings[@]}" "$@"
cmake --build "$build_dir" -j"$(nproc)"
