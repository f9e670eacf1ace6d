// Whether a sound server may be there, decided without loading its client
// library: a run with no server must not map it (it stays mapped).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/host/sound/sound_device.h"
#include "support/machine_fixture.h"

namespace {

// Sets or clears an environment variable for the test's length.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvironmentValue() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A listening local socket, as a sound server keeps one.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 1) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ListeningSocket() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

TEST(SoundDeviceTest, TheDefaultSocketsAreAskedWhenTheEnvironmentNamesNone) {
    namespace fs = std::filesystem;
    const std::string user_socket = "/run/user/" + std::to_string(getuid()) + "/pulse/native";
    for (const char* path : {user_socket.c_str(), "/var/run/pulse/native", "/run/pulse/native"}) {
        if (fs::exists(path)) GTEST_SKIP() << "this machine has a sound server socket at " << path;
    }
    if (fs::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices";
    const std::string home = make_temp_folder("velmox-sound-home-");
    EnvironmentValue h("HOME", home.c_str()), x("XDG_CONFIG_HOME", nullptr), r("XDG_RUNTIME_DIR", nullptr),
        p("PULSE_RUNTIME_PATH", nullptr), s("PULSE_SERVER", nullptr), a("ALSA_CONFIG_PATH", nullptr);
    EXPECT_FALSE(host::sound_device_may_exist()) << "no server anywhere";

    const fs::path runtime = fs::path(home) / ".config/pulse/0123abcd-runtime";
    fs::create_directories(runtime);
    {
        // A socket left behind by a server that ended is no server.
        ListeningSocket gone((runtime / "native").string());
        ASSERT_TRUE(gone.ok());
    }
    EXPECT_FALSE(host::sound_device_may_exist()) << "a stale socket";
    fs::remove(runtime / "native");
    ListeningSocket server((runtime / "native").string());
    ASSERT_TRUE(server.ok());
    EXPECT_TRUE(host::sound_device_may_exist()) << "the server of the user's runtime link";
}

}  // namespace
