#!/usr/bin/env bash
# scripts/install-deps.sh with the package manager stood in for: a machine
# whose package manager is busy (its lock held, as the automatic updates
# hold it after a boot) is waited for, within a bound, by every call, rather
# than given up on at once; with everything installed nothing is called.
# Usage: install_deps_test.sh SOURCE-FOLDER
set -u
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shims="$work/shims"
mkdir -p "$shims"
# dpkg-query: nothing installed unless SHIM_ALL is set.
cat > "$shims/dpkg-query" <<'SHIM'
#!/usr/bin/env bash
[ -n "${SHIM_ALL:-}" ] || exit 1
shift 2
for p in "$@"; do printf '%s:installed ' "$p"; done
SHIM
# apt-get: the lock is held; a call that does not wait for it fails as apt does.
cat > "$shims/apt-get" <<'SHIM'
#!/usr/bin/env bash
echo "apt-get $*" >> "$SHIM_LOG"
for a in "$@"; do
  case "$a" in DPkg::Lock::Timeout=[1-9]*) exit 0 ;; esac
done
echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1 (unattended-upgr)" >&2
exit 100
SHIM
printf '#!/bin/sh\n"$@"\n' > "$shims/sudo"
chmod +x "$shims"/*
export SHIM_LOG="$work/log" PATH="$shims:$PATH"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for mode in --run --web ""; do
  : > "$work/log"
  "$source_dir/scripts/install-deps.sh" $mode > "$work/out" 2>&1 || fail "install-deps.sh $mode gave up on a busy package manager: $(cat "$work/out")"
  [ "$(grep -c '^apt-get' "$work/log")" = 2 ] || fail "install-deps.sh $mode: not an update and an install: $(cat "$work/log")"
done
: > "$work/log"
SHIM_ALL=1 "$source_dir/scripts/install-deps.sh" --run > "$work/out" 2>&1 || fail "with everything installed it failed"
[ -s "$work/log" ] && fail "with everything installed the package manager was called: $(cat "$work/log")"
[ "$failures" = 0 ] || exit 1
echo "ok"
