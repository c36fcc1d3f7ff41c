#!/usr/bin/env bash
# Runs a command on a private session bus of its own:
#   on_session_bus.sh [--keyring] [--xvfb] command args...
# With --keyring, an unlocked secret store runs on that bus first (a throw-away keyring in a
# temporary home folder). With --xvfb, the command runs on a virtual X display and the test
# runner uses the platform "xcb" instead of "offscreen" (TAMSEL_TEST_QPA).
set -euo pipefail
if [ -z "${TAMSEL_ON_BUS:-}" ]; then
  export TAMSEL_ON_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
keyring=0
xvfb=0
while :; do
  case "${1:-}" in
    --keyring) keyring=1; shift ;;
    --xvfb) xvfb=1; shift ;;
    *) break ;;
  esac
done
if [ "$keyring" = 1 ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  eval "$(printf 'pw' | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
fi
if [ "$xvfb" = 1 ]; then
  export TAMSEL_TEST_QPA=xcb
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"
fi
"$@"
