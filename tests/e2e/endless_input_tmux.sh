#!/usr/bin/env bash
# `velmox -s < /dev/zero`: input that never ends a line. The first answer is
# cut where buffered input cuts it (NUL bytes: a countdown from 00:00), memory
# stays small and no core spins while the rest is dropped, and the terminal's
# keys still work:
# ESC ends the countdown, Return typed at the next prompt ends the program.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1 COLORTERM=truecolor
# A sanitizer build keeps freed memory back for a while; that is not growth.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"
e2e_start "'$velmox' -s < /dev/zero"
prompt="どれだけ計測しますか？"
e2e_wait_for_colour '8;2;255;0;0' 10 || exit 1
e2e_keys Escape
e2e_wait_for_count "$prompt" 2 10 || exit 1
# A second of reading /dev/zero at full speed must not make it grow.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$(cat "$E2E_DIR/pid")/status"; }
# Nor keep a core busy: the dropped line is read as the machine waits.
ticks() { awk '{print $14 + $15}' "/proc/$(cat "$E2E_DIR/pid")/stat"; }
before="$(rss_kb)"
ticks_before="$(ticks)"
sleep 1
after="$(rss_kb)"
used=$(( $(ticks) - ticks_before ))
[ $((after - before)) -lt 8192 ] || { echo "FAIL: grew from ${before} to ${after} kB reading endless input"; exit 1; }
[ "$used" -lt "$(( $(getconf CLK_TCK) / 2 ))" ] || { echo "FAIL: $used CPU ticks in a second at the prompt on endless input"; exit 1; }
e2e_keys Enter
e2e_expect_exit 0 10 || exit 1
e2e_terminal_as_before || exit 1
echo "ok"
