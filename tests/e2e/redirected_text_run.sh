#!/usr/bin/env bash
# Standard output to a file or a pipe: the text as the user's locale writes
# it. UTF-8 with LF line ends in a UTF-8 locale and in the C locale (whose
# ASCII holds no Japanese), the program's own Shift-JIS bytes with CR LF in a
# Shift-JIS locale (named, whether installed or not).
set -u
velmox="$1"
export VELMOX_NO_WINDOW=1
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
utf8='講演者のための残り時間タイマー VELMOX for PC-9801  Version 1.00 (C) VELMOX
usage: velmox [-?] [-n] [-s] [mm][:ssss]
option: -n Note mode
        -s Silent mode
'
printf '%s' "$utf8" > want.utf8
printf '%s' "$utf8" | sed 's/$/\r/' | iconv -f UTF-8 -t CP932 > want.sjis
fail=0
check() {  # locale, expected file, how
  local status
  case "$3" in
    file) LC_ALL="$1" "$velmox" -? > got < /dev/null; status=$? ;;
    pipe) LC_ALL="$1" "$velmox" -? < /dev/null | cat > got; status=${PIPESTATUS[0]} ;;
  esac
  if [ "$status" -ne 1 ]; then
    echo "FAIL: $1, $3: status $status, not 1"
    fail=1
  elif ! cmp -s got "$2"; then
    echo "FAIL: $1, $3: not the bytes of $2:"
    od -c got | head -5
    fail=1
  fi
}
for how in file pipe; do
  check C.UTF-8 want.utf8 "$how"
  check C want.utf8 "$how"
  check ja_JP.SJIS want.sjis "$how"
done
[ $fail -eq 0 ] || exit 1
echo "ok"
