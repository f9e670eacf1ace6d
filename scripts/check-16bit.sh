#!/usr/bin/env bash
# Compiles every source of the system half for the 16-bit target, so that a
# stray container, stream, heap call or host call shows up at once.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
status=0
for f in src/driver/*.cpp src/console/*.cpp src/machine/*.cpp src/graphics/*.cpp \
         src/memory/*.cpp src/font/*.cpp src/attached/*.cpp src/sound/*.cpp; do
  [ -e "$f" ] || continue
  if ! g++ -std=c++20 -m16 -ffreestanding -fno-exceptions -fno-rtti -fsyntax-only -Wall -Isrc "$f"; then
    echo "not fit for the 16-bit build: $f" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "16-bit syntax check: every system source compiles"
exit $status
