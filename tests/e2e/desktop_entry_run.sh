#!/usr/bin/env bash
# The desktop entry `cmake --install` puts in place: valid by the
# freedesktop.org rules (desktop-file-validate), starting the installed velmox
# by its full path even under a prefix with a space, its icon found, and no
# terminal asked for: started from it as a launcher does (no terminal,
# standard input at /dev/null) the window alone answers, and the run ends
# after an empty answer typed there.
set -u
build="$2"
if ! command -v desktop-file-validate >/dev/null 2>&1; then
  echo "skipped: desktop-file-validate (desktop-file-utils) is not installed"
  exit 77
fi
prefix="$(mktemp -d)/with space"
trap 'rm -rf "$(dirname "$prefix")"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: install"; exit 1; }
entry="$prefix/share/applications/velmox.desktop"
[ -f "$entry" ] || { echo "FAIL: no desktop entry at $entry"; exit 1; }
[ -f "$prefix/share/icons/hicolor/scalable/apps/velmox.svg" ] || { echo "FAIL: no icon"; exit 1; }
if ! out="$(desktop-file-validate "$entry" 2>&1)" || [ -n "$out" ]; then
  echo "FAIL: desktop-file-validate:"
  echo "$out"
  exit 1
fi
grep -qxF "Exec=\"$prefix/bin/velmox\"" "$entry" || { echo "FAIL: Exec does not name the installed velmox:"; grep Exec "$entry"; exit 1; }
grep -qxF "TryExec=$prefix/bin/velmox" "$entry" || { echo "FAIL: TryExec:"; grep TryExec "$entry"; exit 1; }
grep -qx 'Icon=velmox' "$entry" || { echo "FAIL: the icon's name"; exit 1; }
# The window is the whole machine, its text screen too.
grep -qx 'Terminal=false' "$entry" || { echo "FAIL: a terminal is asked for:"; grep Terminal "$entry"; exit 1; }
[ -x "$prefix/bin/velmox" ] || { echo "FAIL: velmox not installed"; exit 1; }

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/window_shots.sh"
for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "ok (the start from the entry skipped: $tool is not installed)"; exit 0; }
done
if ! grep -qa 'libSDL2-2.0.so.0' "$prefix/bin/velmox" || ! ldconfig -p | grep -q 'libSDL2-2.0.so.0'; then
  echo "ok (the start from the entry skipped: no SDL2, no window)"
  exit 0
fi
e2e_start_xvfb
# The command line as the launcher splits it: the entry's quoting is the shell's.
exec_line="$(sed -n 's/^Exec=//p' "$entry")"
eval "set -- $exec_line"
out="$(mktemp -d)"
e2e_cleanup_also 'rm -rf "$out" "$(dirname "$prefix")"'
unset VELMOX_NO_WINDOW WAYLAND_DISPLAY
DISPLAY="$E2E_DISPLAY" LC_ALL=C.UTF-8 setsid "$@" </dev/null >"$out/stdout" 2>"$out/stderr" &
pid=$!
e2e_cleanup_also 'kill "$pid" 2>/dev/null'
window_find "$E2E_DISPLAY" || exit 1
window_wait_rows "0 1" || exit 1
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the run ended at the prompt by itself"; exit 1; }
window_empty_answer_ends "$pid" "$out/stderr" || exit 1
echo "ok"
