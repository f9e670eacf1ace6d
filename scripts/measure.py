#!/usr/bin/env python3
"""Speed and resources of the built velmox, in a terminal and in a window.

  scripts/measure.py [path/to/velmox] [--seconds N] [--rounds N] [--only PARTS] [--no-peers]

PARTS is a comma-separated choice of: start, terminal, sound, window,
fullscreen, prompt, devices, web (all by default). Runs get a pseudo-terminal of
120 x 40 unless said otherwise; the window runs get an X server of their own
(Xvfb). Figures, each over all threads of the process (from /proc/<pid>/task/*):

  - start to prompt: median of 21 runs (and /bin/echo as the floor),
  - while a countdown runs (after 3 s, for N seconds, 20 by default):
    CPU in % of one core, context switches a second (voluntary ones, the
    wakeups, and involuntary ones, the preemptions by other processes),
    bytes to the pty a second, peak resident memory (VmHWM),
    threads, and the graphics libraries mapped (a window must map none),
  - the delay from the calendar's second changing to the new digits reaching
    the terminal (from the power-up moment velmox writes to VELMOX_TIMING_LOG),
    and the offset of that moment from the host's wall-clock second.

`terminal` runs at 80 x 24, 120 x 40, 200 x 60 and 300 x 100. `window` and
`fullscreen` (VELMOX_FULLSCREEN=1 on screens of 1920 x 1080 and 3840 x 2160)
give the X server's own CPU and wakeups beside the client's. `prompt` watches
the window at the prompt, the cursor blinking, and the time from the window
being mapped to the prompt shown in it.

`devices` gives what sound costs outside the cues with a sound device (a
private PulseAudio with a null sink, started and stopped here; the server's
own CPU and wakeups beside the timer's, and the server's with no client over
as long a span), without one, and with -s, and the time to the first digits
of each.

When tty-clock or xclock are installed, the same figures of `tty-clock -s -c`
in the terminal of each size and `xclock -update 1` under the same X server
(over the whole screen in `fullscreen`) are shown beside them: the timer and
its peer take turns, --rounds of them (2 by default) sharing the N seconds,
so that the machine's load falls on both alike.

`web` measures the web page (build-web/velmox.html, built by scripts/build-web
when it is missing) in headless chromium through scripts/measure_web.mjs: the
file and its parts, navigation to the prompt drawn, and, side by side with a
page that draws a 640 x 400 canvas clock once a second, the main thread's task
time, the frames and the memory while a countdown runs.

When velmox-pc98 and VELMOX.EXE lie beside velmox, the start and the countdown
with sound on are measured for the real image on the CPU core as well, beside
the native figures, with the basic blocks the core ran from the image's entry
to the prompt and to the first complete countdown frame (VELMOX_CPU_LOG).
"""
import argparse
import contextlib
import fcntl
import os
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

PROMPT = "どれだけ".encode("utf-8")
COLUMNS, ROWS = 120, 40
SETTLE_S = 3
# Libraries that mean a GL stack was loaded.
GL_LIBRARIES = ("libGL", "libGLX", "libEGL", "libgallium", "swrast_dri", "llvmpipe", "libLLVM", "_dri.so")


# --- processes in a pseudo-terminal ----------------------------------------

def spawn(argv, env_extra=None, window=False, stdin_null=False, size=(COLUMNS, ROWS)):
    """Starts argv on a new pseudo-terminal of `size` (columns, rows); (pid, master fd).

    posix_spawn, not fork: forking this interpreter would cost more than the
    start being measured. The terminal, opened after setsid, becomes the
    child's controlling terminal. With stdin_null, standard input is
    /dev/null (at its end, as a desktop launcher starts a program) and the
    terminal only standard output and error."""
    env = dict(os.environ, COLORTERM="truecolor", TERM="xterm-256color")
    if not window:
        env["VELMOX_NO_WINDOW"] = "1"
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    env.update(env_extra or {})
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", size[1], size[0], 0, 0))
    if stdin_null:
        actions = [(os.POSIX_SPAWN_OPEN, 1, os.ttyname(slave), os.O_RDWR, 0),
                   (os.POSIX_SPAWN_DUP2, 1, 2), (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0)]
    else:
        actions = [(os.POSIX_SPAWN_OPEN, 0, os.ttyname(slave), os.O_RDWR, 0),
                   (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)]
    actions += [(os.POSIX_SPAWN_CLOSE, slave), (os.POSIX_SPAWN_CLOSE, master)]
    pid = os.posix_spawn(argv[0], argv, env, setsid=True, file_actions=actions)
    os.close(slave)
    return pid, master


