#!/usr/bin/env bash
# The sidebar in the running program on a virtual X display: signed in at the development
# server, a click on a channel row of the sidebar opens that channel, so the sidebar's row turns
# current and the main area shows another conversation.
#   sidebar_smoke.sh <tamsel> <tamsel-devserver>
set -euo pipefail
app=$1
server=$2
smoke="sidebar smoke"
source "$(dirname "$0")/smoke_start.sh"

TAMSEL_EMAIL=ana@tamsel.test TAMSEL_SERVER="http://127.0.0.1:$(cat "$state/ready")" \
  "$app" > "$state/app.log" 2>&1 &
pids+=($!)
if ! window=$(await_window '^Tamsel$' 60); then
  echo "sidebar smoke: no window named Tamsel appeared"
  cat "$state/app.log"
  exit 1
fi

shot() { import -window "$window" "$1"; }
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = "0" ]; }
# The middle of the current row: the one dark run of the sidebar's column at x = 18 (rows start
# at 16, their text at 24) in the light appearance.
current_row() {
  convert "$1" -crop 1x1000+18+0 +repage -depth 8 txt:- |
    awk -F'[ ,:()]+' 'NR > 1 && $3 < 60 && $4 < 60 && $5 < 60 { if (!f) f = $2; l = $2 }
                      END { if (f) print int((f + l) / 2) }'
}
main_area=600x400+400+100
# Wait until the window shows its conversations with one of them current and nothing changes.
settle() {
  shot "$state/a.png"
  for _ in $(seq 1 100); do
    sleep 0.2
    shot "$state/b.png"
    if same "$state/a.png" "$state/b.png" && [ -n "$(current_row "$state/b.png")" ]; then return 0; fi
    mv "$state/b.png" "$state/a.png"
  done
  echo "sidebar smoke: the window did not settle on a current conversation"
  cat "$state/app.log"
  exit 1
}
settle
# The seeded channels sort as "engineering", "general", "leadership", "product-design", …; the
# one opened first is not the first, so the row above it is another channel's.
from=$(current_row "$state/b.png")
target=$((from - 28))
# The pointer rests on the row first, so that its hover fill is in the picture before the click.
xdotool mousemove --window "$window" 130 "$target"
settle
convert "$state/b.png" -crop "$main_area" +repage "$state/main-before.png"

xdotool click 1
opened=0
for _ in $(seq 1 100); do
  sleep 0.1
  shot "$state/c.png"
  convert "$state/c.png" -crop "$main_area" +repage "$state/main-after.png"
  now=$(current_row "$state/c.png")
  if [ -n "$now" ] && [ $((now - target)) -ge -2 ] && [ $((now - target)) -le 2 ] &&
     ! same "$state/main-before.png" "$state/main-after.png"; then
    opened=1
    break
  fi
done
if [ "$opened" != 1 ]; then
  echo "sidebar smoke: the clicked row did not become current with its conversation shown"
  cat "$state/app.log"
  exit 1
fi
echo "sidebar smoke: a click on a channel row opened it"
