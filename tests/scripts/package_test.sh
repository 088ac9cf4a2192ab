#!/usr/bin/env bash
# The Debian packages made from this build: their files, desktop entry, AppStream metainfo and
# systemd unit pass their validators, their dependencies resolve, and the installed desktop
# program starts under Xvfb from its installed place.
#   bash package_test.sh BUILD_DIR      (run it inside a network namespace: the program dials its relay)
set -uo pipefail
build="$(cd "$1" && pwd)"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fails=0
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; [[ -z "${2:-}" ]] || sed 's/^/    /' <<<"$2"; fails=$((fails + 1)); }
# expect NAME CMD...: CMD must succeed; its output is shown when it does not.
expect() {
  local name="$1" out; shift
  if out=$("$@" 2>&1); then ok "$name"; else fail "$name" "$out"; fi
}

out=$(cpack --config "$build/CPackConfig.cmake" -B "$work/packages" 2>&1) || { fail "cpack" "$out"; exit 1; }
desktop_deb=$(ls "$work"/packages/zestrel_*.deb 2>/dev/null | head -1)
relay_deb=$(ls "$work"/packages/zestrel-relay_*.deb 2>/dev/null | head -1)
[[ -n "$desktop_deb" && -n "$relay_deb" ]] || { fail "two packages, zestrel and zestrel-relay" "$(ls -R "$work/packages")"; exit 1; }
ok "cpack made $(basename "$desktop_deb") and $(basename "$relay_deb")"

root="$work/root"
for deb in "$desktop_deb" "$relay_deb"; do dpkg-deb -x "$deb" "$root"; done
missing=""
for f in usr/bin/zestrel usr/share/applications/app.zestrel.desktop.desktop \
  usr/share/metainfo/app.zestrel.desktop.metainfo.xml \
  usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/app.zestrel.desktop.png \
  usr/bin/zestrel-relay usr/lib/systemd/system/zestrel-relay.service etc/default/zestrel-relay \
  usr/share/doc/zestrel-relay/nginx-zestrel-relay.conf \
  usr/share/doc/zestrel/copyright usr/share/doc/zestrel-relay/copyright; do
  [[ -e "$root/$f" ]] || missing+="$f"$'\n'
done
[[ -z "$missing" ]] && ok "the packages hold their files" || fail "files missing from the packages" "$missing"
size=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/48x48/apps/app.zestrel.desktop.png" 2>&1)
[[ "$size" == 48x48 ]] && ok "icons are in their hicolor sizes" || fail "48x48 icon is $size"

# Control fields: a maintainer with a name and an address; the long description's lines indented by
# exactly one space, with " ." alone between paragraphs.
maintainer_form='^[^<>]*[^<> ] <[^@<> ]+@[^@<> ]+>$'
for deb in "$desktop_deb" "$relay_deb"; do
  name=$(dpkg-deb -f "$deb" Package)
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ "$maintainer" =~ $maintainer_form ]] && ok "$name: Maintainer is a name and an address" ||
    fail "$name: Maintainer '$maintainer' is not 'Name <address>'"
  long=$(dpkg-deb -f "$deb" Description | tail -n +2)
  bad=$(grep -vE '^ [^ ]' <<<"$long" || true)
  [[ -n "$long" && -z "$bad" ]] && ok "$name: description lines are indented by one space" ||
    fail "$name: description lines" "$(dpkg-deb -f "$deb" Description)"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$root/usr/share/doc/$name/copyright" 2>/dev/null &&
    ok "$name: has a machine-readable copyright file" || fail "$name: no copyright file in /usr/share/doc/$name"
done

deps=$(dpkg-deb -f "$desktop_deb" Depends)
[[ "$deps" == *libwebkit2gtk-4.1-0* && "$deps" == *libgtk-3-0* ]] && ok "zestrel depends on GTK and WebKitGTK" || fail "zestrel's Depends" "$deps"
[[ "$deps" == *libgtk-layer-shell0* && "$deps" == *libayatana-appindicator3-1* && "$deps" == *libwayland-client0* ]] &&
  ok "zestrel depends on what its Wayland backend needs" || fail "zestrel's Depends (Wayland)" "$deps"
entry="$root/usr/share/applications/app.zestrel.desktop.desktop"
grep -qx 'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input' "$entry" && grep -qx 'Exec=/usr/bin/zestrel' "$entry" &&
  ok "the desktop entry asks KWin for its fake input for /usr/bin/zestrel" || fail "the desktop entry's KWin keys" "$(cat "$entry")"
[[ "$(dpkg-deb -f "$relay_deb" Depends)" == *libssl* ]] && ok "zestrel-relay depends on OpenSSL" || fail "zestrel-relay's Depends" "$(dpkg-deb -f "$relay_deb" Depends)"
# The listing is read whole first: grep -q would stop reading early, and with pipefail the
# writer's broken pipe would count as a failure.
ctrl=$(dpkg-deb --ctrl-tarfile "$relay_deb" | tar -t)
grep -qx './conffiles' <<<"$ctrl" && ok "/etc/default/zestrel-relay is a conffile" || fail "zestrel-relay has no conffiles"
if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
  expect "apt can install both packages here (simulated)" apt-get install -s -q --no-install-recommends "$desktop_deb" "$relay_deb"
fi

expect "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/app.zestrel.desktop.desktop"
expect "appstreamcli validate" appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/app.zestrel.desktop.metainfo.xml"

# The unit, with the program where the package puts it (verify checks that ExecStart is there).
unit_dir="$work/unit"
mkdir -p "$unit_dir"
sed "s|/usr/bin/zestrel-relay|$root/usr/bin/zestrel-relay|" "$root/usr/lib/systemd/system/zestrel-relay.service" >"$unit_dir/zestrel-relay.service"
out=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$unit_dir/zestrel-relay.service" 2>&1)
rc=$?
# Only this unit's own lines count (verify also reads the host's units, whose state is not ours).
own=$(grep -i 'zestrel-relay' <<<"$out" || true)
[[ $rc -eq 0 && -z "$own" ]] && ok "systemd-analyze verify" || fail "systemd-analyze verify (exit $rc)" "$out"
expect "the installed relay answers --version" "$root/usr/bin/zestrel-relay" --version

# The installed program under Xvfb, with a home of its own: it runs and shows its overlay window.
number=90
while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$number"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# A session bus of our own, stopped by its PID at the end (dbus-run-session, when it is ended by a
# signal, leaves its bus running).
dbus-daemon --session --nofork --address="unix:path=$work/bus" >"$work/dbus.log" 2>&1 &
pids=($! "${pids[@]}")
for _ in $(seq 100); do [[ -S "$work/bus" ]] && break; sleep 0.1; done
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" \
  "$root/usr/bin/zestrel" >"$work/zestrel.log" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
shown=""
for _ in $(seq 300); do
  kill -0 "$app" 2>/dev/null || break
  [[ $(xwininfo -root -tree 2>/dev/null) == *'"Zestrel overlay"'* ]] && { shown=yes; break; }
  sleep 0.1
done
sleep 1
if [[ -n "$shown" ]] && kill -0 "$app" 2>/dev/null; then
  ok "the installed zestrel starts under Xvfb and shows its overlay"
else
  fail "the installed zestrel did not start" "$(cat "$work/zestrel.log")"
fi

((fails == 0)) || { echo "$fails failed"; exit 1; }