def read_some(fd, timeout):
    """Bytes that arrive within timeout; b"" for none, None at the end."""
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return None


def finish(pid, fd, keys=b""):
    """Sends keys, waits up to 5 s for the end, else kills this process."""
    if keys:
        with contextlib.suppress(OSError):
            os.write(fd, keys)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if read_some(fd, 0.1) is None:
            break
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            os.close(fd)
            return
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)


# --- what /proc says about a process, over all its threads -------------------

def tasks(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return []


def cpu_ns(pid):
    total = 0
    for tid in tasks(pid):
        with contextlib.suppress(FileNotFoundError, ProcessLookupError):
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
    return total


def status_fields(path, names):
    values = {}
    with contextlib.suppress(FileNotFoundError, ProcessLookupError):
        with open(path) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in names:
                    values[key] = int(rest.split()[0])
    return values


def context_switches(pid):
    """(voluntary, involuntary) over all threads: sleeps that ended, preemptions."""
    voluntary = involuntary = 0
    for tid in tasks(pid):
        v = status_fields(f"/proc/{pid}/task/{tid}/status", ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))
        voluntary += v.get("voluntary_ctxt_switches", 0)
        involuntary += v.get("nonvoluntary_ctxt_switches", 0)
    return voluntary, involuntary


def peak_rss_kb(pid):
    return status_fields(f"/proc/{pid}/status", ("VmHWM",)).get("VmHWM", 0)


def graphics_libraries(pid):
    found = set()
    with contextlib.suppress(FileNotFoundError, ProcessLookupError):
        with open(f"/proc/{pid}/maps") as f:
            for line in f:
                path = line.split()[-1] if len(line.split()) >= 6 else ""
                if any(name in path for name in GL_LIBRARIES):
                    found.add(os.path.basename(path))
    return sorted(found)


class Counters:
    """CPU, context switches and the monotonic time at one moment."""

    def __init__(self, pid):
        self.at_ns = time.monotonic_ns()
        self.cpu_ns = cpu_ns(pid)
        self.switches = context_switches(pid)


# --- a countdown watched from outside --------------------------------------

def watch(argv, seconds, env_extra=None, window=False, finish_keys=b"\x1b", stdin_null=False, beside=None,
          size=(COLUMNS, ROWS)):
    """Runs argv, lets it settle, then watches it for `seconds`; a dict of figures.

    `beside`: the pid of another process (a sound server, the X server) whose
    CPU and wakeups over the same span go into the figures as server_*."""
    log = tempfile.NamedTemporaryFile(prefix="velmox-timing-", delete=False)
    log.close()
    env = dict(env_extra or {}, VELMOX_TIMING_LOG=log.name)
    pid, fd = spawn(argv, env, window, stdin_null, size)
    arrivals = []  # (monotonic ns, wall-clock ns, bytes) of every chunk in the window
    start = time.monotonic()
    first = last = None
    entered_alternate = False
    try:
        while True:
            elapsed = time.monotonic() - start
            if first is None and elapsed >= SETTLE_S:
                first = Counters(pid)
                first_beside = Counters(beside) if beside else None
            if elapsed >= SETTLE_S + seconds:
                break
            chunk = read_some(fd, 0.05)
            if chunk is None:
                raise SystemExit(f"{argv[0]} ended during the measurement")
            if chunk:
                entered_alternate = entered_alternate or b"\x1b[?1049h" in chunk
                if first is not None:
                    arrivals.append((time.monotonic_ns(), time.time_ns(), len(chunk)))
        last = Counters(pid)
        last_beside = Counters(beside) if beside else None
        figures = {
            "rss_kb": peak_rss_kb(pid),
            "threads": len(tasks(pid)),
            "gl": graphics_libraries(pid),
            "terminal_picture": entered_alternate,
        }
    finally:
        finish(pid, fd, finish_keys)
    span_ns = last.at_ns - first.at_ns
    figures["cpu_percent"] = (last.cpu_ns - first.cpu_ns) / span_ns * 100
    seconds_watched = span_ns / 1e9
    figures["wakeups"] = (last.switches[0] - first.switches[0]) / seconds_watched
    figures["preemptions"] = (last.switches[1] - first.switches[1]) / seconds_watched
    if beside:
        beside_span_ns = last_beside.at_ns - first_beside.at_ns
        figures["server_cpu_percent"] = (last_beside.cpu_ns - first_beside.cpu_ns) / beside_span_ns * 100
        figures["server_wakeups"] = (last_beside.switches[0] - first_beside.switches[0]) / (beside_span_ns / 1e9)
    figures["bytes"] = sum(n for _, _, n in arrivals) / (span_ns / 1e9)
    figures.update(second_delays(arrivals, log.name))
    figures["sound_device"] = sound_device_in(log.name)
    os.unlink(log.name)
    return figures


