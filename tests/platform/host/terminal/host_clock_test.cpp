// The time base on the host clock, driven by stand-in host clocks: the
// calendar's seconds turn with the wall clock's, a change of the wall clock
// leaves a countdown alone, and no second reaches the screen late when the
// host wakes late or the program's work takes time.
#include "support/program_run.h"

#include <functional>

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

// CLOCK_MONOTONIC and CLOCK_REALTIME of a host that only moves when told.
struct StandInHost {
    int64_t monotonic_ns = 5 * kNsPerSecond + 123456;
    // 2027-03-01 12:00:00 UTC and a part of a second.
    int64_t wall_at_start_ns = int64_t{1803988800} * kNsPerSecond + 737 * kNsPerMs;
    int64_t wall_jump_ns = 0;  // a change of the host's clock by its owner
    int64_t cost_per_read_ns = 0;  // the program's work between two clock reads
    int64_t start_ns = monotonic_ns;

    int64_t read_monotonic() { return monotonic_ns += cost_per_read_ns; }
    int64_t wall_now() const { return wall_at_start_ns + (monotonic_ns - start_ns) + wall_jump_ns; }
    // Where the wall clock stands in its second, in ms.
    double wall_ms_into_second() const { return static_cast<double>(wall_now() % kNsPerSecond) / kNsPerMs; }

    pc98::PowerUpOptions options() {
        pc98::PowerUpOptions o;
        o.clock = pc98::ClockSource::kHost;
        o.calendar_at_power_up = -1;
        o.monotonic_ns = [this] { return read_monotonic(); };
        o.realtime_ns = [this] { return wall_now(); };
        return o;
    }
};

class HostClockTest : public MachineTest {
protected:
    StandInHost host;
    void SetUp() override { power_up(host.options()); }
    void move_host_ms(double ms) {
        host.monotonic_ns += static_cast<int64_t>(ms * kNsPerMs);
        machine().sync_clock();
    }
    Registers dos_time() {
        Registers r{};
        r.ax = 0x2C00;
        interrupt_call(0x21, r);
        return r;
    }
};

TEST_F(HostClockTest, CalendarSecondsTurnWithTheWallClocksSeconds) {
    int64_t first = machine().calendar_seconds();
    EXPECT_EQ(dos_time().dl(), 73) << "hundredths of the wall clock's 0.737 s";
    // 263 ms to the wall clock's next second.
    move_host_ms(262.9);
    EXPECT_EQ(machine().calendar_seconds(), first);
    move_host_ms(0.2);
    EXPECT_EQ(machine().calendar_seconds(), first + 1);
    EXPECT_EQ(dos_time().dl(), 0);
    EXPECT_NEAR(host.wall_ms_into_second(), 0.1, 0.01);
    // The next turn is where the host will see it, to the tick.
    int64_t until = machine().host_ns_until(machine().next_calendar_second_tick());
    EXPECT_NEAR(static_cast<double>(until) / kNsPerMs, 999.9, 0.01);
}

TEST_F(HostClockTest, ChangingTheHostsClockLeavesTheCountAlone) {
    int64_t first = machine().calendar_seconds();
    for (int64_t jump_s : {3600, -86400, 1}) {
        host.wall_jump_ns += jump_s * kNsPerSecond;
        move_host_ms(1000);
    }
    EXPECT_EQ(machine().calendar_seconds(), first + 3);
}

TEST_F(HostClockTest, SecondsTurnOnTheWallClockWhateverItsPhaseAtPowerUp) {
    for (int64_t phase_ms : {0, 1, 500, 999}) {
        host.wall_at_start_ns = int64_t{1803988800} * kNsPerSecond + phase_ms * kNsPerMs;
        host.start_ns = host.monotonic_ns;
        power_up(host.options());
        int64_t first = machine().calendar_seconds();
        uint64_t turn = machine().next_calendar_second_tick();
        int64_t until_ms = (machine().host_ns_until(turn) + kNsPerMs / 2) / kNsPerMs;
        EXPECT_EQ(until_ms, 1000 - phase_ms) << "phase " << phase_ms;
        machine().advance_to(turn);
        EXPECT_EQ(machine().calendar_seconds(), first + 1) << "phase " << phase_ms;
    }
}

// A whole countdown on the host clock whose waits end late and whose work
// takes time; ignored keys wake the machine just before second boundaries,
// so that a boundary falls inside the program's own work.
class LateSecondsTest : public ProgramTest {
protected:
    StandInHost host;
    int64_t late_ns = 4 * kNsPerMs;

    void SetUp() override {
        ProgramTest::SetUp();
        host.cost_per_read_ns = 40000;
        power_up(host.options());
        make_drive_c();
        install_image(true);
        machine().host_wait = [this](uint64_t deadline) {
            host.monotonic_ns += machine().host_ns_until(deadline) + late_ns;
        };
    }
};

TEST_F(LateSecondsTest, EverySecondReachesTheScreenWithinTwentyMsOfTheWallClocks) {
    struct Shown {
        std::string time;
        double ms_into_second;
    };
    std::vector<Shown> shown;
    machine().idle_observers.push_back([&] {
        if (!graphics_visible()) return;
        std::string now = shown_time();
        if (now == "  :  " || (!shown.empty() && shown.back().time == now)) return;
        shown.push_back({now, host.wall_ms_into_second()});
    });
    // Boundaries lie at phase + k seconds of the time base; the keys come a
    // little before the late wake would reach them, by 0 to 480 us.
    uint64_t hz = machine().clock_hz();
    uint64_t first_turn = machine().next_calendar_second_tick();
    for (uint64_t k = 1; k < 14; ++k) {
        uint64_t lead_ticks = (late_ns + (k * 40000) % 480000) * hz / kNsPerSecond;
        keys().press_at(first_turn + k * hz - lead_ticks, pc98::Pc98Key::kRollUp);
    }
    escape_at(15000);
    EXPECT_EQ(run({"-s", "0:08"}), 0);

    ASSERT_GE(shown.size(), 12u);
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_LE(shown[i].ms_into_second, 20.0) << shown[i].time << " came late";
        // No second skipped: each shows one more or one less than the one before.
        auto seconds = [](const std::string& t) { return std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(3, 2)); };
        EXPECT_EQ(std::abs(seconds(shown[i].time) - seconds(shown[i - 1].time)), 1)
            << shown[i - 1].time << " then " << shown[i].time;
    }
}

}  // namespace
