// The simulated PC-9801: memory, the port table, the vector table with the
// handlers behind its far addresses, the CPU interrupt flag, the one time base,
// and the interrupt path from the 8253 through the 8259 to the CPU.
//
// One machine per process (pc98::machine()); pc98::power_up_hardware() builds
// it anew (the operating system goes on top of it elsewhere).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/pc98/text_vram.h"
#include "platform/pc98/timer.h"

namespace pc98 {

constexpr uint32_t kMemoryBytes = 1u << 20;

inline uint32_t linear(FarAddress a) { return ((uint32_t{a.segment} << 4) + a.offset) & (kMemoryBytes - 1); }

// The ticks of a time base at `clock_hz` in `ns` nanoseconds, rounded down
// (split so that a long run does not overflow).
constexpr uint64_t ticks_in_ns(uint64_t ns, uint64_t clock_hz) {
    return ns / 1000000000 * clock_hz + ns % 1000000000 * clock_hz / 1000000000;
}

// A device that answers part of the address space itself (the graphic charger
// over the plane windows). Plain memory is used everywhere else.
class MemoryHook {
public:
    virtual ~MemoryHook() = default;
    virtual uint8_t read(uint32_t address) = 0;
    virtual void write(uint32_t address, uint8_t value) = 0;
    // A word within the hook's range, low byte first; a device may do both
    // bytes in one step.
    virtual uint16_t read16(uint32_t address) {
        uint8_t low = read(address);
        return static_cast<uint16_t>(low | (read(address + 1) << 8));
    }
    virtual void write16(uint32_t address, uint16_t value) {
        write(address, static_cast<uint8_t>(value));
        write(address + 1, static_cast<uint8_t>(value >> 8));
    }
};

// Hooks are found by 4 KiB page, so that plain memory costs one look-up.
constexpr uint32_t kHookPageBits = 12;
constexpr uint32_t kHookPages = kMemoryBytes >> kHookPageBits;

using PortReader = std::function<uint8_t(uint16_t port)>;
using PortWriter = std::function<void(uint16_t port, uint8_t value)>;

struct PortWrite {
    uint64_t tick;
    uint16_t port;
    uint8_t value;
};

// Where the time base comes from.
enum class ClockSource {
    kHost,  // follows the host's monotonic clock
    kTest,  // advanced only by the test (and the optional fixed step per call)
};

// A handler that the machine itself provides (BIOS, MS-DOS) or that stands for
// a program handler. Registered under a far address.
using NativeHandler = std::function<void(Registers&)>;

// The x86 CPU that runs a program image (cpu.h), seen from the machine: a
// far address with no machine handler behind it is program code, which the
// machine's handlers reach through it (INT 23h, a timer tick during a wait).
class CpuCore {
public:
    virtual ~CpuCore() = default;
    virtual void call_far(FarAddress handler, Registers& regs) = 0;
    // A machine handler was put at a far address after the CPU started.
    virtual void handler_installed(FarAddress at) = 0;
    // The machine takes a hardware interrupt into the program's code: the
    // CPU pushes the frame, clears IF and TF and goes on at the vector.
    virtual void enter_hardware_interrupt(uint8_t vector) = 0;
};

class Keyboard;
class ConsoleDevice;
class Display;
class Beeper;
struct MachineProfile;

struct PowerUpOptions {
    ClockSource clock = ClockSource::kTest;
    bool fast_clock = false;  // BIOS flag 0000:0501 bit 7: 1,996,800 Hz input clock when set
    // Calendar time at power-up, seconds since 1980-01-01 00:00 local time;
    // a negative value takes the host's current local time, and the calendar's
    // seconds then turn with the host's wall-clock seconds.
    int64_t calendar_at_power_up = 0;
    // The host's clocks in nanoseconds: CLOCK_MONOTONIC, from which the host
    // time base counts, and CLOCK_REALTIME, read once at power-up for the
    // calendar. Empty: the real ones (tests put their own).
    std::function<int64_t()> monotonic_ns;
    std::function<int64_t()> realtime_ns;
    // Which member of the family (or which other machine) this is; null is
    // the ordinary PC-9801.
    const MachineProfile* profile = nullptr;
};

class Machine {
public:
    // Frees the port slots, which are calloc'ed so that only the pages of
    // ports in use are ever touched.
    struct FreeSlots {
        void operator()(uint16_t* p) const { std::free(p); }
    };
    // The large tables of a machine: its memory (mapped, kMemoryBytes) and
    // its port slots.
    struct Buffers {
        uint8_t* ram = nullptr;
        std::unique_ptr<uint16_t[], FreeSlots> port_slots;
    };
    explicit Machine(const PowerUpOptions& options);
    // `buffers` may be a previous machine's, taken over and cleared.
    Machine(const PowerUpOptions& options, Buffers buffers);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // --- memory -------------------------------------------------------------
    uint8_t read8(uint32_t address) {
        address &= kMemoryBytes - 1;
        MemoryHook* hook = hook_pages_[address >> kHookPageBits];
        if (!hook) return ram_[address];
        return read8_hooked(address, hook);
    }
    void write8(uint32_t address, uint8_t value) {
        address &= kMemoryBytes - 1;
        if (hardware_interrupt_depth_ == 0) ++activity_;
        MemoryHook* hook = hook_pages_[address >> kHookPageBits];
        if (!hook) {
            if (address < code_watch_end) note_host_write(address, 1);
            ram_[address] = value;
            return;
        }
        write8_hooked(address, value, hook);
    }
    // A word at a linear address below the top of memory.
    uint16_t read16(uint32_t address) {
        MemoryHook* hook = word_hook(address);
        if (!hook) return static_cast<uint16_t>(ram_[address] | (ram_[address + 1] << 8));
        if (hook != &mixed_page_) return hook->read16(address);
        return static_cast<uint16_t>(read8(address) | (read8(address + 1) << 8));
    }
    void write16(uint32_t address, uint16_t value) {
        MemoryHook* hook = word_hook(address);
        if (hook == &mixed_page_) {
            write8(address, static_cast<uint8_t>(value));
            write8(address + 1, static_cast<uint8_t>(value >> 8));
            return;
        }
        if (hardware_interrupt_depth_ == 0) activity_ += 2;
        if (hook) return hook->write16(address, value);
        if (address < code_watch_end) note_host_write(address, 2);
        ram_[address] = static_cast<uint8_t>(value);
        ram_[address + 1] = static_cast<uint8_t>(value >> 8);
    }
    // Block copies between machine memory and host memory: plain memory in
    // one piece, hooked memory byte by byte. The range must not pass the top.
    void read_block(uint32_t address, uint8_t* out, uint32_t bytes);
    void write_block(uint32_t address, const uint8_t* in, uint32_t bytes);
    // Raw memory, bypassing hooks: for devices and inspection.
    uint8_t* ram() { return ram_; }
    // Gives the buffers up to the next machine (the machine is unusable after).
    Buffers release_buffers();
    void set_memory_hook(uint32_t first, uint32_t last, MemoryHook* hook);
    // The ranges devices answer, as first and last address.
    std::vector<std::pair<uint32_t, uint32_t>> memory_hook_ranges() const;