def timing_log(log_path):
    """The "name value" lines of velmox's timing log, as a dict (empty when unreadable)."""
    with contextlib.suppress(OSError, ValueError):
        with open(log_path) as f:
            return dict(line.split() for line in f if line.strip())
    return {}


def sound_device_in(log_path):
    """The sound device velmox opened, from its timing log: "pulse", "alsa",
    "none" (no device: the figures are those of a silent run), or "unknown"
    when it had not decided yet."""
    return timing_log(log_path).get("sound_device", "unknown")


def second_zero_ns(log_path):
    """The monotonic moment from which the calendar's seconds count, or None."""
    fields = timing_log(log_path)
    value = fields.get("calendar_second_monotonic_ns", fields.get("power_up_monotonic_ns"))
    return None if value is None else int(value)


def second_delays(arrivals, log_path):
    """Each second's redraw is one burst of output; its first chunk is the moment."""
    bursts = []
    last_burst = None
    for mono, wall, _ in arrivals:
        if last_burst is not None and mono - last_burst < 200_000_000:
            continue
        last_burst = mono
        bursts.append((mono, wall))
    zero = second_zero_ns(log_path)
    out = {"seconds_seen": len(bursts)}
    if zero is not None and bursts:
        out["delays_ms"] = [((mono - zero) % 1_000_000_000) / 1e6 for mono, _ in bursts]
    if bursts:
        # Offsets from the wall-clock second, folded into -500..500 ms.
        out["wall_offsets_ms"] = [((wall + 500_000_000) % 1_000_000_000 - 500_000_000) / 1e6 for _, wall in bursts]
    return out


# --- start-up ----------------------------------------------------------------

def start_to_prompt(argv, runs=21, marker=PROMPT, env_extra=None, finish_keys=b"\r"):
    """Median, least and largest time from the start to `marker` on the pty."""
    times = []
    for _ in range(runs):
        t0 = time.monotonic()
        pid, fd = spawn(argv, env_extra)
        seen = b""
        while marker not in seen:
            chunk = read_some(fd, 5)
            if not chunk:
                raise SystemExit(f"{argv[0]}: no {marker!r} within 5 s")
            seen += chunk
        times.append((time.monotonic() - t0) * 1000)
        finish(pid, fd, finish_keys)
    return statistics.median(times), min(times), max(times)


# --- an X server of our own ------------------------------------------------------

@contextlib.contextmanager
def xvfb(width=1280, height=1024):
    """Yields (DISPLAY, the server's pid) of a new Xvfb with one screen of
    width x height, or (None, None) without Xvfb; ends it afterwards."""
    if not shutil.which("Xvfb"):
        yield None, None
        return
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                               "-nolisten", "tcp", "-noreset"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        number = b""
        while not number.endswith(b"\n"):
            if not select.select([read_end], [], [], 10)[0]:
                raise SystemExit("Xvfb did not start")
            part = os.read(read_end, 16)
            if not part:
                raise SystemExit("Xvfb did not start")
            number += part
        yield ":" + number.decode().strip(), server.pid
    finally:
        os.close(read_end)
        server.terminate()  # the server started here, by its id
        server.wait()


