#!/usr/bin/env bash
# `--help` and `--version` as the only argument are the host programs' own
# (English, status 0, nothing of the machine); any other use of them, and
# `-?`, reaches the program on the machine as before.
# Usage: host_options_run.sh VELMOX BUILD-FOLDER
set -u
source "$(dirname "$0")/lib.sh"
velmox="$(realpath "$1")"
build="$(realpath "$2")"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
pc98="$build/velmox-pc98"
image="$build/VELMOX.EXE"
export VELMOX_NO_WINDOW=1 LC_ALL=C.UTF-8
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
version="$(sed -n 's/^project(velmox VERSION \([^ ]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"
banner="$E2E_BANNER" option_error="$E2E_OPTION_ERROR" usage="$E2E_USAGE"
failures=0

# One case: status, then what standard output must be ("=text": exactly,
# "^line": its first line), then the command.
case_is() {
  local want_status="$1" want_out="$2"
  shift 2
  "$@" < /dev/null > out 2> err
  local status=$?
  local what="$(basename "$1") ${*:2}"
  if [ "$status" != "$want_status" ]; then
    echo "FAIL: $what: status $status, not $want_status ($(head -c 200 err))"
    failures=$((failures + 1))
    return
  fi
  case "$want_out" in
    =*) [ "$(cat out)" = "${want_out#=}" ] || { echo "FAIL: $what printed:"; head -5 out; failures=$((failures + 1)); } ;;
    ^*) [ "$(head -1 out)" = "${want_out#^}" ] || { echo "FAIL: $what began with: $(head -1 out)"; failures=$((failures + 1)); } ;;
  esac
}

case_is 0 "^usage: velmox [-?] [-n] [-s] [mm][:ssss]" "$velmox" --help
case_is 0 "=velmox $version" "$velmox" --version
case_is 1 "=$option_error" "$velmox" --help foo
case_is 1 "=$option_error" "$velmox" foo --help
case_is 1 "=$option_error" "$velmox" -s --help
case_is 1 "=$option_error" "$velmox" 5 --version
case_is 1 "=$option_error" "$velmox" --HELP
case_is 1 "=$option_error" "$velmox" --Version
case_is 1 "=$option_error" "$velmox" --help=x
case_is 1 "=$usage" "$velmox" -?
case_is 1 "=$usage" "$velmox" -n -?

case_is 0 "^usage: velmox-pc98 IMAGE [arguments]" "$pc98" --help
case_is 0 "=velmox-pc98 $version" "$pc98" --version
# Not the only argument: an image named --help, which is not there.
case_is 2 "=" "$pc98" --help foo
case_is 2 "=" "$pc98" --HELP
# After the image: the program's own arguments.
case_is 1 "=$option_error" "$pc98" "$image" --help
case_is 1 "=$option_error" "$pc98" "$image" --version
case_is 1 "=$usage" "$pc98" "$image" -?

# The host's help says what the programs do and points to the manual pages.
"$velmox" --help > help
for text in "-n         note mode" "-s         silent mode" "mm[:ssss]" "velmox(1)"; do
  grep -qF -- "$text" help || { echo "FAIL: velmox --help lacks \"$text\""; failures=$((failures + 1)); }
done
# Output that cannot be written (a full disk) is a failure, said on standard
# error, whatever the run: the host's help, the program's usage, a session.
full_case() {
  local input="$1"
  shift
  printf '%s' "$input" | "$@" > /dev/full 2> err
  local status=$? what="$(basename "$1") ${*:2}"
  [ "$status" != 0 ] || { echo "FAIL: $what into a full disk ended with status 0"; failures=$((failures + 1)); }
  grep -q "cannot write to standard output: No space left on device" err ||
    { echo "FAIL: $what into a full disk said: $(head -c 200 err)"; failures=$((failures + 1)); }
}
if [ -w /dev/full ]; then
  full_case "" "$velmox" --help
  full_case "" "$velmox" --version
  full_case "" "$velmox" -?
  full_case $'\r' "$velmox"
  full_case "" "$pc98" --help
  full_case $'\r' "$pc98" "$image"
fi
[ -z "$(ls -A | grep -v -e '^out$' -e '^err$' -e '^help$')" ] || { echo "FAIL: files left in the current folder: $(ls -A)"; failures=$((failures + 1)); }

[ "$failures" = 0 ] || exit 1
echo "ok"
