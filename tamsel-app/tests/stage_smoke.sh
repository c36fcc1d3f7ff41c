#!/usr/bin/env bash
# The huddle stage in the running program on a virtual X display: signed in at the development
# server (which has no media server, so joining fails and says so), the huddle key joins the
# open conversation's huddle and, pressed again, shows its stage on the dark ground; "Back to
# chat" hides it, the key shows it again and the dock's Leave button leaves the huddle.
#   stage_smoke.sh <tamsel> <tamsel-devserver>
set -euo pipefail
app=$1
server=$2
smoke="stage smoke"
source "$(dirname "$0")/smoke_start.sh"

TAMSEL_EMAIL=ana@tamsel.test TAMSEL_SERVER="http://127.0.0.1:$(cat "$state/ready")" \
  TAMSEL_APPEARANCE=light "$app" > "$state/app.log" 2>&1 &
pids+=($!)
if ! window=$(await_window '^Tamsel$' 60); then
  fail "no window named Tamsel appeared"
fi

shot() { import -window "$window" "$1"; }
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = "0" ]; }
width() { identify -format '%w' "$1"; }
# The grey level of one pixel (0 black … 255 white).
grey() {
  convert "$1" -crop "1x1+$2+$3" +repage -colorspace Gray -format '%[fx:int(255*u)]' info:
}
# The middle of the stage's Leave button: the pixels of its fill (#c0402a in the light
# appearance) right of the sidebar, whose huddle card has a leave button of the same fill.
# Only the bottom 120 rows are read, where the dock floats.
leave_at() {
  local from=$(($(identify -format '%h' "$1") - 120))
  convert "$1" -crop "x120+0+$from" +repage -depth 8 txt:- |
    awk -F'[ ,:()]+' -v from="$from" \
      'NR > 1 && $1 > 320 && $3 >= 182 && $3 <= 202 && $4 >= 54 && $4 <= 74 &&
       $5 >= 32 && $5 <= 52 { x += $1; y += $2; n++ }
       END { if (n > 200) print int(x / n), int(y / n) + from }'
}
# The stage's ground is near black where the conversation's is near white.
dark_at_right() { [ "$(grey "$1" $(($(width "$1") - 6)) 300)" -lt 60 ]; }

settle() {
  shot "$state/a.png"
  for _ in $(seq 1 100); do
    sleep 0.2
    shot "$state/b.png"
    if same "$state/a.png" "$state/b.png"; then return 0; fi
    mv "$state/b.png" "$state/a.png"
  done
  fail "the window did not settle"
}
# Waits until `check` holds for a fresh screenshot in $state/c.png.
wait_for() {
  for _ in $(seq 1 100); do
    sleep 0.1
    shot "$state/c.png"
    if "$@" "$state/c.png"; then return 0; fi
  done
  return 1
}
not() { ! "$@"; }
has_leave() { [ -n "$(leave_at "$1")" ]; }

settle
dark_at_right "$state/b.png" && fail "the conversation's ground is dark before the stage"
xdotool windowfocus --sync "$window"
xdotool key ctrl+shift+h
sleep 1
xdotool key ctrl+shift+h
wait_for dark_at_right || fail "the huddle key did not show the stage"
wait_for has_leave || fail "the stage shows no Leave button"

# "Back to chat" sits at the header's right, 12 px in and in the middle of its 52 px; the
# stage starts where the right edge turns dark (below the menu bar).
w=$(width "$state/c.png")
top=$(convert "$state/c.png" -crop "1x400+$((w - 6))+0" +repage -colorspace Gray -depth 8 txt:- |
  awk -F'[ ,:()]+' 'NR > 1 && !f && $3 < 60 { print $2; f = 1 }')
[ -n "$top" ] || fail "the stage's top was not found"
xdotool mousemove --window "$window" $((w - 60)) $((top + 26)) click 1
wait_for not dark_at_right || fail "Back to chat did not hide the stage"

xdotool key ctrl+shift+h
wait_for has_leave || fail "the huddle key did not show the stage again"
read -r x y < <(leave_at "$state/c.png")
xdotool mousemove --window "$window" "$x" "$y" click 1
wait_for not dark_at_right || fail "Leave did not take the stage away"
settle
has_leave "$state/b.png" && fail "a Leave button is still shown after leaving"
echo "stage smoke: the stage showed, went back to chat, showed again and left"
