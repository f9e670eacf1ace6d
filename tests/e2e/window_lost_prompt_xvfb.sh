#!/usr/bin/env bash
# The window's X server ends while the window shows the prompt, or the
# countdown: the terminal the run was started from takes the text screen
# over as it stood (its rows as text) and goes on, ESC and Return typed there
# working as before.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/window_shots.sh"
e2e_require_tmux
e2e_require_window "$velmox" "${2:-}"
e2e_require_window_shots
export LC_ALL=C.UTF-8 COLORTERM=truecolor
unset VELMOX_NO_WINDOW WAYLAND_DISPLAY
banner="VELMOX for PC-9801"
prompt="どれだけ計測しますか？[mm[:ss...]] ([Ret]で終了) >"

# At the prompt, an answer half typed into the window.
e2e_start_xvfb
e2e_start "env DISPLAY='$E2E_DISPLAY' '$velmox' -s"
window_find "$E2E_DISPLAY" || { e2e_screen; exit 1; }
window_wait_rows "0 1" || exit 1
window_type "0:3"
e2e_stop_xvfb
e2e_wait_for "$prompt" 10 || exit 1
e2e_wait_for "$banner" 1 || exit 1
# The answer goes on where the window left it.
e2e_keys "0" Enter
e2e_wait_for_colour '48;2;0;0;255' 10 || { echo "FAIL (at the prompt): no countdown in the terminal"; exit 1; }
e2e_keys Escape
e2e_wait_for "${prompt}0:30" 10 || exit 1
e2e_wait_for_count "$prompt" 2 10 || exit 1
e2e_keys Enter
e2e_expect_exit 0 10 "at the prompt, then Return in the terminal" || exit 1
e2e_terminal_as_before || exit 1
e2e_stop

# In the countdown.
e2e_start_xvfb
e2e_start "env DISPLAY='$E2E_DISPLAY' '$velmox' -s"
window_find "$E2E_DISPLAY" || { e2e_screen; exit 1; }
window_wait_rows "0 1" || exit 1
window_type "0:30"
window_key Return
window_wait_colour "0,0,255" || exit 1
e2e_stop_xvfb
e2e_wait_for_colour '48;2;0;0;255' 10 || { echo "FAIL (in the countdown): it did not go on in the terminal"; exit 1; }
e2e_keys Escape
# The text screen as it stood under the countdown, then the prompt again.
e2e_wait_for "${prompt}0:30" 10 || exit 1
e2e_wait_for_count "$prompt" 2 10 || exit 1
e2e_wait_for "$banner" 1 || exit 1
e2e_keys Enter
e2e_expect_exit 0 10 "in the countdown, then Return in the terminal" || exit 1
e2e_terminal_as_before || exit 1
echo "ok"
