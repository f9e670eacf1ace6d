#!/usr/bin/env bash
# scripts/velmox on a tree of its own with the package manager and CMake
# stood in for: a built tree starts at once and asks neither; a changed or
# removed source, a missing output or no build at all builds first; offline
# with a package missing it starts the last build, or says why it cannot; a
# failed build starts nothing and is tried again next time.
# Usage: start_script_test.sh SOURCE-FOLDER
set -u
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
shims="$work/shims"
log="$work/log"
mkdir -p "$tree/scripts" "$tree/src/driver" "$tree/tools" "$tree/data" "$shims"
cp "$source_dir/scripts/velmox" "$source_dir/scripts/install-deps.sh" "$tree/scripts/"
touch "$tree/CMakeLists.txt" "$tree/src/driver/a.cpp" "$tree/src/driver/b.cpp" "$tree/tools/t.cpp" "$tree/data/d.efs"

# dpkg-query: every package installed unless SHIM_MISSING is set.
cat > "$shims/dpkg-query" <<'EOF'
#!/usr/bin/env bash
echo "dpkg-query" >> "$SHIM_LOG"
[ -n "${SHIM_MISSING:-}" ] && exit 1
shift 2
for p in "$@"; do printf '%s:installed ' "$p"; done
EOF
# apt-get: offline.
printf '#!/bin/sh\necho "apt-get $*" >> "$SHIM_LOG"\nexit 100\n' > "$shims/apt-get"
printf '#!/bin/sh\n"$@"\n' > "$shims/sudo"
# cmake: a build writes the outputs, or fails when SHIM_BUILD_FAILS is set.
cat > "$shims/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >> "$SHIM_LOG"
if [ "$1" = --build ]; then
  [ -n "${SHIM_BUILD_FAILS:-}" ] && { echo "error: the build failed" >&2; exit 2; }
  mkdir -p "$2"
  printf '#!/bin/sh\necho "velmox ran: $*"\nexit 1\n' > "$2/velmox"
  chmod +x "$2/velmox"
  mkdir -p "$2/man" "$2/package"
  touch "$2/velmox-pc98" "$2/VELMOX.EXE" "$2/VELMOX.HDM" "$2/man/velmox.1.gz" "$2/man/velmox-pc98.1.gz" "$2/package/changelog.gz"
fi
EOF
chmod +x "$shims"/*
export SHIM_LOG="$log" PATH="$shims:$PATH"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the script with the arguments; leaves its status, output and the shims' log.
start() {
  : > "$log"
  "$tree/scripts/velmox" "$@" > "$work/out" 2> "$work/err"
  status=$?
}
ran() { grep -qx "velmox ran: $*" "$work/out"; }
built() { grep -q "^cmake --build $tree/build --target velmox_installable" "$log"; }
# The sources as of long ago and the build after them, so that an edit now is
# plainly later than the build however coarse the file system's clock.
settle() {
  find "$tree/CMakeLists.txt" "$tree/src" "$tree/tools" "$tree/data" -exec touch -d @900000000 {} +
  if [ -d "$tree/build" ]; then find "$tree/build" -exec touch -d @1000000000 {} +; fi
}

settle
start -?
{ built && ran -? && [ "$status" = 1 ]; } || fail "with no build the script does not build and start: $(cat "$log" "$work/err")"
grep -q "^apt-get" "$log" && fail "the package manager was called with every package installed"

start 5
[ -s "$log" ] && fail "a built tree asked: $(tr '\n' ';' < "$log")"
ran 5 || fail "a built tree did not start the timer: $(cat "$work/out" "$work/err")"

settle
touch "$tree/src/driver/a.cpp"
start -?
{ built && ran -?; } || fail "an edited source did not rebuild: $(cat "$log")"
start -?
[ -s "$log" ] && fail "the build after an edit was not remembered: $(tr '\n' ';' < "$log")"

settle
rm "$tree/src/driver/b.cpp"
start -?
built || fail "a removed source did not rebuild"

rm "$tree/build/VELMOX.HDM"
start -?
built || fail "a missing VELMOX.HDM was not built"

settle
touch "$tree/tools/t.cpp"
SHIM_MISSING=1 start -?
{ ran -? && ! built && grep -q "starting the last build" "$work/err"; } ||
  fail "offline with a package missing the last build did not start: $(cat "$work/err")"
mv "$tree/build/velmox" "$work/velmox.kept"
SHIM_MISSING=1 start -?
{ [ "$status" = 1 ] && ! ran -? && grep -q "could not be installed" "$work/err"; } ||
  fail "offline with a package missing and no build: status $status, $(cat "$work/err")"
mv "$work/velmox.kept" "$tree/build/velmox"

SHIM_BUILD_FAILS=1 start -?
{ [ "$status" != 0 ] && ! ran -?; } || fail "a failed build still started the timer"
start -?
{ built && ran -?; } || fail "the build that failed was not tried again"

[ "$failures" = 0 ] || exit 1
echo "ok"