    // --- ports --------------------------------------------------------------
    // One port table. An unhandled port reads FFh and is reported once.
    void map_port(uint16_t port, PortReader reader, PortWriter writer);
    void port_write(uint16_t port, uint8_t value);
    uint8_t port_read(uint16_t port);
    bool log_ports = true;
    std::vector<PortWrite> port_log;
    const std::set<uint16_t>& unhandled_ports() const { return unhandled_ports_; }

    // --- I/O recovery ---------------------------------------------------------
    // The 8253 and the 8259 need a pause after each access before the next one;
    // programs for 386 machines give it with a write to the wait port 5Fh
    // (about 0.6 us). The machine counts the accesses to such a chip that
    // followed another one with no wait between; taking an interrupt lasts
    // longer than the pause and counts as one.
    void needs_recovery(uint16_t port);
    void recovery_wait() { recovery_owed_ = false; }
    uint64_t accesses_without_recovery() const { return accesses_without_recovery_; }
    // The first such access, as "71 after 71" (the port, the one before), for messages.
    const std::string& first_access_without_recovery() const { return first_access_without_recovery_; }

    // --- vectors and handlers -----------------------------------------------
    FarAddress vector(uint8_t n);
    void set_vector(uint8_t n, FarAddress handler);
    // Put a machine handler (BIOS or MS-DOS) at a far address.
    void install_handler(FarAddress at, NativeHandler handler);
    // The stable far address of a program handler, in the program's code
    // segment (where the operating system loads the program: set with it).
    FarAddress program_handler_address(InterruptHandler handler);
    uint16_t program_handler_segment = 0;
    // Runs the handler behind a far address on the registers. A far address
    // with nothing behind it is a fault of the program and ends the run.
    void call_far(FarAddress handler, Registers& regs);
    // INT n, as the CPU does it: IF off in the handler, back afterwards.
    void software_interrupt(uint8_t n, Registers& regs);
    // The machine handler behind a far address, or null.
    const NativeHandler* handler_at(FarAddress at) const;
    std::vector<FarAddress> handler_addresses() const;