# --- reporting -------------------------------------------------------------------

def spread(values):
    if not values:
        return "none"
    return f"median {statistics.median(values):.1f} ms, largest {max(values):.1f} ms over {len(values)} seconds"


def report(title, f, beside_name="the sound server"):
    print(f"{title}:")
    print(f"  CPU {f['cpu_percent']:.3f} % of one core, {f['wakeups'] + f['preemptions']:.1f} context switches/s "
          f"({f['wakeups']:.1f} wakeups, {f['preemptions']:.1f} preemptions), {f['bytes']:.0f} bytes/s to the pty")
    gl = ", ".join(f["gl"]) if f["gl"] else "none"
    print(f"  peak RSS {f['rss_kb'] / 1024:.1f} MB, {f['threads']} threads, GL libraries mapped: {gl}")
    if "server_cpu_percent" in f:
        print(f"  {beside_name} meanwhile: CPU {f['server_cpu_percent']:.3f} % of one core, "
              f"{f['server_wakeups']:.1f} wakeups/s; with the client's: CPU "
              f"{f['cpu_percent'] + f['server_cpu_percent']:.3f} %, {f['wakeups'] + f['server_wakeups']:.1f} wakeups/s")
    if "delays_ms" in f:
        print(f"  calendar second to digits on the pty: {spread(f['delays_ms'])}")
    if "wall_offsets_ms" in f:
        offsets = [abs(v) for v in f["wall_offsets_ms"]]
        print(f"  digits on the pty from the wall-clock second: {spread(offsets)}")


def interleaved(cases, seconds, rounds):
    """Runs the cases (title, watch of `seconds`) in turn, round after round,
    each round a share of `seconds`, so that a change in the machine's load
    falls on all of them alike; yields (title, the figures over all rounds)."""
    share = max(1, round(seconds / rounds))
    runs = {title: [] for title, _ in cases}
    for _ in range(rounds):
        for title, run in cases:
            runs[title].append(run(share))
    for title, _ in cases:
        yield title, merged(runs[title])


def merged(runs):
    """One set of figures from several watches of the same thing: rates
    averaged, peaks the largest, per-second delays side by side."""
    f = dict(runs[0])
    rates = ("cpu_percent", "wakeups", "preemptions", "bytes", "server_cpu_percent", "server_wakeups")
    for key in rates:
        if key in f:
            f[key] = statistics.mean(r[key] for r in runs)
    f["rss_kb"] = max(r["rss_kb"] for r in runs)
    f["threads"] = max(r["threads"] for r in runs)
    f["gl"] = sorted(set().union(*(r["gl"] for r in runs)))
    f["terminal_picture"] = any(r["terminal_picture"] for r in runs)
    for key in ("delays_ms", "wall_offsets_ms"):
        if any(key in r for r in runs):
            f[key] = [v for r in runs for v in r.get(key, [])]
    return f


def image_beside(binary):
    """[velmox-pc98, VELMOX.EXE] when both lie beside velmox, else None."""
    folder = os.path.dirname(binary)
    pc98, image = os.path.join(folder, "velmox-pc98"), os.path.join(folder, "VELMOX.EXE")
    return [pc98, image] if os.path.exists(pc98) and os.path.exists(image) else None


def cpu_core_counts(image_argv):
    """What the CPU core ran for the image (velmox-pc98's VELMOX_CPU_LOG) up to
    the prompt and to the first complete countdown frame, counted as the
    start-up budget test counts them (pc98::watch_start_up); here on the host
    clock, so the timer's own work while the program waits and draws is in."""
    log = tempfile.NamedTemporaryFile(prefix="velmox-cpu-", delete=False)
    log.close()
    pid, fd = spawn(image_argv, {"VELMOX_CPU_LOG": log.name})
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


