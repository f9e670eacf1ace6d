// When the machine looks again with sound on: never so late that it sleeps
// through a cue's first step, which would then be made (and heard) at the
// next second.
#include <string>

#include "platform/host/sound/sound_output.h"
#include "platform/pc98/beeper.h"
#include "sound/sound.h"
#include "support/machine_fixture.h"

namespace {

class CueWatchTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_EQ(sound_init(0), 0);
        // Long enough to be still sounding at any look.
        std::string list;
        for (int i = 0; i < 20; ++i) list += i % 2 ? "2258\r\n" : "1229\r\n";
        write_host_file("TEST.EFS", list + "0\r\n");
        ASSERT_EQ(effect_load("TEST.EFS"), 0);
    }
    void run_ticks(uint64_t n) { machine().advance_to(machine().now() + n * sound_timer_divisor()); }
};

// The driver steps an effect on four of every twenty timer ticks, so a cue's
// first step comes from at once to eight ticks after it is started; the cue
// is started at every place in that cycle.
TEST_F(CueWatchTest, TheFirstStepOfACueHasComeByTheLookAfterItsRedraw) {
    for (uint64_t phase = 0; phase < 20; ++phase) {
        SCOPED_TRACE("started " + std::to_string(phase) + " ticks into the cycle");
        // Half-way between two of the driver's ticks (counter 0 runs from tick 0).
        uint64_t divisor = sound_timer_divisor();
        uint64_t cycle = machine().now() / divisor / 20 + 2;
        machine().advance_to((cycle * 20 + phase) * divisor + divisor / 2);
        host::CueWatch watch(machine());
        EXPECT_EQ(watch.next_look(machine(), false), pc98::kNever) << "nothing was done: no look";

        machine().write8(0xA8000, 0xFF);  // the redraw
        ASSERT_EQ(effect_play(1), 0);
        uint64_t look = watch.next_look(machine(), false);
        ASSERT_NE(look, pc98::kNever);
        // A wait that ends early (a key, a window event) does not use the look up.
        machine().advance_to(machine().now() + (look - machine().now()) / 2);
        EXPECT_EQ(watch.next_look(machine(), false), look);

        machine().advance_to(look);
        EXPECT_TRUE(machine().beeper->on()) << "the machine would sleep through the cue's first step";
        uint64_t next = watch.next_look(machine(), false);
        EXPECT_LE(next - machine().now(), machine().clock_hz() / 100) << "a cue that has begun keeps it awake";
        effect_stop();
    }
}

TEST_F(CueWatchTest, AStretchBeingPlayedKeepsTheMachineAwakeAndSilenceLetsItSleep) {
    host::CueWatch watch(machine());
    uint64_t look = watch.next_look(machine(), true);
    EXPECT_LE(look - machine().now(), machine().clock_hz() / 100);
    run_ticks(100);
    EXPECT_EQ(watch.next_look(machine(), false), pc98::kNever);
}

}  // namespace
