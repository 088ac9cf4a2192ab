#!/usr/bin/env bash
# Builds the Debian packages zestrel (desktop program) and zestrel-relay (relay service) into
# build-package/packages/. The desktop program talks to the relay given here, fixed at build time.
#
#   bash scripts/package.sh --relay https://relay.example.org   # the relay others run for you
#   bash scripts/package.sh                                     # the local relay (127.0.0.1:8787)
set -euo pipefail
cd "$(dirname "$0")/.."

relay="http://127.0.0.1:8787"
while (($#)); do
  case "$1" in
    --relay) [[ $# -gt 1 ]] || { echo "package.sh: --relay needs a URL" >&2; exit 2; }; relay="$2"; shift ;;
    --relay=*) relay="${1#--relay=}" ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
relay="${relay%/}"
[[ "$relay" =~ ^https?://[^/]+$ ]] ||
  { echo "package.sh: --relay wants the relay's base URL, like https://relay.example.org (no path), not '$relay'" >&2; exit 2; }
ws="ws${relay#http}"
[[ "$relay" == https://* ]] || echo "note: $relay is not https; phones outside this machine's network cannot use it"

export ZESTREL_BUILD_DIR=build-package
ZESTREL_DEPS=package bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DRELAY_WS_BASE="$ws" -DPHONE_BASE_URL="$relay"
rm -rf build-package/packages
cpack --config build-package/CPackConfig.cmake -B build-package/packages
rm -rf build-package/packages/_CPack_Packages
echo "packages (relay $relay):"
ls -1 build-package/packages/*.deb
