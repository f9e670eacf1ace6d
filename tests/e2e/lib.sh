# Shared helpers of the end-to-end runs in a real terminal (tmux).
# Usage: source lib.sh; e2e_start "command"; e2e_wait_for "text" [seconds]; ...

# The program's texts as the terminal shows them (UTF-8).
E2E_BANNER='講演者のための残り時間タイマー VELMOX for PC-9801  Version 1.00 (C) VELMOX'
E2E_OPTION_ERROR="$E2E_BANNER
オプションまたは時間指定にエラーがあります.
velmox -? でヘルプを表示します."
E2E_USAGE="$E2E_BANNER
usage: velmox [-?] [-n] [-s] [mm][:ssss]
option: -n Note mode
        -s Silent mode"

e2e_require_tmux() {
  if ! command -v tmux >/dev/null 2>&1; then
    echo "skipped: tmux is not installed"
    exit 77
  fi
}

# What the script's end undoes, in one EXIT trap: a second `trap ... EXIT`
# would replace the first, so everything to undo is added here.
E2E_CLEANUP=":"
e2e_cleanup_also() {
  E2E_CLEANUP="$E2E_CLEANUP; $1"
  trap 'eval "$E2E_CLEANUP"' EXIT
}

e2e_start() {
  E2E_SOCKET="velmox-e2e-$$-$RANDOM"
  E2E_DIR="$(mktemp -d)"
  [ -n "${E2E_CLEANUP_SET:-}" ] || e2e_cleanup_also 'tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1; rm -rf "$E2E_DIR"'
  E2E_CLEANUP_SET=1
  # The command runs as the process of its own small script (exec), whose
  # id it leaves in the file `pid` for e2e_signal.
  printf 'echo $$ > pid\nexec %s\n' "$1" > "$E2E_DIR/run.sh"
  # The pane runs the command, then records its status and the terminal modes.
  tmux -L "$E2E_SOCKET" -f /dev/null new-session -d -x 100 -y 32 \
    "cd '$E2E_DIR'; stty -a > before.stty; sh ./run.sh; echo \"status=\$?\" > status; stty -a > after.stty; sleep 600"
  tmux -L "$E2E_SOCKET" set-option -g status off >/dev/null
}

e2e_screen() { tmux -L "$E2E_SOCKET" capture-pane -p -J; }
e2e_screen_with_colours() { tmux -L "$E2E_SOCKET" capture-pane -p -e; }

