#!/usr/bin/env bash
# velmox-pc98 IMAGE [arguments]: refuses an image it cannot run with status 2
# before touching the terminal, passes on the program's exit status, and ends
# a CPU fault with a message naming the address, status 3 and the terminal
# as it was.
# Usage: pc98_image_tmux.sh <velmox binary> <build dir>
set -u
build="$2"
pc98="$build/velmox-pc98"
images="$build/tests/images"
source "$(dirname "$0")/lib.sh"
e2e_require_tmux
export VELMOX_NO_WINDOW=1
work="$(mktemp -d)"
# e2e_start sets its own EXIT trap, which would replace one set here.
e2e_cleanup_also "rm -rf '$work'"

expect_refusal() {  # expected text, then the arguments
  local want="$1" out status
  shift
  out="$("$pc98" "$@" 2>&1 </dev/null)"
  status=$?
  [ "$status" = 2 ] || { echo "FAIL: velmox-pc98 $*: status $status"; exit 1; }
  case "$out" in *"$want"*) ;; *) echo "FAIL: velmox-pc98 $*: said: $out"; exit 1 ;; esac
}
expect_refusal "usage: velmox-pc98 IMAGE"
expect_refusal "no such program image" "$work/MISSING.EXE"
expect_refusal "a folder, not a program image" "$work"
expect_refusal "not a regular file" /dev/null
echo "plain text" > "$work/TEXT.EXE"
expect_refusal "not an MS-DOS program" "$work/TEXT.EXE"
# A header asking for FFFFh paragraphs beyond its 96 bytes.
printf 'MZ\x60\x00\x01\x00\x00\x00\x02\x00\xff\xff\xff\xff' > "$work/BIG.EXE"
head -c 82 /dev/zero >> "$work/BIG.EXE"
expect_refusal "needs" "$work/BIG.EXE"

out="$("$pc98" "$images/LOADER.EXE" a b </dev/null)"
status=$?
[ "$status" = 42 ] || { echo "FAIL: the program's exit status came back as $status"; exit 1; }
[ "$out" = "SP[ a b]A:\\LOADER.EXERT" ] || { echo "FAIL: LOADER.EXE wrote: $out"; exit 1; }

e2e_start "'$pc98' '$images/FAULT.EXE' i 2> fault.txt"
e2e_expect_exit 3 10 "a CPU fault" || exit 1
grep -qE "velmox-pc98: the CPU stopped at [0-9A-F]{4}:0040: invalid opcode" "$E2E_DIR/fault.txt" ||
  { echo "FAIL: the fault said: $(cat "$E2E_DIR/fault.txt")"; exit 1; }
e2e_terminal_as_before || exit 1
echo "ok"
