#!/bin/sh
# Runs a command in a network namespace of its own, with only a loopback interface, when the system
# allows one (root, or unprivileged user namespaces). The product tests start the relay on the fixed
# port the pages were built for; in a namespace of its own that port is always free, and parallel
# test runs on one machine cannot reach each other's relay. Without namespaces the command runs as is
# (CTest's resource lock then keeps the product tests from overlapping with each other).
if unshare --net -- true 2>/dev/null && command -v ip >/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
if unshare --user --map-root-user --net -- true 2>/dev/null && command -v ip >/dev/null; then
  exec unshare --user --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
