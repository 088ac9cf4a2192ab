# Sourced by the build, run and test scripts: makes `node` and `npm` on PATH a Node.js of at least
# ZESTREL_NODE_MIN (the page tools need it), or stops with a message that says why.
#
# Where Node comes from, first that fits:
#   1. `node` already on PATH (a developer's own install, or Debian's when it is new enough);
#   2. .tools/node: Node's official Linux binaries and npm as pinned in scripts/node-runtime
#      (package-lock.json holds their checksums, which npm verifies), installed there once by
#      zestrel_node_install when the system's Node is too old (Debian 12 ships 18).
#
# Only functions and variables are defined here; nothing runs until a script calls them.

ZESTREL_NODE_MIN=20
ZESTREL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZESTREL_NODE_DIR="$ZESTREL_ROOT/.tools/node"
source "$ZESTREL_ROOT/scripts/apt-env.sh"

# The major version of a version text such as "v18.19.0", "18.19.0+dfsg-6~deb12u2" or "1:20.1.0";
# empty when there is none.
zestrel_node_major() {
  local v="${1#v}"
  v="${v#*:}"
  v="${v%%.*}"
  [[ "$v" =~ ^[0-9]+$ ]] && echo "$v"
}

# Picks where Node comes from. Arguments: the version of `node` on PATH (empty when there is none),
# whether npm is on PATH (yes/no), the version of .tools/node's node (empty when absent) and the
# version apt would install (empty when unknown). Prints one word:
#   path   - use what is on PATH
#   local  - use .tools/node
#   debian - install Debian's nodejs and npm, which are new enough
#   fetch  - install .tools/node (Debian's Node, if any, only serves to run npm once)
zestrel_node_choice() {
  local path_v="$1" path_npm="$2" local_v="$3" apt_v="$4" m
  m=$(zestrel_node_major "$path_v")
  if [[ -n "$m" && "$m" -ge $ZESTREL_NODE_MIN && "$path_npm" == yes ]]; then echo path; return; fi
  m=$(zestrel_node_major "$local_v")
  if [[ -n "$m" && "$m" -ge $ZESTREL_NODE_MIN ]]; then echo local; return; fi
  m=$(zestrel_node_major "$apt_v")
  if [[ -z "$path_v" && -n "$m" && "$m" -ge $ZESTREL_NODE_MIN ]]; then echo debian; return; fi
  echo fetch
}

zestrel_node_fail() {
  echo "zestrel: $*" >&2
  echo "zestrel: Node.js $ZESTREL_NODE_MIN or newer is needed; install it (or remove .tools/node and run again)." >&2
  return 1
}

# The installed runtime is current when its lock file matches the pinned one.
zestrel_node_local_version() {
  local bin="$ZESTREL_NODE_DIR/bin"
  [[ -x "$bin/node" && -x "$bin/npm" ]] || return 0
  cmp -s "$ZESTREL_ROOT/scripts/node-runtime/package-lock.json" "$ZESTREL_NODE_DIR/.installed-lock" || return 0
  "$bin/node" --version 2>/dev/null || true
}

# Installs .tools/node with whichever npm is on PATH (Debian's npm 9 on Node 18 serves).
zestrel_node_fetch() {
  command -v npm >/dev/null || { zestrel_node_fail "npm is missing, so the pinned Node cannot be installed"; return 1; }
  echo "zestrel: the system's Node.js is older than $ZESTREL_NODE_MIN; installing Node's official binaries into .tools/node"
  rm -rf "$ZESTREL_NODE_DIR"
  mkdir -p "$ZESTREL_NODE_DIR"
  cp "$ZESTREL_ROOT/scripts/node-runtime/package.json" "$ZESTREL_ROOT/scripts/node-runtime/package-lock.json" "$ZESTREL_NODE_DIR/"
  (cd "$ZESTREL_NODE_DIR" && npm ci --no-audit --no-fund --loglevel=error) ||
    { zestrel_node_fail "installing the pinned Node into .tools/node failed"; return 1; }
  # One folder with node, npm and npx (npm links no "node" into node_modules/.bin).
  local exe
  exe=$(ls "$ZESTREL_NODE_DIR"/node_modules/node-linux-*/bin/node 2>/dev/null | head -1)
  [[ -n "$exe" ]] || { zestrel_node_fail "no Node binaries for this machine ($(uname -m)) in the pinned set"; return 1; }
  mkdir -p "$ZESTREL_NODE_DIR/bin"
  ln -sf "$exe" "$ZESTREL_NODE_DIR/bin/node"
  ln -sf ../node_modules/npm/bin/npm-cli.js "$ZESTREL_NODE_DIR/bin/npm"
  ln -sf ../node_modules/npm/bin/npx-cli.js "$ZESTREL_NODE_DIR/bin/npx"
  cp "$ZESTREL_NODE_DIR/package-lock.json" "$ZESTREL_NODE_DIR/.installed-lock"
}

zestrel_apt_node_version() {
  command -v apt-cache >/dev/null || return 0
  apt-cache policy nodejs 2>/dev/null | awk '/Candidate:/ { if ($2 != "(none)") print $2 }'
}

# Sets PATH so that `node` and `npm` are a supported Node, installing one first when needed, then
# checks the version that will really run. Called by install-deps.sh (may install) and by the other
# scripts (after install-deps.sh, so only the PATH part is left to do).
zestrel_node_setup() {
  local path_v="" path_npm=no local_v choice
  command -v node >/dev/null && path_v=$(node --version 2>/dev/null || true)
  command -v npm >/dev/null && path_npm=yes
  local_v=$(zestrel_node_local_version)
  choice=$(zestrel_node_choice "$path_v" "$path_npm" "$local_v" "$(zestrel_apt_node_version)")
  case "$choice" in
    debian) zestrel_apt_install nodejs npm || return 1 ;;
    fetch)
      if ! command -v npm >/dev/null; then zestrel_apt_install nodejs npm || return 1; fi
      zestrel_node_fetch || return 1 ;;
  esac
  if [[ "$choice" == local || "$choice" == fetch ]]; then
    export PATH="$ZESTREL_NODE_DIR/bin:$PATH"
  fi
  zestrel_node_check
}

# Stops unless `node` on PATH is new enough and npm is there.
zestrel_node_check() {
  local v m
  command -v node >/dev/null || { zestrel_node_fail "no node on PATH"; return 1; }
  v=$(node --version 2>/dev/null || true)
  m=$(zestrel_node_major "$v")
  [[ -n "$m" && "$m" -ge $ZESTREL_NODE_MIN ]] ||
    { zestrel_node_fail "$(command -v node) is Node.js ${v:-of unknown version}"; return 1; }
  command -v npm >/dev/null || { zestrel_node_fail "npm is missing next to $(command -v node)"; return 1; }
}

# npm ci in ui/ only when the lock file or Node's version changed since the last install there; the
# one marker that every build script reads and writes.
zestrel_ui_deps() {
  local ui="$ZESTREL_ROOT/ui" stamp
  stamp="$(node --version) $(cksum < "$ui/package-lock.json")"
  if [[ -f "$ui/node_modules/.package-lock.json" && "$(cat "$ui/node_modules/.zestrel-lock" 2>/dev/null)" == "$stamp" ]]; then
    return 0
  fi
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error && echo "$stamp" > node_modules/.zestrel-lock)
}
