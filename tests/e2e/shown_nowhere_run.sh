#!/usr/bin/env bash
# A run with neither a display nor a terminal (`setsid velmox 0:02
# </dev/null`) counts all the same and says once on standard error that the
# time is shown nowhere, and why; one that only asks and ends says nothing.
set -u
velmox="$1"
source "$(dirname "$0")/lib.sh"
out="$(mktemp -d)"
e2e_cleanup_also 'rm -rf "$out"'
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY VELMOX_NO_WINDOW

setsid "$velmox" -s 0:02 </dev/null >"$out/stdout" 2>"$out/stderr" &
pid=$!
e2e_cleanup_also 'kill "$pid" 2>/dev/null'
said() { grep -q 'the time is shown nowhere' "$out/stderr"; }
e2e_poll 10 said || { echo "FAIL: nothing said on standard error:"; cat "$out/stderr"; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the run did not go on counting"; exit 1; }
kill "$pid"
wait "$pid"
why="no display: DISPLAY and WAYLAND_DISPLAY are unset"
# The host programs of one build folder share the SDL2 choice.
host_program="$velmox"
[ -n "${2:-}" ] && [ -x "$2/velmox" ] && host_program="$2/velmox"
grep -qa 'libSDL2-2.0.so.0' "$host_program" || why="built without SDL2"
want="$(basename "$velmox" | sed 's/velmox-on-cpu/velmox-pc98/'): the time is shown nowhere: no window ($why) and no terminal"
if [ "$(cat "$out/stderr")" != "$want" ]; then
  echo "FAIL: standard error is not the one line:"
  echo "  $want"
  cat "$out/stderr"
  exit 1
fi
grep -q 'VELMOX for PC-9801' "$out/stdout" || { echo "FAIL: no banner on standard output"; exit 1; }

setsid "$velmox" -s </dev/null >"$out/stdout" 2>"$out/stderr"
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the run that asked ended with $status"; exit 1; }
[ ! -s "$out/stderr" ] || { echo "FAIL: the run that only asked said:"; cat "$out/stderr"; exit 1; }
echo "ok"
