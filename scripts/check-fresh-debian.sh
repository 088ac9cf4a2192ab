#!/usr/bin/env bash
# Checks the README's two commands on a fresh Debian 12 as a newcomer meets it: a minimal Debian 12
# root made with debootstrap (minbase plus git and ca-certificates: no Node.js, no .NET SDK, no sudo),
# a clean clone of this repository's HEAD in it, and in a chroot:
#   1. a user who is neither root nor has sudo runs `bash scripts/install-deps.sh run`: it must stop
#      with a message that names the missing packages;
#   2. `bash scripts/run.sh` (as root, with the network): it must install only what running needs,
#      print the pairing code and the phone's address, and stop everything on Ctrl-C (SIGINT);
#      no service may be left enabled or running;
#   3. `bash scripts/test.sh`: first its packages with the network (install-deps.sh test), then the
#      command itself in a network namespace of its own with only a loopback, so the suite's relays
#      and browsers cannot meet anything on this machine. Without dotnet the Windows part is skipped
#      (set ZESTREL_WEBVIEW2_SDK_DIR here to hand it an unpacked WebView2 SDK, which is then copied
#      into the root); afterwards no process of the run may be left in the root.
# Not part of the test suite: it downloads about 1 GB and takes most of an hour.
#
#   sudo bash scripts/check-fresh-debian.sh [ROOT]   # ROOT defaults to /var/tmp/zestrel-fresh-debian
#
# The root is kept for a second run (delete it to start from scratch); the log is ROOT.log.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
root="${1:-/var/tmp/zestrel-fresh-debian}"
log="$root.log"
[[ $(id -u) -eq 0 ]] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debootstrap is missing: apt-get install debootstrap" >&2; exit 1; }

# The same Debian mirror as this machine's apt.
mirror=$(grep -hoE '^(URIs:|deb) +[^ ]+' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  awk '{print $2}' | grep -v security | head -1 || true)
[[ -n "$mirror" ]] || { echo "no Debian mirror found in this machine's apt sources" >&2; exit 1; }

: >"$log"
if [[ ! -x "$root/usr/bin/apt-get" ]]; then
  echo "debootstrap bookworm into $root (log: $log)"
  debootstrap --variant=minbase --include=ca-certificates,git bookworm "$root" "$mirror" >>"$log" 2>&1
fi
printf 'deb %s bookworm main\ndeb %s bookworm-updates main\n' "$mirror" "$mirror" > "$root/etc/apt/sources.list"
# debootstrap writes no /etc/hosts; Debian's installer (and every container runtime) does, and
# without it "localhost" resolves nowhere once the network is gone.
[[ -s "$root/etc/hosts" ]] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > "$root/etc/hosts"
for tool in node dotnet sudo; do
  if chroot "$root" sh -c "command -v $tool" >/dev/null 2>&1; then
    echo "note: $root already has $tool from an earlier run (delete the root for a fresh check)"
  fi
done

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true; done
}
trap cleanup EXIT
mount_in() {  # mount_in TARGET ARGS...
  local target="$root$1"; shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
mount_in /proc -t proc proc
mount_in /sys --rbind /sys
mount --make-rslave "$root/sys"
mount_in /dev --rbind /dev
mount --make-rslave "$root/dev"
mount_in /dev/shm -t tmpfs -o size=1g tmpfs
mount_in /tmp -t tmpfs -o size=4g tmpfs
# run.sh shares this machine's network, and with it the X servers' abstract sockets: it sees their
# sockets here, so that it picks a display number that is free.
mount_in /tmp/.X11-unix --bind /tmp/.X11-unix
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Certificate authorities this machine was given locally (a network that inspects TLS has one)
# go along, so that npm in the root trusts the same servers as npm here.
node_ca=()
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null 2>&1 || true
  [[ -z "${NODE_EXTRA_CA_CERTS:-}" ]] || node_ca=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi
sdk=()
if [[ -n "${ZESTREL_WEBVIEW2_SDK_DIR:-}" ]]; then
  rm -rf "$root/opt/webview2-sdk"
  mkdir -p "$root/opt"
  cp -r "$ZESTREL_WEBVIEW2_SDK_DIR" "$root/opt/webview2-sdk"
  sdk=(ZESTREL_WEBVIEW2_SDK_DIR=/opt/webview2-sdk)
fi

rm -rf "$root/src/zestrel"
mkdir -p "$root/src"
git clone -q --no-local "$repo" "$root/src/zestrel"
echo "checking $(git -C "$repo" rev-parse --short HEAD) in $root/src/zestrel (log: $log)"

env_in=(/usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "${node_ca[@]}" "${sdk[@]}")
in_root() { chroot "$root" "${env_in[@]}" "$@"; }
say() { echo "== $*" | tee -a "$log"; }
problems=()
problem() { problems+=("$*"); echo "   PROBLEM: $*" | tee -a "$log"; }
packages() { in_root dpkg-query -W -f='${Status} ${Installed-Size}\n' | awk '/ installed / {n++; kb+=$4} END {printf "%d packages, %d MB", n, kb/1024}'; }
# Processes that run inside the root (their root directory is it).
root_processes() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/root" 2>/dev/null)" == "$root" ]] || continue
    echo "${p#/proc/} $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)"
  done
}

