#include "platform/host/sound/sound_device.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace host {

namespace {

// dlsym into a typed pointer of the same name as the library's function.
template <typename F>
bool look_up(void* library, const char* name, F*& out) {
    out = reinterpret_cast<F*>(dlsym(library, name));
    return out != nullptr;
}

// --- PulseAudio (asynchronous API on its threaded main loop) -----------------------

struct PulseCalls {
#define VELMOX_PA(X)                                                                                         \
    X(pa_threaded_mainloop_new) X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start)                    \
    X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock)                  \
    X(pa_threaded_mainloop_wait) X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_get_api)               \
    X(pa_context_new) X(pa_context_set_state_callback) X(pa_context_connect) X(pa_context_get_state)          \
    X(pa_context_disconnect) X(pa_context_unref) X(pa_stream_new) X(pa_stream_set_state_callback)             \
    X(pa_stream_set_write_callback) X(pa_stream_connect_playback) X(pa_stream_get_state)                      \
    X(pa_stream_writable_size) X(pa_stream_write) X(pa_stream_disconnect) X(pa_stream_unref)
#define VELMOX_PA_POINTER(name) decltype(&::name) name = nullptr;
    VELMOX_PA(VELMOX_PA_POINTER)
#undef VELMOX_PA_POINTER
    bool load(void* library) {
#define VELMOX_PA_LOOKUP(name) && look_up(library, #name, name)
        return true VELMOX_PA(VELMOX_PA_LOOKUP);
#undef VELMOX_PA_LOOKUP
    }
};

// Whether a server answers on the local socket at `path`; a path that cannot
// be asked this way counts as answering.
bool socket_answers(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return true;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    bool reachable = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reachable;
}

// The sockets the client library looks at when the environment names none:
// the user's runtime folder under /run/user, the per-machine runtime links in
// the user's configuration, and the system-wide server.
bool default_pulse_socket_answers() {
    std::vector<std::string> candidates = {"/run/user/" + std::to_string(::getuid()) + "/pulse/native",
                                           "/var/run/pulse/native", "/run/pulse/native"};
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string config_folder = config && *config ? std::string(config) + "/pulse"
                                : home && *home   ? std::string(home) + "/.config/pulse"
                                                  : std::string();
    if (!config_folder.empty()) {
        if (DIR* folder = ::opendir(config_folder.c_str())) {
            while (dirent* entry = ::readdir(folder)) {
                std::string_view name = entry->d_name;
                constexpr std::string_view kRuntime = "-runtime";
                if (name.size() > kRuntime.size() && name.substr(name.size() - kRuntime.size()) == kRuntime) {
                    candidates.push_back(config_folder + "/" + std::string(name) + "/native");
                }
            }
            ::closedir(folder);
        }
    }
    for (const std::string& path : candidates) {
        if (::access(path.c_str(), F_OK) == 0 && socket_answers(path)) return true;
    }
    return false;
}

// Whether a PulseAudio server is there to talk to, found without loading
// the client library: it and the thirty libraries behind it stay mapped once
// loaded, so a run without a server must not load it at all. Only a server
// on a local socket can be ruled out this way; anything else is tried.
bool pulse_server_may_run() {
    const char* server = std::getenv("PULSE_SERVER");
    if (server && *server) {
        std::string s = server;
        if (s.rfind("unix:", 0) == 0) s = s.substr(5);
        if (s.empty() || s[0] != '/') return true;  // a remote or listed server
        return socket_answers(s);
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime) {
        return socket_answers(std::string(runtime) + "/native");
    }
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        return socket_answers(std::string(xdg) + "/pulse/native");
    }
    return default_pulse_socket_answers();
}

class PulseDevice : public SoundDevice {
public:
    ~PulseDevice() override {
        if (loop_) {
            pa_.pa_threaded_mainloop_stop(loop_);
            close_stream();
            if (context_) {
                pa_.pa_context_disconnect(context_);
                pa_.pa_context_unref(context_);
            }
            pa_.pa_threaded_mainloop_free(loop_);
        }
        if (library_) dlclose(library_);
    }

    static std::unique_ptr<SoundDevice> open(uint32_t rate, uint32_t buffer_ms) {
        if (!pulse_server_may_run()) return nullptr;
        void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        std::unique_ptr<PulseDevice> d(new PulseDevice);
        d->library_ = library;
        if (!d->pa_.load(library) || !d->connect(rate, buffer_ms)) return nullptr;
        d->rate_ = rate;
        d->buffer_ms_ = buffer_ms;
        d->sample_rate = rate;
        d->name = "pulse";
        return d;
    }

