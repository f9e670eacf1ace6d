#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for a
# bounded time on a copy of its committed seed corpus.
#   scripts/fuzz.sh            each target for 600 s
#   scripts/fuzz.sh --short    each target for 30 s (the test command's pass)
#   scripts/fuzz.sh --seconds N [target ...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds=600
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) seconds=30 ;;
    --seconds) seconds="$2"; shift ;;
    *) targets+=("$1") ;;
  esac
  shift
done
build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOX_FUZZ=ON \
  -DVELMOX_SANITIZE=ON -DVELMOX_WITH_SDL=OFF -DVELMOX_BENCHMARKS=OFF >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$top"/fuzz/*_fuzz.cpp; do
    [ -e "$src" ] || continue
    targets+=("$(basename "$src" .cpp)")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >/dev/null
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  [ -d "$top/fuzz/corpus/$t" ] && cp -n "$top/fuzz/corpus/$t"/* "$work"/ 2>/dev/null || true
  echo "== $t: ${seconds}s"
  log="$build/$t.log"
  if ! (cd "$build" && "./fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$work" >"$log" 2>&1); then
    tail -40 "$log"
    echo "== $t: finding (full log in $log)"
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss' "$log"
done
