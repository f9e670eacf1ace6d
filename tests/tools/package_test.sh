#!/usr/bin/env bash
# The Debian package as cpack builds it from the build folder, looked at
# without installing it: the files and their modes, stripped binaries, the
# dependencies, the manual pages man finds, lintian's verdict, the same
# bytes when packed twice, and when two copies of the sources in two folders
# are built and packed; a SOURCE_DATE_EPOCH given at packing dates it all.
# Usage: package_test.sh BUILD-FOLDER SOURCE-FOLDER
set -u
build="$1"
source_dir="$2"
for tool in cpack dpkg-deb dpkg-shlibdeps lintian readelf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pack() {  # folder
  (cd "$build" && cpack -G DEB -B "$1" >"$1.log" 2>&1) || {
    echo "FAIL: cpack:"
    cat "$1.log"
    exit 1
  }
}
pack "$work/one"
debs=("$work"/one/velmox_*_amd64.deb)
deb="${debs[0]}"
[ -f "$deb" ] || { echo "FAIL: no velmox_VERSION_amd64.deb in $(ls "$work/one")"; exit 1; }

# --- files, modes and owners ---
dpkg-deb -c "$deb" | awk '{ sub(/^\.\//, "", $6); print $1, $2, $6 }' > "$work/listing"
expect_file() {  # mode path
  grep -qxF -- "$1 root/root $2" "$work/listing" || fail "not $1 root/root: $2 ($(grep -F " $2" "$work/listing" || echo absent))"
}
expect_file -rwxr-xr-x usr/bin/velmox
expect_file -rwxr-xr-x usr/bin/velmox-pc98
for f in usr/share/velmox/VELMOX.EXE usr/share/velmox/VELMOX.HDM usr/share/man/man1/velmox.1.gz \
  usr/share/man/man1/velmox-pc98.1.gz usr/share/doc/velmox/copyright usr/share/doc/velmox/changelog.gz \
  usr/share/applications/velmox.desktop usr/share/icons/hicolor/scalable/apps/velmox.svg; do
  expect_file -rw-r--r-- "$f"
done
# Nothing but the two programs in bin/, every folder 755, everything root's.
[ "$(grep -c ' usr/bin/.' "$work/listing")" = 2 ] || fail "bin/ holds: $(grep ' usr/bin/.' "$work/listing" | awk '{print $3}' | tr '\n' ' ')"
grep -v -e '^-' -e '^drwxr-xr-x root/root ' "$work/listing" | grep . && fail "folders not 755 root/root (above)"
grep -v ' root/root ' "$work/listing" | grep . && fail "entries not owned by root (above)"

dpkg-deb -x "$deb" "$work/root"
x="$work/root"
# --- stripped: no symbol table and no debug information ---
for program in velmox velmox-pc98; do
  sections="$(readelf -S -W "$x/usr/bin/$program")"
  grep -qE '\.(symtab|debug_[a-z]+) ' <<<"$sections" && fail "$program is not stripped: $(grep -oE '\.(symtab|debug_[a-z]+)' <<<"$sections" | tr '\n' ' ')"
done
# --- the installed files are the built ones, the menu entry names /usr/bin/velmox ---
cmp -s "$x/usr/share/velmox/VELMOX.EXE" "$build/VELMOX.EXE" || fail "VELMOX.EXE is not the built one"
cmp -s "$x/usr/share/velmox/VELMOX.HDM" "$build/VELMOX.HDM" || fail "VELMOX.HDM is not the built one"
grep -qx 'Exec="/usr/bin/velmox"' "$x/usr/share/applications/velmox.desktop" || fail "the desktop entry does not start /usr/bin/velmox"
for page in velmox velmox-pc98; do
  gzip -t "$x/usr/share/man/man1/$page.1.gz" 2>/dev/null || fail "$page.1.gz is not gzip"
  if command -v man >/dev/null 2>&1; then
    found="$(man --manpath="$x/usr/share/man" -w "$page" 2>&1)"
    [ "$found" = "$x/usr/share/man/man1/$page.1.gz" ] || fail "man does not find $page(1) in the package's layout: $found"
  fi
done
"$x/usr/bin/velmox" --version | grep -qx "velmox $(dpkg-deb -f "$deb" Version)" || fail "velmox --version is not the package's version"

# --- dependencies: the C library it links and the window's libraries and font; the sound's libraries as recommendations; no development packages ---
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
grep -qE '(^|, )libc6 \(>= ' <<<"$depends" || fail "Depends lacks the C library: $depends"
for p in libsdl2-2.0-0 libfreetype6; do
  grep -qE "(^|, )$p(,|$| )" <<<"$depends" || fail "Depends lacks $p, without which the window shows nothing: $depends"
done
# The font: Debian lets no package depend on an X font package.
for p in xfonts-shinonome libpulse0 libasound2; do
  grep -qE "(^|, )$p(,|$| )" <<<"$recommends" || fail "Recommends lacks $p: $recommends"
  grep -qE "(^|, )$p(,|$| )" <<<"$depends" && fail "$p is in Depends"