def measure_start(binary):
    median, low, high = start_to_prompt([binary])
    print(f"start to prompt: median {median:.1f} ms (min {low:.1f}, max {high:.1f}) over 21 runs")
    floor, _, _ = start_to_prompt(["/bin/echo", "ready"], marker=b"ready")
    print(f"  (the same measurement of /bin/echo printing a word: median {floor:.1f} ms)")
    image = image_beside(binary)
    if image:
        i_median, i_low, i_high = start_to_prompt(image)
        print(f"  VELMOX.EXE on the CPU core: median {i_median:.1f} ms (min {i_low:.1f}, max {i_high:.1f}) "
              f"[native {median:.1f} ms]")
        counts = cpu_core_counts(image)
        print(f"  basic blocks from the image's entry to the prompt: {counts.get('blocks_to_prompt', -1)}, "
              f"to the first complete countdown frame: {counts.get('blocks_to_first_frame', -1)}")


TERMINAL_SIZES = ((80, 24), (120, 40), (200, 60), (300, 100))


def measure_terminal(binary, seconds, peers, rounds):
    tty_clock = shutil.which("tty-clock") if peers else None
    for size in TERMINAL_SIZES:
        cases = [(f"terminal {size[0]} x {size[1]}, -s, counting",
                  lambda s, size=size: watch([binary, "-s", "5"], s, size=size))]
        if tty_clock:
            # -s: with the seconds, as the timer shows them.
            cases.append(("  peer: tty-clock -s -c",
                          lambda s, size=size: watch([tty_clock, "-s", "-c"], s, finish_keys=b"q", size=size)))
        for title, f in interleaved(cases, seconds, rounds):
            report(title, f)


def measure_sound(binary, seconds, peers, rounds):
    native = watch([binary, "5"], seconds)
    report(f"terminal, sound on (sound device: {native['sound_device']}), counting", native)
    image = image_beside(binary)
    if image:
        f = watch(image + ["5"], seconds)
        report(f"  VELMOX.EXE on the CPU core (sound device: {f['sound_device']}) "
               f"[native CPU {native['cpu_percent']:.3f} %]", f)


# --- what sound costs, with a device and without -----------------------------

@contextlib.contextmanager
def private_sound_server():
    """A PulseAudio of its own with a null sink; yields the environment that
    finds it and the server's pid."""
    folder = tempfile.mkdtemp(prefix="velmox-measure-pulse-")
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
        yield env, server.pid
    finally:
        server.terminate()  # the server started here, by its id
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


def first_digits_ms(argv, env_extra, runs=11):
    """Median time from the start to the first countdown frame on the pty."""
    return start_to_prompt(argv, runs, b"48;2;0;0;255", env_extra, b"\x1b")[0]


def measure_devices(binary, seconds, peers, rounds):
    cases = [("-s", [binary, "-s", "5"], {}, None),
             ("no device", [binary, "5"], {"PULSE_SERVER": "unix:/nonexistent"}, None)]
    with contextlib.ExitStack() as stack:
        if shutil.which("pulseaudio"):
            env, server = stack.enter_context(private_sound_server())
            # The server on its own first: what it costs with no client.
            # As long as each watched run beside it: a short look misses its slower timers.
            idle = watch_process(server, seconds)
            print(f"sound server at rest, no client: CPU {idle[0]:.3f} % of one core, {idle[1]:.1f} wakeups/s")
            cases.append(("with a device", [binary, "5"], env, server))
            image = image_beside(binary)
            if image:
                cases.append(("with a device, VELMOX.EXE on the CPU core", image + ["5"], env, server))
        else:
            print("sound devices: pulseaudio is not installed, no figures with a device")
        for name, argv, env, server in cases:
            f = watch(argv, seconds, env, beside=server)
            digits = first_digits_ms(argv, env)
            report(f"sound, {name} (sound device: {f['sound_device']}), outside the cues", f)
            print(f"  first digits after {digits:.1f} ms (median of 11)")


def watch_process(pid, seconds):
    """(CPU in % of one core, wakeups a second) of a running process over `seconds`."""
    first = Counters(pid)
    time.sleep(seconds)
    last = Counters(pid)
    span_s = (last.at_ns - first.at_ns) / 1e9
    return (last.cpu_ns - first.cpu_ns) / (span_s * 1e7), (last.switches[0] - first.switches[0]) / span_s


