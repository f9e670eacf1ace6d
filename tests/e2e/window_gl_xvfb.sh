#!/usr/bin/env bash
# The window under an X server of its own: the countdown reaches the screen
# without a GL stack (no GL or Mesa library mapped into the process), scaled
# by the server (RENDER), so that no shared-memory frame of the window's size
# lies in the process; and ESC typed in the terminal still ends it.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
e2e_require_window "$velmox" "${2:-}"
e2e_require_screen_shots
e2e_start_xvfb
display="$E2E_DISPLAY"

export LC_ALL=C.UTF-8 COLORTERM=truecolor
unset VELMOX_NO_WINDOW WAYLAND_DISPLAY
e2e_start "env DISPLAY='$display' '$velmox' -s 0:30"

velmox_pid=""
window_open() {
  velmox_pid="$(cat "$E2E_DIR/pid" 2>/dev/null)"
  [ -n "$velmox_pid" ] && grep -q 'libX11' "/proc/$velmox_pid/maps" 2>/dev/null
}
e2e_poll 10 window_open || { echo "FAIL: no window opened"; e2e_screen; exit 1; }
# The countdown's blue fills most of the screen.
picture_drawn() { [ "$(e2e_screen_colour "$display")" = "0,0,255" ]; }
e2e_poll 10 picture_drawn || { echo "FAIL: no countdown on the screen (its colour: $(e2e_screen_colour "$display"))"; exit 1; }
if grep -q 'SYSV' "/proc/$velmox_pid/maps" 2>/dev/null; then
  echo "FAIL: a shared-memory frame in the process: the server does not scale the picture"
  exit 1
fi
gl="$(grep -oE '[^/ ]*(libGL|libEGL|libgallium|_dri\.so|libLLVM)[^ ]*' "/proc/$velmox_pid/maps" | sort -u)"
if [ -n "$gl" ]; then
  echo "FAIL: a GL stack is mapped into the window's process:"
  echo "$gl"
  exit 1
fi
if e2e_shows_colour '[34]8;2;0;0;255'; then
  echo "FAIL: the picture went to the terminal, not the window"
  exit 1
fi
e2e_keys Escape
e2e_expect_exit 0 10 || exit 1
e2e_terminal_as_before || exit 1
echo "ok"