# Runs the check every tenth of a second until it succeeds, at most `limit` seconds.
e2e_poll() {
  local limit="$1" i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

e2e_shows() { [ "$(e2e_screen | grep -cF -- "$1")" -ge "${2:-1}" ]; }
e2e_shows_colour() { e2e_screen_with_colours | grep -qE -- "$1"; }

# Waits (at most the given seconds) until the text stands on the screen.
e2e_wait_for() {
  e2e_poll "${2:-20}" e2e_shows "$1" && return 0
  echo "FAIL: waited ${2:-20}s for: $1"
  echo "--- screen ---"
  e2e_screen
  return 1
}

# Waits until the text stands on the screen at least n times.
e2e_wait_for_count() {
  e2e_poll "${3:-20}" e2e_shows "$1" "$2" && return 0
  echo "FAIL: waited ${3:-20}s for $2 times: $1"
  echo "--- screen ---"
  e2e_screen
  return 1
}

e2e_wait_for_colour() {
  e2e_poll "${2:-20}" e2e_shows_colour "$1" && return 0
  echo "FAIL: waited ${2:-20}s for colour: $1"
  return 1
}

e2e_ended() { [ -s "$E2E_DIR/status" ] && [ -s "$E2E_DIR/after.stty" ]; }

# Waits (at most the given seconds) for the program's end and checks its exit
# status; the third word, where given, says after what in a failure's message.
# Usage: e2e_expect_exit status [seconds [what]]
e2e_expect_exit() {
  local want="status=$1" limit="${2:-20}" what="${3:+$3: }" got
  if ! e2e_poll "$limit" e2e_ended; then
    echo "FAIL: ${what}the program did not end within ${limit}s"
    e2e_screen
    return 1
  fi
  got="$(cat "$E2E_DIR/status")"
  [ "$got" = "$want" ] && return 0
  echo "FAIL: ${what}${got}, not $want"
  return 1
}

# Ends the run's terminal and removes its folder, before the script starts another.
e2e_stop() {
  tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1
  rm -rf "$E2E_DIR"
}

# Sends a signal to the process e2e_start started, by its id, never by name.
e2e_signal() {
  local i
  for ((i = 0; i < 50; i++)); do [ -s "$E2E_DIR/pid" ] && break; sleep 0.1; done
  kill -"$1" "$(cat "$E2E_DIR/pid")"
}

e2e_keys() { tmux -L "$E2E_SOCKET" send-keys "$@"; }

e2e_terminal_as_before() {
  if ! diff "$E2E_DIR/before.stty" "$E2E_DIR/after.stty"; then
    echo "FAIL: the terminal modes changed"
    return 1
  fi
  # What the terminal shows: the cursor visible, the normal screen.
  local shown
  shown="$(tmux -L "$E2E_SOCKET" display-message -p '#{cursor_flag} #{alternate_on}')"
  if [ "$shown" != "1 0" ]; then
    echo "FAIL: after the end the terminal's cursor flag and alternate screen are \"$shown\", not \"1 0\""
    return 1
  fi
}

# Skips the run (77) unless a window can open: Xvfb, and velmox built with
# SDL2 and SDL2 installed. The host programs of one build folder share the
# SDL2 choice; the command may be a wrapper that runs the image on the CPU core.
# Usage: e2e_require_window velmox_command build_folder
e2e_require_window() {
  local host_program="$1"
  [ -n "${2:-}" ] && [ -x "$2/velmox" ] && host_program="$2/velmox"
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "skipped: Xvfb is not installed"
    exit 77
  fi
  if ! grep -qa 'libSDL2-2.0.so.0' "$host_program"; then
    echo "skipped: velmox was built without SDL2, it opens no window"
    exit 77
  fi
  if ! ldconfig -p | grep -q 'libSDL2-2.0.so.0'; then
    echo "skipped: SDL2 is not installed, velmox opens no window"
    exit 77
  fi
}

# The commonest colour (R,G,B) on the screen of display $1, from xwd; empty
# when xwd or python3 cannot take it. Callers check e2e_require_screen_shots.
E2E_XWD_PICTURE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xwd_picture.py"
e2e_screen_colour() {
  local shot
  shot="$(mktemp)"
  xwd -root -silent -display "$1" >"$shot" 2>/dev/null &&
    python3 "$E2E_XWD_PICTURE" "$shot" colour 2>/dev/null
  rm -f "$shot"
}
e2e_require_screen_shots() {
  for tool in xwd python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed, the window's picture cannot be taken"
      exit 77
    fi
  done
}

# Starts an X server of the run's own (1024 x 768, no window manager):
# E2E_DISPLAY is its name, E2E_XVFB_PID its id; e2e_stop_xvfb ends it, as
# does the end of the script.
E2E_XVFB_PID=""
e2e_start_xvfb() {
  local file
  file="$(mktemp)"
  # -noreset: when its only client leaves (a probe, a run that ended) the
  # server would reset and drop a connection still being set up beside it.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$file" >/dev/null 2>&1 &
  E2E_XVFB_PID=$!
  [ -n "${E2E_XVFB_CLEANUP_SET:-}" ] || e2e_cleanup_also 'e2e_stop_xvfb'
  E2E_XVFB_CLEANUP_SET=1
  if ! e2e_poll 10 test -s "$file"; then
    echo "FAIL: Xvfb did not start"
    rm -f "$file"
    exit 1
  fi
  E2E_DISPLAY=":$(head -n1 "$file")"
  rm -f "$file"
}
e2e_stop_xvfb() {
  [ -n "$E2E_XVFB_PID" ] || return 0
  kill "$E2E_XVFB_PID" 2>/dev/null
  wait "$E2E_XVFB_PID" 2>/dev/null
  E2E_XVFB_PID=""
}
