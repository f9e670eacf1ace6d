#!/usr/bin/env bash
# The test command's verdict over small JUnit files as ctest writes them: the
# line a stage and the total last; a failure, a missing executable, a stage
# that did not build, one that ran no test and results that cannot be read
# all count as failed and make the status non-zero; skips are only skips.
# Usage: test_verdict_test.sh SOURCE-FOLDER
set -u
source_dir="$1"
fixtures="$source_dir/tests/scripts/junit"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=/dev/null
source "$source_dir/scripts/test.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# verdict NAME EXPECTED-STATUS EXPECTED-OUTPUT STAGE-LINE...: each stage line is
# "name<TAB>ran|unbuilt<TAB>path"; the output must be exactly the expected lines.
verdict() {
  local name="$1" want_status="$2" want="$3"
  shift 3
  printf '%s\n' "$@" >"$work/results"
  summarize "$work/results" >"$work/raw" 2>&1
  local status=$?
  # The parser's own words for what it could not read vary with its version.
  sed 's/\(unreadable test results [^:]*\): .*)$/\1: ...)/' "$work/raw" >"$work/out"
  if [ "$want_status" = 0 ] && [ "$status" != 0 ] || [ "$want_status" != 0 ] && [ "$status" = 0 ]; then
    fail "$name: status $status"
  fi
  diff <(printf '%s\n' "$want") "$work/out" >"$work/diff" || fail "$name: the verdict differs:"$'\n'"$(cat "$work/diff")"
}

T=$'\t'
verdict "every stage passed" 0 \
"normal suite: 2 passed, 0 failed, 1 skipped
fuzzing: 2 passed, 0 failed, 1 skipped
total: 4 passed, 0 failed, 2 skipped" \
  "normal suite${T}ran${T}$fixtures/all_passed.xml" "fuzzing${T}ran${T}$fixtures/all_passed.xml"

verdict "a failed test and a missing executable" 1 \
"normal suite: 1 passed, 2 failed, 1 skipped
sanitized suite: 2 passed, 0 failed, 1 skipped
total: 3 passed, 2 failed, 2 skipped" \
  "normal suite${T}ran${T}$fixtures/failed.xml" "sanitized suite${T}ran${T}$fixtures/all_passed.xml"

head -c 300 "$fixtures/all_passed.xml" >"$work/cut.xml"
verdict "a stage that did not build, one that ran nothing, unreadable results" 1 \
"normal suite: 2 passed, 0 failed, 1 skipped
sanitized suite: 0 passed, 1 failed (did not build: see /x/build.log)
16-bit guard: 0 passed, 1 failed (it ran no test)
fuzzing: 0 passed, 1 failed (unreadable test results $work/none.xml: ...)
cut: 0 passed, 1 failed (unreadable test results $work/cut.xml: ...)
total: 2 passed, 4 failed, 1 skipped" \
  "normal suite${T}ran${T}$fixtures/all_passed.xml" "sanitized suite${T}unbuilt${T}/x/build.log" \
  "16-bit guard${T}ran${T}$fixtures/no_test.xml" "fuzzing${T}ran${T}$work/none.xml" "cut${T}ran${T}$work/cut.xml"

# What failed is shown with its output; what passed or was skipped is not.
python3 -c "$read_junit_py" failures "$fixtures/failed.xml" >"$work/shown"
grep -q "^---- FAILED: SessionTest.Colours (fail):" "$work/shown" || fail "the failed test is not named: $(cat "$work/shown")"
grep -q "Actual: blue" "$work/shown" || fail "the failed test's output is not shown"
grep -q "^---- FAILED: e2e_installed_tmux (notrun)" "$work/shown" || fail "the missing executable is not named"
grep -q "Overtime\|old_case" "$work/shown" && fail "a passed or disabled test is shown as failed"

[ "$failures" = 0 ] || exit 1
echo "ok"
