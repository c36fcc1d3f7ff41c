#!/usr/bin/env bash
# The first start on a real display, without a development sign-in: the sign-in window takes
# the server's address and a password typed as a person would, and the program then shows its
# main window, signed in with this computer's device label, and has closed the sign-in window.
#   sign_in_smoke.sh <tamsel> <tamsel-devserver>
set -euo pipefail
app=$1
server=$2
smoke="sign-in smoke"
source "$(dirname "$0")/smoke_start.sh"
unset TAMSEL_EMAIL
# No secret store on this display: the sign-in is for this run only.
export TAMSEL_SIGN_IN=

"$app" > "$state/app.log" 2>&1 &
pids+=($!)
if ! window=$(await_window '^Sign in to Tamsel$' 60); then
  echo "sign-in smoke: no sign-in window appeared"
  cat "$state/app.log"
  exit 1
fi
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
# The band of the window that holds the title: it changes when the next step shows.
header() {
  import -window "$window" "$state/window.png"
  convert "$state/window.png" -crop 460x160+0+100 +repage -format '%#' info:
}
# The first step as drawn: the same twice in a row.
welcome=$(header)
for _ in $(seq 1 50); do
  sleep 0.1
  again=$(header)
  [ "$again" = "$welcome" ] && break
  welcome=$again
done
xdotool type --delay 20 "127.0.0.1:$(cat "$state/ready")"
xdotool key Return
# The check answers with the sign-in step, whose focus is in the e-mail field.
for _ in $(seq 1 300); do [ "$(header)" != "$welcome" ] && break; sleep 0.1; done
if [ "$(header)" = "$welcome" ]; then
  echo "sign-in smoke: the server check never showed the sign-in step"
  cat "$state/app.log"
  exit 1
fi
xdotool type --delay 20 "ana@tamsel.test"
xdotool key Tab
xdotool type --delay 20 "tamsel-dev"
xdotool key Return
if ! await_window '^Tamsel$' 60 > /dev/null; then
  echo "sign-in smoke: no main window appeared after the sign-in"
  cat "$state/app.log" "$state/server.log"
  exit 1
fi
grep -q 'signed in.*device="\?Tamsel for Linux' "$state/server.log" || {
  echo "sign-in smoke: the server saw no sign-in from this device"
  cat "$state/server.log"
  exit 1
}
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^Sign in to Tamsel$' > /dev/null 2>&1 || break
  sleep 0.1
done
if xdotool search --onlyvisible --name '^Sign in to Tamsel$' > /dev/null 2>&1; then
  echo "sign-in smoke: the sign-in window stayed open"
  exit 1
fi
echo "sign-in smoke: signed in from the sign-in window"
