#!/usr/bin/env bash
# Signals from outside while the countdown fills the terminal. Every signal
# that ends the process gives back the normal screen, the cursor and the
# whole terminal modes first, and the exit status stays the signal's. A stop
# and continue (SIGTSTP, SIGCONT) brings the whole picture back, and ESC ends
# the countdown at once.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1 COLORTERM=truecolor
blue='8;2;0;0;255'
# The alternate screen (1 on) and the cursor (1 shown).
screen_and_cursor() { tmux -L "$E2E_SOCKET" display -p '#{alternate_on} #{cursor_flag}'; }
for signal in TERM HUP INT USR1 USR2 ALRM PIPE; do
  e2e_start "'$velmox' -s 7:43"
  e2e_wait_for_colour "$blue" 10 || exit 1
  e2e_signal "$signal"
  e2e_expect_exit $((128 + $(kill -l "$signal"))) 10 "after SIG$signal" || exit 1
  e2e_terminal_as_before || exit 1
  state="$(screen_and_cursor)"
  [ "$state" = "0 1" ] || { echo "FAIL: after SIG$signal alternate screen/cursor: $state"; exit 1; }
  e2e_stop
done

# The top row of the picture is background only and never changes while
# counting: it is blue again only if the whole picture was drawn anew.
top_row_blue() { tmux -L "$E2E_SOCKET" capture-pane -p -e -S 0 -E 0 | grep -qF -- "$blue"; }
e2e_start "'$velmox' -s 7:43"
e2e_wait_for_colour "$blue" 10 || exit 1
e2e_poll 5 top_row_blue || { echo "FAIL: no blue top row at the start"; exit 1; }
e2e_signal TSTP
sleep 0.3
e2e_signal CONT
e2e_poll 5 top_row_blue || { echo "FAIL: the picture did not come back after SIGCONT"; e2e_screen_with_colours | head -3; exit 1; }
[ "$(screen_and_cursor)" = "1 0" ] \
  || { echo "FAIL: not the alternate screen with a hidden cursor after SIGCONT"; exit 1; }
e2e_keys Escape
e2e_expect_exit 0 5 "ESC after SIGCONT" || exit 1
e2e_terminal_as_before || exit 1
e2e_stop

# As in `velmox | head -c 20` once head has gone: standard output is a pipe
# that nobody reads (its read end closed before the start, so that the first
# write finds no reader). SIGPIPE ends the program, which gives the terminal
# back first; the status is the signal's.
e2e_start "python3 -c \"import os, signal, sys; signal.signal(signal.SIGPIPE, signal.SIG_DFL); r, w = os.pipe(); os.close(r); os.dup2(w, 1); os.execv(sys.argv[1], sys.argv[1:])\" '$velmox' -s 0:05"
e2e_expect_exit 141 10 "no reader of standard output" || exit 1
e2e_terminal_as_before || exit 1
state="$(screen_and_cursor)"
[ "$state" = "0 1" ] || { echo "FAIL: after a broken pipe alternate screen/cursor: $state"; exit 1; }
echo "ok"