def measure_window(binary, seconds, peers, rounds):
    with xvfb() as (display, server):
        if display is None:
            print("window: skipped, Xvfb is not installed")
            return
        env = {"DISPLAY": display}
        cases = [(title, lambda s, stdin_null=stdin_null: watch([binary, "-s", "5"], s, env, window=True,
                                                                 stdin_null=stdin_null, beside=server))
                 for title, stdin_null in (
                     ("window (Xvfb), -s, counting", False),
                     ("window (Xvfb), -s, counting, standard input at /dev/null (as from a launcher)", True))]
        xclock = shutil.which("xclock")
        if peers and xclock:
            cases.append(("  peer: xclock -update 1",
                          lambda s: watch([xclock, "-update", "1"], s, env, window=True, beside=server)))
        for title, f in interleaved(cases, seconds, rounds):
            report(title, f, "the X server")
            if f["terminal_picture"]:
                print("  (no window opened: the picture went to the terminal)")


FULL_SCREENS = ((1920, 1080), (3840, 2160))


def measure_fullscreen(binary, seconds, peers, rounds):
    xclock = shutil.which("xclock") if peers else None
    for width, height in FULL_SCREENS:
        with xvfb(width, height) as (display, server):
            if display is None:
                print("full screen: skipped, Xvfb is not installed")
                return
            env = {"DISPLAY": display, "VELMOX_FULLSCREEN": "1"}
            cases = [(f"window full screen {width} x {height} (Xvfb), -s, counting",
                      lambda s: watch([binary, "-s", "5"], s, env, window=True, beside=server))]
            if xclock:
                cases.append((f"  peer: xclock -update 1 over the whole {width} x {height} screen",
                              lambda s: watch([xclock, "-update", "1", "-geometry", f"{width}x{height}+0+0"], s,
                                              {"DISPLAY": display}, window=True, beside=server)))
            for title, f in interleaved(cases, seconds, rounds):
                report(title, f, "the X server")
                if f["terminal_picture"]:
                    print("  (no window opened: the picture went to the terminal)")


# --- the window at the prompt ------------------------------------------------------