say "packages at the start: $(packages); node: $(in_root sh -c 'command -v node' || echo none); dotnet: $(in_root sh -c 'command -v dotnet' || echo none)"

# 1. A newcomer without root or sudo.
in_root sh -c 'id newcomer >/dev/null 2>&1 || useradd -m newcomer'
uid=$(in_root id -u newcomer)
if out=$(chroot --userspec="$uid:$uid" "$root" "${env_in[@]}" HOME=/home/newcomer bash /src/zestrel/scripts/install-deps.sh run 2>&1); then
  problem "install-deps.sh as a user without root or sudo did not stop"
elif [[ "$out" == *"no sudo"* && "$out" == *xvfb* && "$out" == *apt-get\ install* ]]; then
  say "without root or sudo: stops and names the packages ($(grep -c . <<<"$out") lines)"
else
  problem "install-deps.sh without root or sudo said: $out"
fi
echo "$out" >>"$log"

# 2. run.sh as the README says, until the pairing code shows, then Ctrl-C.
port=8787
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
say "run.sh --port $port (with the network)"
SECONDS=0
run_out="$root.run.log"
set -m  # its own process group: Ctrl-C (SIGINT) reaches it as in a terminal
# A check that was itself started in the background (from a script, `cmd &`) hands its children
# SIGINT and SIGQUIT ignored, and a shell cannot trap a signal ignored on entry: run.sh starts with
# them at their defaults, as from a terminal.
in_root /usr/bin/env --default-signal=INT,QUIT bash -c "cd /src/zestrel && exec bash scripts/run.sh --port $port" >"$run_out" 2>&1 &
run_pid=$!
set +m
code=""
while kill -0 "$run_pid" 2>/dev/null && ((SECONDS < 5400)); do
  code=$(sed -n 's/^pairing code \([0-9]\{3\} [0-9]\{3\}\):.*/\1/p' "$run_out" | head -1)
  [[ -z "$code" ]] || break
  sleep 2
done
if [[ -n "$code" ]]; then
  say "run.sh printed pairing code $code after ${SECONDS}s: $(grep -m1 '^pairing code' "$run_out")"
  kill -INT -- "-$run_pid" 2>/dev/null || kill -INT "$run_pid"
else
  problem "run.sh printed no pairing code (after ${SECONDS}s)"
  kill -TERM -- "-$run_pid" 2>/dev/null || true
fi
rc=0
wait "$run_pid" || rc=$?
cat "$run_out" >>"$log"
sleep 2
[[ -z "$code" || ( $rc -eq 130 && "$(tail -n1 "$run_out")" == "Zestrel stopped." ) ]] ||
  problem "run.sh after Ctrl-C: exit code $rc, last line '$(tail -n1 "$run_out")'"
left=$(root_processes)
[[ -z "$left" ]] || problem "processes left after run.sh: $left"
say "run.sh's output had $(grep -c . "$run_out") lines; packages now: $(packages)"
for p in redis-server libgtest-dev wine chromium g++-mingw-w64-x86-64-posix nsis; do
  in_root dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && problem "run.sh installed $p, which running does not need"
done

# 3. The test command: its packages with the network, then the command itself offline.
{
  say "test packages (install-deps.sh test, with the network)"
  in_root bash -c 'cd /src/zestrel && bash scripts/install-deps.sh test' >>"$log" 2>&1 || problem "install-deps.sh test failed"
  say "packages now: $(packages)"
  enabled=$(in_root sh -c 'ls /etc/systemd/system/*.wants/ 2>/dev/null | grep -i redis; ls /etc/rc*.d/ 2>/dev/null | grep -i "^S.*redis"' || true)
  [[ -z "$enabled" ]] || problem "a service was left enabled: $enabled"
  say "test command, offline"
  SECONDS=0
  rc=0
  unshare -n -- chroot "$root" "${env_in[@]}" bash -c 'ip link set lo up && cd /src/zestrel && bash scripts/test.sh' >>"$log" 2>&1 || rc=$?
  say "test command: exit code $rc after ${SECONDS}s"
  ((rc == 0)) || problem "the test command failed (exit code $rc)"
  sleep 2
  left=$(root_processes)
  [[ -z "$left" ]] || problem "processes left after the test command: $left"
}

echo
sed -n '/^== summary (suites)/,/^summary:/p' "$log" | tail -n 12
if ((${#problems[@]} == 0)); then
  echo "fresh Debian 12: run.sh and the test command passed"
else
  echo "fresh Debian 12: ${#problems[@]} problem(s):"
  printf '  %s\n' "${problems[@]}"
  exit 1
fi