    // --- CPU ----------------------------------------------------------------
    bool interrupt_flag() const { return interrupt_flag_; }
    void set_interrupt_flag(bool on);
    // The CPU running a program image; null for the native program.
    CpuCore* cpu = nullptr;
    // Stores of the host (an MS-DOS read into a buffer) below this address
    // are noted, for the CPU to drop code it translated from there before it
    // runs on; the CPU sets it (0: none noted).
    uint32_t code_watch_end = 0;
    // The range the host stored into since the last call, as first and last
    // address; false when it stored nothing there.
    bool take_host_writes(uint32_t& first, uint32_t& last) {
        if (host_written_first_ > host_written_last_) return false;
        first = host_written_first_;
        last = host_written_last_;
        host_written_first_ = ~uint32_t{0};
        host_written_last_ = 0;
        return true;
    }

    // --- hardware interrupts: one road ----------------------------------------
    // With the interrupt flag set, the request the 8259 has pending and
    // unmasked is acknowledged and taken through its vector, as the CPU takes
    // it between two instructions. Its handler runs as a call from here when
    // host code waits (the native program, or a machine handler waiting
    // inside MS-DOS), and lasts until it returns; the CPU core takes it into
    // the program's code with take_interrupt_into_cpu, and then it lasts
    // until its end of interrupt reaches the 8259 (the stack cannot tell: the
    // program may run deeper than the frame once it has returned). Writes
    // while one lasts are not the program's activity.
    bool take_interrupt_into_cpu() { return take_pending_interrupt(true); }
    // Interrupts a previous program took and never ended are not the next one's.
    void close_open_interrupts();
    // The 8259's command port: an end of interrupt ends what lasts until it.
    void pic_command(uint8_t value);
    // Hardware interrupts taken and not ended (for tests: 0 between programs).
    int hardware_interrupt_depth() const { return hardware_interrupt_depth_; }

    // --- time ---------------------------------------------------------------
    uint32_t clock_hz() const { return clock_hz_; }
    uint64_t now() const { return now_; }
    ClockSource clock_source() const { return source_; }
    // Each platform call is an instruction boundary: time moves on (host
    // clock, or the test step) and due hardware interrupts are taken.
    void boundary() {
        // Reading the host clock at every call would cost more than the call;
        // a busy program makes thousands of calls in the time of one tick.
        if (--calls_to_clock_read_ > 0) return;
        clock_read_boundary();
    }
    // The boundary when it has nothing to do (no clock read due): true, and
    // counted; else false and nothing done, for boundary() to do it all.
    bool quiet_boundary() {
        if (calls_to_clock_read_ <= 1) return false;
        --calls_to_clock_read_;
        return true;
    }
    // Both bytes of the word are plain memory in one page (a word across
    // pages is left to read16/write16).
    bool plain_word_in_page(uint32_t address) const {
        return ((address + 1) & ((1u << kHookPageBits) - 1)) != 0 && hook_pages_[address >> kHookPageBits] == nullptr;
    }
    // A write the program made (not an interrupt handler), for activity().
    void count_program_writes(uint32_t bytes) {
        if (hardware_interrupt_depth_ == 0) activity_ += bytes;
    }
    // The same, reading the host clock now (after a wait).
    void sync_clock();
    // Inside a handler taken on the way of a time step (time stands still).
    bool in_event_run() const { return in_event_run_; }
    // Host clock: the tick the host's clock stands at now.
    uint64_t host_now_ticks() const;
    // Counts the program's port and memory writes outside interrupt
    // handlers: unchanged means nothing on the screen can have changed.
    uint64_t activity() const { return activity_; }
    // Test clock: move time to `tick`, taking every interrupt due on the way.
    void advance_to(uint64_t tick);
    void advance_by_ms(uint64_t ms) { advance_to(now_ + ms * clock_hz_ / 1000); }
    uint64_t test_step_ticks = 0;  // added at every boundary on the test clock
    // Calendar clock: whole seconds since 1980-01-01 00:00. Its seconds
    // turn `calendar_phase_ticks` after those of the time base, so that they
    // turn with the host's wall-clock seconds while counting on the time base
    // (a change of the host's clock leaves a running countdown alone).
    int64_t calendar_seconds() const;
    // Ticks into the current calendar second.
    uint64_t calendar_ticks_into_second() const { return (now_ + calendar_phase_ticks_) % clock_hz_; }
    uint64_t next_calendar_second_tick() const;

