#!/bin/bash
# velmox waiting at its prompt in a real terminal, ended by SIGTERM from
# outside: the terminal modes and the cursor must be as they were.
# Usage: terminal_restore_tmux.sh <velmox binary> <build dir>
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
e2e_require_tmux
velmox="$1"

e2e_start "'$velmox'"
# The prompt ends with " >"; it stands on the screen once velmox waits for an answer.
for ((i = 0; i < 200; i++)); do
  if e2e_shows "[Ret]"; then break; fi
  if [ -s "$E2E_DIR/status" ]; then
    echo "skipped: velmox ended before it asked for a duration"
    exit 77
  fi
  sleep 0.1
done
e2e_shows "[Ret]" || { echo "FAIL: no prompt"; e2e_screen; exit 1; }

e2e_signal TERM
# 128 + 15: ended by the signal, not by a handler that swallowed it.
e2e_expect_exit 143 20 "after SIGTERM" || exit 1
e2e_terminal_as_before || exit 1
cursor="$(tmux -L "$E2E_SOCKET" display-message -p '#{cursor_flag}')"
[ "$cursor" = "1" ] || { echo "FAIL: the cursor is left hidden"; exit 1; }
echo "ok: terminal restored after SIGTERM"
