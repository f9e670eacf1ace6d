#!/usr/bin/env bash
# `yes 0:01 | velmox -s`: a pipe that never ends, as fast as its writer can.
# The first answer starts a countdown that counts to its time-up, the terminal's
# ESC ends it, no core spins, and the rest of the input stays in the pipe (its
# writer waits); a signal ends the run with the terminal as it was.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1 COLORTERM=truecolor
writer=""
pipe_dir="$(mktemp -d)"
e2e_cleanup_also '[ -n "$writer" ] && kill "$writer" 2>/dev/null; rm -rf "$pipe_dir"'
mkfifo "$pipe_dir/fifo"
e2e_start "'$velmox' -s < '$pipe_dir/fifo'"
yes 0:01 > "$pipe_dir/fifo" &
writer=$!
# Counting (blue), then time-up (red): the seconds pass.
e2e_wait_for_colour '48;2;0;0;255' 10 || { echo "FAIL: no countdown"; exit 1; }
e2e_wait_for_colour '48;2;255;0;0' 10 || { echo "FAIL: the countdown did not reach its time-up"; exit 1; }
pid="$(cat "$E2E_DIR/pid")"
# CPU ticks (user and system) of a process.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz="$(getconf CLK_TCK)"
before="$(ticks "$pid")"
writer_before="$(ticks "$writer")"
sleep 2
used=$(( $(ticks "$pid") - before ))
[ "$used" -lt "$hz" ] || { echo "FAIL: $used of $((2 * hz)) CPU ticks in 2 s of a countdown fed by an endless pipe"; exit 1; }
writer_used=$(( $(ticks "$writer") - writer_before ))
[ "$writer_used" -lt "$hz" ] || { echo "FAIL: the pipe's writer ran $writer_used of $((2 * hz)) ticks: its input is read as fast as it comes"; exit 1; }
# ESC from the terminal ends the countdown; the pipe answers the prompt at
# once with a new one, counting (blue) again.
e2e_keys Escape
e2e_wait_for_colour '48;2;0;0;255' 10 || { echo "FAIL: ESC did not end the countdown for a new one"; exit 1; }
# What stays in the pipe is answers still to come: a signal ends the run,
# the terminal as it was.
e2e_signal TERM
e2e_expect_exit 143 10 || exit 1
e2e_terminal_as_before || exit 1
echo "ok"
