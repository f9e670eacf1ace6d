#!/usr/bin/env bash
# The window is the machine's monitor from start to end. Started from a
# terminal: the banner and the prompt stand in the window and nowhere in the
# terminal, the answer typed into the window starts the countdown there, ESC
# typed in the terminal (a second keyboard) ends it and the window shows the
# text screen again, and an empty answer typed in the terminal ends the run,
# whose rows then stand in the terminal as a program's text does.
# Then as a kiosk: a bare X server without a window manager, no terminal,
# standard input at /dev/null: the window's keys alone answer.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/window_shots.sh"
e2e_require_tmux
e2e_require_window "$velmox" "${2:-}"
e2e_require_window_shots
e2e_start_xvfb
export LC_ALL=C.UTF-8 COLORTERM=truecolor
unset VELMOX_NO_WINDOW WAYLAND_DISPLAY
blue="0,0,255" black="0,0,0"

terminal_shows_nothing() {
  if e2e_shows "VELMOX for" || e2e_shows "計測" || e2e_shows_colour '[34]8;2;'; then
    echo "FAIL ($1): the terminal shows the machine's screen:"
    e2e_screen
    exit 1
  fi
}

e2e_start "env DISPLAY='$E2E_DISPLAY' '$velmox' -s"
window_find "$E2E_DISPLAY" || { e2e_screen; exit 1; }
# Row 0 the banner, row 1 the prompt.
window_wait_rows "0 1" || exit 1
terminal_shows_nothing "at the prompt"
# The cursor blinks in the window: it wakes for it and shows each change.
window_changes_by_itself 2 || exit 1
window_type "0:30"
window_wait_rows "0 1" || exit 1
window_key Return
window_wait_colour "$blue" || exit 1
terminal_shows_nothing "in the countdown"
e2e_keys Escape
# The prompt again below the answer, on black.
window_wait_rows "0 1 2" || exit 1
window_wait_colour "$black" || exit 1
e2e_keys Enter
e2e_expect_exit 0 10 "the empty answer typed in the terminal" || exit 1
prompt="どれだけ計測しますか？[mm[:ss...]] ([Ret]で終了) >"
left="$(e2e_screen | head -n 3)"
want="講演者のための残り時間タイマー VELMOX for PC-9801  Version 1.00 (C) VELMOX
${prompt}0:30
${prompt}"
[ "$left" = "$want" ] || { echo "FAIL (at the end): the terminal shows, not the run's rows:"; e2e_screen; exit 1; }
e2e_shows_colour '[34]8;2;' && { echo "FAIL (at the end): the terminal shows the picture's colours"; exit 1; }
e2e_terminal_as_before || exit 1
e2e_stop

out="$(mktemp -d)"
e2e_cleanup_also 'rm -rf "$out"'
DISPLAY="$E2E_DISPLAY" setsid "$velmox" -s </dev/null >"$out/stdout" 2>"$out/stderr" &
pid=$!
e2e_cleanup_also 'kill "$pid" 2>/dev/null'
window_find "$E2E_DISPLAY" || { e2e_screen; exit 1; }
window_wait_rows "0 1" || { echo "(kiosk)"; exit 1; }
window_type "0:30"
window_key Return
window_wait_colour "$blue" || { echo "(kiosk)"; exit 1; }
window_key Escape
window_wait_rows "0 1 2" || { echo "(kiosk)"; exit 1; }
window_empty_answer_ends "$pid" "$out/stderr" kiosk || exit 1
[ ! -s "$out/stderr" ] || { echo "FAIL (kiosk): standard error:"; cat "$out/stderr"; exit 1; }
prompts="$(grep -o 'どれだけ計測しますか' "$out/stdout" | wc -l)"
[ "$prompts" -eq 2 ] || { echo "FAIL (kiosk): $prompts prompts on standard output, not 2"; cat "$out/stdout"; exit 1; }
echo "ok"
