#!/usr/bin/env bash
# zestrel.exe on a system without the WebView2 runtime (Wine has none): a Slovak message box says
# what to install; once it is closed the program exits with a non-zero code and leaves no process.
# The box is read and closed from another Wine process (dialog_probe), as a person would.
# Needs ZESTREL_EXE (with WebView2Loader.dll beside it), DIALOG_PROBE and a Wine prefix (WINEPREFIX).
set -euo pipefail
: "${ZESTREL_EXE:?}" "${DIALOG_PROBE:?}" "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

work=$(mktemp -d)
xvfb=""
zestrel=""
cleanup() {
  [[ -n $zestrel ]] && kill "$zestrel" 2>/dev/null || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- zestrel.exe stderr:" >&2
  cat "$work/stderr" >&2 || true
  exit 1
}

# Wine draws its windows on an X display: a private one.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")

[[ -f $(dirname "$ZESTREL_EXE")/WebView2Loader.dll ]] || fail "no WebView2Loader.dll next to zestrel.exe"
wine "$ZESTREL_EXE" >/dev/null 2>"$work/stderr" </dev/null &
zestrel=$!

text=$(wine "$DIALOG_PROBE" answer Zestrel 90 </dev/null | tr -d '\r') || fail "no message box appeared"
echo "message box: $text"
for expected in "Microsoft Edge WebView2 Runtime" "Nainštalujte" "https://developer.microsoft.com/microsoft-edge/webview2/"; do
  [[ $text == *"$expected"* ]] || fail "the message does not say \"$expected\""
done

# Closing the box ends the program, with an error code.
for _ in $(seq 600); do kill -0 "$zestrel" 2>/dev/null || break; sleep 0.1; done
kill -0 "$zestrel" 2>/dev/null && fail "zestrel.exe still runs 60 s after its message box was closed"
code=0
wait "$zestrel" || code=$?
zestrel=""
echo "exit code: $code"
[[ $code -ne 0 ]] || fail "zestrel.exe exited 0 without its page engine"
grep -q "WebView2" "$work/stderr" || fail "the error on standard error does not name WebView2"

left=$(wine "$DIALOG_PROBE" count zestrel.exe </dev/null | tr -d '\r')
[[ $left == 0 ]] || fail "$left zestrel.exe process(es) left running"
echo "PASS: Slovak message, exit code $code, no process left"
