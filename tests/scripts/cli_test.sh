#!/usr/bin/env bash
# The command lines of zestrel and zestrel-relay: --help and --version answer without starting
# anything, and the relay's start-up errors name what failed.
#   bash cli_test.sh ZESTREL ZESTREL_RELAY VERSION
set -uo pipefail
zestrel="$1" relay="$2" version="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
# check NAME WANTED_EXIT PATTERN CMD...: runs CMD (no display, no bus), wants its exit code and
# its output (stdout and stderr together) to match the extended regular expression.
check() {
  local name="$1" want="$2" pattern="$3"; shift 3
  local out rc
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS timeout 20 "$@" 2>&1); rc=$?
  if [[ $rc -ne $want ]] || ! grep -qE -- "$pattern" <<<"$out"; then
    echo "FAIL $name: exit $rc (wanted $want), output:"; sed 's/^/    /' <<<"$out"
    fails=$((fails + 1))
  else
    echo "ok   $name"
  fi
}

check "zestrel --version" 0 "^zestrel $version\$" "$zestrel" --version
check "zestrel --help" 0 "^usage: zestrel \[--help \| --version\]$" "$zestrel" --help
check "zestrel --help names the relay it was built for" 0 "Relay: wss?://" "$zestrel" --help
check "zestrel-relay --version" 0 "^zestrel-relay $version\$" "$relay" --version
check "zestrel-relay --help" 0 "--tls-cert FILE" "$relay" --help
check "unknown relay option" 2 "unknown option --bogus \(see zestrel-relay --help\)" "$relay" --bogus
check "bad relay value" 2 "bad value for --port: eighty" "$relay" --port eighty

# TLS files: missing, not PEM, and a key that does not belong to the certificate.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/other-key.pem" >/dev/null 2>&1
echo "not a certificate" > "$work/junk.pem"
run_relay=("$relay" --listen 127.0.0.1 --port 0)
check "missing certificate" 1 "cannot read the TLS certificate $work/none.pem: No such file or directory" \
  "${run_relay[@]}" --tls-cert "$work/none.pem" --tls-key "$work/key.pem"
check "certificate that is not PEM" 1 "cannot load the TLS certificate $work/junk.pem: ." \
  "${run_relay[@]}" --tls-cert "$work/junk.pem" --tls-key "$work/key.pem"
check "missing key" 1 "cannot read the TLS key $work/none.pem: No such file or directory" \
  "${run_relay[@]}" --tls-cert "$work/cert.pem" --tls-key "$work/none.pem"
check "key of another certificate" 1 "cannot load the TLS key $work/other-key.pem: ." \
  "${run_relay[@]}" --tls-cert "$work/cert.pem" --tls-key "$work/other-key.pem"

# Cluster mode: the key file goes with the URL, a URL is never echoed (it may hold a password),
# and a key file must hold a real key. No engine answers on port 1.
printf 'short' > "$work/short.key"
check "cluster URL without key file" 2 "--cluster and --cluster-key-file go together" \
  "${run_relay[@]}" --cluster redis://127.0.0.1:1
check "bad cluster URL, not echoed" 2 "bad value for --cluster: expected redis://" \
  "${run_relay[@]}" --cluster "http://user:hunter2@127.0.0.1:1" --cluster-key-file "$work/short.key"
check "unknown cluster lanes" 2 "bad value for --cluster-lanes: sideways" \
  "${run_relay[@]}" --cluster redis://127.0.0.1:1 --cluster-key-file "$work/short.key" --cluster-lanes sideways
check "cluster key file too short" 1 "the cluster key file $work/short.key holds fewer than 32 bytes" \
  "${run_relay[@]}" --cluster redis://127.0.0.1:1 --cluster-key-file "$work/short.key"
if "${run_relay[@]}" --cluster "http://user:hunter2@127.0.0.1:1" 2>&1 | grep -q hunter2; then
  echo "FAIL the cluster URL's password appears in the output"; fails=$((fails + 1))
fi

((fails == 0)) || { echo "$fails failed"; exit 1; }
