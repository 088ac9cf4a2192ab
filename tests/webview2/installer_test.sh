#!/usr/bin/env bash
# The Windows installer under Wine: a silent per-user install with the start at sign-in puts the
# program, the WebView2 loader with its licence, the uninstaller, the Start-menu shortcut and the
# registry entries in place; an upgrade keeps the start at sign-in; the silent uninstaller takes all of them away again, the program's
# per-user data too. Neither replaces the files of a running Zestrel.
# Needs ZESTREL_SETUP, DIALOG_PROBE and a Wine prefix (WINEPREFIX) whose user profile it may change.
set -euo pipefail
: "${ZESTREL_SETUP:?}" "${DIALOG_PROBE:?}" "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
reg_value() {  # prints the value's data, or nothing
  wine reg query "$1" /v "$2" </dev/null 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^  */, ""); print }'
}

profile=$(wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')
local_app_data=$(winepath -u "$profile" 2>/dev/null)
programs_menu=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' </dev/null 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)
install_dir="$local_app_data/Programs/Zestrel"
shortcut="$programs_menu/Zestrel.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.zestrel.desktop'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
version=$(basename "$ZESTREL_SETUP" | sed -n 's/^zestrel-\(.*\)-setup\.exe$/\1/p')
[[ -n $version ]] || fail "the installer's name carries no version: $ZESTREL_SETUP"

# While Zestrel runs (it holds its single-instance mutex) the installer changes nothing.
holder_out=$(mktemp)
wine "$DIALOG_PROBE" hold 'Local\app.zestrel.desktop.instance' 60 >"$holder_out" </dev/null 2>/dev/null &
holder=$!
trap 'kill $holder 2>/dev/null || true; rm -f "$holder_out"' EXIT
for _ in $(seq 100); do grep -q held "$holder_out" && break; sleep 0.1; done
code=0
wine "$ZESTREL_SETUP" /S </dev/null || code=$?
[[ $code == 2 ]] || fail "the installer did not refuse while Zestrel runs (exit code $code)"
[[ ! -e $install_dir ]] || fail "the installer changed $install_dir while Zestrel runs"
kill $holder 2>/dev/null || true
wait $holder 2>/dev/null || true

wine "$ZESTREL_SETUP" /S /AUTOSTART </dev/null || fail "the silent install failed ($?)"
for file in zestrel.exe WebView2Loader.dll WebView2Loader-LICENSE.txt uninstall.exe; do
  [[ -s $install_dir/$file ]] || fail "$install_dir/$file was not installed"
done
grep -q "Microsoft Corporation" "$install_dir/WebView2Loader-LICENSE.txt" || fail "the loader's licence notice is not its own"
[[ -s $shortcut ]] || fail "no Start-menu shortcut at $shortcut"
grep -aq "zestrel.exe" "$shortcut" || fail "the shortcut does not point at zestrel.exe"
[[ $(reg_value "$uninstall_key" DisplayVersion) == "$version" ]] || fail "the uninstall entry has not version $version"
[[ $(reg_value "$uninstall_key" DisplayName) == Zestrel ]] || fail "the uninstall entry is not named Zestrel"
[[ $(reg_value "$run_key" Zestrel) == *'\Programs\Zestrel\zestrel.exe"' ]] || fail "no start at sign-in"
echo "installed: $(ls "$install_dir" | tr '\n' ' ')"

# An upgrade (a reinstall without options) keeps the start at sign-in; /NOAUTOSTART takes it back,
# and a later plain reinstall does not bring it again.
wine "$ZESTREL_SETUP" /S </dev/null || fail "the silent upgrade failed ($?)"
[[ $(reg_value "$run_key" Zestrel) == *'\Programs\Zestrel\zestrel.exe"' ]] || fail "an upgrade turned the start at sign-in off"
wine "$ZESTREL_SETUP" /S /NOAUTOSTART </dev/null || fail "the reinstall with /NOAUTOSTART failed ($?)"
[[ -z $(reg_value "$run_key" Zestrel) ]] || fail "/NOAUTOSTART kept the start at sign-in"
wine "$ZESTREL_SETUP" /S </dev/null || fail "the third install failed ($?)"
[[ -z $(reg_value "$run_key" Zestrel) ]] || fail "a plain reinstall turned the start at sign-in on"
wine "$ZESTREL_SETUP" /S /AUTOSTART </dev/null || fail "the fourth install failed ($?)"

# What the program keeps per user goes with it.
mkdir -p "$local_app_data/app.zestrel.desktop/EBWebView/Default"
echo data >"$local_app_data/app.zestrel.desktop/EBWebView/Default/Local State"

# The uninstaller copies itself away and returns at once: wait (bounded) for its work to be done.
wine "$install_dir/uninstall.exe" /S </dev/null || fail "the silent uninstall failed ($?)"
for _ in $(seq 600); do [[ -e $install_dir ]] || break; sleep 0.1; done
[[ ! -e $install_dir ]] || fail "$install_dir is still there: $(ls -A "$install_dir" | tr '\n' ' ')"
[[ ! -e $shortcut ]] || fail "the Start-menu shortcut is still there"
[[ -z $(reg_value "$run_key" Zestrel) ]] || fail "the start at sign-in is still registered"
wine reg query "$uninstall_key" </dev/null >/dev/null 2>&1 && fail "the uninstall entry is still there"
[[ ! -e $local_app_data/app.zestrel.desktop ]] || fail "the per-user data is still there"
echo "PASS: installed $version silently, uninstalled without a trace"
