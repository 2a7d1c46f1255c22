#!/usr/bin/env bash
# Runs a command inside its own X server and D-Bus session, as a desktop test needs.
# Xvfb picks a free display itself (-displayfd), so several of these can run side by side.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
# No accessibility bus: nothing here reads it, and starting it is slow and noisy.
export NO_AT_BRIDGE=1
dbus-run-session -- "$@" 2> >(grep -v -E '^dbus-daemon|SpiRegistry|^$' >&2)
