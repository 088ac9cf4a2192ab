#!/usr/bin/env bash
# Which Node the scripts pick, and the version check that stops a build with too old a Node.
set -uo pipefail
source "$(dirname "$0")/../../scripts/node-env.sh"
fails=0
expect() {  # expect NAME WANTED GOT
  if [[ "$2" != "$3" ]]; then echo "FAIL $1: wanted '$2', got '$3'"; fails=$((fails + 1)); else echo "ok   $1"; fi
}

# major version of the texts node and apt print
while read -r text want; do
  expect "major of $text" "$want" "$(zestrel_node_major "$text")"
done <<'TABLE'
v18.19.0 18
v20.20.2 20
18.19.0+dfsg-6~deb12u2 18
20.20.2-1nodesource1+repack1 20
1:22.1.0-1 22
TABLE
expect "major of empty" "" "$(zestrel_node_major "")"
expect "major of none" "" "$(zestrel_node_major "none")"

# path version | npm on path | .tools/node version | apt candidate -> choice
while IFS='|' read -r name path_v npm local_v apt_v want; do
  expect "$name" "$want" "$(zestrel_node_choice "$path_v" "$npm" "$local_v" "$apt_v")"
done <<'TABLE'
fresh Debian 12 (nothing yet, apt has 18)|||||fetch
Debian 12 after apt: node 18 and npm|v18.19.0|yes||18.19.0+dfsg-6~deb12u2|fetch
Debian 12 with the runtime in .tools/node|v18.19.0|yes|v22.24.0|18.19.0+dfsg-6~deb12u2|local
developer's node 20 with npm|v20.20.2|yes||20.20.2-1nodesource1|path
node 22 on PATH but no npm, no runtime|v22.1.0|no|||fetch
node 22 on PATH but no npm, runtime present|v22.1.0|no|v22.24.0||local
no node, apt offers 20||||20.19.2+dfsg-1|debian
no node, apt offers 18||||18.19.0+dfsg-6~deb12u2|fetch
stale runtime (lock changed) reads as absent|v18.19.0|yes|||fetch
TABLE

# The check stops with a message naming the version and what is needed.
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
printf '#!/bin/sh\necho v18.19.0\n' > "$fake/node"
printf '#!/bin/sh\necho 9.2.0\n' > "$fake/npm"
chmod +x "$fake/node" "$fake/npm"
msg=$(PATH="$fake:$PATH" zestrel_node_check 2>&1); rc=$?
expect "old node fails the check" 1 "$rc"
[[ "$msg" == *"is Node.js v18.19.0"* && "$msg" == *"Node.js 20 or newer is needed"* ]]
expect "old node message names version and minimum" 0 $?
printf '#!/bin/sh\necho v22.24.0\n' > "$fake/node"
msg=$(PATH="$fake:$PATH" zestrel_node_check 2>&1); rc=$?
expect "node 22 passes the check" 0 "$rc"
rm "$fake/npm"
msg=$(PATH="$fake:/usr/bin/nonexistent" zestrel_node_check 2>&1); rc=$?
expect "node without npm fails the check" 1 "$rc"

((fails == 0)) || { echo "$fails failed"; exit 1; }