def window_shows_something(display, window):
    """Whether the window holds more than one colour (xwd's picture of it),
    None when it cannot be taken."""
    shot = subprocess.run(["xwd", "-silent", "-display", display, "-id", window], capture_output=True)
    data = shot.stdout
    if shot.returncode != 0 or len(data) < 100:
        return None
    header_size, = struct.unpack(">I", data[0:4])
    bits_per_pixel, = struct.unpack(">I", data[44:48])
    colours, = struct.unpack(">I", data[76:80])
    pixels = data[header_size + 12 * colours:]
    step = max(1, bits_per_pixel // 8)
    return bool(pixels) and pixels != pixels[:step] * (len(pixels) // step)


def map_to_prompt_ms(binary, display):
    """Time from the window's map to the prompt shown in it, in ms, and the
    step of the polling that saw it. With map and prompt moments in the
    timing log (window_mapped_monotonic_ns, prompt_shown_monotonic_ns) those
    count; else xev on the root gives the map and pictures of the window
    (xwd) taken one after the other give the first that is not blank."""
    watcher = subprocess.Popen(["xev", "-display", display, "-root", "-event", "substructure"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    log = tempfile.NamedTemporaryFile(prefix="velmox-timing-", delete=False)
    log.close()
    pid = fd = None
    try:
        time.sleep(0.3)  # xev has selected the root's events
        pid, fd = spawn([binary], {"DISPLAY": display, "VELMOX_TIMING_LOG": log.name}, window=True)
        mapped_ns = window = None
        deadline = time.monotonic() + 10
        seen = b""
        while window is None and time.monotonic() < deadline:
            read_some(fd, 0)
            if not select.select([watcher.stdout], [], [], 0.05)[0]:
                continue
            seen += os.read(watcher.stdout.fileno(), 4096)
            mapped_ns = time.monotonic_ns()
            # A top-level window, not a pop-up that SDL maps for itself.
            found = re.search(rb"MapNotify event,[^\n]*\n[^\n]*window (0x[0-9a-f]+), override NO", seen)
            window = found.group(1).decode() if found else None
        if window is None:
            return None
        steps, shown_ns = [], None
        while shown_ns is None and time.monotonic() < deadline:
            before = time.monotonic_ns()
            seen = window_shows_something(display, window)
            after = time.monotonic_ns()
            steps.append(after - before)
            if seen:
                shown_ns = after
            read_some(fd, 0)
        fields = timing_log(log.name)
        if "window_mapped_monotonic_ns" in fields and "prompt_shown_monotonic_ns" in fields:
            return (int(fields["prompt_shown_monotonic_ns"]) - int(fields["window_mapped_monotonic_ns"])) / 1e6, 0.0
        if shown_ns is None:
            return None
        return (shown_ns - mapped_ns) / 1e6, statistics.median(steps) / 1e6
    finally:
        if pid is not None:
            finish(pid, fd, b"\r")
        watcher.terminate()  # started here, by its id
        watcher.wait()
        os.unlink(log.name)


def measure_prompt(binary, seconds, peers, rounds):
    with xvfb() as (display, server):
        if display is None:
            print("window at the prompt: skipped, Xvfb is not installed")
            return
        f = watch([binary], seconds, {"DISPLAY": display}, window=True, finish_keys=b"\r", beside=server)
        report("window (Xvfb) at the prompt, the cursor blinking (goal: at most 0.05 % and 4 wakeups/s)", f,
               "the X server")
        if not (shutil.which("xev") and shutil.which("xwd")):
            print("  map to prompt: skipped, xev and xwd (x11-utils, x11-apps) are not installed")
            return
        times = [t for t in (map_to_prompt_ms(binary, display) for _ in range(11)) if t is not None]
        if not times:
            print("  map to prompt: the window was not seen mapped, or stayed blank")
            return
        shown = [t for t, _ in times]
        step = statistics.median(p for _, p in times)
        print(f"  window mapped to the prompt shown in it (goal: within 30 ms): median {statistics.median(shown):.1f} ms, "
              f"largest {max(shown):.1f} ms over {len(shown)} starts"
              + (f" (seen by pictures of the window taken every {step:.1f} ms: as late as that)" if step else ""))


def measure_web(binary, seconds, peers, rounds):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    web = os.path.join(top, "build-web")
    if not os.path.exists(os.path.join(web, "velmox.html")):
        subprocess.run([os.path.join(top, "scripts", "build-web")], check=True)
    node = os.path.join(web, "node")
    if not os.path.isdir(os.path.join(node, "node_modules", "puppeteer-core")):
        os.makedirs(node, exist_ok=True)
        for name in ("package.json", "package-lock.json"):
            shutil.copy(os.path.join(top, "tests", "web", name), node)
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=node, check=True, stdout=subprocess.DEVNULL)
    chromium = shutil.which("chromium")
    if not chromium:
        print("web: skipped, there is no chromium (scripts/install-deps.sh installs it)")
        return
    subprocess.run(["node", os.path.join(top, "scripts", "measure_web.mjs"), os.path.join(web, "velmox.html"),
                    os.path.join(node, "node_modules"), chromium, str(seconds), str(rounds)], check=True)


PARTS = {"start": None, "terminal": measure_terminal, "sound": measure_sound, "window": measure_window,
         "fullscreen": measure_fullscreen, "prompt": measure_prompt, "devices": measure_devices, "web": measure_web}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(here, "..", "build", "velmox"))
    parser.add_argument("--seconds", type=int, default=20, help="length of each watched countdown")
    parser.add_argument("--only", default=",".join(PARTS), help="comma-separated: " + ", ".join(PARTS))
    parser.add_argument("--no-peers", action="store_true", help="leave out tty-clock and xclock")
    parser.add_argument("--rounds", type=int, default=2,
                        help="turns that the timer and its peer take in each case, sharing --seconds")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    for part in args.only.split(","):
        if part not in PARTS:
            raise SystemExit(f"unknown part {part!r}; choose from {', '.join(PARTS)}")
        if part == "start":
            measure_start(binary)
        else:
            PARTS[part](binary, args.seconds, not args.no_peers, max(1, args.rounds))


if __name__ == "__main__":
    main()
