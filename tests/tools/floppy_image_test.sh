#!/usr/bin/env bash
# The floppy image as an independent reader (mtools) sees it: the built
# VELMOX.HDM is a PC-98 2HD disk holding VELMOX.EXE byte for byte, and the
# writer keeps files of every length whole, stamps them with their time, and
# refuses what the disk cannot hold without leaving an image behind. Two
# builds write the same bytes: the dates come from SOURCE_DATE_EPOCH or the
# commit, never from the build's clock or time zone.
# Usage: floppy_image_test.sh VELMOX-FLOPPY BUILD-FOLDER SOURCE-FOLDER
set -u
writer="$1"
build="$2"
source_dir="$3"
for tool in minfo mdir mcopy; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: mtools is not installed ($tool; scripts/install-deps.sh installs it)"
    exit 77
  fi
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Only the image's own boot sector tells mtools the layout: no user or system drive list.
export MTOOLSRC="$work/mtoolsrc"
: > "$MTOOLSRC"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The names on the disk, one a line, sorted.
listing() { mdir -b -i "$1" :: 2>/dev/null | sed 's|^::/||' | sort; }
same_file() { mcopy -n -i "$1" "::$2" "$work/out" 2>/dev/null && cmp -s "$work/out" "$3"; }

# --- the built image ---
image="$build/VELMOX.HDM"
if [ ! -f "$image" ]; then
  fail "$image was not built"
else
  [ "$(stat -c %s "$image")" = 1261568 ] || fail "VELMOX.HDM is $(stat -c %s "$image") bytes, not 1,261,568"
  info="$(minfo -i "$image" :: 2>&1)"
  for field in "sector size: 1024 bytes" "cluster size: 1 sectors" "reserved (boot) sectors: 1" "fats: 2" \
    "max available root directory slots: 192" "small size: 1232 sectors" "media descriptor byte: 0xfe" \
    "sectors per fat: 2" "sectors per track: 8" "heads: 2" "hidden sectors: 0" 'disk type="FAT12   "'; do
    grep -qF -- "$field" <<<"$info" || fail "the boot sector does not say \"$field\""
  done
  [ "$(od -An -tx1 -j 510 -N 2 "$image" | tr -d ' ')" = 55aa ] || fail "no 55AAh at the end of the boot sector's first 512 bytes"
  [ "$(od -An -tx1 -j 1024 -N 3 "$image" | tr -d ' ')" = feffff ] || fail "the FAT does not begin with the media byte FEh"
  cmp -s <(od -An -tx1 -j 1024 -N 2048 "$image") <(od -An -tx1 -j 3072 -N 2048 "$image") || fail "the two FATs differ"
  [ "$(listing "$image")" = "VELMOX.EXE" ] || fail "the disk holds: $(listing "$image" | tr '\n' ' ')"
  same_file "$image" VELMOX.EXE "$build/VELMOX.EXE" || fail "VELMOX.EXE read back from the disk is not the built VELMOX.EXE"
fi

# --- the writer: lengths around the cluster of 1,024 bytes, chains at odd and even FAT entries ---
mkdir "$work/in"
for length in 0 1 1023 1024 1025 3000 70001; do
  head -c "$length" /dev/urandom > "$work/in/F$length.BIN"
done
printf 'lower case\r\n' > "$work/in/note.txt"
touch -d '2024-03-05 12:34:56' "$work/in/note.txt"
files=("$work"/in/F*.BIN "$work/in/note.txt")
if ! "$writer" "$work/disk.hdm" "${files[@]}"; then
  fail "the writer refused ${#files[@]} ordinary files"
