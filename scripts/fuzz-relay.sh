#!/usr/bin/env bash
# Fuzzes the relay's frame reader and JSON reader with libFuzzer (clang, ASan and UBSan), each for
# a bounded time. Not part of the test command.
#   bash scripts/fuzz-relay.sh [SECONDS]      (default 120 per target; corpora kept in build/fuzz/;
#                                             FUZZ_TARGETS="ws_codec json_scan" picks targets)
set -euo pipefail
cd "$(dirname "$0")/.."
# clang with libFuzzer and the sanitizers' runtimes; only this script needs them.
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'install ok installed'; then
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
fi
secs="${1:-120}"
out=build/fuzz
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Irelay/src)
clang++ "${flags[@]}" relay/fuzz/ws_codec_fuzz.cpp relay/src/net/ws_codec.cpp -lcrypto -o "$out/ws_codec_fuzz"
clang++ "${flags[@]}" relay/fuzz/json_scan_fuzz.cpp relay/src/core/json_scan.cpp relay/src/net/ws_codec.cpp -lcrypto -o "$out/json_scan_fuzz"

# Seeds: a few phone and desktop messages, and frames that carry them.
mkdir -p "$out/corpus-json" "$out/corpus-ws"
i=0
for s in '{"t":"move","seq":1,"x":0.5,"y":0.25,"ts":100}' '{"t":"up","seq":2}' '{"t":"slide","id":"a","dir":"next"}' \
         '{"t":"keep","on":true}' '{"t":"ink","s":3,"n":2}' '{"\u0074":"up","s\u0065q":2}' '{"a":[1,{"b":null}],"c":"\u00e9"}'; do
  printf '%s' "$s" > "$out/corpus-json/seed$i"
  i=$((i + 1))
done
printf '\x02\x03\x05\x81\x82\x12\x34\x56\x78\x69\x16' > "$out/corpus-ws/text"
printf '\x00\x01\x83\x12\x34\x56\x78\x60\x16\x80\x80\x12\x34\x56\x78' > "$out/corpus-ws/fragments"
printf '\x00\x89\x80\x00\x00\x00\x00\x88\x82\x00\x00\x00\x00\x03\xe8' > "$out/corpus-ws/ping-close"

for t in ${FUZZ_TARGETS:-ws_codec json_scan}; do
  corpus="$out/corpus-ws"
  [[ $t == json_scan ]] && corpus="$out/corpus-json"
  echo "== $t: $secs s"
  "$out/${t}_fuzz" -max_total_time="$secs" -max_len=8192 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/${t}-" "$corpus" 2>&1 | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==|SUMMARY|#[0-9]+ *DONE)|ERROR|fuzz:' || true
  ls "$out/${t}-"* 2>/dev/null && { echo "$t: a crashing input was saved (above)"; exit 1; }
done
echo "no findings"
