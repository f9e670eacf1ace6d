#!/usr/bin/env bash
# Builds VELMOX and runs every test: the normal build, the same suite built
# with AddressSanitizer and UndefinedBehaviorSanitizer, the 16-bit guard and
# short fuzzing passes.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$top/scripts/install-deps.sh"

cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOX_TESTS=ON
cmake --build "$top/build" -j"$jobs"
(cd "$top/build" && ctest --output-on-failure -j"$jobs")

# The window is host glue: the sanitised suite leaves SDL out.
cmake -S "$top" -B "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVELMOX_SANITIZE=ON -DVELMOX_TESTS=ON \
  -DVELMOX_WITH_SDL=OFF -DVELMOX_BENCHMARKS=OFF
cmake --build "$top/build-sanitize" -j"$jobs"
(cd "$top/build-sanitize" && ctest --output-on-failure -j"$jobs")

"$top/scripts/check-16bit.sh"

if [ -x "$top/scripts/fuzz.sh" ]; then
  "$top/scripts/fuzz.sh" --short
fi
