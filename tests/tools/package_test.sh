#!/usr/bin/env bash
# The Debian package as cpack builds it from the build folder, looked at
# without installing it: the files and their modes, stripped binaries, the
# dependencies, the manual pages man finds, lintian's verdict, and the same
# bytes when packed twice.
# Usage: package_test.sh BUILD-FOLDER
set -u
build="$1"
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

# --- lintian: no errors ---
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
grep '^E: ' "$work/lintian" && fail "lintian reports errors (above)"

# --- the same bytes when packed again ---
pack "$work/two"
cmp -s "$deb" "$work/two/$(basename "$deb")" || fail "two packs of the same build differ"

[ "$failures" = 0 ] || exit 1
echo "ok"
