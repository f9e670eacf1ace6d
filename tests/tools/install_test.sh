#!/usr/bin/env bash
# `cmake --install`: an install with a built file missing stops before it
# copies anything and names the file; a relative prefix gives a desktop entry
# that starts the program by its full path.
# Usage: install_test.sh SOURCE-FOLDER BUILD-FOLDER
set -u
source_dir="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A tree with its programs and images built and its manual pages not, as the
# start script's build once left it: the install must refuse, whole.
cmake -S "$source_dir" -B "$work/unbuilt" -DVELMOX_TESTS=OFF -DVELMOX_BENCHMARKS=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cp "$build/velmox" "$build/velmox-pc98" "$build/VELMOX.EXE" "$build/VELMOX.HDM" "$work/unbuilt/"
mkdir "$work/refused"
if cmake --install "$work/unbuilt" --prefix "$work/refused" >"$work/refused.log" 2>&1; then
  fail "an install of an unbuilt tree succeeded"
fi
grep -q "man/velmox.1.gz" "$work/refused.log" || fail "the refusal does not name the missing manual page: $(cat "$work/refused.log")"
[ -z "$(ls -A "$work/refused")" ] || fail "a refused install copied: $(find "$work/refused" -mindepth 1 | head -5)"

# The built tree, installed under a prefix given relative to where it runs.
(cd "$work" && cmake --install "$build" --prefix relative >"$work/install.log" 2>&1) ||
  fail "the install failed: $(tail -5 "$work/install.log")"
entry="$work/relative/share/applications/velmox.desktop"
grep -qx "Exec=\"$work/relative/bin/velmox\"" "$entry" || fail "the entry's Exec is not the full path: $(grep Exec "$entry")"
grep -qx "TryExec=$work/relative/bin/velmox" "$entry" || fail "the entry's TryExec is not the full path: $(grep TryExec "$entry")"
[ -x "$work/relative/bin/velmox" ] || fail "no velmox under the relative prefix"

[ "$failures" = 0 ] || exit 1
echo "ok"
