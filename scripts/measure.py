#!/usr/bin/env python3
"""Speed and resources of the built velmox in a terminal (a pseudo-terminal).

  scripts/measure.py [path/to/velmox]

Prints:
  - the time from start to the prompt (median of 21 runs),
  - the CPU used while a countdown runs with sound on, over 30 seconds
    (from /proc/<pid>/schedstat),
  - the peak resident memory (VmHWM) of that run,
  - the delay between the machine's calendar second changing and the new
    digits reaching the terminal (median and largest, from the output's
    arrival times and the power-up moment velmox writes to VELMOX_TIMING_LOG),
  - the same start and countdown figures for VELMOX.EXE on velmox-pc98 when
    both lie beside velmox, with the basic blocks its CPU core ran from the
    image's entry to the prompt and to the first complete countdown frame.
"""
import os
import pty
import select
import signal
import statistics
import sys
import tempfile
import time

PROMPT = "どれだけ".encode("utf-8")


def spawn(binary, args, env_extra):
    env = dict(os.environ, VELMOX_NO_WINDOW="1", COLORTERM="truecolor", TERM="xterm-256color", **env_extra)
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(binary, [binary] + args, env)
    return pid, fd


def read_some(fd, timeout):
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return None


def finish(pid, fd, keys):
    os.write(fd, keys)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if read_some(fd, 0.1) is None:
            break
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            os.close(fd)
            return
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)


def start_to_prompt(binary, runs=21, args=(), marker=PROMPT):
    times = []
    for _ in range(runs):
        t0 = time.monotonic()
        pid, fd = spawn(binary, list(args), {})
        seen = b""
        while marker not in seen:
            chunk = read_some(fd, 5)
            if not chunk:
                raise SystemExit("no prompt within 5 s")
            seen += chunk
        times.append((time.monotonic() - t0) * 1000)
        finish(pid, fd, b"\r")
    return statistics.median(times), min(times), max(times)


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def countdown(binary, window_s=30, lead_args=()):
    log = tempfile.NamedTemporaryFile(delete=False)
    log.close()
    pid, fd = spawn(binary, list(lead_args) + ["5"], {"VELMOX_TIMING_LOG": log.name})
    arrivals = []  # (monotonic ns, bytes) of every output chunk
    start = time.monotonic()
    cpu_start = None
    while True:
        elapsed = time.monotonic() - start
        if cpu_start is None and elapsed >= 3:
            cpu_start = (time.monotonic_ns(), cpu_ns(pid))
        if elapsed >= 3 + window_s:
            break
        chunk = read_some(fd, 0.05)
        if chunk:
            arrivals.append((time.monotonic_ns(), len(chunk)))
    cpu_end = (time.monotonic_ns(), cpu_ns(pid))
    rss = peak_rss_kb(pid)
    finish(pid, fd, b"\x1b")
    with open(log.name) as f:
        power_up_ns = int(f.read().split()[1])
    os.unlink(log.name)
    cpu_percent = (cpu_end[1] - cpu_start[1]) / (cpu_end[0] - cpu_start[0]) * 100

    # Each second's redraw is one burst of output; its first chunk's arrival
    # after the second boundary is the delay.
    delays = []
    last_burst = None
    for at, _ in arrivals:
        if at - power_up_ns < 2_000_000_000:
            continue  # start-up and the first drawing of all four digits
        if last_burst is not None and at - last_burst < 200_000_000:
            continue
        last_burst = at
        delays.append(((at - power_up_ns) % 1_000_000_000) / 1e6)
    return cpu_percent, rss, delays


def cpu_core_counts(pc98_binary, image):
    """What the CPU core ran for the image (velmox-pc98's VELMOX_CPU_LOG) up to
    the prompt and to the first complete countdown frame."""
    log = tempfile.NamedTemporaryFile(delete=False)
    log.close()
    pid, fd = spawn(pc98_binary, [image], {"VELMOX_CPU_LOG": log.name})
    seen = b""
    deadline = time.monotonic() + 10
    while PROMPT not in seen and time.monotonic() < deadline:
        seen += read_some(fd, 1) or b""
    os.write(fd, b"5\r")
    seen = b""
    # The first frame stands when the white digit strokes have reached the terminal.
    while b"8;2;255;255;255" not in seen and time.monotonic() < deadline:
        seen += read_some(fd, 1) or b""
    time.sleep(0.5)
    finish(pid, fd, b"\x1b\r")
    counts = {}
    with open(log.name) as f:
        for line in f:
            name, value = line.split()
            counts[name] = int(value)
    os.unlink(log.name)
    return counts


def report_image_on_cpu(binary, native_prompt_ms, native_cpu):
    """The same figures for the real VELMOX.EXE on velmox-pc98, beside the native ones."""
    folder = os.path.dirname(binary)
    pc98, image = os.path.join(folder, "velmox-pc98"), os.path.join(folder, "VELMOX.EXE")
    if not (os.path.exists(pc98) and os.path.exists(image)):
        return
    median, low, high = start_to_prompt(pc98, args=(image,))
    cpu, rss, delays = countdown(pc98, lead_args=(image,))
    counts = cpu_core_counts(pc98, image)
    print("VELMOX.EXE on the CPU core (velmox-pc98), native figures in brackets:")
    print(f"  start to prompt: median {median:.1f} ms (min {low:.1f}, max {high:.1f}) [{native_prompt_ms:.1f} ms]")
    print(f"  CPU during a countdown with sound on: {cpu:.3f} % of one core over 30 s [{native_cpu:.3f} %]")
    print(f"  peak resident memory: {rss / 1024:.1f} MB")
    if delays:
        print(f"  second change to digits on the terminal: median {statistics.median(delays):.1f} ms, "
              f"largest {max(delays):.1f} ms")
    print(f"  basic blocks from entry to the prompt: {counts.get('blocks_to_prompt', -1)}, "
          f"to the first complete countdown frame: {counts.get('blocks_to_first_frame', -1)}")


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "velmox")
    binary = os.path.abspath(binary)
    median, low, high = start_to_prompt(binary)
    print(f"start to prompt: median {median:.1f} ms (min {low:.1f}, max {high:.1f}) over 21 runs")
    floor, _, _ = start_to_prompt("/bin/echo", args=("ready",), marker=b"ready")
    print(f"  (the same measurement of /bin/echo printing a word: median {floor:.1f} ms)")
    cpu, rss, delays = countdown(binary)
    print(f"CPU during a countdown with sound on: {cpu:.3f} % of one core over 30 s")
    print(f"peak resident memory: {rss / 1024:.1f} MB")
    if delays:
        print(f"second change to digits on the terminal: median {statistics.median(delays):.1f} ms, "
              f"largest {max(delays):.1f} ms over {len(delays)} seconds")
    report_image_on_cpu(binary, median, cpu)


if __name__ == "__main__":
    main()
