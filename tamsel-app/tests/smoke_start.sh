# Sourced by the smoke tests, after `set -euo pipefail` and with `app`, `server` and `smoke` (the
# test's name in its messages) set: runs the test again on a virtual X display, keeps its files
# in a folder of its own that goes at the end (with SMOKE_KEEP set, its screenshots are copied
# there first), gives the program XDG folders of its own and starts the development server. The
# processes started go into `pids`, stopped at the end; `fail` prints a message and the
# program's log and ends the test.
if [ -z "${TAMSEL_ON_DISPLAY:-}" ]; then
  export TAMSEL_ON_DISPLAY=1
  exec xvfb-run -a -s '-screen 0 1600x1000x24' "$0" "$@"
fi
unset QT_QPA_PLATFORM
state=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${SMOKE_KEEP:-}" ]; then cp "$state"/*.png "$SMOKE_KEEP"/ 2>/dev/null || true; fi
  rm -rf "$state"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$state/config XDG_DATA_HOME=$state/data XDG_RUNTIME_DIR=$state/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fail() {
  echo "$smoke: $1"
  cat "$state/app.log" 2>/dev/null || true
  exit 1
}

"$server" --port 0 --ready-file "$state/ready" > "$state/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$state/ready" ] && break; sleep 0.1; done
[ -s "$state/ready" ] || fail "the development server did not come up"

# Prints the first visible window whose name matches, once there is one, within `seconds`; fails
# when none came. A search that meets a window closing under it (an X error ends xdotool) is
# tried again rather than taken for no window.
await_window() {
  local name=$1 found
  local end=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$end" ]; do
    found=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1) || found=""
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
