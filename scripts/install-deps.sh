#!/usr/bin/env bash
# Installs the Debian packages that a fresh Debian 12 machine lacks: with --run
# only those that building and running the timer need (scripts/velmox), else
# also those the tests need (scripts/test.sh, .ci/run). The package manager is
# called only when something is missing.
set -euo pipefail
run_packages=(build-essential cmake pkg-config g++-multilib libpng-dev libsdl2-dev
  libxrender-dev libunicorn-dev libpulse-dev libasound2-dev libfreetype-dev xfonts-shinonome)
test_packages=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth tmux pulseaudio pulseaudio-utils python3 mtools desktop-file-utils matchbox-window-manager
  openbox xdotool x11-apps x11-utils lintian man-db xfonts-unifont)
case "${1:-}" in
  --run) packages=("${run_packages[@]}") ;;
  "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac
# One query for all of them; a package dpkg has never heard of prints nothing.
installed=" $(dpkg-query -W -f='${Package}:${db:Status-Status} ' "${packages[@]}" 2>/dev/null || true) "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p:installed "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
