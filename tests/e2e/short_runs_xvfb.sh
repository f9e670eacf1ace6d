#!/usr/bin/env bash
# On a desktop (DISPLAY set), runs that end at once with a message: the usage
# (-?), an option error (-x, 5 6), a missing image's file. From a terminal the
# message stands in it after the run, as a program's text does. With no
# terminal (a menu), it goes to standard error and the window keeps it until
# a key. An empty answer still closes the window at once.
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
work="$(mktemp -d)"
e2e_cleanup_also 'rm -rf "$work"'
banner="$E2E_BANNER" option_error="$E2E_OPTION_ERROR" usage="$E2E_USAGE"
# The native program alone, without its image beside it or installed.
no_image=""
if [ "$(basename "$velmox")" = velmox ]; then
  mkdir "$work/alone"
  cp "$velmox" "$work/alone/velmox"
  no_image="$work/alone/velmox"
fi

# From a terminal: the status, then the text that stands in the terminal.
from_terminal() {  # want-status, want-text, arguments
  local want_status="$1" want="$2"
  shift 2
  e2e_start "env DISPLAY='$E2E_DISPLAY' $*"
  e2e_expect_exit "$want_status" 10 "$*" || exit 1
  local shown
  shown="$(e2e_screen | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')"
  [ "$shown" = "$want" ] || { echo "FAIL ($*): the terminal shows, not the message:"; e2e_screen; exit 1; }
  e2e_terminal_as_before || exit 1
  e2e_stop
}
from_terminal 1 "$usage" "'$velmox' -?"
from_terminal 1 "$option_error" "'$velmox' -x"
from_terminal 1 "$option_error" "'$velmox' 5 6"
if [ -n "$no_image" ]; then
  from_terminal 1 "$banner
フォントファイル VELMOX.BFT を読み込めません." "'$no_image' 5"
fi

# No terminal: standard error has the message, the window keeps it until a key.
DISPLAY="$E2E_DISPLAY" setsid "$velmox" -x </dev/null >"$work/out" 2>"$work/err" &
pid=$!
window_find "$E2E_DISPLAY" || { kill "$pid"; exit 1; }
# The banner and the message's two rows (after them, what the machine shows
# once the program ended: its cursor, the function keys' line).
message_rows() { [[ "$(window_text_rows) " == "0 1 2 "* ]]; }
e2e_poll 10 message_rows || { echo "FAIL (no terminal): the window's text rows are $(window_text_rows)"; kill "$pid"; exit 1; }
e2e_poll 5 grep -qF "オプションまたは時間指定にエラーがあります." "$work/err" ||
  { echo "FAIL (no terminal): standard error lacks the message: $(cat "$work/err")"; kill "$pid"; exit 1; }
sleep 0.5
kill -0 "$pid" 2>/dev/null || { echo "FAIL (no terminal): the window did not stay"; exit 1; }
window_key Return
e2e_poll 10 eval '! kill -0 "$pid" 2>/dev/null' || { echo "FAIL (no terminal): a key did not end it"; kill -KILL "$pid"; exit 1; }
wait "$pid"
status=$?
[ "$status" = 1 ] || { echo "FAIL (no terminal): status $status, not 1"; exit 1; }

# An empty answer: the window closes at once, status 0.
DISPLAY="$E2E_DISPLAY" setsid "$velmox" -s </dev/null >"$work/out" 2>"$work/err" &
pid=$!
window_find "$E2E_DISPLAY" || { kill "$pid"; exit 1; }
window_wait_rows "0 1" || { kill "$pid"; exit 1; }
window_key Return
e2e_poll 5 eval '! kill -0 "$pid" 2>/dev/null' || { echo "FAIL: an empty answer did not close the window at once"; kill -KILL "$pid"; exit 1; }
wait "$pid"
status=$?
[ "$status" = 0 ] || { echo "FAIL (an empty answer): status $status, not 0"; exit 1; }
echo "ok"
