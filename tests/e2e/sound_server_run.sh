#!/usr/bin/env bash
# The cues through a real sound server: a private PulseAudio with a null
# sink (its own runtime folder, no system or user configuration), its monitor
# recorded while `velmox 0:03` runs; the start and time-up cues must sound
# whole and in place, and the server must rest between them
# (tests/e2e/sound_server.py says what is checked).
set -u
velmox="$1"
build="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in pulseaudio parec pactl python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
runtime="$(mktemp -d)"
server_pid=""
cleanup() {
  # Only the server this test started, by its id.
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
mkdir -p "$runtime/pulse"
export HOME="$runtime" XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$runtime/pulse" \
  PULSE_STATE_PATH="$runtime/state" PULSE_SERVER="unix:$runtime/pulse/native"
unset DISPLAY WAYLAND_DISPLAY
# -n: no configuration script; only the two modules the test needs. No shared
# memory, which a container may not have.
pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=120 --disable-shm=yes --log-target=stderr \
  -L "module-null-sink sink_name=velmox_test rate=48000 channels=1 norewinds=1" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$runtime/pulse/native" 2>"$runtime/server.log" &
server_pid=$!
for ((i = 0; i < 50; i++)); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "FAIL: the private sound server did not start"; cat "$runtime/server.log"; exit 1; }
# A desktop's server mixes at real-time priority (granted to it at login); this
# one cannot have that, so that on a busy machine it would be late for the
# sink and cut the cues. A short time slice for its threads (allowed to any
# user on Linux 6.12 and later, the same as the timer's threads ask for)
# serves it in time; older kernels take no notice.
python3 - "$server_pid" <<'SLICE'
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
attr = struct.pack("=IIQiIQQQ", 48, 0, 0, 0, 0, 500_000, 0, 0)  # SCHED_OTHER, a 0.5 ms slice
SCHED_SETATTR = {"x86_64": 314, "aarch64": 274}.get(os.uname().machine)
for tid in os.listdir(f"/proc/{sys.argv[1]}/task") if SCHED_SETATTR else []:
    libc.syscall(SCHED_SETATTR, int(tid), ctypes.c_char_p(attr), 0)
SLICE
how=()
if [ -n "$build" ] && grep -q '^VELMOX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "note: a sanitizer build is many times slower; its cues are checked for their parts, not their placement"
  how=(--parts-only)
fi
python3 "$here/sound_server.py" "$velmox" "${how[@]}"
