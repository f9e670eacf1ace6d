#!/usr/bin/env bash
# Builds VELMOX and runs every test: the normal build, the same suite built
# with AddressSanitizer and UndefinedBehaviorSanitizer, the 16-bit guard and
# short fuzzing passes. Each stage builds in a folder of its own (build-test/,
# build-test-sanitize/, build-16bit/, build-fuzz/), never in build/, from
# which scripts/velmox may be running the timer. Builds and test runs go to
# logs in those folders; the web page is built and tested in build-web/; the
# output keeps what failed, a line per stage and,
# last, the total. A stage that does not build counts as one failure and the
# later stages still run. Exits non-zero when anything failed.
#   VELMOX_JOBS=N   parallel jobs for builds and tests (the machine's cores by default)
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Reads ctest's JUnit file. "counts FILE" prints "passed failed skipped";
# "failures FILE" prints each failed test with the end of its output.
# ctest writes a test whose executable is missing as not run, yet fails the
# run for it: only a skip by return code or expression, or a disabled test,
# counts as skipped.
read_junit_py='
import sys, xml.etree.ElementTree as ET
mode, path = sys.argv[1], sys.argv[2]
try:
    cases = ET.parse(path).getroot().iter("testcase")
except (OSError, ET.ParseError) as e:
    sys.exit(f"unreadable test results {path}: {e}")
passed, failed, skipped = 0, [], 0
for case in cases:
    status = case.get("status")
    skip = case.find("skipped")
    reason = skip.get("message", "") if skip is not None else ""
    if status is None:
        # node'"'"'s reporter: a case is run unless it says otherwise.
        broken = case.find("failure") if case.find("failure") is not None else case.find("error")
        status = "skipped" if skip is not None else ("failed" if broken is not None else "run")
        if skip is not None:
            reason = "SKIP_REGULAR_EXPRESSION " + reason
        if broken is not None:
            case.text = (broken.get("message", "") + "\n" + (broken.text or ""))
    if status == "run":
        passed += 1
    elif status == "disabled" or (status == "notrun" and reason.startswith(("SKIP_RETURN_CODE", "SKIP_REGULAR_EXPRESSION"))):
        skipped += 1
    else:
        out = case.findtext("system-out") or case.text or reason
        failed.append((case.get("name"), status, out))
if mode == "counts":
    print(passed, len(failed), skipped)
else:
    for name, status, out in failed:
        lines = out.rstrip("\n").splitlines()
        print(f"---- FAILED: {name} ({status})" + (f", its last 40 of {len(lines)} lines:" if len(lines) > 40 else ":"))
        print("\n".join(lines[-40:]))
'

# One line a stage from a results file of "NAME<TAB>ran<TAB>JUNIT" or
# "NAME<TAB>unbuilt<TAB>LOG" lines, then the total as the last line.
# Returns non-zero when anything failed or a stage ran no test.
summarize() {
  local results="$1" name state path counts passed failed skipped
  local total_passed=0 total_failed=0 total_skipped=0
  while IFS=$'\t' read -r name state path; do
    [ -n "$name" ] || continue
    if [ "$state" = unbuilt ]; then
      echo "$name: 0 passed, 1 failed (did not build: see $path)"
      total_failed=$((total_failed + 1))
      continue
    fi
    if ! counts="$(python3 -c "$read_junit_py" counts "$path" 2>&1)"; then
      echo "$name: 0 passed, 1 failed ($counts)"
      total_failed=$((total_failed + 1))
      continue
    fi
    read -r passed failed skipped <<<"$counts"
    if [ $((passed + failed + skipped)) -eq 0 ]; then
      echo "$name: 0 passed, 1 failed (it ran no test)"
      failed=1
    else
      echo "$name: $passed passed, $failed failed$([ "$skipped" = 0 ] || echo ", $skipped skipped")"
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
  done <"$results"
  echo "total: $total_passed passed, $total_failed failed$([ "$total_skipped" = 0 ] || echo ", $total_skipped skipped")"
  [ "$total_failed" = 0 ]
}

record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$results"; }

# Shows a stage's log's end when it did not build, and records it.
unbuilt() {
  local name="$1" log="$2"
  echo "$name: the build failed; the last lines of $log:"
  tail -n 30 "$log"
  record "$name" unbuilt "$log"
}

