#include "platform/host/sdl_audio.h"

#include "platform/host/sdl_library.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>

#include "platform/host/audio.h"
#include "platform/pc98/beeper.h"
#include "platform/pc98/machine.h"

namespace host {

namespace {

// Machine time runs ahead of the stream by this much, so that a batch of
// timer interrupts caught up after an idle wake is in before it is heard.
constexpr double kRenderBehindSeconds = 0.015;
constexpr double kWakeWhileSoundingSeconds = 0.010;
// Silence this long lets the stream rest.
constexpr double kRestAfterSeconds = 0.5;
constexpr int kBlockSamples = 256;

struct Stream {
    pc98::Beeper* beeper = nullptr;
    uint32_t clock_hz = 0;
    SDL_AudioDeviceID device = 0;
    std::unique_ptr<BeeperSynth> synth;
    // Machine tick and host time at the start: machine time on the host clock
    // follows the host from there.
    uint64_t anchor_tick = 0;
    std::chrono::steady_clock::time_point anchor_time;
    std::atomic<bool> active{false};
    std::atomic<bool> paused{true};
    std::atomic<uint64_t> quiet_samples{0};  // rendered in a row with nothing sounding
};

std::shared_ptr<Stream> the_stream;

uint64_t stream_target_sample(const Stream& s) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.anchor_time).count();
    double behind = elapsed - kRenderBehindSeconds;
    if (behind < 0) behind = 0;
    uint64_t tick = s.anchor_tick + static_cast<uint64_t>(behind * s.clock_hz);
    return s.synth->sample_of(tick);
}

void fill(void* user, Uint8* bytes, int length) {
    Stream& s = *static_cast<Stream*>(user);
    float* out = reinterpret_cast<float*>(bytes);
    size_t count = static_cast<size_t>(length) / sizeof(float);
    s.synth->push(s.beeper->take_events());
    uint64_t target = stream_target_sample(s);
    uint64_t position = s.synth->position();
    if (position + 2 * count < target) {
        // Behind, as after a rest: catch up, applying what happened meanwhile.
        s.synth->skip_to(target - count);
    } else if (position > target + 2 * count && s.synth->quiet() && !s.synth->has_pending()) {
        // Ahead of the machine (the device pulled ahead, or its clock runs
        // fast): wait for it, but only in silence, where the wait is not heard.
        std::memset(bytes, 0, static_cast<size_t>(length));
        return;
    }
    s.synth->render(out, count);
    if (s.synth->quiet()) {
        s.quiet_samples.fetch_add(count);
    } else {
        s.quiet_samples.store(0);
    }
}

// SDL and the sound libraries under it may complain on stderr when there is
// no device; without one the program is to run silently.
class QuietStderr {
public:
    QuietStderr() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~QuietStderr() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }

private:
    int saved_;
};

}  // namespace

bool sdl_audio_start(pc98::Machine& m) {
    if (the_stream) return true;
    auto s = std::make_shared<Stream>();
    s->beeper = m.beeper;
    s->clock_hz = m.clock_hz();
    {
        QuietStderr quiet;
        if (!sdl_library_open()) return false;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(kAudioSampleRate);
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = kBlockSamples;
        want.callback = &fill;
        want.userdata = s.get();
        SDL_AudioSpec have{};
        s->synth = std::make_unique<BeeperSynth>(s->clock_hz, kAudioSampleRate);
        s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (s->device == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        if (have.freq != want.freq) s->synth = std::make_unique<BeeperSynth>(s->clock_hz, static_cast<uint32_t>(have.freq));
    }
    m.boundary();
    s->anchor_tick = m.now();
    s->anchor_time = std::chrono::steady_clock::now();
    // The synthesiser starts from the beeper's present state.
    s->synth->push(pc98::BeeperEvent{m.now(), m.beeper->on(), m.beeper->count()});
    s->synth->skip_to(s->synth->sample_of(m.now()));
    m.beeper->take_events();
    m.beeper->keep_events = true;
    s->active = true;

    Stream* raw = s.get();
    m.beeper->on_event = [raw]() {
        if (!raw->active || !raw->paused) return;
        raw->quiet_samples = 0;
        raw->paused = false;
        SDL_PauseAudioDevice(raw->device, 0);
    };
    std::weak_ptr<Stream> weak = s;
    pc98::Machine* machine = &m;
    m.add_wake_source([weak, machine]() -> uint64_t {
        std::shared_ptr<Stream> st = weak.lock();
        if (!st || !st->active) return pc98::kNever;
        bool sounding = machine->beeper->on();
        double quiet = static_cast<double>(st->quiet_samples.load()) / st->synth->sample_rate();
        if (!sounding && !st->paused && quiet >= kRestAfterSeconds) {
            SDL_PauseAudioDevice(st->device, 1);
            st->paused = true;
        }
        if (!sounding && st->paused) return pc98::kNever;
        return machine->now() + static_cast<uint64_t>(kWakeWhileSoundingSeconds * machine->clock_hz());
    });
    the_stream = s;
    return true;
}

void sdl_audio_stop() {
    if (!the_stream) return;
    std::shared_ptr<Stream> s = std::move(the_stream);
    s->active = false;
    SDL_CloseAudioDevice(s->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (pc98::machine_exists() && pc98::machine().beeper == s->beeper) {
        s->beeper->on_event = nullptr;
        s->beeper->keep_events = false;
        s->beeper->take_events();
    }
}

}  // namespace host
