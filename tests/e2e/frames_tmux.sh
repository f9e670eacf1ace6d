#!/usr/bin/env bash
# The countdown's picture in a real terminal changes every second on the host
# clock, with the sound driver's timer interrupt running: four different
# pictures within five seconds of a 0:09 countdown.
# Usage: frames_tmux.sh <velmox command> <build dir>
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1 COLORTERM=truecolor
e2e_start "'$velmox' 0:09"
e2e_wait_for_colour '8;2;0;0;255' 10 || exit 1
declare -A seen=()
for ((i = 0; i < 50 && ${#seen[@]} < 4; i++)); do
  seen["$(e2e_screen_with_colours | md5sum | cut -c1-32)"]=1
  sleep 0.1
done
[ "${#seen[@]}" -ge 4 ] || { echo "FAIL: ${#seen[@]} different pictures in 5 s of counting"; exit 1; }
e2e_keys Escape
e2e_expect_exit 0 10 || exit 1
echo "ok"
