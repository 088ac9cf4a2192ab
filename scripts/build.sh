#!/usr/bin/env bash
# Installs what is missing, then builds the pages, the host and the relay into build/.
# Extra arguments go to CMake's configure step (for example -DRELAY_WS_BASE=...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# npm ci only when the lock file changed since the last install.
if [[ ! -f ui/node_modules/.package-lock.json ]] || ! cmp -s ui/package-lock.json ui/node_modules/.zestrel-lock; then
  (cd ui && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.zestrel-lock)
fi
cmake -S . -B build "$@"
cmake --build build -j"$(nproc)"
