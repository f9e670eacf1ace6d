#!/usr/bin/env bash
# The installed program, started from another folder with nothing in it,
# draws its digits from VELMOX.EXE beside it and ends with status 0.
set -u
build="$2"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
prefix="$(mktemp -d)"
# e2e_start sets its own EXIT trap, which would replace one set here.
e2e_cleanup_also "rm -rf '$prefix'"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: install"; exit 1; }
[ -x "$prefix/bin/velmox" ] && [ -f "$prefix/bin/VELMOX.EXE" ] || { echo "FAIL: velmox and VELMOX.EXE not installed"; exit 1; }
[ -x "$prefix/bin/velmox-pc98" ] || { echo "FAIL: velmox-pc98 not installed beside velmox"; exit 1; }
[ -f "$prefix/share/applications/velmox.desktop" ] && [ -f "$prefix/share/icons/hicolor/scalable/apps/velmox.svg" ] ||
  { echo "FAIL: the desktop entry and its icon not installed"; exit 1; }
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1 COLORTERM=truecolor
e2e_start "'$prefix/bin/velmox' -s 0:30"
# Blue background with white digit strokes: the font came from the image.
e2e_wait_for_colour '8;2;0;0;255' 10 || exit 1
e2e_wait_for_colour '8;2;255;255;255' 10 || exit 1
e2e_keys Escape
e2e_expect_exit 0 10 || exit 1
[ -z "$(ls -A "$E2E_DIR" | grep -v -e stty -e status -e run.sh -e pid)" ] || { echo "FAIL: files left in the current folder"; ls -A "$E2E_DIR"; exit 1; }
echo "ok"
