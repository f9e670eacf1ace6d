# What the window shows, for the runs that look at it: xdotool finds it and
# types into it (XTEST, as a keyboard would), xwd takes its picture.
# Usage (after lib.sh): e2e_require_window_shots; window_find DISPLAY; ...

e2e_require_window_shots() {
  local tool
  for tool in xdotool xwd python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
}

WINDOW_PICTURE="$(dirname "${BASH_SOURCE[0]}")/xwd_picture.py"
WINDOW_ID=""
WINDOW_DISPLAY=""
window_found() {
  WINDOW_ID="$(DISPLAY="$WINDOW_DISPLAY" xdotool search --onlyvisible --name '^VELMOX$' 2>/dev/null | head -n1)"
  [ -n "$WINDOW_ID" ]
}
# Waits (at most 10 s) for the window to be mapped on the display.
window_find() {
  WINDOW_DISPLAY="$1"
  e2e_poll 10 window_found && return 0
  echo "FAIL: no window mapped on $WINDOW_DISPLAY"
  return 1
}
# The text rows with something lit ("0 1" for the banner and the prompt).
window_text_rows() {
  local shot
  shot="$(mktemp)"
  xwd -display "$WINDOW_DISPLAY" -id "$WINDOW_ID" -silent >"$shot" 2>/dev/null && python3 "$WINDOW_PICTURE" "$shot" text-rows
  rm -f "$shot"
}
window_colour() {
  local shot
  shot="$(mktemp)"
  xwd -display "$WINDOW_DISPLAY" -id "$WINDOW_ID" -silent >"$shot" 2>/dev/null && python3 "$WINDOW_PICTURE" "$shot" colour
  rm -f "$shot"
}
# A digest of the window's picture as it stands.
window_digest() { xwd -display "$WINDOW_DISPLAY" -id "$WINDOW_ID" -silent 2>/dev/null | md5sum | cut -d' ' -f1; }
# The picture changes by itself within `seconds` (the cursor blinks at the
# prompt, twice a second): at least two different pictures are seen.
window_changes_by_itself() {
  local seconds="$1" first now i
  first="$(window_digest)"
  for ((i = 0; i < seconds * 10; i++)); do
    sleep 0.1
    now="$(window_digest)"
    [ "$now" != "$first" ] && return 0
  done
  echo "FAIL: the window's picture stood still for ${seconds}s (no blinking cursor)"
  return 1
}
window_rows_are() { [ "$(window_text_rows)" = "$1" ]; }
window_colour_is() { [ "$(window_colour)" = "$1" ]; }
# Waits until the window's lit text rows are these, or its commonest colour this.
window_wait_rows() {
  e2e_poll "${2:-10}" window_rows_are "$1" && return 0
  echo "FAIL: the window's text rows are \"$(window_text_rows)\", not \"$1\""
  return 1
}
window_wait_colour() {
  e2e_poll "${2:-10}" window_colour_is "$1" && return 0
  echo "FAIL: the window shows $(window_colour) most, not $1"
  return 1
}
# Keys as a keyboard types them, into the window under the pointer.
window_type() { DISPLAY="$WINDOW_DISPLAY" xdotool mousemove --window "$WINDOW_ID" 20 20 type --delay 20 "$1"; }
window_key() { DISPLAY="$WINDOW_DISPLAY" xdotool mousemove --window "$WINDOW_ID" 20 20 key "$1"; }

# Return typed into the window at the prompt ends the run (process `pid`,
# started here in the background) with status 0; `stderr` is its standard
# error, shown on a failure; `what` names the row in the messages.
window_empty_answer_ends() {
  local pid="$1" stderr="$2" what="${3:+ ($3)}" status
  window_key Return
  if ! e2e_poll 10 eval '! kill -0 "$pid" 2>/dev/null'; then
    echo "FAIL$what: the empty answer typed into the window did not end the run"
    return 1
  fi
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || { echo "FAIL$what: status $status"; cat "$stderr"; return 1; }
}