    // A program waiting for something (a key, the next second) lets the
    // machine sleep the host (host clock) or jump ahead (test clock) to the
    // next moment at which anything can change. Wake sources add such moments.
    void idle();
    void add_wake_source(std::function<uint64_t()> next_wake_tick);
    // An empty key poll may idle only when the program did nothing visible
    // (no port or memory write outside interrupt handlers) since the previous
    // empty poll: the first poll after a redraw returns at once, as on the
    // machine, and only a loop that keeps finding nothing waits.
    bool quiet_since_last_empty_poll();
    // Called whenever the program waits (tests look at the screen there).
    std::vector<std::function<void()>> idle_observers;
    // Host clock: the host waits until the tick (or until input arrives).
    // Idle never waits longer than to the next calendar second.
    std::function<void(uint64_t deadline_tick)> host_wait;
    // Host clock: nanoseconds from now (read now) until the time base reaches
    // `tick`; 0 when it has already.
    int64_t host_ns_until(uint64_t tick) const;
    // Host clock: CLOCK_MONOTONIC at power-up, the moment tick 0 stands for.
    int64_t host_start_ns() const { return host_start_ns_; }
    // Host clock: a CLOCK_MONOTONIC moment at which a calendar second turned.
    int64_t calendar_second_start_ns() const {
        return host_start_ns_ - static_cast<int64_t>(calendar_phase_ticks_ * 1000000000 / clock_hz_);
    }

    // --- interrupt controller and timer --------------------------------------
    InterruptController& pic() { return pic_; }
    // Called after each write of the 8259's mask (port 02h), for the host.
    std::function<void()> on_interrupt_mask_written;
    IntervalTimer& pit() { return pit_; }

    // CRT BIOS (INT 18h) functions by AH; the text and graphics parts fill it.
    NativeHandler crt_bios[256];
    // The text layer shown over the graphics (CRT BIOS 0Ch shows, 0Dh hides).
    bool text_layer_shown = true;
    // The CRT's text cursor (text_vram.h has the text screen's layout).
    TextCursor text_cursor;

    // --- devices (wired in power_up) -----------------------------------------
    Keyboard* keyboard = nullptr;
    ConsoleDevice* console = nullptr;
    Display* display = nullptr;
    Beeper* beeper = nullptr;
    std::vector<std::shared_ptr<void>> owned_devices;

