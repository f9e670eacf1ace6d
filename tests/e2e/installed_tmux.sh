#!/usr/bin/env bash
# The installed program, started from another folder with nothing in it,
# draws its digits from VELMOX.EXE in share/velmox (the picture, and the
# plain line of a dumb terminal) and ends with status 0. The plain install
# strips the binaries and puts the manual pages where man looks.
set -u
build="$2"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
prefix="$(mktemp -d)"
# e2e_start sets its own EXIT trap, which would replace one set here.
e2e_cleanup_also "rm -rf '$prefix'"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: install"; exit 1; }
[ -x "$prefix/bin/velmox" ] || { echo "FAIL: velmox not installed"; exit 1; }
[ -x "$prefix/bin/velmox-pc98" ] || { echo "FAIL: velmox-pc98 not installed beside velmox"; exit 1; }
cmp -s "$prefix/share/velmox/VELMOX.EXE" "$build/VELMOX.EXE" || { echo "FAIL: VELMOX.EXE not installed in share/velmox"; exit 1; }
[ "$(stat -c %a "$prefix/share/velmox/VELMOX.EXE")" = 644 ] || { echo "FAIL: VELMOX.EXE has mode $(stat -c %a "$prefix/share/velmox/VELMOX.EXE")"; exit 1; }
[ "$(ls "$prefix/bin")" = "$(printf 'velmox\nvelmox-pc98')" ] || { echo "FAIL: bin/ holds $(ls "$prefix/bin" | tr '\n' ' ')"; exit 1; }
for program in velmox velmox-pc98; do
  if readelf -S -W "$prefix/bin/$program" | grep -qE '\.(symtab|debug_info) '; then
    echo "FAIL: the installed $program is not stripped"
    exit 1
  fi
done
for page in velmox velmox-pc98; do
  gzip -t "$prefix/share/man/man1/$page.1.gz" 2>/dev/null || { echo "FAIL: no $page.1.gz in share/man/man1"; exit 1; }
done
cmp -s "$prefix/share/velmox/VELMOX.HDM" "$build/VELMOX.HDM" || { echo "FAIL: VELMOX.HDM not installed in share/velmox"; exit 1; }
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
# A dumb terminal reads the digit font out of the installed image to show the plain line.
e2e_stop
e2e_start "env TERM=dumb '$prefix/bin/velmox' -s 0:30"
e2e_wait_for "00:2" 10 || exit 1
e2e_keys Escape
e2e_expect_exit 0 10 || exit 1
echo "ok"
