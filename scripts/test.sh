#!/usr/bin/env bash
# Builds everything and runs every test suite: the C++ unit tests, relay protocol tests and
# end-to-end tests through CTest, then the page tests (type check, unit and browser tests in
# Chromium), then the Windows program's tests under Wine (scripts/test-windows.sh). Ends with one
# line per suite and a summary line; the exit code is 0 only when no suite failed.
#
# The Windows part needs the WebView2 SDK, which comes through the .NET SDK (dotnet) or from an
# unpacked package named by ZESTREL_WEBVIEW2_SDK_DIR. Without either it is skipped, with a line
# that says so, except under CI (CI=true), where it always runs.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/processes.sh

# Every process of this run carries the mark, so what is left at the end can be found.
export ZESTREL_RUN_MARK="test-$$-$RANDOM$RANDOM"

names=() results=() times=() notes=()
record() {  # record NAME RESULT SECONDS NOTE
  names+=("$1") results+=("$2") times+=("$3") notes+=("${4:-}")
}
suite() {  # suite NAME CMD...: runs CMD, records passed or failed and the time it took
  local name="$1" start=$SECONDS rc
  shift
  echo "== $name"
  "$@"
  rc=$?
  if ((rc == 0)); then record "$name" passed $((SECONDS - start)); else record "$name" failed $((SECONDS - start)) "exit code $rc"; fi
  return $rc
}

# What keeps the Windows part from running here, or nothing when it can run.
windows_blocker() {
  [[ -z "${ZESTREL_WEBVIEW2_SDK_DIR:-}" ]] || return 0
  command -v dotnet >/dev/null && return 0
  # Restored by an earlier run, or named in the build cache.
  compgen -G "build-windows/webview2-sdk/packages/microsoft.web.webview2/*/build/native/include/WebView2.h" >/dev/null && return 0
  grep -qE '^ZESTREL_WEBVIEW2_SDK_DIR:PATH=.+' build-windows/CMakeCache.txt 2>/dev/null && return 0
  echo "the WebView2 SDK cannot be had: no .NET SDK (dotnet) and no ZESTREL_WEBVIEW2_SDK_DIR." \
    "To run it, install the .NET SDK or set ZESTREL_WEBVIEW2_SDK_DIR to an unpacked Microsoft.Web.WebView2 package" \
    "(see README.md, 'The Windows program')"
}

# The relay's suites run once more with one system call per receive and send (--io epoll), the way
# a kernel without io_uring has them.
ui_tests() { (cd ui && npm test && ZESTREL_RELAY_IO=epoll npx vitest run ../relay/tests/); }

if suite build env ZESTREL_DEPS=test bash scripts/build.sh; then
  source scripts/node-env.sh
  zestrel_node_setup
  suite ctest ctest --test-dir build --output-on-failure
  suite pages ui_tests
else
  record ctest skipped 0 "not run: the build failed"
  record pages skipped 0 "not run: the build failed"
fi

# The Windows program, cross-built, and its tests under Wine.
blocker=$(windows_blocker)
if [[ -n "$blocker" && "${CI:-}" != true ]]; then
  echo "== windows: skipped: $blocker"
  record windows skipped 0 "$blocker"
else
  suite windows bash scripts/test-windows.sh
fi

# Nothing of this run may outlive it.
# (A daemon told to quit, such as wineserver -k, gets a few seconds.)
for _ in $(seq 10); do
  left=$(zestrel_marked_processes "$ZESTREL_RUN_MARK" $$)
  [[ -n "$left" ]] || break
  sleep 0.5
done
if [[ -z "$left" ]]; then
  record "no processes left" passed 0
else
  echo "== processes left behind by the run (now stopped):"
  echo "$left" | sed 's/^/   /'
  kill $(cut -d' ' -f1 <<<"$left") 2>/dev/null
  record "no processes left" failed 0 "$(wc -l <<<"$left") left: $(cut -d' ' -f2 <<<"$left" | xargs -n1 basename | sort -u | xargs)"
fi

passed=0 failed=0 skipped=0
echo
echo "== summary (suites)"
for i in "${!names[@]}"; do
  printf '   %-18s %-8s %6ss  %s\n' "${names[i]}" "${results[i]}" "${times[i]}" "${notes[i]}"
  case "${results[i]}" in passed) passed=$((passed + 1)) ;; failed) failed=$((failed + 1)) ;; *) skipped=$((skipped + 1)) ;; esac
done
echo "summary: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
