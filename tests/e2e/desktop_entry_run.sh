#!/usr/bin/env bash
# The desktop entry `cmake --install` puts in place: valid by the
# freedesktop.org rules (desktop-file-validate), starting the installed velmox
# by its full path even under a prefix with a space, and its icon found.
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
# The prompt is text: the menu starts the timer in a terminal.
grep -qx 'Terminal=true' "$entry" || { echo "FAIL: not started in a terminal"; exit 1; }
[ -x "$prefix/bin/velmox" ] || { echo "FAIL: velmox not installed"; exit 1; }
echo "ok"