    // Notes about faults of the program seen by the machine (unhandled port,
    // unknown far address); tests may assert that there are none.
    std::vector<std::string> diagnostics;

private:
    // What answers both bytes of a word: null for plain memory, the one hook
    // whose range holds both, or &mixed_page_ (byte by byte).
    MemoryHook* word_hook(uint32_t address) const {
        MemoryHook* first = hook_pages_[address >> kHookPageBits];
        if ((address & ((1u << kHookPageBits) - 1)) != (1u << kHookPageBits) - 1) return first;
        if (address + 1 >= kMemoryBytes) return const_cast<MixedPage*>(&mixed_page_);
        MemoryHook* second = hook_pages_[(address + 1) >> kHookPageBits];
        if (first == second) return first;
        return const_cast<MixedPage*>(&mixed_page_);
    }
    void note_host_write(uint32_t address, uint32_t bytes) {
        if (address < host_written_first_) host_written_first_ = address;
        if (address + bytes - 1 > host_written_last_) host_written_last_ = address + bytes - 1;
    }
    uint8_t read8_hooked(uint32_t address, MemoryHook* hook);
    void write8_hooked(uint32_t address, uint8_t value, MemoryHook* hook);
    // Stands in the page table for a page that is only partly hooked or
    // shared by hooks: the ranges decide byte by byte.
    class MixedPage final : public MemoryHook {
    public:
        uint8_t read(uint32_t) override { return 0xFF; }
        void write(uint32_t, uint8_t) override {}
    };
    void take_due_interrupts();
    bool take_pending_interrupt(bool into_cpu);
    void run_events_until(uint64_t tick);
    void clock_read_boundary();
    int64_t calendar_second_of(uint64_t tick) const;

    // Mapped, not allocated: zero pages the program never touches cost no memory.
    uint8_t* ram_ = nullptr;
    struct HookRange {
        uint32_t first, last;
        MemoryHook* hook;
    };
    std::vector<HookRange> hooks_;
    std::array<MemoryHook*, kHookPages> hook_pages_{};
    MixedPage mixed_page_;
    struct PortEntry {
        PortReader reader;
        PortWriter writer;
        bool needs_recovery = false;
    };
    void note_access(uint16_t port, const PortEntry& e) {
        if (!e.needs_recovery) return;
        if (recovery_owed_) count_access_without_recovery(port);
        recovery_owed_ = true;
        last_slow_port_ = port;
    }
    void count_access_without_recovery(uint16_t port);
    // Per port: index into port_entries_, 0 for none.
    std::unique_ptr<uint16_t[], FreeSlots> port_slots_;
    std::vector<PortEntry> port_entries_;
    std::set<uint16_t> unhandled_ports_;
    bool recovery_owed_ = false;
    uint16_t last_slow_port_ = 0;
    uint64_t accesses_without_recovery_ = 0;
    std::string first_access_without_recovery_;
    std::map<uint32_t, NativeHandler> handlers_;  // keyed by segment:offset
    std::map<InterruptHandler, FarAddress> program_handlers_;
    uint16_t next_program_handler_offset_ = 0x8000;
    bool interrupt_flag_ = true;
    ClockSource source_;
    uint32_t clock_hz_;
    uint64_t now_ = 0;
    int64_t calendar_at_power_up_ = 0;
    uint64_t calendar_phase_ticks_ = 0;
    std::function<int64_t()> monotonic_ns_;
    int64_t host_start_ns_ = 0;
    // Where the last idle ended: a second that turned after it may not have
    // been seen by the program yet.
    uint64_t idle_end_tick_ = 0;
    bool in_event_run_ = false;
    static constexpr int kCallsPerClockRead = 256;
    int calls_to_clock_read_ = 0;
    int hardware_interrupt_depth_ = 0;
    int open_until_end_of_interrupt_ = 0;  // of the depth: the ones the CPU took
    uint32_t host_written_first_ = ~uint32_t{0}, host_written_last_ = 0;
    uint64_t activity_ = 0;
    uint64_t activity_at_empty_poll_ = ~uint64_t{0};
    std::vector<std::function<uint64_t()>> wake_sources_;
    InterruptController pic_;
    IntervalTimer pit_;
};

// The machine of this process. power_up_hardware() replaces it with a new one
// at its power-on state (every device and the BIOS wired, no operating
// system); machine() before it is a fault.
Machine& power_up_hardware(const PowerUpOptions& options = {});
extern std::unique_ptr<Machine> the_machine;
Machine& no_machine();
inline Machine& machine() { return the_machine ? *the_machine : no_machine(); }
bool machine_exists();

// Four hexadecimal digits, as addresses and ports are named in messages.
std::string hex16(uint16_t v);

// Far address key for the handler map.
inline uint32_t handler_key(FarAddress a) { return (uint32_t{a.segment} << 16) | a.offset; }

// Thrown from the machine when the program does what the hardware would not
// survive (a jump to nowhere). The process runner reports it.
struct MachineFault {
    std::string what;
};

}  // namespace pc98
