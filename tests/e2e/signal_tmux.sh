#!/usr/bin/env bash
# A signal from outside while the countdown fills the terminal: the normal
# screen, the cursor and the terminal modes come back.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1 COLORTERM=truecolor
for signal in TERM HUP INT; do
  e2e_start "'$velmox' -s 7:43"
  e2e_wait_for_colour '8;2;0;0;255' 10 || exit 1
  pkill -"$signal" -f -- "velmox -s 7:43"
  e2e_wait_for_exit 10 >/dev/null || exit 1
  e2e_terminal_as_before || exit 1
  state="$(tmux -L "$E2E_SOCKET" display -p '#{alternate_on} #{cursor_flag}')"
  [ "$state" = "0 1" ] || { echo "FAIL: after SIG$signal alternate screen/cursor: $state"; exit 1; }
  tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1
  rm -rf "$E2E_DIR"
done
echo "ok"
