#include "platform/host/sound/sound_output.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/sound/audio.h"
#include "platform/host/sound/sound_device.h"
#include "platform/pc98/beeper.h"
#include "platform/pc98/board.h"

namespace host {

namespace {

// The device's own buffer, and the margin by which the machine's changes are
// in before their samples are rendered: together the latency.
constexpr uint32_t kDeviceBufferMs = 30;
constexpr uint32_t kRenderMarginMs = kSoundLatencyMs - kDeviceBufferMs;
constexpr uint32_t kChunkMs = 5;
// While the beeper sounds the machine catches up this often, so that its
// changes are known well within the margin.
constexpr uint32_t kWakeWhileSoundingMs = 5;
// A cue begins with a redraw, and its first step comes with one of the sound
// driver's effect ticks: at most 8 ms later (four ticks out of every twenty,
// about 1 ms apart). The machine looks again this long after anything visible
// was done, so that it never sleeps through a cue's first step.
constexpr uint32_t kLookAfterActivityMs = 10;
// Silence this long after a cue lets the device rest.
constexpr uint32_t kRestAfterQuietMs = 100;
// The time slice of the threads that must keep the cues in time while sound
// is on: the sound thread (and the client library's), which runs a fraction
// of a millisecond each time it wakes, and the machine's, whose changes must
// be made within the render margin.
constexpr uint64_t kSliceNs = 500000;

struct Output {
    pc98::Beeper* beeper = nullptr;
    uint32_t clock_hz = 0;
    int64_t host_start_ns = 0;
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;     // under `lock`
    bool changed = false;  // under `lock`: the beeper changed while at rest
    std::atomic<SoundState> state{SoundState::kOpening};
    std::atomic<bool> sounding{false};
    std::string name;  // set before state becomes kOpen
    SoundDeviceOpener open;
    std::function<int64_t()> monotonic_ns;
};

std::shared_ptr<Output> the_output;
SoundDeviceOpener test_opener;
std::function<int64_t()> test_clock;

// Machine time on the host clock now, as the machine counts it from power-up.
uint64_t host_tick(const Output& o) {
    int64_t now = o.monotonic_ns ? o.monotonic_ns()
                                 : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
    int64_t ns = now - o.host_start_ns;
    return ns < 0 ? 0 : pc98::ticks_in_ns(static_cast<uint64_t>(ns), o.clock_hz);
}

// The calling thread's slice of the fair scheduler, 0 for the default. A
// short one has the thread run soon after it wakes, on a machine whose cores
// are all busy too, and needs no privilege (Linux 6.12 on; older kernels take
// no notice). Threads started afterwards inherit it. The thread's niceness is
// kept.
void set_time_slice(uint64_t ns) {
    struct {  // the kernel's struct sched_attr, first version
        uint32_t size, sched_policy;
        uint64_t sched_flags;
        int32_t sched_nice;
        uint32_t sched_priority;
        uint64_t sched_runtime, sched_deadline, sched_period;
    } attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER) return;
    attr.size = sizeof attr;
    attr.sched_runtime = ns;
    ::syscall(SYS_sched_setattr, 0, &attr, 0);
}

bool stopping(Output& o) {
    std::lock_guard<std::mutex> l(o.lock);
    return o.stop;
}

// One stretch of sound, from the change that woke the device until it has
// been quiet for a while. False when the device was lost.
//
// A sample is rendered once its machine time lies kRenderMarginMs behind the
// host's clock (the machine has made its changes up to there by then) and
// the device holds about kDeviceBufferMs more: heard kSoundLatencyMs after the
// change. A stretch starts that far back, so the device's buffer fills at
// once; a change that sounds and was made before (while the device opened) is
// not skipped but sounds late. Changes with the beeper off are not heard:
// those before the first that sounds (a tone set while silent, the power-up
// state) are applied without rendering the silence between.
bool play_stretch(Output& o, SoundDevice& device, BeeperSynth& synth, std::vector<pc98::BeeperEvent> first) {
    // Before the stretch's start is reckoned: the time the device takes to
    // come back is taken from the latency, not added to it.
    if (!device.resume()) return false;
    const uint64_t ms_ticks = o.clock_hz / 1000;
    const uint64_t latency_ticks = kSoundLatencyMs * ms_ticks;
    const uint64_t margin_ticks = kRenderMarginMs * ms_ticks;
    auto behind = [](uint64_t tick, uint64_t by) { return tick > by ? tick - by : 0; };
    uint64_t start_tick = behind(host_tick(o), latency_ticks);
    auto sounding = std::find_if(first.begin(), first.end(), [](const pc98::BeeperEvent& e) { return e.on; });
    if (sounding != first.end()) start_tick = std::min(start_tick, sounding->tick);
    synth.push(first);
    synth.skip_to(synth.sample_of(start_tick));

    const size_t chunk = device.sample_rate * kChunkMs / 1000;
    const uint64_t rest_after = static_cast<uint64_t>(device.sample_rate) * kRestAfterQuietMs / 1000;
    std::vector<float> samples(chunk);
    uint64_t quiet = 0;
    while (!stopping(o)) {
        synth.push(o.beeper->take_events());
        uint64_t ready = synth.sample_of(behind(host_tick(o), margin_ticks));
        if (synth.position() + chunk > ready) {
            uint64_t wanting = synth.position() + chunk - ready;
            std::this_thread::sleep_for(std::chrono::microseconds(wanting * 1000000 / synth.sample_rate() + 100));
            continue;
        }
        synth.render(samples.data(), chunk);
        if (!device.write(samples.data(), chunk)) return false;
        quiet = synth.quiet() ? quiet + chunk : 0;
        if (quiet >= rest_after) break;
    }
    return true;
}

void run(std::shared_ptr<Output> o) {
    set_time_slice(kSliceNs);
    std::unique_ptr<SoundDevice> device =
        o->open ? o->open(kAudioSampleRate, kDeviceBufferMs) : open_sound_device(kAudioSampleRate, kDeviceBufferMs);
    if (!device) {
        o->state = SoundState::kAbsent;
        return;
    }
    o->name = device->name;
    o->state = SoundState::kOpen;
    BeeperSynth synth(o->clock_hz, device->sample_rate);
    while (true) {
        std::vector<pc98::BeeperEvent> events;
        {
            std::unique_lock<std::mutex> l(o->lock);
            // At rest from here: a change made from now on wakes the thread;
            // one made during the last stretch's end is taken below.
            o->sounding = false;
            events = o->beeper->take_events();
            if (events.empty()) o->wake.wait(l, [&] { return o->stop || o->changed; });
            if (o->stop) break;
            o->changed = false;
        }
        std::vector<pc98::BeeperEvent> more = o->beeper->take_events();
        events.insert(events.end(), more.begin(), more.end());
        // A change that leaves the beeper silent (a tone set while off) is
        // not for hearing: the device stays at rest, the synthesiser takes it.
        bool sounds = std::any_of(events.begin(), events.end(), [](const pc98::BeeperEvent& e) { return e.on; });
        if (!sounds && !synth.sounding()) {
            synth.push(events);
            continue;
        }
        o->sounding = true;
        bool kept = play_stretch(*o, *device, synth, std::move(events));
        device->rest();
        if (!kept) {
            o->state = SoundState::kAbsent;
            break;
        }
    }
}

}  // namespace