done
grep -q -- '-dev\b' <<<"$depends, $recommends" && fail "a development package among the dependencies: $depends; $recommends"
# Every library the programs link comes from a package in Depends.
for program in velmox velmox-pc98; do
  for lib in $(objdump -p "$x/usr/bin/$program" | awk '/NEEDED/ {print $2}'); do
    # The file the loader would take, by its path (merged /usr: either spelling).
    path="$(ldd "$x/usr/bin/$program" | awk -v lib="$lib" '$1 == lib { print $3 }')"
    [ -z "$path" ] && [[ "$lib" == ld-linux* ]] && continue  # the loader: the C library's, checked above
    owner=""
    for candidate in "$path" "$(realpath -m "$path")" "${path#/usr}" "/usr$path"; do
      owner="$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1)"
      [ -n "$owner" ] && break
    done
    [ -n "$owner" ] || { fail "$program links $lib, which no installed package holds"; continue; }
    sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$depends" | grep -qxF "$owner" || fail "$program links $lib ($owner), which Depends lacks: $depends"
  done
done

# The CPU library is Debian's shared one, which the package depends on.
objdump -p "$x/usr/bin/velmox-pc98" | grep -q 'NEEDED *libunicorn\.so' || fail "velmox-pc98 does not link the shared CPU library"
grep -qE '(^|, )libunicorn2( |,|$)' <<<"$depends" || fail "Depends lacks libunicorn2: $depends"
# --- the licence: a machine-readable copyright file naming each part's ---
copyright="$x/usr/share/doc/velmox/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable: $(head -1 "$copyright")"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no licence for the project's code"
grep -qi 'all rights reserved' "$copyright" && fail "the copyright file reserves all rights"
# Its text is LICENSE's, word for word.
words() { sed 's/^ \.$//' | tr -s ' \n' '  '; }
permission="$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | words)"
[[ "$(words < "$copyright")" == *"$permission"* ]] || fail "the copyright file's licence text is not LICENSE's"

# --- lintian: no errors ---
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
grep '^E: ' "$work/lintian" && fail "lintian reports errors (above)"

# --- the same bytes when packed again ---
pack "$work/two"
cmp -s "$deb" "$work/two/$(basename "$deb")" || fail "two packs of the same build differ"

# --- two copies of the sources, in folders of other names, built and packed
# by cpack alone: the same bytes; and only what the package holds is built ---
copy_sources() {  # folder
  mkdir -p "$1"
  if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -co --exclude-standard -z | grep -zv '^build' |
      xargs -0 cp -p --parents -t "$1")
  else
    (cd "$source_dir" && tar cf - --exclude='./build*' .) | (cd "$1" && tar xpf -)
  fi
}
fresh_pack() {  # folder, tests ON or OFF
  cmake -S "$1" -B "$1/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOX_TESTS="$2" -DVELMOX_BENCHMARKS=OFF \
    >"$1.configure.log" 2>&1 && (cd "$1/build" && cpack -G DEB -B "$1/pack" >"$1.pack.log" 2>&1)
}
copy_sources "$work/copies/velmox"
copy_sources "$work/copies/another-folder/src"
fresh_pack "$work/copies/velmox" ON & first=$!
fresh_pack "$work/copies/another-folder/src" OFF & second=$!
wait "$first" || fail "the first copy did not pack: $(tail -5 "$work/copies/velmox.pack.log" "$work/copies/velmox.configure.log")"
wait "$second" || fail "the second copy did not pack: $(tail -5 "$work/copies/another-folder/src.pack.log")"
one=("$work"/copies/velmox/pack/velmox_*_amd64.deb)
two=("$work"/copies/another-folder/src/pack/velmox_*_amd64.deb)
if [ -f "${one[0]}" ] && [ -f "${two[0]}" ]; then
  cmp -s "${one[0]}" "${two[0]}" || fail "two folders' builds give different packages"
fi
# The copy configured with the tests built none of them to pack.
built_tests="$(find "$work/copies/velmox/build" -name '*_test' -type f -perm -u+x | head -3)"
[ -z "$built_tests" ] || fail "cpack built the tests: $built_tests"

# A SOURCE_DATE_EPOCH given only at packing (earlier than the build, whose
# files it dates): the floppy is written again with it.
(cd "$work/copies/velmox/build" && SOURCE_DATE_EPOCH=1700000000 cpack -G DEB -B "$work/dated" >"$work/dated.log" 2>&1) ||
  fail "the dated pack failed: $(tail -5 "$work/dated.log")"
dated=("$work"/dated/velmox_*_amd64.deb)
if [ -f "${dated[0]}" ] && command -v mdir >/dev/null 2>&1; then
  dpkg-deb -x "${dated[0]}" "$work/dated-root"
  mdir -i "$work/dated-root/usr/share/velmox/VELMOX.HDM" ::VELMOX.EXE 2>/dev/null | grep -q '2023-11-14' ||
    fail "the floppy does not carry the pack's date: $(mdir -i "$work/dated-root/usr/share/velmox/VELMOX.HDM" ::VELMOX.EXE 2>&1 | grep VELMOX)"
  dpkg-deb -c "${dated[0]}" | grep -q ' 2023-11-14 ' || fail "the package's files do not carry the pack's date"
fi

[ "$failures" = 0 ] || exit 1
echo "ok"
