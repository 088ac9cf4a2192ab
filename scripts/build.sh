#!/usr/bin/env bash
# Installs what is missing, then builds the pages, the host and the relay into build/.
# Extra arguments go to CMake's configure step (for example -DRELAY_WS_BASE=...). The two relay
# addresses are set on every build: to the given values, else back to the local relay, so an
# address given once (run.sh --lan) does not stick in the build cache.
#
# ZESTREL_DEPS names what the Debian packages are for (install-deps.sh's purposes, default
# "build"): run.sh and package.sh install no test tools, and build the host's tests only when
# GoogleTest is already there. With ZESTREL_BUILD_LOG set, the compiler's output goes to that file
# and only its end is shown, when the build fails (run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
read -ra purposes <<<"${ZESTREL_DEPS:-build}"
bash scripts/install-deps.sh "${purposes[@]}"
source scripts/node-env.sh
zestrel_node_setup
zestrel_ui_deps
tests=ON
[[ -z "$(zestrel_apt_missing libgtest-dev libgmock-dev)" ]] || tests=OFF
settings=(-DRELAY_WS_BASE=ws://127.0.0.1:8787 -DPHONE_BASE_URL=http://127.0.0.1:8787 -DZESTREL_BUILD_TESTS=$tests)
build_dir="${ZESTREL_BUILD_DIR:-build}"
build() {
  # CMake's own progress stays out of the way; its warnings and errors still show.
  cmake -S . -B "$build_dir" --log-level=WARNING -DNODE_EXECUTABLE="$(command -v node)" "${settings[@]}" "$@" >/dev/null &&
    cmake --build "$build_dir" -j"$(nproc)"
}
if [[ -n "${ZESTREL_BUILD_LOG:-}" ]]; then
  build "$@" >"$ZESTREL_BUILD_LOG" 2>&1 ||
    { tail -n 40 "$ZESTREL_BUILD_LOG" >&2; echo "build.sh: the build failed (whole output: $ZESTREL_BUILD_LOG)" >&2; exit 1; }
else
  build "$@"
fi