else
  expected="$(for f in "${files[@]}"; do basename "$f"; done | tr a-z A-Z | sort)"
  [ "$(listing "$work/disk.hdm")" = "$expected" ] || fail "the disk holds: $(listing "$work/disk.hdm" | tr '\n' ' ')"
  for f in "${files[@]}"; do
    name="$(basename "$f" | tr a-z A-Z)"
    same_file "$work/disk.hdm" "$name" "$f" || fail "$name ($(stat -c %s "$f") bytes) does not read back whole"
  done
  mdir -i "$work/disk.hdm" ::NOTE.TXT 2>/dev/null | grep -q 'NOTE *TXT *12 2024-03-05 *12:34' ||
    fail "NOTE.TXT does not carry its length and time: $(mdir -i "$work/disk.hdm" ::NOTE.TXT 2>&1 | grep NOTE)"
fi

# The last cluster of the disk is used, one byte more does not fit.
head -c $((1221 * 1024)) /dev/zero > "$work/in/FULL.BIN"
"$writer" "$work/full.hdm" "$work/in/FULL.BIN" && same_file "$work/full.hdm" FULL.BIN "$work/in/FULL.BIN" ||
  fail "a file of all 1,221 clusters does not fit or does not read back"
head -c $((1221 * 1024 + 1)) /dev/zero > "$work/in/OVER.BIN"

# --- refusals: status 1, a message, and no image ---
refused() {
  local what="$1" out="$work/refused.hdm"
  shift
  "$writer" "$out" "$@" 2>"$work/message"
  local status=$?
  [ "$status" = 1 ] || fail "$what: status $status, not 1"
  [ -s "$work/message" ] || fail "$what: no message"
  [ -z "$(ls "$work" | grep refused)" ] || fail "$what: an image was left behind"
  rm -f "$work"/refused*
}
mkdir "$work/a" "$work/b"
: > "$work/a/SAME.BIN"
: > "$work/b/same.bin"
: > "$work/in/TOOLONGNAME.BIN"
: > "$work/in/A.B.C"
: > "$work/in/NAME.LONG"
: > "$work/in/SP ACE.BIN"
: > "$work/in/PLUS+.BIN"
refused "a file one byte too big" "$work/in/OVER.BIN"
refused "the same name twice" "$work/a/SAME.BIN" "$work/b/same.bin"
refused "a missing file" "$work/in/MISSING.BIN"
refused "a folder" "$work/in"
for name in TOOLONGNAME.BIN A.B.C NAME.LONG "SP ACE.BIN" PLUS+.BIN; do
  refused "the name $name" "$work/in/$name"
done

# --- the same bytes from two builds ---
# The file's own time (the build's clock) and the time zone differ; the given
# moment is the one on the disk, in UTC, and in the serial number.
printf 'program' > "$work/in/PROG.EXE"
write_at() {  # output, file time, time zone, SOURCE_DATE_EPOCH
  touch -d "$2" "$work/in/PROG.EXE"
  TZ="$3" SOURCE_DATE_EPOCH="$4" "$writer" "$work/$1" "$work/in/PROG.EXE" || fail "the writer failed for $1"
}
write_at first.hdm '2030-01-01 10:00:00' UTC 1700000000
write_at second.hdm '2031-06-15 23:59:58' Asia/Tokyo 1700000000
cmp -s "$work/first.hdm" "$work/second.hdm" || fail "two writes with the same SOURCE_DATE_EPOCH differ: $(cmp "$work/first.hdm" "$work/second.hdm")"
mdir -i "$work/first.hdm" ::PROG.EXE 2>/dev/null | grep -q 'PROG *EXE *7 2023-11-14 *22:13' ||
  fail "PROG.EXE does not carry SOURCE_DATE_EPOCH's time: $(mdir -i "$work/first.hdm" ::PROG.EXE 2>&1 | grep PROG)"
write_at third.hdm '2030-01-01 10:00:00' UTC 1700000002
[ "$(cmp -l "$work/first.hdm" "$work/third.hdm" | wc -l)" -gt 0 ] &&
  [ "$(cmp -l "$work/first.hdm" "$work/third.hdm" | awk '$1 > 40 && $1 < 5120' | wc -l)" = 0 ] ||
  fail "two seconds later, not just the serial and the directory's time differ"
