#!/usr/bin/env bash
# The window's display goes away mid-countdown: its X server ends, or another
# client destroys the window. With a terminal the countdown goes on there and
# ESC still ends it; without one the program ends as ESC would and says why.
set -u
velmox="$1"
build="$2"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
e2e_require_window "$velmox" "$build"
destroyer="$build/tests/x_destroy_windows"

export LC_ALL=C.UTF-8 COLORTERM=truecolor
unset VELMOX_NO_WINDOW WAYLAND_DISPLAY
start_xvfb() {
  e2e_start_xvfb
  display="$E2E_DISPLAY"
}

# A picture drawn into the window's shared memory with the X server.
window_shows() { grep -q 'libX11' "/proc/$1/maps" 2>/dev/null && grep -q 'SYSV' "/proc/$1/maps" 2>/dev/null; }

# How the display goes: "server" or "window".
take_the_display_away() {
  if [ "$1" = server ]; then
    e2e_stop_xvfb
  else
    DISPLAY="$display" "$destroyer" || { echo "FAIL: no window to destroy"; exit 1; }
  fi
}

ways="server"
if [ -x "$destroyer" ]; then ways="server window"; else echo "note: $destroyer was not built (no Xlib headers): the window is not destroyed here"; fi

for way in $ways; do
  # In the terminal the program was started from.
  start_xvfb
  e2e_start "env DISPLAY='$display' '$velmox' -s 0:30"
  e2e_poll 10 test -s "$E2E_DIR/pid" || { echo "FAIL: did not start"; exit 1; }
  pid="$(cat "$E2E_DIR/pid")"
  e2e_poll 10 window_shows "$pid" || { echo "FAIL ($way): no window opened"; e2e_screen; exit 1; }
  if e2e_shows_colour '48;2;0;0;255'; then echo "FAIL ($way): the picture was in the terminal already"; exit 1; fi
  take_the_display_away "$way"
  e2e_wait_for_colour '48;2;0;0;255' 10 || { echo "FAIL ($way): the countdown did not go on in the terminal"; exit 1; }
  e2e_keys Escape
  e2e_expect_exit 0 10 "$way, ESC in the terminal" || exit 1
  e2e_terminal_as_before || exit 1
  e2e_stop
  e2e_stop_xvfb

  # Without a terminal (a kiosk's start script): the end, and why.
  start_xvfb
  out="$(mktemp -d)"
  DISPLAY="$display" setsid "$velmox" -s 0:30 </dev/null >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  e2e_poll 10 window_shows "$pid" || { echo "FAIL ($way, no terminal): no window opened"; kill "$pid"; rm -rf "$out"; exit 1; }
  take_the_display_away "$way"
  if ! e2e_poll 10 eval '! kill -0 "$pid" 2>/dev/null'; then
    echo "FAIL ($way, no terminal): the program did not end"
    kill "$pid"
    rm -rf "$out"
    exit 1
  fi
  wait "$pid"
  status=$?
  e2e_stop_xvfb
  if [ "$status" -ne 0 ] || ! grep -q 'the window is gone' "$out/stderr"; then
    echo "FAIL ($way, no terminal): status $status, standard error:"
    cat "$out/stderr"
    rm -rf "$out"
    exit 1
  fi
  rm -rf "$out"
done
echo "ok"
