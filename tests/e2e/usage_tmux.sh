#!/usr/bin/env bash
# `velmox -?` in a real terminal: the banner and the three usage lines,
# readable, then status 1 with the terminal as it was.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1
e2e_start "'$velmox' -?"
fail=0
e2e_expect_exit 1 20 || fail=1
for line in "講演者のための残り時間タイマー VELMOX for PC-9801  Version 1.00" \
            "usage: velmox [-?] [-n] [-s] [mm][:ssss]" \
            "option: -n Note mode" \
            "        -s Silent mode"; do
  if ! e2e_shows "$line"; then
    echo "FAIL: missing line: $line"
    fail=1
  fi
done
e2e_terminal_as_before || fail=1
[ $fail -eq 0 ] || { e2e_screen; exit 1; }
echo "ok"
