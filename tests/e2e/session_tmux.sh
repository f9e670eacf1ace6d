#!/usr/bin/env bash
# A whole countdown in a real terminal: answer 0:02, the countdown shows, the
# time-up colours come, ESC brings the prompt back, Return ends with status 0
# and the terminal as it was.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1 COLORTERM=truecolor
e2e_start "'$velmox' -s"
prompt="どれだけ計測しますか？"
e2e_wait_for "$prompt" || exit 1
e2e_keys "0:02" Enter
# The counting colours (blue background), then the time-up colours (red).
e2e_wait_for_colour '[34]8;2;0;0;255' 10 || exit 1
e2e_wait_for_colour '[34]8;2;255;0;0' 10 || exit 1
e2e_keys Escape
# The prompt comes back below what was there before.
e2e_wait_for_count "$prompt" 2 10 || exit 1
e2e_keys Enter
e2e_expect_exit 0 10 || exit 1
e2e_terminal_as_before || exit 1
echo "ok"
