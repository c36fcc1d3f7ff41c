#!/usr/bin/env bash
# Runs a command on a private session bus of its own:
#   on_session_bus.sh [--keyring] command args...
# With --keyring, an unlocked secret store runs on that bus first (a throw-away keyring in a
# temporary home folder).
set -euo pipefail
if [ -z "${TAMSEL_ON_BUS:-}" ]; then
  export TAMSEL_ON_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
if [ "${1:-}" = "--keyring" ]; then
  shift
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  eval "$(printf 'pw' | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
fi
"$@"