# A stage of ctest's suite: configure and build DIR with the options, run
# the suite with its results in DIR/junit.xml.
ctest_stage() {
  local name="$1" dir="$2"
  shift 2
  local log="$dir/test-build.log" junit="$dir/junit.xml"
  mkdir -p "$dir"
  rm -f "$junit"
  echo "== $name: building in $dir (log: $log)"
  if ! { cmake -S "$top" -B "$dir" "$@" && cmake --build "$dir" -j"$jobs"; } >"$log" 2>&1; then
    unbuilt "$name" "$log"
    return
  fi
  echo "== $name: running (ctest's output: $dir/ctest.log)"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --output-junit "$junit") >"$dir/ctest.log" 2>&1
  if [ -f "$junit" ]; then
    python3 -c "$read_junit_py" failures "$junit"
  else
    echo "$name: ctest wrote no results; the last lines of $dir/ctest.log:"
    tail -n 30 "$dir/ctest.log"
  fi
  record "$name" ran "$junit"
}

# The web page in the system's chromium, held to the native build's pictures
# and tones (tests/web): built by scripts/build-web, driven from node with
# puppeteer-core from the npm registry (build-web/node).
web_stage() {
  local web="$top/build-web" log="$top/build-web/test.log" junit="$top/build-web/junit.xml"
  mkdir -p "$web"
  rm -f "$junit"
  echo "== web page: building in $web (log: $log)"
  if ! { VELMOX_JOBS="$jobs" "$top/scripts/build-web" &&
         cmake --build "$web/native" -j"$jobs" --target velmox-web-reference &&
         mkdir -p "$web/node" && cp "$top/tests/web/package.json" "$top/tests/web/package-lock.json" "$web/node/" &&
         (cd "$web/node" && npm ci --no-audit --no-fund); } >"$log" 2>&1; then
    unbuilt "web page" "$log"
    return
  fi
  echo "== web page: running in chromium (output: $web/node-test.log)"
  VELMOX_PAGE="$web/velmox.html" VELMOX_REFERENCE="$web/native/velmox-web-reference" \
    VELMOX_GLYPHS="$web/native/text_glyphs.bin" VELMOX_NODE_MODULES="$web/node/node_modules" \
    CHROMIUM="$(command -v chromium)" \
    node --test --test-reporter=spec --test-reporter-destination="$web/node-test.log" \
      --test-reporter=junit --test-reporter-destination="$junit" "$top/tests/web/page_test.mjs" >/dev/null 2>&1
  if [ -f "$junit" ]; then
    python3 -c "$read_junit_py" failures "$junit"
    record "web page" ran "$junit"
  else
    unbuilt "web page" "$web/node-test.log"
  fi
}

main() {
  jobs="${VELMOX_JOBS:-$(nproc)}"
  results="$(mktemp)"
  trap 'rm -f "$results"' EXIT
  # Without its packages a stage fails as it will; the verdict stays the last line.
  local deps_log="$top/build-test/install-deps.log"
  mkdir -p "$top/build-test"
  if ! "$top/scripts/install-deps.sh" >"$deps_log" 2>&1; then
    echo "the packages the tests need could not be installed; the last lines of $deps_log:"
    tail -n 20 "$deps_log"
    record "packages" unbuilt "$deps_log"
  fi

  ctest_stage "normal suite" "$top/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOX_TESTS=ON
  # The window is host glue: the sanitised suite leaves SDL out.
  ctest_stage "sanitized suite" "$top/build-test-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVELMOX_SANITIZE=ON \
    -DVELMOX_TESTS=ON -DVELMOX_WITH_SDL=OFF -DVELMOX_BENCHMARKS=OFF

  local guard="$top/build-16bit"
  mkdir -p "$guard"
  rm -f "$guard/junit.xml"
  echo "== 16-bit guard (log: $guard/test.log)"
  VELMOX_JOBS="$jobs" "$top/scripts/check-16bit.sh" --output-junit "$guard/junit.xml" >"$guard/test.log" 2>&1
  if [ -f "$guard/junit.xml" ]; then
    python3 -c "$read_junit_py" failures "$guard/junit.xml"
    record "16-bit guard" ran "$guard/junit.xml"
  else
    unbuilt "16-bit guard" "$guard/test.log"
  fi

  web_stage

  local fuzz="$top/build-fuzz"
  mkdir -p "$fuzz"
  echo "== fuzzing (statistics: $fuzz/<target>.log)"
  VELMOX_JOBS="$jobs" "$top/scripts/fuzz.sh" --short --junit "$fuzz/junit.xml" 2>&1
  if [ -f "$fuzz/junit.xml" ]; then
    record "fuzzing" ran "$fuzz/junit.xml"
  else
    record "fuzzing" unbuilt "$fuzz/build.log"
  fi

  echo
  summarize "$results"
}

# Sourced (by its test) it only defines the functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi
