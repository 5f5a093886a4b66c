#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose only interface is a loopback that is up
# (127.0.0.1 and ::1), and nothing beyond it. The Linux tests run under it: the tests that put the
# platform stand-in on the platform's own port (8125) or the program on its default one (7020) can
# then run side by side instead of taking turns, and no test can reach anything but itself.
#   scripts/own-loopback.sh COMMAND [ARG...]
#   scripts/own-loopback.sh --works      exits 0 when this system lets us make such a namespace
# As root the namespace is made directly; for anyone else inside a user namespace of their own.
set -euo pipefail
ip=$(command -v ip || echo /usr/sbin/ip)
namespace=(unshare --net)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --net)
[ "${1:-}" != --works ] || set -- true
[ $# -gt 0 ] || { echo "own-loopback.sh: no command given" >&2; exit 2; }
exec "${namespace[@]}" -- /bin/sh -c '"$0" link set lo up && exec "$@"' "$ip" "$@"
