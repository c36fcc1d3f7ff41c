#!/usr/bin/env bash
# The emoji picker in the running program on a virtual X display, signed in at the development
# server: the composer's emoji button opens the picker with the focus in its search field, a
# search and Return put the emoji into the composer, and the message sent with it comes back
# from the server confirmed, which is what the program's cache keeps.
#   emoji_smoke.sh <tamsel> <tamsel-devserver>
set -euo pipefail
app=$1
server=$2
smoke="emoji smoke"
source "$(dirname "$0")/smoke_start.sh"

TAMSEL_EMAIL=ana@tamsel.test TAMSEL_SERVER="http://127.0.0.1:$(cat "$state/ready")" \
  "$app" > "$state/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
window=$(await_window '^Tamsel$' 60) ||
  fail "no window named Tamsel appeared"

shot() { import -window "$window" "$1"; }
# Waits until two pictures of the window in a row are the same: under the sanitizers it may take
# seconds to size itself and show the conversation.
settled() {
  local last="" now
  for _ in $(seq 1 300); do
    shot "$state/s.png"
    now=$(md5sum < "$state/s.png")
    [ "$now" = "$last" ] && return 0
    last=$now
    sleep 0.2
  done
  fail "the window never settled"
}
settled
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool windowfocus --sync "$window"
# The conversation's composer, under the timeline, and its emoji button: the third of the
# toolbar's 28 px buttons, 6 px in from the box, whose left edge is the sidebar's 272 px.
xdotool mousemove --window "$window" 600 $((HEIGHT - 54)) click 1
xdotool key ctrl+a BackSpace
xdotool mousemove --window "$window" $((272 + 6 + 2 * 30 + 14)) $((HEIGHT - 28)) click 1
settled
shot "$state/picker.png"
xdotool type --delay 40 "fire"
settled
xdotool key Return
sleep 0.5
xdotool type --delay 20 " emoji smoke"
xdotool key Return

found=0
for _ in $(seq 1 150); do
  if grep -raq "$(printf '\xf0\x9f\x94\xa5') emoji smoke" "$XDG_DATA_HOME/tamsel" 2>/dev/null; then
    found=1
    break
  fi
  sleep 0.2
done
shot "$state/sent.png"
[ "$found" = 1 ] || fail "no message with the picked emoji came back confirmed"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "emoji smoke: an emoji picked in the composer's picker was sent and confirmed"
