#!/usr/bin/env python3
"""Speed and resources of the built velmox in a terminal (a pseudo-terminal).

  scripts/measure.py [path/to/velmox]
  scripts/measure.py --sound [path/to/velmox]

Prints:
  - the time from start to the prompt (median of 21 runs),
  - the CPU used while a countdown runs with sound on, over 30 seconds
    (from /proc/<pid>/schedstat),
  - the peak resident memory (VmHWM) of that run,
  - the delay between the machine's calendar second changing and the new
    digits reaching the terminal (median and largest, from the output's
    arrival times and the power-up moment velmox writes to VELMOX_TIMING_LOG).
"""
import contextlib
import glob
import os
import pty
import select
import signal
import shutil
import statistics
import subprocess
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


def countdown(binary, window_s=30):
    log = tempfile.NamedTemporaryFile(delete=False)
    log.close()
    pid, fd = spawn(binary, ["5"], {"VELMOX_TIMING_LOG": log.name})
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
        log_text = f.read()
    power_up_ns = int(log_text.split()[1])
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
    return cpu_percent, rss, delays, sound_device_in(log_text)


def sound_device_in(log_text):
    """The sound device velmox opened, from its timing log: "pulse", "alsa",
    "none" (no device: the figures are those of a silent run), or "unknown"
    when it had not decided yet."""
    for line in log_text.splitlines():
        if line.startswith("sound_device "):
            return line.split()[1]
    return "unknown"


@contextlib.contextmanager
def private_sound_server():
    """A PulseAudio of its own with a null sink; the environment that finds it."""
    folder = tempfile.mkdtemp()
    os.makedirs(os.path.join(folder, "pulse"))
    socket = os.path.join(folder, "pulse", "native")
    env = dict(HOME=folder, XDG_RUNTIME_DIR=folder, PULSE_RUNTIME_PATH=os.path.join(folder, "pulse"),
               PULSE_SERVER="unix:" + socket)
    server = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                               "-L", "module-null-sink sink_name=measure rate=48000 channels=1",
                               "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}"],
                              env=dict(os.environ, **env), stderr=subprocess.DEVNULL)
    try:
        for _ in range(50):
            if os.path.exists(socket):
                break
            time.sleep(0.1)
        yield env
    finally:
        server.terminate()  # the server started here, by its id
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


def threads_cpu_and_wakeups(pid):
    """CPU ns and context switches (each a wakeup) summed over all threads."""
    cpu = switches = 0
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(task + "/schedstat") as f:
                cpu += int(f.read().split()[0])
            with open(task + "/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except OSError:
            pass
    return cpu, switches


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def silent_stretch_costs(binary, args, env, window_s=20):
    """CPU %, wakeups a second and resident kB between the second and the
    twenty-second second of a countdown (outside its cues)."""
    pid, fd = spawn(binary, args, env)
    start = time.monotonic()
    first = None
    while time.monotonic() - start < 3 + window_s:
        if first is None and time.monotonic() - start >= 3:
            first = (time.monotonic_ns(), *threads_cpu_and_wakeups(pid))
        read_some(fd, 0.05)
    last = (time.monotonic_ns(), *threads_cpu_and_wakeups(pid))
    rss = resident_kb(pid)
    finish(pid, fd, b"\x1b")
    seconds = (last[0] - first[0]) / 1e9
    return (last[1] - first[1]) / (last[0] - first[0]) * 100, (last[2] - first[2]) / seconds, rss


def first_digits_ms(binary, args, env, runs=11):
    """Median time from the start to the first countdown frame."""
    times = []
    for _ in range(runs):
        t0 = time.monotonic()
        pid, fd = spawn(binary, args, env)
        seen = b""
        while b"48;2;0;0;255" not in seen:
            chunk = read_some(fd, 5)
            if not chunk:
                raise SystemExit("no countdown frame within 5 s")
            seen += chunk
        times.append((time.monotonic() - t0) * 1000)
        finish(pid, fd, b"\x1b")
    return statistics.median(times)


def sound_costs(binary):
    no_device = {"PULSE_SERVER": "unix:/nonexistent"}
    cases = [("-s", ["-s", "5"], {}), ("no device", ["5"], no_device)]
    with contextlib.ExitStack() as stack:
        if shutil.which("pulseaudio"):
            cases.append(("with a device", ["5"], stack.enter_context(private_sound_server())))
        else:
            print("(pulseaudio is not installed: no figures with a device)")
        for name, args, env in cases:
            cpu, wakeups, rss = silent_stretch_costs(binary, args, env)
            digits = first_digits_ms(binary, args, env)
            print(f"{name:>14}: {cpu:.3f} % of a core, {wakeups:.1f} wakeups/s outside the cues, "
                  f"{rss / 1024:.1f} MB resident, first digits after {digits:.1f} ms (median of 11)")


def main():
    if "--sound" in sys.argv:
        sys.argv.remove("--sound")
        binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "velmox")
        sound_costs(os.path.abspath(binary))
        return
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "velmox")
    binary = os.path.abspath(binary)
    median, low, high = start_to_prompt(binary)
    print(f"start to prompt: median {median:.1f} ms (min {low:.1f}, max {high:.1f}) over 21 runs")
    floor, _, _ = start_to_prompt("/bin/echo", args=("ready",), marker=b"ready")
    print(f"  (the same measurement of /bin/echo printing a word: median {floor:.1f} ms)")
    cpu, rss, delays, device = countdown(binary)
    print(f"CPU during a countdown with sound on: {cpu:.3f} % of one core over 30 s (sound device: {device})")
    print(f"peak resident memory: {rss / 1024:.1f} MB")
    if delays:
        print(f"second change to digits on the terminal: median {statistics.median(delays):.1f} ms, "
              f"largest {max(delays):.1f} ms over {len(delays)} seconds")


if __name__ == "__main__":
    main()
