#!/usr/bin/env bash
# Installs the Debian packages that a fresh Debian 12 machine lacks: with --run
# only those that building and running the timer need (scripts/velmox), with
# --web those that building the web page needs (scripts/build-web), else all
# of them and those the tests need (scripts/test.sh, .ci/run). The package
# manager is called only when something is missing.
set -euo pipefail
run_packages=(build-essential cmake pkg-config g++-multilib libpng-dev libsdl2-dev
  libxrender-dev libunicorn-dev libpulse-dev libasound2-dev libfreetype-dev xfonts-shinonome)
test_packages=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth tmux pulseaudio pulseaudio-utils python3 mtools desktop-file-utils matchbox-window-manager
  openbox xdotool x11-apps x11-utils lintian man-db xfonts-unifont chromium)
# The page: emscripten, whose JavaScript tools need acorn, and the native
# build that makes the program image and the glyph table.
web_packages=(emscripten node-acorn)
case "${1:-}" in
  --run) packages=("${run_packages[@]}") ;;
  --web) packages=("${run_packages[@]}" "${web_packages[@]}") ;;
  "") packages=("${run_packages[@]}" "${web_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--run | --web]" >&2; exit 2 ;;
esac
# One query for all of them; a package dpkg has never heard of prints nothing.
installed=" $(dpkg-query -W -f='${Package}:${db:Status-Status} ' "${packages[@]}" 2>/dev/null || true) "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p:installed "* ]] || missing+=("$p")
done
# The page's tests drive chromium from node, with a library from the npm
# registry: the node and npm on the path do (a machine may have its own), else Debian's.
if [ "${1:-}" = "" ]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing ${missing[*]}" >&2
  # A freshly booted machine's automatic updates may hold the package
  # manager's locks for a while: wait for them, within ten minutes.
  lock_wait=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${lock_wait[@]}" update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
