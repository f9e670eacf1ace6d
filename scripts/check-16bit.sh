#!/usr/bin/env bash
# The 16-bit guard: compiles and links the system half as the real-mode
# program (no standard headers, no library, only the platform interface and
# the small C library), then checks that the guard refuses its fixtures: a
# stray printf, the heap, a standard container, a header of the simulated
# machine or of the host, and a static constructor. Further arguments go to
# ctest (the test command passes --output-junit FILE).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build-16bit"
cmake -S "$top" -B "$build" -DVELMOX_BENCHMARKS=OFF -DVELMOX_WITH_SDL=OFF -DVELMOX_TESTS=ON >/dev/null
cmake --build "$build" --target velmox16 -j"${VELMOX_JOBS:-4}"
(cd "$build" && ctest --output-on-failure -L guard "$@")
echo "16-bit guard: the real-mode program links, and the fixtures are refused"
