#!/usr/bin/env bash
# The window's display goes away mid-countdown: its X server ends, or another
# client destroys the window; with no window manager, under openbox and under
# matchbox. In the terminal the countdown goes on there, and ESC or a signal
# still ends the program with the terminal as it was; without a terminal the
# program ends as ESC would and says why.
set -u
velmox="$1"
build="$2"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
e2e_require_window "$velmox" "$build"
e2e_require_screen_shots
destroyer="$build/tests/x_destroy_windows"

export LC_ALL=C.UTF-8 COLORTERM=truecolor
unset VELMOX_NO_WINDOW WAYLAND_DISPLAY

managers="none"
if command -v xprop >/dev/null 2>&1; then
  for m in openbox matchbox-window-manager; do
    if command -v "$m" >/dev/null 2>&1; then managers="$managers $m"; else echo "note: $m is not installed: its rows are not run"; fi
  done
else
  echo "note: xprop is not installed: the rows under a window manager are not run"
fi

# Another client destroys the window: xdotool closes it by its name, as a user
# would; without it the small helper destroys every top-level window.
destroy_the_window() {
  if command -v xdotool >/dev/null 2>&1; then
    DISPLAY="$display" xdotool search --name '^VELMOX$' windowclose >/dev/null 2>&1
  else
    DISPLAY="$display" "$destroyer"
  fi
}
ways="server"
if command -v xdotool >/dev/null 2>&1 || [ -x "$destroyer" ]; then
  ways="server window"
else
  echo "note: neither xdotool nor $destroyer (no Xlib headers): the window is not destroyed here"
fi

manager_pid=""
stop_manager() {
  [ -n "$manager_pid" ] || return 0
  kill "$manager_pid" 2>/dev/null
  wait "$manager_pid" 2>/dev/null
  manager_pid=""
}
e2e_cleanup_also 'stop_manager'
manager_is_up() { DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# An X server of the run's own, with the row's window manager on it.
start_display() {
  e2e_start_xvfb
  display="$E2E_DISPLAY"
  case "$1" in
    none) return 0 ;;
    matchbox-window-manager) DISPLAY="$display" matchbox-window-manager -use_titlebar no >/dev/null 2>&1 & ;;
    *) DISPLAY="$display" "$1" >/dev/null 2>&1 & ;;
  esac
  manager_pid=$!
  e2e_poll 10 manager_is_up || { echo "FAIL: $1 did not come up"; exit 1; }
}
stop_display() {
  stop_manager
  e2e_stop_xvfb
}

# The window opened and the countdown's blue is on the screen.
window_shows() { grep -q 'libX11' "/proc/$1/maps" 2>/dev/null && [ "$(e2e_screen_colour "$display")" = "0,0,255" ]; }

take_the_display_away() {
  if [ "$1" = server ]; then
    e2e_stop_xvfb
  else
    destroy_the_window || { echo "FAIL ($row): no window to destroy"; exit 1; }
  fi
}

# One signal a manager's rows, so that several kinds are seen to end it.
signal_for() {
  case "$1" in
    none) echo TERM ;;
    openbox) echo INT ;;
    *) echo HUP ;;
  esac
}

# In the terminal the program was started from; `ending` is ESC or a signal's name.
in_the_terminal() {
  local ending="$1" want=0
  row="$manager, $way, then $ending"
  e2e_start "env DISPLAY='$display' '$velmox' -s 0:30"
  e2e_poll 10 test -s "$E2E_DIR/pid" || { echo "FAIL ($row): did not start"; exit 1; }
  local pid
  pid="$(cat "$E2E_DIR/pid")"
  e2e_poll 10 window_shows "$pid" || { echo "FAIL ($row): no window opened"; e2e_screen; exit 1; }
  if e2e_shows_colour '48;2;0;0;255'; then echo "FAIL ($row): the picture was in the terminal already"; exit 1; fi
  take_the_display_away "$way"
  e2e_wait_for_colour "48;2;0;0;255" 10 || { echo "FAIL ($row): the countdown did not go on in the terminal"; e2e_screen | head -5; ps -o pid,stat,pcpu,wchan:30 -p "$pid"; gdb -p "$pid" -batch -ex "thread apply all bt 8" 2>/dev/null | grep "^#"; exit 1; }
  if [ "$ending" = ESC ]; then
    e2e_keys Escape
  else
    e2e_signal "$ending"
    want=$((128 + $(kill -l "$ending")))
  fi
  e2e_expect_exit "$want" 10 "$row" || exit 1
  e2e_terminal_as_before || { echo "($row)"; exit 1; }
  e2e_stop
}

# Without a terminal (a kiosk's start script), in a countdown and at the
# prompt: the same clean end, and why.
prompt_in_window() { grep -q '^prompt_shown_monotonic_ns' "$1" 2>/dev/null; }
without_a_terminal() {
  local where out pid status
  for where in countdown prompt; do
    row="$manager, $way, no terminal, $where"
    out="$(mktemp -d)"
    if [ "$where" = countdown ]; then
      DISPLAY="$display" setsid "$velmox" -s 0:30 </dev/null >"$out/stdout" 2>"$out/stderr" &
      pid=$!
      e2e_poll 10 window_shows "$pid" || { echo "FAIL ($row): no window opened"; kill "$pid"; rm -rf "$out"; exit 1; }
    else
      DISPLAY="$display" VELMOX_TIMING_LOG="$out/timing" setsid "$velmox" -s </dev/null >"$out/stdout" 2>"$out/stderr" &
      pid=$!
      e2e_poll 10 prompt_in_window "$out/timing" || { echo "FAIL ($row): no prompt in a window"; kill "$pid"; rm -rf "$out"; exit 1; }
    fi
    take_the_display_away "$way"
    if ! e2e_poll 10 eval '! kill -0 "$pid" 2>/dev/null'; then
      echo "FAIL ($row): the program did not end"
      kill -KILL "$pid"
      rm -rf "$out"
      exit 1
    fi
    wait "$pid"
    status=$?
    if [ "$status" -ne 0 ] || ! grep -q 'the window is gone' "$out/stderr"; then
      echo "FAIL ($row): status $status, standard error:"
      cat "$out/stderr"
      rm -rf "$out"
      exit 1
    fi
    rm -rf "$out"
    # A destroyed window leaves its server; a server that ended is started again.
    [ "$way" = server ] && [ "$where" = countdown ] && { stop_display; start_display "$manager"; }
  done
}

for manager in $managers; do
  for way in $ways; do
    # A destroyed window leaves its server for the next run; an ended server does not.
    [ "$way" = window ] && start_display "$manager"
    for ending in ESC "$(signal_for "$manager")" none; do
      [ "$way" = server ] && start_display "$manager"
      if [ "$ending" = none ]; then without_a_terminal; else in_the_terminal "$ending"; fi
      [ "$way" = server ] && stop_display
    done
    [ "$way" = window ] && stop_display
  done
done
echo "ok"
