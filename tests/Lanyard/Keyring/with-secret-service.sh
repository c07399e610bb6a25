#!/bin/sh
# Runs a test program against a real Secret Service of its own: a private D-Bus session bus,
# a gnome-keyring daemon unlocked with a throw-away password, and a temporary HOME, so the
# user's keyring is never touched. The daemon ends with the bus. When no Secret Service can
# be started, the program runs without one and is told why in KESTRUM_SECRET_SERVICE_MISSING.
# With --bus-only as the first argument, only the private bus is started (no keyring daemon).
set -eu

bus_only=no
if [ "${1:-}" = "--bus-only" ]; then
  bus_only=yes
  shift
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-keyring-XXXXXX")
# The daemon may still be closing its files as the bus goes; what it leaves is removed anyway.
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    export KESTRUM_SECRET_SERVICE_MISSING="$tool is not installed"
    "$@"
    exit $?
  fi
done

if [ "$bus_only" = yes ]; then
  export KESTRUM_PRIVATE_BUS=started
  exec dbus-run-session -- "$@"
fi

dbus-run-session -- sh -c '
  if printf "%s" "kestrum-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$HOME/keyring.log"; then
    export KESTRUM_SECRET_SERVICE=started
  else
    export KESTRUM_SECRET_SERVICE_MISSING="gnome-keyring-daemon did not start: $(cat "$HOME/keyring.log")"
  fi
  exec "$@"
' sh "$@"
