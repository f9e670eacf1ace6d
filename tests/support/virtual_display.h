// An X server of the test's own (Xvfb) on a display number it picks itself,
// stopped by its process id when the test ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class VirtualDisplay {
public:
    // `screens`: Xvfb's arguments after its own (one 1024x768 screen when empty).
    bool start(std::string& why, const std::vector<std::string>& screens = {});
    void stop();
    ~VirtualDisplay() { stop(); }
    // ":N"
    const std::string& name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};
