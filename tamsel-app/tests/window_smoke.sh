#!/usr/bin/env bash
# A real window on a virtual X display: starts the development server and the program signed
# in at it, waits for the program's window to be mapped, and checks that the program is still
# running and has signed in, then presses its keys: Ctrl+K with the focus in the composer
# lays the command bar over the dimmed window and a second Ctrl+K takes it away again, Ctrl+,
# opens the settings, Ctrl+Q ends the program. With TAMSEL_SMOKE_SHOTS set, the screenshot with
# the overlay open is kept in that folder.
#   window_smoke.sh <tamsel> <tamsel-devserver>
set -euo pipefail
app=$1
server=$2
smoke="smoke"
source "$(dirname "$0")/smoke_start.sh"

TAMSEL_EMAIL=ana@tamsel.test TAMSEL_SERVER="http://127.0.0.1:$(cat "$state/ready")" \
  "$app" > "$state/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
if ! window=$(await_window '^Tamsel$' 60); then
  echo "smoke: no window named Tamsel appeared"
  cat "$state/app.log"
  exit 1
fi
xdotool getwindowgeometry "$window"
if ! kill -0 "$app_pid" 2>/dev/null; then
  echo "smoke: the program ended after showing its window"
  cat "$state/app.log"
  exit 1
fi
grep -q 'signed in' "$state/server.log" || { echo "smoke: the program did not sign in"; exit 1; }
echo "smoke: window shown, program running"

# The overlay over the window: the scrim dims the sidebar while it is open. The pixel looked at
# is in the sidebar's left padding, which no row's text or read state changes.
eval "$(xdotool getwindowgeometry --shell "$window")"
pixel() {
  import -window root "$state/screen.png"
  convert "$state/screen.png" -format "%[pixel:p{$((X + 4)),$((Y + 300))}]" info:
}
# The sidebar shows its conversations with one of them current: the one dark run of its column
# at x = 18 in the light appearance.
current_row() {
  import -window "$window" "$state/window.png"
  convert "$state/window.png" -crop 1x1000+18+0 +repage -depth 8 txt:- |
    awk -F'[ ,:()]+' 'NR > 1 && $3 < 60 && $4 < 60 && $5 < 60 { f = 1 } END { if (f) print 1 }'
}
shown=0
for _ in $(seq 1 300); do
  if [ -n "$(current_row)" ]; then shown=1; break; fi
  sleep 0.1
done
if [ "$shown" != 1 ]; then
  echo "smoke: the window showed no current conversation"
  cat "$state/app.log"
  exit 1
fi
wait_pixel() {  # <"same"|"other"> <pixel>
  for _ in $(seq 1 150); do
    now=$(pixel)
    if [ "$1" = same ] && [ "$now" = "$2" ]; then return 0; fi
    if [ "$1" = other ] && [ "$now" != "$2" ]; then return 0; fi
    sleep 0.2
  done
  return 1
}
xdotool windowfocus --sync "$window"
# The stub conversation's composer is at the bottom of the main pane.
xdotool mousemove --window "$window" 770 $((HEIGHT - 40)) click 1
bare=$(pixel)
xdotool key ctrl+k
if ! wait_pixel other "$bare"; then
  echo "smoke: Ctrl+K in the composer laid no overlay over the window"
  cat "$state/app.log"
  exit 1
fi
if [ -n "${TAMSEL_SMOKE_SHOTS:-}" ]; then
  # Once the panel has risen into place.
  sleep 1
  mkdir -p "$TAMSEL_SMOKE_SHOTS"
  import -window root "$TAMSEL_SMOKE_SHOTS/command-bar.png"
fi
xdotool key ctrl+k
if ! wait_pixel same "$bare"; then
  echo "smoke: a second Ctrl+K did not close the overlay"
  exit 1
fi
echo "smoke: Ctrl+K opens and closes the overlay"

# The application's keys on a real display: Ctrl+, opens the settings, Ctrl+Q ends the program.
xdotool windowfocus --sync "$window"
xdotool key ctrl+comma
if ! await_window '^Settings$' 20 > /dev/null; then
  echo "smoke: Ctrl+, opened no settings window"
  exit 1
fi
xdotool windowfocus --sync "$window"
xdotool key ctrl+q
for _ in $(seq 1 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "smoke: Ctrl+Q did not end the program"
  exit 1
fi
echo "smoke: Ctrl+, and Ctrl+Q work"
