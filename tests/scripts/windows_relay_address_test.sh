#!/usr/bin/env bash
# A Windows build accepts a wss:// relay, or a ws:// one on this computer, and stops its configure
# with a clear message for a plain ws:// relay elsewhere (WebView2 would block it from the https
# pages). The rule is asked in script mode for each address; one real configure shows the stop.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

for url in wss://relay.example.com wss://10.0.0.5:8443 ws://127.0.0.1:8787 ws://127.0.0.2 ws://localhost:8787 \
           ws://LOCALHOST "ws://[::1]:8787"; do
  cmake -DURL="$url" -P "$root/cmake/relay-address.cmake" >/dev/null 2>&1 || fail "$url refused"
done
for url in ws://192.168.1.20:8787 ws://relay.example.com ws://127.0.0.1.example.com "ws://[fe80::1]:8787" \
           ws://user@10.0.0.1:80; do
  if out=$(cmake -DURL="$url" -P "$root/cmake/relay-address.cmake" 2>&1); then fail "$url accepted"; fi
  out=$(tr -s '[:space:]' ' ' <<<"$out")  # CMake wraps its messages
  [[ $out == *"cannot reach a plain ws:// relay"* && $out == *"wss://"* ]] || fail "$url: unclear message: $out"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if out=$(cmake -S "$root" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
           -DZESTREL_BUILD_RELAY=OFF -DRELAY_WS_BASE=ws://192.168.1.20:8787 2>&1); then
  fail "a Windows configure took ws://192.168.1.20:8787"
fi
out=$(tr -s '[:space:]' ' ' <<<"$out")
[[ $out == *"RELAY_WS_BASE is ws://192.168.1.20:8787"* ]] || fail "the configure did not say why: $out"
echo "PASS"
