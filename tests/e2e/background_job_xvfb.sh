#!/usr/bin/env bash
# A run started in the background of an interactive shell (`velmox -s 5 &`)
# goes on in its window and leaves the terminal's modes alone: it is not
# stopped (SIGTTOU), nor after a stop and continue in the background, and
# ESC in its window ends it there. Brought to the foreground (fg), it takes
# the terminal's keys as before, and ESC typed there ends it.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/window_shots.sh"
e2e_require_tmux
e2e_require_window "$velmox" "${2:-}"
e2e_require_window_shots
export LC_ALL=C.UTF-8 COLORTERM=truecolor
unset VELMOX_NO_WINDOW WAYLAND_DISPLAY
e2e_start_xvfb
e2e_start "env DISPLAY='$E2E_DISPLAY' PS1='$ ' bash --norc --noprofile -i"
dir="$E2E_DIR"
state() { awk '{print $3}' "/proc/$1/stat" 2>/dev/null; }
# The job's id, once the shell wrote it; then its window with the countdown's blue.
start_job() {
  rm -f "$dir/job"
  e2e_keys "stty -a > '$dir/before'; '$velmox' -s 5 & echo \$! > '$dir/job'" Enter
  e2e_poll 10 test -s "$dir/job" || { echo "FAIL ($1): the shell did not start the job"; e2e_screen; exit 1; }
  job="$(cat "$dir/job")"
  window_find "$E2E_DISPLAY" || { echo "($1, state $(state "$job"))"; exit 1; }
  window_wait_colour "0,0,255" || { echo "($1)"; exit 1; }
}
# The job runs (not stopped) and the terminal's modes are the shell's.
running_and_modes_alone() {
  sleep 0.5
  [ "$(state "$job")" != T ] || { echo "FAIL ($1): the job is stopped (state T)"; exit 1; }
  rm -f "$dir/now"
  e2e_keys "stty -a > '$dir/now'" Enter
  e2e_poll 10 test -s "$dir/now" || { echo "FAIL ($1): the shell did not answer"; exit 1; }
  diff "$dir/before" "$dir/now" >/dev/null || { echo "FAIL ($1): the terminal's modes changed:"; diff "$dir/before" "$dir/now"; exit 1; }
}
gone() { ! kill -0 "$job" 2>/dev/null; }

start_job "in the background"
running_and_modes_alone "in the background"
kill -STOP "$job"
kill -CONT "$job"
running_and_modes_alone "continued in the background"
window_key Escape
e2e_poll 10 gone || { echo "FAIL: ESC in the window did not end the background job (state $(state "$job"))"; exit 1; }
rm -f "$dir/now"
e2e_keys "wait $job; echo \$? > '$dir/status-1'; stty -a > '$dir/now'" Enter
e2e_poll 10 test -s "$dir/now" || { echo "FAIL: the shell did not answer after the job"; exit 1; }
[ "$(cat "$dir/status-1")" = 0 ] || { echo "FAIL: the background job ended with status $(cat "$dir/status-1")"; exit 1; }
diff "$dir/before" "$dir/now" >/dev/null || { echo "FAIL: the job's end changed the terminal's modes"; exit 1; }

start_job "before fg"
e2e_keys "fg; echo \$? > '$dir/status-2'; stty -a > '$dir/after'" Enter
sleep 1.5
e2e_keys Escape
e2e_poll 10 test -s "$dir/after" || { echo "FAIL: ESC typed in the terminal after fg did not end the job (state $(state "$job"))"; exit 1; }
[ "$(cat "$dir/status-2")" = 0 ] || { echo "FAIL: the job brought to the foreground ended with status $(cat "$dir/status-2")"; exit 1; }
diff "$dir/before" "$dir/after" >/dev/null || { echo "FAIL: after fg the terminal's modes changed:"; diff "$dir/before" "$dir/after"; exit 1; }
echo "ok"
