#!/usr/bin/env bash
# TERM=dumb: the time as one plain line rewritten in place with a carriage
# return, "+" before it in the overtime, and not one control code besides the
# carriage returns and the line ends: no escape byte in all the terminal got.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1
# The timer starts once the pane's output is recorded: on a busy machine the
# recording could otherwise begin after the first seconds were written.
e2e_start "sh -c 'until [ -e go ]; do sleep 0.05; done; exec env TERM=dumb \"$velmox\" -s 0:02'"
tmux -L "$E2E_SOCKET" pipe-pane -o "cat >> '$E2E_DIR/output'"
touch "$E2E_DIR/go"
e2e_wait_for "+00:01" 10 || exit 1
e2e_keys Escape
e2e_expect_exit 0 10 || exit 1
tmux -L "$E2E_SOCKET" pipe-pane
sleep 0.2
line="$(tr '\r' '|' < "$E2E_DIR/output" | grep -o '|00:0[0-9].*|+00:0[0-9]' | head -1)"
case "$line" in
  *"|00:01|+00:00|+00:01"*) ;;
  *) echo "FAIL: the line did not count down and on: $(tr '\r\033' '|E' < "$E2E_DIR/output" | tail -c 300)"; exit 1 ;;
esac
if grep -q $'\033' "$E2E_DIR/output"; then
  echo "FAIL: control codes on a dumb terminal: $(grep -ao $'\033.\{0,8\}' "$E2E_DIR/output" | head -5 | cat -v)"
  exit 1
fi
e2e_terminal_as_before || exit 1
echo "ok"
