#!/usr/bin/env bash
# `velmox -? >&-`: with standard output closed the terminal opened later
# becomes descriptor 1; the banner and usage still reach it as readable text.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1
e2e_start "'$velmox' -? >&-"
e2e_expect_exit 1 20 || exit 1
e2e_wait_for "講演者のための残り時間タイマー VELMOX for PC-9801" 2 || exit 1
e2e_wait_for "usage: velmox [-?] [-n] [-s] [mm][:ssss]" 2 || exit 1
e2e_terminal_as_before || exit 1
echo "ok"
