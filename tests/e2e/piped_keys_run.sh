#!/usr/bin/env bash
# Keys piped into velmox: the prompt reads "0:01", the countdown reads the
# ESC of the next line, the empty line after it ends the program.
set -u
velmox="$1"
export LC_ALL=C.UTF-8 VELMOX_NO_WINDOW=1
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# The limit only keeps a countdown deaf to the pipe from running for ever.
printf '0:01\n\033\n\n' | timeout 60 "$velmox" -s >out 2>err
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: status $status (124: still counting after 60 s)"
  cat err
  exit 1
fi
# The prompt twice, before the countdown and after it, in the UTF-8 of the locale.
prompts="$(grep -a -o 'どれだけ計測しますか？' out | wc -l)"
[ "$prompts" -eq 2 ] || { echo "FAIL: $prompts prompts"; exit 1; }
echo "ok"