CueWatch::CueWatch(const pc98::Machine& machine) : last_activity_(machine.activity()) {}

uint64_t CueWatch::next_look(const pc98::Machine& machine, bool playing) {
    if (playing || machine.beeper->on()) return machine.now() + kWakeWhileSoundingMs * machine.clock_hz() / 1000;
    // Without this look a cue's first steps would be made at the next second,
    // and heard that late. A cue that has begun by the look keeps the machine
    // awake (the beeper is on).
    if (machine.activity() != last_activity_) {
        last_activity_ = machine.activity();
        look_at_ = machine.now() + kLookAfterActivityMs * machine.clock_hz() / 1000;
    }
    return look_at_ > machine.now() ? look_at_ : pc98::kNever;
}

void sound_start(pc98::Machine& m) {
    if (the_output) return;
    auto o = std::make_shared<Output>();
    o->beeper = m.beeper;
    o->clock_hz = m.clock_hz();
    o->host_start_ns = m.host_start_ns();
    o->open = test_opener;
    o->monotonic_ns = test_clock;
    // From here on every change is kept. Those kept before (since power-up,
    // silent then, as the synthesiser starts) are played too.
    m.beeper->keep_events = true;
    o->changed = true;

    Output* raw = o.get();
    pc98::Machine* machine = &m;
    m.beeper->on_event = [raw]() {
        if (raw->sounding.load()) return;
        {
            std::lock_guard<std::mutex> l(raw->lock);
            raw->changed = true;
        }
        raw->wake.notify_one();
    };
    std::weak_ptr<Output> weak = o;
    auto watch = std::make_shared<CueWatch>(m);
    m.add_wake_source([weak, machine, watch]() -> uint64_t {
        std::shared_ptr<Output> out = weak.lock();
        if (!out || out != the_output) return pc98::kNever;
        if (out->state == SoundState::kAbsent) {
            // No device: nothing to keep the changes for.
            if (machine->beeper->keep_events) {
                machine->beeper->keep_events = false;
                machine->beeper->on_event = nullptr;
                machine->beeper->take_events();
            }
            return pc98::kNever;
        }
        return watch->next_look(*machine, out->sounding);
    });
    // Nothing to open: no thread, nothing loaded, nothing kept.
    if (!o->open && !sound_device_may_exist()) {
        o->state = SoundState::kAbsent;
    } else {
        set_time_slice(kSliceNs);
        o->thread = std::thread(run, o);
    }
    the_output = o;
}

void sound_stop() {
    if (!the_output) return;
    set_time_slice(0);
    std::shared_ptr<Output> o = std::move(the_output);
    {
        std::lock_guard<std::mutex> l(o->lock);
        o->stop = true;
    }
    o->wake.notify_one();
    if (o->thread.joinable()) o->thread.join();
    if (pc98::machine_exists() && pc98::machine().beeper == o->beeper) {
        o->beeper->on_event = nullptr;
        o->beeper->keep_events = false;
        o->beeper->take_events();
    }
}

void sound_output_for_tests(SoundDeviceOpener open, std::function<int64_t()> monotonic_ns) {
    test_opener = std::move(open);
    test_clock = std::move(monotonic_ns);
}

SoundState sound_state() { return the_output ? the_output->state.load() : SoundState::kOff; }

std::string sound_device_name() {
    return the_output && the_output->state == SoundState::kOpen ? the_output->name : std::string();
}

}  // namespace host
