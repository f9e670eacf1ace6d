#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for a
# bounded time on a copy of its committed seed corpus. Every target runs, a
# finding in one does not stop the others. libFuzzer's statistics go to
# build-fuzz/<target>.log; the output has a verdict a target: passed, or the
# finding with the input that caused it (in build-fuzz/findings/<target>/).
#   scripts/fuzz.sh            each target for 600 s
#   scripts/fuzz.sh --short    each target for 30 s (the test command's pass)
#   scripts/fuzz.sh --seconds N [target ...]
#   --junit FILE               the verdicts also as JUnit (the test command counts them)
# Exits non-zero when a target had a finding or the targets did not build.
#   VELMOX_JOBS=N   parallel build jobs (the machine's cores by default)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds=600
targets=()
junit=""
while [ $# -gt 0 ]; do
  case "$1" in
    --short) seconds=30 ;;
    --seconds) seconds="$2"; shift ;;
    --junit) junit="$2"; shift ;;
    *) targets+=("$1") ;;
  esac
  shift
done
build="$top/build-fuzz"
mkdir -p "$build"
[ -z "$junit" ] || rm -f "$junit"
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$top"/fuzz/*_fuzz.cpp; do
    [ -e "$src" ] || continue
    targets+=("$(basename "$src" .cpp)")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
build_log="$build/build.log"
if ! { CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOX_FUZZ=ON \
         -DVELMOX_SANITIZE=ON -DVELMOX_WITH_SDL=OFF -DVELMOX_BENCHMARKS=OFF &&
       cmake --build "$build" --target "${targets[@]}" -j"${VELMOX_JOBS:-$(nproc)}"; } >"$build_log" 2>&1; then
  echo "fuzzing: the targets did not build; the last lines of $build_log:"
  tail -n 30 "$build_log"
  exit 1
fi

xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }
cases=""
findings=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  found="$build/findings/$t"
  mkdir -p "$work" "$found"
  [ -d "$top/fuzz/corpus/$t" ] && cp -n "$top/fuzz/corpus/$t"/* "$work"/ 2>/dev/null || true
  log="$build/$t.log"
  # Findings of earlier runs stay where they are; only those newer than this are this run's.
  stamp="$build/.$t.started"
  touch "$stamp"
  status=0
  (cd "$build" && "./fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$found/" -print_final_stats=1 "$work" >"$log" 2>&1) || status=$?
  inputs="$(find "$found" -type f -newer "$stamp" | sort | tr '\n' ' ')"
  rm -f "$stamp"
  if [ "$status" = 0 ]; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "$t: passed, ${runs:-?} inputs in ${seconds} s"
    cases+="  <testcase name=\"$t\" classname=\"fuzz\" status=\"run\"/>"$'\n'
  else
    findings=$((findings + 1))
    what="${inputs:+input: ${inputs% }}"
    what="${what:-no input written (exit status $status)}"
    echo "$t: FINDING, $what; log: $log"
    grep -v '^stat::' "$log" | tail -n 40
    cases+="  <testcase name=\"$t\" classname=\"fuzz\" status=\"fail\"><failure message=\"$(xml_escape "finding, $what; log: $log")\"/></testcase>"$'\n'
  fi
done
if [ -n "$junit" ]; then
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="fuzz" tests="%d" failures="%d">\n%s</testsuite>\n' \
    "${#targets[@]}" "$findings" "$cases" >"$junit"
fi
[ "$findings" = 0 ]
