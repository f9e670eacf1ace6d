# Shared helpers of the end-to-end runs in a real terminal (tmux).
# Usage: source lib.sh; e2e_start "command"; e2e_wait_for "text" [seconds]; ...

e2e_require_tmux() {
  if ! command -v tmux >/dev/null 2>&1; then
    echo "skipped: tmux is not installed"
    exit 77
  fi
}

e2e_start() {
  E2E_SOCKET="velmox-e2e-$$-$RANDOM"
  E2E_DIR="$(mktemp -d)"
  trap 'tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1; rm -rf "$E2E_DIR"' EXIT
  # The pane runs the command, then records its status and the terminal modes.
  tmux -L "$E2E_SOCKET" -f /dev/null new-session -d -x 100 -y 32 \
    "cd '$E2E_DIR'; stty -a > before.stty; $1; echo \"status=\$?\" > status; stty -a > after.stty; sleep 600"
  tmux -L "$E2E_SOCKET" set-option -g status off >/dev/null
}

e2e_screen() { tmux -L "$E2E_SOCKET" capture-pane -p -J; }
e2e_screen_with_colours() { tmux -L "$E2E_SOCKET" capture-pane -p -e; }

# Waits (at most the given seconds) until the text stands on the screen.
e2e_wait_for() {
  local text="$1" limit="${2:-20}" i
  for ((i = 0; i < limit * 10; i++)); do
    if e2e_screen | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  echo "FAIL: waited ${limit}s for: $text"
  echo "--- screen ---"
  e2e_screen
  return 1
}

# Waits until the text stands on the screen at least n times.
e2e_wait_for_count() {
  local text="$1" count="$2" limit="${3:-20}" i
  for ((i = 0; i < limit * 10; i++)); do
    if [ "$(e2e_screen | grep -cF -- "$text")" -ge "$count" ]; then return 0; fi
    sleep 0.1
  done
  echo "FAIL: waited ${limit}s for $count times: $text"
  echo "--- screen ---"
  e2e_screen
  return 1
}

e2e_wait_for_colour() {
  local pattern="$1" limit="${2:-20}" i
  for ((i = 0; i < limit * 10; i++)); do
    if e2e_screen_with_colours | grep -qE -- "$pattern"; then return 0; fi
    sleep 0.1
  done
  echo "FAIL: waited ${limit}s for colour: $pattern"
  return 1
}

e2e_wait_for_exit() {
  local limit="${1:-20}" i
  for ((i = 0; i < limit * 10; i++)); do
    if [ -s "$E2E_DIR/status" ] && [ -s "$E2E_DIR/after.stty" ]; then
      cat "$E2E_DIR/status"
      return 0
    fi
    sleep 0.1
  done
  echo "FAIL: the program did not end within ${limit}s"
  e2e_screen
  return 1
}

e2e_keys() { tmux -L "$E2E_SOCKET" send-keys "$@"; }

e2e_terminal_as_before() {
  if ! diff "$E2E_DIR/before.stty" "$E2E_DIR/after.stty"; then
    echo "FAIL: the terminal modes changed"
    return 1
  fi
}
