#!/usr/bin/env bash
# Each manual page formats without a warning from man (groff underneath) and
# names its program. In a UTF-8 locale: the pages quote the program's
# Japanese texts, which an ASCII terminal cannot show.
# Usage: man_pages_test.sh MAN-FOLDER
set -u
folder="$1"
if ! command -v man >/dev/null 2>&1 || ! command -v groff >/dev/null 2>&1; then
  echo "skipped: man or groff is not installed (man-db, groff-base)"
  exit 77
fi
# The warnings go to a folder of the test's own: the source tree stays as it is.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
for page in "$folder"/*.1; do
  name="$(basename "$page" .1)"
  for locale in C.UTF-8; do
    text="$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>"$work/warnings")"
    warnings="$(cat "$work/warnings")"
    if [ -n "$warnings" ]; then
      echo "FAIL: $name ($locale):"
      echo "$warnings"
      failures=$((failures + 1))
    fi
    grep -q "^NAME" <<<"$text" && grep -qE "^ +$name +- " <<<"$text" || { echo "FAIL: $name ($locale): no NAME line for $name"; failures=$((failures + 1)); }
  done
done
[ "$failures" = 0 ] || exit 1
echo "ok"
