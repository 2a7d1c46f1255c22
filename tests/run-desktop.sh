#!/usr/bin/env bash
# Runs a command inside its own X server and D-Bus session, as a desktop test needs.
# Xvfb picks a free display itself (-displayfd), so several of these can run side by side.
# Where the system allows it, the command also gets a network of its own (only a loopback) and its
# own X socket folder, so suites that serve the account service at the page's fixed address run
# side by side too.
set -euo pipefail
if [ -z "${VELMO_OWN_NETWORK:-}" ]; then
    if [ "$(id -u)" -eq 0 ]; then own=(unshare --net --mount); else own=(unshare --net --mount --map-root-user); fi
    if "${own[@]}" true 2>/dev/null; then
        VELMO_OWN_NETWORK=1 exec "${own[@]}" -- "$0" "$@"
    fi
    export VELMO_OWN_NETWORK=0
elif [ "$VELMO_OWN_NETWORK" = 1 ]; then
    PATH="$PATH:/usr/sbin:/sbin" ip link set lo up
    # An X server takes the first display number whose sockets it cannot see. Each network has its
    # own abstract sockets, so with the socket folder shared, servers of two networks took the same
    # number and a client could reach the other one's socket and wait on it for ever. The folder is
    # made this run's own too.
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
# -noreset: an X server resets itself when its last client leaves, and a program that connects
# during the reset (the next one a suite starts) is refused, or waits for ever for the server's
# greeting. Suites start and stop the program many times.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
# No accessibility bus: nothing here reads it, and starting it is slow and noisy.
export NO_AT_BRIDGE=1
dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@" 2> >(grep -v -E '^dbus-daemon|SpiRegistry|^$' >&2)