# A file older than the moment keeps its own time.
write_at old.hdm '2020-02-02 12:00:00' Asia/Tokyo 1700000000
mdir -i "$work/old.hdm" ::PROG.EXE 2>/dev/null | grep -q '2020-02-02 *12:00' || fail "an older file lost its own time"
TZ=UTC SOURCE_DATE_EPOCH=yesterday "$writer" "$work/bad.hdm" "$work/in/PROG.EXE" 2>/dev/null && fail "a SOURCE_DATE_EPOCH that is no number was taken"
[ -e "$work/bad.hdm" ] && fail "an image was left behind for a bad SOURCE_DATE_EPOCH"

# The build's own steps: the moment (without SOURCE_DATE_EPOCH, the commit's
# time) written to its file, then the floppy from it.
stamp_step() {  # SOURCE_DATE_EPOCH or "" for none
  if [ -n "$1" ]; then
    SOURCE_DATE_EPOCH="$1" cmake -DVELMOX_SOURCE_DIR="$source_dir" -DVELMOX_DATE_FILE="$work/date" \
      -P "$source_dir/cmake/date_stamp.cmake" || fail "the date step failed"
  else
    env -u SOURCE_DATE_EPOCH cmake -DVELMOX_SOURCE_DIR="$source_dir" -DVELMOX_DATE_FILE="$work/date" \
      -P "$source_dir/cmake/date_stamp.cmake" || fail "the date step failed"
  fi
}
build_step() {  # output, file time, time zone
  touch -d "$2" "$work/in/PROG.EXE"
  env -u SOURCE_DATE_EPOCH TZ="$3" cmake -DVELMOX_DATE_FILE="$work/date" -DVELMOX_FLOPPY_WRITER="$writer" \
    -DVELMOX_FLOPPY_IMAGE="$work/$1" -DVELMOX_FLOPPY_FILES="$work/in/PROG.EXE" \
    -P "$source_dir/cmake/write_floppy.cmake" >/dev/null || fail "the build step failed for $1"
}
if git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1; then
  stamp_step ""
  # Files dated after the commit, as a build's are (mdir pads the hour with a space).
  build_step build-one.hdm '2099-01-01 10:00:00' UTC
  build_step build-two.hdm '2098-03-03 03:03:03' America/New_York
  cmp -s "$work/build-one.hdm" "$work/build-two.hdm" || fail "two builds of the same commit write different floppies"
  commit="$(TZ=UTC git -C "$source_dir" log -1 --date=format-local:'%Y-%m-%d %-H:%M' --format=%cd)"
  mdir -i "$work/build-one.hdm" ::PROG.EXE 2>/dev/null | grep -q "PROG *EXE *7 ${commit% *} *${commit#* }" ||
    fail "the build's floppy does not carry the commit's time $commit: $(mdir -i "$work/build-one.hdm" ::PROG.EXE 2>&1 | grep PROG)"
fi
# The moment's file is written again only when the moment changes, so that
# the floppy is made again exactly then (a SOURCE_DATE_EPOCH given later).
stamp_step 1700000000
touch -d '2000-01-01' "$work/date"
stamp_step 1700000000
[ "$(stat -c %Y "$work/date")" = "$(date -d 2000-01-01 +%s)" ] || fail "the same moment wrote its file again"
stamp_step 1800000000
[ "$(stat -c %Y "$work/date")" -gt "$(date -d 2001-01-01 +%s)" ] || fail "a new moment left its file as it was"
build_step later.hdm '2099-01-01 10:00:00' UTC
mdir -i "$work/later.hdm" ::PROG.EXE 2>/dev/null | grep -q 'PROG *EXE *7 2027-01-15' ||
  fail "the floppy does not carry the new moment: $(mdir -i "$work/later.hdm" ::PROG.EXE 2>&1 | grep PROG)"

[ "$failures" = 0 ] || exit 1
echo "ok"