    bool write(const float* samples, size_t count) override {
        size_t bytes = count * sizeof(float);
        const auto* from = reinterpret_cast<const uint8_t*>(samples);
        pa_.pa_threaded_mainloop_lock(loop_);
        bool ok = true;
        while (bytes > 0) {
            if (!stream_ || pa_.pa_stream_get_state(stream_) != PA_STREAM_READY) {
                ok = false;
                break;
            }
            size_t room = pa_.pa_stream_writable_size(stream_);
            if (room == 0) {
                pa_.pa_threaded_mainloop_wait(loop_);  // until the server asks for more
                continue;
            }
            size_t n = std::min(room, bytes) / sizeof(float) * sizeof(float);
            if (n == 0) n = std::min(room, bytes);
            if (pa_.pa_stream_write(stream_, from, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                ok = false;
                break;
            }
            from += n;
            bytes -= n;
        }
        pa_.pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    // The stream is closed: one the server keeps, even corked, has it mixing
    // for the sink all the time (133 wakeups a second on a null sink). What
    // it still held is silence, written after the last sound had been heard,
    // so it is not waited for. The next stretch opens a new stream.
    void rest() override {
        pa_.pa_threaded_mainloop_lock(loop_);
        close_stream();
        pa_.pa_threaded_mainloop_unlock(loop_);
    }

    bool resume() override {
        pa_.pa_threaded_mainloop_lock(loop_);
        bool ok = stream_ || open_stream(rate_, buffer_ms_);
        pa_.pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    uint32_t latency_samples() const override { return latency_samples_; }

private:
    PulseDevice() = default;

    static void on_state(pa_context*, void* self) { static_cast<PulseDevice*>(self)->signal(); }
    static void on_stream_state(pa_stream*, void* self) { static_cast<PulseDevice*>(self)->signal(); }
    static void on_writable(pa_stream*, size_t, void* self) { static_cast<PulseDevice*>(self)->signal(); }
    void signal() { pa_.pa_threaded_mainloop_signal(loop_, 0); }

    bool connect(uint32_t rate, uint32_t buffer_ms) {
        loop_ = pa_.pa_threaded_mainloop_new();
        if (!loop_) return false;
        context_ = pa_.pa_context_new(pa_.pa_threaded_mainloop_get_api(loop_), "VELMOX");
        if (!context_) return false;
        pa_.pa_context_set_state_callback(context_, &PulseDevice::on_state, this);
        // Only a server that runs: starting one is not the timer's business.
        if (pa_.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        pa_.pa_threaded_mainloop_lock(loop_);
        bool ok = pa_.pa_threaded_mainloop_start(loop_) >= 0 && wait_for_context() && open_stream(rate, buffer_ms);
        pa_.pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    bool wait_for_context() {
        while (true) {
            pa_context_state_t s = pa_.pa_context_get_state(context_);
            if (s == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(s)) return false;
            pa_.pa_threaded_mainloop_wait(loop_);
        }
    }

    // Under the main loop's lock.
    void close_stream() {
        if (!stream_) return;
        pa_.pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_.pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_.pa_stream_disconnect(stream_);
        pa_.pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // Under the main loop's lock; waits until the stream is ready.
    bool open_stream(uint32_t rate, uint32_t buffer_ms) {
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, 1};
        stream_ = pa_.pa_stream_new(context_, "beeper", &format, nullptr);
        if (!stream_) return false;
        pa_.pa_stream_set_state_callback(stream_, &PulseDevice::on_stream_state, this);
        pa_.pa_stream_set_write_callback(stream_, &PulseDevice::on_writable, this);
        uint32_t buffer_bytes = rate * buffer_ms / 1000 * static_cast<uint32_t>(sizeof(float));
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = buffer_bytes;
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (pa_.pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            close_stream();
            return false;
        }
        while (true) {
            pa_stream_state_t s = pa_.pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(s)) {
                close_stream();
                return false;
            }
            pa_.pa_threaded_mainloop_wait(loop_);
        }
        latency_samples_ = buffer_bytes / sizeof(float);
        return true;
    }

    void* library_ = nullptr;
    PulseCalls pa_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;  // none while at rest
    uint32_t rate_ = 0;
    uint32_t buffer_ms_ = 0;
    uint32_t latency_samples_ = 0;
};

// --- ALSA (the default PCM, blocking writes) ----------------------------------------

struct AlsaCalls {
#define VELMOX_ALSA(X)                                                                                     \
    X(snd_pcm_open) X(snd_pcm_set_params) X(snd_pcm_writei) X(snd_pcm_recover) X(snd_pcm_drain) X(snd_pcm_prepare)             \
    X(snd_pcm_close) X(snd_lib_error_set_handler)
#define VELMOX_ALSA_POINTER(name) decltype(&::name) name = nullptr;
    VELMOX_ALSA(VELMOX_ALSA_POINTER)
#undef VELMOX_ALSA_POINTER
    bool load(void* library) {
#define VELMOX_ALSA_LOOKUP(name) && look_up(library, #name, name)
        return true VELMOX_ALSA(VELMOX_ALSA_LOOKUP);
#undef VELMOX_ALSA_LOOKUP
    }
};

// ALSA reports a missing card on stderr by default; without a device the
// program is to run silently.
void alsa_says_nothing(const char*, int, const char*, int, const char*, ...) {}

// ALSA without a playback device node of its own can only pass the sound on
// to a server (its PulseAudio plug-in), and the server was tried already;
// loading it would only leave the server's client library mapped. A user's
// own ALSA configuration is the exception: it may name any device.
bool alsa_has_playback_device() {
    const char* config = std::getenv("ALSA_CONFIG_PATH");
    if (config && *config) return true;
    if (const char* home = std::getenv("HOME"); home && *home) {
        if (::access((std::string(home) + "/.asoundrc").c_str(), R_OK) == 0) return true;
    }
    DIR* folder = ::opendir("/dev/snd");
    if (!folder) return false;
    bool found = false;
    while (dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        if (name.rfind("pcmC", 0) == 0 && !name.empty() && name.back() == 'p') {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

class AlsaDevice : public SoundDevice {
public:
    ~AlsaDevice() override {
        if (pcm_) alsa_.snd_pcm_close(pcm_);
        if (library_) dlclose(library_);
    }

    static std::unique_ptr<SoundDevice> open(uint32_t rate, uint32_t buffer_ms) {
        if (!alsa_has_playback_device()) return nullptr;
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        std::unique_ptr<AlsaDevice> d(new AlsaDevice);
        d->library_ = library;
        if (!d->alsa_.load(library)) return nullptr;
        d->alsa_.snd_lib_error_set_handler(&alsa_says_nothing);
        if (d->alsa_.snd_pcm_open(&d->pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            d->pcm_ = nullptr;
            return nullptr;
        }
        if (d->alsa_.snd_pcm_set_params(d->pcm_, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                                        buffer_ms * 1000) < 0) {
            return nullptr;
        }
        d->sample_rate = rate;
        d->name = "alsa";
        d->latency_samples_ = rate * buffer_ms / 1000;
        return d;
    }

    bool write(const float* samples, size_t count) override {
        while (count > 0) {
            snd_pcm_sframes_t n = alsa_.snd_pcm_writei(pcm_, samples, count);
            if (n < 0) {
                // An underrun after a rest is expected: start the device again.
                if (alsa_.snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;
                continue;
            }
            samples += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    // Plays out what was written and stops the device, so that it does not
    // wake anyone while nothing sounds; the next write starts it again.
    void rest() override {
        alsa_.snd_pcm_drain(pcm_);
        alsa_.snd_pcm_prepare(pcm_);
    }

    bool resume() override { return true; }

    uint32_t latency_samples() const override { return latency_samples_; }

private:
    AlsaDevice() = default;
    void* library_ = nullptr;
    AlsaCalls alsa_;
    snd_pcm_t* pcm_ = nullptr;
    uint32_t latency_samples_ = 0;
};

}  // namespace

bool sound_device_may_exist() { return pulse_server_may_run() || alsa_has_playback_device(); }

std::unique_ptr<SoundDevice> open_sound_device(uint32_t sample_rate, uint32_t buffer_ms) {
    if (auto d = PulseDevice::open(sample_rate, buffer_ms)) return d;
    return AlsaDevice::open(sample_rate, buffer_ms);
}

}  // namespace host
