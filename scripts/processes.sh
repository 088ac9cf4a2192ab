# Sourced by test.sh and its own test: finds the processes a run left behind. A run marks every
# process it starts by exporting ZESTREL_RUN_MARK=<token> (children inherit it, daemons that detach
# from the session included: dbus-daemon, Xvfb, wineserver), and looks for the mark at the end.
#
# Only functions are defined here; nothing runs until a script calls them.

# Prints "PID COMMAND" for each process of this user whose environment holds ZESTREL_RUN_MARK=TOKEN,
# except the PIDs given after the token (the run itself and its callers). Reads /proc without
# starting a process per entry.
zestrel_marked_processes() {
  local token="$1" env_file pid joined
  local -a vars args
  shift
  local -A except=()
  for pid in "$@"; do except[$pid]=1; done
  for env_file in /proc/[0-9]*/environ; do
    pid="${env_file#/proc/}"; pid="${pid%/environ}"
    [[ -z "${except[$pid]:-}" && "$pid" != "$BASHPID" ]] || continue
    # Unreadable (another user's) and vanished processes are skipped.
    { mapfile -d '' -t vars <"$env_file"; } 2>/dev/null || continue
    printf -v joined '\n%s' "${vars[@]+"${vars[@]}"}"
    [[ "$joined"$'\n' == *$'\n'"ZESTREL_RUN_MARK=$token"$'\n'* ]] || continue
    { mapfile -d '' -t args <"/proc/$pid/cmdline"; } 2>/dev/null || continue
    ((${#args[@]})) || continue  # a zombie or a process that just ended
    echo "$pid ${args[*]}"
  done
}
