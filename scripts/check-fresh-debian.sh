#!/usr/bin/env bash
# Checks that the README's test command passes on a fresh Debian 12 that has no Node.js 20: builds
# a minimal Debian 12 root with debootstrap, puts a clean clone of this repository's HEAD into it
# and runs, as root inside a chroot:
#   1. `bash scripts/build.sh` with the host's network (Debian and npm packages are fetched here);
#   2. `bash scripts/test.sh` in a network namespace of its own with only a loopback, so the
#      suite's relays and browsers cannot meet anything on this machine.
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

if [[ ! -x "$root/usr/bin/apt-get" ]]; then
  echo "debootstrap bookworm into $root (log: $log)"
  debootstrap --variant=minbase --include=ca-certificates,git bookworm "$root" "$mirror" >"$log" 2>&1
  printf 'deb %s bookworm main\ndeb %s bookworm-updates main\n' "$mirror" "$mirror" > "$root/etc/apt/sources.list"
fi
if chroot "$root" sh -c 'command -v node' >/dev/null 2>&1; then
  echo "note: $root already has $(chroot "$root" node --version) from an earlier run"
fi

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

rm -rf "$root/src/zestrel"
mkdir -p "$root/src"
git clone -q --no-local "$repo" "$root/src/zestrel"
echo "testing $(git -C "$repo" rev-parse --short HEAD) in $root/src/zestrel (log: $log)"

env_in=(/usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "${node_ca[@]}")
in_root() { chroot "$root" "${env_in[@]}" "$@"; }
status=0
{
  echo "== node before: $(in_root sh -c 'command -v node && node --version' || echo none)"
  echo "== build (with network)"
  in_root bash -c 'cd /src/zestrel && bash scripts/build.sh'
} >>"$log" 2>&1 || status=$?
if ((status == 0)); then
  {
    echo "== system node: $(in_root sh -c 'node --version' || echo none)"
    echo "== node the scripts use: $(in_root bash -c 'cd /src/zestrel && source scripts/node-env.sh && zestrel_node_setup && command -v node && node --version')"
    echo "== test command, offline"
    SECONDS=0
    unshare -n -- chroot "$root" "${env_in[@]}" bash -c 'ip link set lo up && cd /src/zestrel && bash scripts/test.sh'
  } >>"$log" 2>&1 || status=$?
  echo "== test command took ${SECONDS}s" >>"$log"
fi
tail -n 30 "$log"
if ((status == 0)); then echo "fresh Debian 12: the test command passed"; else echo "fresh Debian 12: FAILED ($status), see $log"; fi
exit $status
