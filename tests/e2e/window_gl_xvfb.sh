#!/usr/bin/env bash
# The window under an X server of its own: the countdown is drawn into the
# window's shared-memory surface without a GL stack (no GL or Mesa library
# mapped into the process), and ESC typed in the terminal still ends it.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: Xvfb is not installed"
  exit 77
fi
# The host programs of one build folder share the SDL2 choice; the command
# may be a wrapper that runs the image on the CPU core.
host_program="$velmox"
[ -n "${2:-}" ] && [ -x "$2/velmox" ] && host_program="$2/velmox"
if ! grep -qa 'libSDL2-2.0.so.0' "$host_program"; then
  echo "skipped: velmox was built without SDL2, it opens no window"
  exit 77
fi
if ! ldconfig -p | grep -q 'libSDL2-2.0.so.0'; then
  echo "skipped: SDL2 is not installed, velmox opens no window"
  exit 77
fi
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
e2e_poll 10 test -s "$display_file" || { echo "FAIL: Xvfb did not start"; kill "$xvfb_pid"; exit 1; }
display=":$(head -n1 "$display_file")"
rm -f "$display_file"

export LC_ALL=C.UTF-8 COLORTERM=truecolor
unset VELMOX_NO_WINDOW WAYLAND_DISPLAY
# The X server ends with the run, after lib.sh's own cleanup.
e2e_cleanup_also 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null'
e2e_start "env DISPLAY='$display' '$velmox' -s 0:30"

velmox_pid=""
window_open() {
  velmox_pid="$(cat "$E2E_DIR/pid" 2>/dev/null)"
  [ -n "$velmox_pid" ] && grep -q 'libX11' "/proc/$velmox_pid/maps" 2>/dev/null
}
e2e_poll 10 window_open || { echo "FAIL: no window opened"; e2e_screen; exit 1; }
# The window surface in shared memory with the X server: a picture was drawn.
picture_drawn() { grep -q 'SYSV' "/proc/$velmox_pid/maps" 2>/dev/null; }
e2e_poll 10 picture_drawn || { echo "FAIL: no picture in the window's shared memory"; exit 1; }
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
