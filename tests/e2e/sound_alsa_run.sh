#!/usr/bin/env bash
# The cues through ALSA when no sound server runs: a user's ALSA configuration
# names a file device, and the file must hold both cues whole.
set -u
velmox="$1"
here="$(cd "$(dirname "$0")" && pwd)"
command -v python3 >/dev/null 2>&1 || { echo "skipped: python3 is not installed"; exit 77; }
[ -e /usr/lib/x86_64-linux-gnu/libasound.so.2 ] || ldconfig -p | grep -q 'libasound.so.2 ' \
  || { echo "skipped: ALSA's library is not installed"; exit 77; }
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
cat > "$home/.asoundrc" <<CONF
pcm.!default {
  type file
  slave.pcm "null"
  file "$home/played.raw"
  format "raw"
}
CONF
export HOME="$home" PULSE_SERVER="unix:$home/no-server-here"
unset DISPLAY WAYLAND_DISPLAY
python3 "$here/sound_server.py" "$velmox" --from-file "$home/played.raw"
