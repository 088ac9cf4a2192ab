#!/usr/bin/env bash
# The check that ends the test command: it finds what a run left behind, detached daemons included,
# and nothing that is not the run's.
set -uo pipefail
source "$(dirname "$0")/../../scripts/processes.sh"
fails=0
check() {  # check NAME CONDITION-EXIT-CODE [DETAIL]
  if [[ "$2" -eq 0 ]]; then echo "ok   $1"; else echo "FAIL $1${3:+: $3}"; fails=$((fails + 1)); fi
}
token="t$$-$RANDOM"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null' EXIT

# A run's daemon that left the session (setsid) and whose parent ended, and a plain child.
# Durations unique to this run, so that no one else's process is taken for ours.
long="600.$$"
ZESTREL_RUN_MARK=$token setsid sleep "$long" &
sleep 0.2
detached=$(pgrep -n -f "^sleep $long$")
pids+=("$detached")
ZESTREL_RUN_MARK=$token sleep "${long}1" &
child=$!
pids+=("$child")
# Another run's process and an unmarked one.
ZESTREL_RUN_MARK=other-$token sleep "${long}2" &
pids+=($!)
other=$!
sleep "${long}3" &
pids+=($!)
unmarked=$!
sleep 0.2

found=$(zestrel_marked_processes "$token" $$)
grep -q "^$detached sleep $long$" <<<"$found"; check "finds a detached daemon of the run" $? "$found"
grep -q "^$child sleep ${long}1$" <<<"$found"; check "finds a child of the run" $? "$found"
! grep -qE "^($other|$unmarked) " <<<"$found"; check "ignores other runs and unmarked processes" $? "$found"
[[ $(wc -l <<<"$found") -eq 2 ]]; check "finds exactly those two" $? "$found"
found=$(zestrel_marked_processes "$token" $$ "$child")
! grep -q "^$child " <<<"$found"; check "leaves out the PIDs it is told to" $? "$found"
kill "$detached" "$child"
wait "$child" 2>/dev/null
sleep 0.2
found=$(zestrel_marked_processes "$token" $$)
[[ -z "$found" ]]; check "finds nothing once they are gone" $? "$found"

((fails == 0))
