#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need and a
# fresh Debian 12 machine lacks.
set -euo pipefail
packages=(build-essential cmake pkg-config g++-multilib clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libsdl2-dev
  xvfb xauth tmux libunicorn-dev pulseaudio pulseaudio-utils libpulse-dev libasound2-dev python3
  desktop-file-utils matchbox-window-manager)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
