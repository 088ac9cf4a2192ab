# Sourced by install-deps.sh and node-env.sh: installs Debian packages through apt-get, as root or
# through sudo, without starting or enabling any service they bring.
#
# Only functions are defined here; nothing runs until a script calls them.

# The packages of the arguments that are not installed, one per line.
zestrel_apt_missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# How to become root: prints "" (already root) or "sudo"; fails when neither works.
zestrel_apt_root() {
  if [[ $(id -u) -eq 0 ]]; then echo ""; return 0; fi
  if command -v sudo >/dev/null; then echo sudo; return 0; fi
  return 1
}

# Packages that bring a system service the scripts never need running: their service is kept
# stopped and disabled after a new install (the tests start their own processes).
ZESTREL_APT_SERVICES=(redis-server:redis-server.service)

# apt-get install PACKAGES... as root. While apt runs, a policy-rc.d (only when the machine has none)
# keeps maintainer scripts from starting services; afterwards the services of newly installed
# packages in ZESTREL_APT_SERVICES are disabled, so nothing runs at the next boot either.
zestrel_apt_install() {
  local sudo entry pkg unit policy=/usr/sbin/policy-rc.d placed="" status=0
  if ! sudo=$(zestrel_apt_root); then
    echo "zestrel: these Debian packages are missing: $*" >&2
    echo "zestrel: installing them needs root, and this user is not root and has no sudo." >&2
    echo "zestrel: ask an administrator to run:  apt-get install --no-install-recommends $*" >&2
    echo "zestrel: then run this command again." >&2
    return 1
  fi
  # apt's own lines (thousands on a fresh machine) go to a log; its end is shown when it fails.
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/zestrel-apt.XXXXXX")
  echo "installing $# Debian packages: $* (apt's output: $log)"
  if [[ ! -e $policy ]]; then
    # 101: "action not allowed" for every service start during this install.
    $sudo sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy" && placed=yes
  fi
  {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get update -q &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$@"
  } >"$log" 2>&1 || status=$?
  [[ -z "$placed" ]] || $sudo rm -f "$policy"
  if ((status)); then
    tail -n 25 "$log" >&2
    echo "zestrel: apt-get failed (exit code $status); its whole output: $log" >&2
  fi
  for entry in "${ZESTREL_APT_SERVICES[@]}"; do
    pkg="${entry%%:*}" unit="${entry#*:}"
    [[ " $* " == *" $pkg "* ]] || continue
    if command -v deb-systemd-helper >/dev/null; then $sudo deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true; fi
    if command -v update-rc.d >/dev/null; then $sudo update-rc.d "${unit%.service}" disable >/dev/null 2>&1 || true; fi
    # On a booted machine with systemd, also the unit's state as systemd sees it.
    if [[ -d /run/systemd/system ]]; then $sudo systemctl disable --now "$unit" >/dev/null 2>&1 || true; fi
  done
  return $status
}
