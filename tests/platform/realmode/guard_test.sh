#!/usr/bin/env bash
# The 16-bit guard on fixtures: each one, compiled and linked like the program
# with every object of the real-mode build, must fail for its own reason; the
# clean fixture must link, so that the failures are the fixtures' doing.
# Arguments: the compile16 and link16 commands, then the program's objects.
set -u
compile="$1"; link="$2"; shift 2
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/velmox-guard.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail=0

# guard FIXTURE EXPECTED: EXPECTED is a text the failure must show, or "links".
guard() {
  local name="$1" expected="$2" obj="$work/$1.o" log="$work/$1.log"
  if "$compile" -c "$here/guard/$name.cpp" -o "$obj" >"$log" 2>&1 &&
     "$link" -o "$work/$name.elf" "$obj" "${objects[@]}" >>"$log" 2>&1; then
    [ "$expected" = links ] && return 0
    echo "FAIL: $name passed the guard"
  elif [ "$expected" != links ] && grep -qF -- "$expected" "$log"; then
    return 0
  else
    echo "FAIL: $name: expected ${expected}, got:"
  fi
  sed 's/^/  /' "$log" | head -20
  fail=1
}

objects=("$@")
guard clean links
guard stray_printf "undefined reference to \`printf'"
guard heap_new "undefined reference to \`operator new"
guard std_vector "vector: No such file or directory"
# Only the system half's folders and the real-mode platform are on the
# include path: the machine's and the host's headers are not found at all.
guard simulated_machine "platform/pc98/board.h: No such file or directory"
guard host_header "platform/host/window/window_settings.h: No such file or directory"
guard static_constructor "orphan section \`.init_array'"
# The C library: gcc must not have turned a loop back into a call of one of
# these very functions (a call, a tail jump, or a relocation for either).
names='memchr|memcmp|memcpy|memmove|memset|strlen'
for o in "${objects[@]}"; do
  case "$o" in */libc*.o)
    calls="$(objdump -dr "$o" | grep -E "R_386_(PC32|PLT32)[[:space:]]+($names)\$|(call|jmp)[a-z]*[[:space:]]+[0-9a-f]+ <($names)>\$" || true)"
    if [ -n "$calls" ]; then echo "FAIL: the C library calls itself:"; echo "$calls"; fail=1; fi ;;
  esac
done
[ $fail -eq 0 ] && echo "ok: the guard refuses every fixture"
exit $fail
