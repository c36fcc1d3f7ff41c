#!/usr/bin/env bash
# A conversation and a thread answered in the running program on a virtual X display, signed in
# at the development server: a click on a message's thread summary opens the thread panel with
# the composer focused, a reply with "Also send to" set is sent from it, then a message from the
# conversation's composer. Both come back from the server as confirmed messages of the channel,
# which is what the program's cache keeps.
#   thread_smoke.sh <tamsel> <tamsel-devserver>
set -euo pipefail
app=$1
server=$2
smoke="thread smoke"
source "$(dirname "$0")/smoke_start.sh"

TAMSEL_EMAIL=ana@tamsel.test TAMSEL_SERVER="http://127.0.0.1:$(cat "$state/ready")" \
  "$app" > "$state/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
window=$(await_window '^Tamsel$' 60) ||
  fail "no window named Tamsel appeared"

shot() { import -window "$window" "$1"; }
# The first row from the top, below the header and the shelf, where the text at the start of a
# message's content has the light appearance's link colour and no code chip behind it (inline
# code has that colour too): the thread summary ("1 reply").
summary_row() {
  local x y above margin
  while read -r x y; do
    [ -n "$y" ] || continue
    above=$(convert "$1" -format "%[pixel:p{$x,$((y - 2))}]" info:)
    margin=$(convert "$1" -format "%[pixel:p{290,$((y - 2))}]" info:)
    if [ "$above" = "$margin" ]; then
      echo "$y"
      return
    fi
  done < <(convert "$1" -crop 40x$((HEIGHT - 220))+305+115 +repage -depth 8 txt:- |
    awk -F'[ ,:()]+' 'NR > 1 && $3 == 177 && $4 == 52 && $5 == 67 {
                        y = $2 + 115; if (y != last + 1) print $1 + 305, y; last = y }')
}
# The also-send box of the thread panel: the first pixel in the right half of its row with the
# box's border colour.
also_send_x() {
  convert "$1" -crop $((WIDTH / 2))x1+$((WIDTH / 2))+$((HEIGHT - 17)) +repage -depth 8 txt:- |
    awk -F'[ ,:()]+' 'NR > 1 && $3 == 147 && $4 == 140 && $5 == 132 && !f { print $1; f = 1 }'
}
# Waits for what a probe finds in the window to show, the same in two pictures in a row (the
# window may still be placing it), and prints it. The window's size is read anew each time: the
# program may size the window after it first shows.
wait_for() {  # <probe> <what it waits for>
  local last="" now
  for _ in $(seq 1 300); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    shot "$state/b.png"
    now=$("$1" "$state/b.png")
    if [ -n "$now" ] && [ "$now" = "$last" ]; then
      echo "$now"
      return 0
    fi
    last=$now
    sleep 0.1
  done
  fail "$2" >&2
}

# The conversation opens at its first unread message; the summary may be above, out of view.
summary_in_view() {
  local found
  found=$(summary_row "$1")
  if [ -z "$found" ]; then
    xdotool mousemove --window "$window" 700 300 click 4
    return
  fi
  echo "$found"
}
y=$(wait_for summary_in_view "no thread summary in view")
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 325 "$y" click 1
x=$(wait_for also_send_x "the click on the thread summary opened no thread panel")
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 2 + x + 7)) $((HEIGHT - 17)) click 1
# The thread's composer has the focus since the panel opened.
xdotool type --delay 20 "smoke thread reply"
xdotool key Return
sleep 0.5
# The conversation's composer, under the timeline.
xdotool mousemove --window "$window" 600 $((HEIGHT - 40)) click 1
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "smoke channel message"
xdotool key Return

# The cache keeps the channel's confirmed messages, written every few seconds.
found=0
for _ in $(seq 1 150); do
  if grep -raq "smoke thread reply" "$XDG_DATA_HOME/tamsel" 2>/dev/null &&
     grep -raq "smoke channel message" "$XDG_DATA_HOME/tamsel" 2>/dev/null; then
    found=1
    break
  fi
  sleep 0.2
done
shot "$state/sent.png"
[ "$found" = 1 ] || fail "the reply and the message did not come back confirmed"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "thread smoke: a thread reply and a channel message were sent and confirmed"
