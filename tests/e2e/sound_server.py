#!/usr/bin/env python3
"""The cues as a listener hears them through a sound server.

  sound_server.py VELMOX [--report] [--parts-only]
  sound_server.py VELMOX --from-file PATH

Runs `velmox 0:03` in a pseudo-terminal while recording the monitor of the
sound server's default sink (PULSE_SERVER must name a private server with a
null sink), then finds the stretches of sound in the recording and checks
the start cue (warble, pause, warble) against the first countdown frame and
the time-up cue against the time-up frame, that between the cues the timer
had no stream open on the server (asked with pactl meanwhile), so the server
rested, and that no click lies where the stream came back before a cue.
Exit 0 when all holds.
--parts-only leaves out the placement (for a sanitizer build, many times
slower, whose timing says nothing about the program's). --from-file takes
the sound from the file a device wrote instead (32-bit float samples, only
the stretches that were played, so the parts but not their placement, and
no more than a short silence between the cues where the device rested).
"""
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import threading
import time

RATE = 48000
BLUE = b"48;2;0;0;255"
RED = b"48;2;255;0;0"


def record(stop, chunks, proc):
    # (arrival monotonic ns, samples so far) for every read, and the samples.
    data = bytearray()
    while not stop.is_set():
        piece = proc.stdout.read1(960) if hasattr(proc.stdout, "read1") else proc.stdout.read(960)
        if not piece:
            break
        data += piece
        chunks.append((time.monotonic_ns(), len(data) // 2))
    chunks.append(("data", bytes(data)))


def run_timer(velmox, env):
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(velmox, [velmox, "0:03"], env)
    blue_at = red_at = None
    seen = b""
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        at = time.monotonic_ns()
        seen += chunk
        if blue_at is None and BLUE in seen:
            blue_at = at
        if red_at is None and RED in seen:
            red_at = at
        if red_at is not None and at - red_at > 1_500_000_000:
            break
    os.write(fd, b"\x1b")
    end = time.monotonic() + 5
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        select.select([fd], [], [], 0.05)
        try:
            os.read(fd, 65536)
        except OSError:
            pass
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    os.close(fd)
    return blue_at, red_at


def watch_streams(stop, seen):
    # (monotonic ns, streams open on the server) about ten times a second.
    while not stop.is_set():
        listed = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True, text=True)
        if listed.returncode == 0:
            seen.append((time.monotonic_ns(), len([l for l in listed.stdout.splitlines() if l.strip()])))
        stop.wait(0.1)


def stretches(samples, offset_ns):
    # Sounding 2 ms windows, joined across gaps shorter than 10 ms.
    window = RATE // 500
    loud = []
    for start in range(0, len(samples) - window, window):
        peak = max(abs(s) for s in samples[start:start + window])
        loud.append(peak > 1500)
    found = []
    i = 0
    while i < len(loud):
        if not loud[i]:
            i += 1
            continue
        j = i
        while j < len(loud) and (loud[j] or any(loud[j:j + 5])):
            j += 1
        found.append((i * window, j * window))
        i = j
    ms = lambda n: n * 1000 / RATE
    return [(offset_ns / 1e6 + ms(a), ms(b - a)) for a, b in found]


def check_file(velmox, env, path):
    run_timer(velmox, env)
    with open(path, "rb") as f:
        data = f.read()
    floats = struct.unpack(f"<{len(data) // 4}f", data[: len(data) // 4 * 4])
    found = stretches([int(v * 32767) for v in floats], 0)
    lengths = [round(length, 1) for _, length in found]
    # The device rests between the cues, so the file holds the start cue's
    # two warbles with the pause between, then the time-up cue after no more
    # silence than the stretch's quiet end and the next one's lead-in (the
    # countdown's second and more passed between them).
    if len(found) == 3:
        (s1, l1), (s2, l2), (s3, l3) = found
        ok = abs(l1 - 45) <= 15 and abs(s2 - (s1 + l1) - 245) <= 20 and abs(l2 - 395) <= 20 and abs(l3 - 600) <= 25
        if ok and s3 - (s2 + l2) > 400:
            print(f"FAIL: the device was not at rest between the cues: {s3 - (s2 + l2):.0f} ms of silence written")
            return 1
        if ok:
            print("ok:", [(round(a, 1), round(b, 1)) for a, b in found])
            return 0
    print("FAIL: the cues in the device's file are not whole:", [(round(a, 1), round(b, 1)) for a, b in found])
    return 1


def main():
    velmox = os.path.abspath(sys.argv[1])
    report = "--report" in sys.argv
    parts_only = "--parts-only" in sys.argv
    env = dict(os.environ, VELMOX_NO_WINDOW="1", COLORTERM="truecolor", TERM="xterm-256color")
    if "--from-file" in sys.argv:
        return check_file(velmox, env, sys.argv[sys.argv.index("--from-file") + 1])
    parec = subprocess.Popen(["parec", "--device=@DEFAULT_MONITOR@", "--format=s16le", f"--rate={RATE}",
                              "--channels=1", "--latency-msec=5", "--raw"], stdout=subprocess.PIPE)
    stop = threading.Event()
    chunks = []
    reader = threading.Thread(target=record, args=(stop, chunks, parec))
    reader.start()
    streams = []
    watcher = threading.Thread(target=watch_streams, args=(stop, streams))
    # The null sink renders ahead by its configured latency (2 s until the
    # recorder asked for less); what it rendered ahead must drain first.
    settle = time.monotonic() + 5
    while time.monotonic() < settle:
        sinks = subprocess.run(["pactl", "list", "sinks"], capture_output=True, text=True).stdout
        latencies = [int(line.split()[1]) for line in sinks.splitlines() if line.strip().startswith("Latency:")]
        if latencies and max(latencies) < 20000:
            break
        time.sleep(0.1)
    time.sleep(0.2)
    watcher.start()
    try:
        blue_at, red_at = run_timer(velmox, env)
        time.sleep(0.3)
    finally:
        stop.set()
        parec.send_signal(signal.SIGTERM)  # the recorder this test started, by its id
        parec.wait()
        reader.join()
        watcher.join()
    data = chunks.pop()[1]
    samples = [int.from_bytes(data[k:k + 2], "little", signed=True) for k in range(0, len(data) - 1, 2)]
    # The recording's sample 0 in host time: the earliest any read could have
    # held the samples it held.
    offset = min(at - n * 1_000_000_000 // RATE for at, n in chunks)
    found = stretches(samples, offset)
    if blue_at is None or red_at is None:
        print(f"FAIL: no countdown or time-up frame seen (blue {blue_at}, red {red_at})")
        return 1
    rel = [(round(start - blue_at / 1e6, 1), round(length, 1)) for start, length in found]
    if report:
        print("stretches (start after the first countdown frame ms, length ms):", rel,
              "time-up frame at", round((red_at - blue_at) / 1e6, 1))
    failures = []
    # Between the cues: from well after the start cue's end (its 0.7 s, the
    # quiet 0.1 s that ends a stretch, and time for the server) to the time-up.
    between = [n for at, n in streams if blue_at + 1_200_000_000 <= at <= red_at - 100_000_000]
    during = [n for at, n in streams if blue_at <= at <= blue_at + 600_000_000]
    if report:
        print("streams open on the server between the cues:", between, "during the start cue:", during)
    if not between or any(between):
        failures.append(f"the timer kept a stream on the server between the cues (streams seen: {between})")
    if during and not any(during):
        failures.append("no stream was seen on the server during the start cue: the check of the rest shows nothing")
    if len(found) != 3:
        failures.append(f"{len(found)} stretches of sound, not 3")
    else:
        (s1, l1), (s2, l2), (s3, l3) = found
        blue_ms, red_ms = blue_at / 1e6, red_at / 1e6
        checks = [
            ("start cue begins within 50 ms of the first countdown frame", abs(s1 - blue_ms) <= 50),
            ("first warble about 45 ms", abs(l1 - 45) <= 15),
            ("pause about 245 ms", abs(s2 - (s1 + l1) - 245) <= 20),
            ("second warble about 395 ms", abs(l2 - 395) <= 20),
            ("time-up cue begins within 50 ms of the time-up frame", abs(s3 - red_ms) <= 50),
            ("time-up cue about 600 ms", abs(l3 - 600) <= 25),
        ]
        # Each cue's stream is opened anew (the server rested before): the
        # 40 ms before its first sound, where it resumed, hold no click or step.
        def lead_in_peak(start_ms):
            first = int((start_ms - offset / 1e6) * RATE / 1000)
            return max((abs(v) for v in samples[max(0, first - RATE // 25):max(0, first - RATE // 500)]), default=0)
        checks += [("no click where the stream resumes before the start cue", lead_in_peak(s1) <= 64),
                   ("no click where the stream resumes before the time-up cue", lead_in_peak(s3) <= 64)]
        if parts_only:
            checks = [c for c in checks if "within" not in c[0]]
        failures += [name for name, ok in checks if not ok]
    if failures:
        print("FAIL:", "; ".join(failures))
        print("stretches (start after the first countdown frame ms, length ms):", rel,
              "time-up frame at", round((red_at - blue_at) / 1e6, 1))
        return 1
    print("ok:", rel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
