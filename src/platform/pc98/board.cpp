/*
 * Joins the simulated machine's memory, ports, interrupts and clock. Memory access goes through a
 * table of hooks by page, and port access through a table of slots in which 0 means unmapped. Time
 * moves in run_events_until, which stops at each timer edge to deliver interrupts and does not
 * nest. A delivered interrupt follows its vector to a native handler or to the CPU core. idle()
 * carries time to the next wake tick, and power_up_hardware replaces the one global machine while
 * passing its large tables on.
 */
#include "platform/pc98/board.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

namespace pc98 {

namespace {

int64_t clock_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

constexpr int64_t kNsPerSecond = 1000000000;

// Seconds since 1980-01-01 00:00, local time, like an MS-DOS calendar, of a
// CLOCK_REALTIME second.
int64_t host_calendar_seconds(int64_t realtime_seconds) {
    std::time_t t = static_cast<std::time_t>(realtime_seconds);
    std::tm local{};
    localtime_r(&t, &local);
    std::tm epoch{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 1 January 1980.
    epoch.tm_year = 80;
    epoch.tm_mday = 1;
    // timegm on both keeps daylight saving out of the difference.
    return static_cast<int64_t>(timegm(&local) - timegm(&epoch));
}

}  // namespace

namespace {
uint8_t* map_memory() {
    // Anonymous pages read as zero and take up real memory only once touched.
    void* at = mmap(nullptr, kMemoryBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    return static_cast<uint8_t*>(at);
}
}  // namespace

// Fills in digits from the right and keeps leading zeros: 1Ah gives "001A".
std::string hex16(uint16_t v) {
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4) s[i] = "0123456789ABCDEF"[v & 15];
    return s;
}

Machine::Machine(const PowerUpOptions& options) : Machine(options, Buffers{}) {}

// Takes over the memory and slot table of an earlier machine, or makes its own where they are
// empty. port_entries_ starts with one blank entry, which every port in slot 0 shares.
Machine::Machine(const PowerUpOptions& options, Buffers buffers)
    : ram_(buffers.ram),
      port_slots_(std::move(buffers.port_slots)),
      port_entries_(1),
      source_(options.clock),
      clock_hz_(options.fast_clock ? 1996800 : 2457600),
      monotonic_ns_(options.monotonic_ns ? options.monotonic_ns : [] { return clock_ns(CLOCK_MONOTONIC); }) {
    if (ram_) {
        // A previous machine's memory: dropping its pages zeroes it without
        // touching them.
        madvise(ram_, kMemoryBytes, MADV_DONTNEED);
    } else {
        ram_ = map_memory();
    }
    if (port_slots_) {
        // Slots left from the earlier machine would index entries that this one does not have yet.
        std::memset(port_slots_.get(), 0, 65536 * sizeof(uint16_t));
    } else {
        port_slots_.reset(static_cast<uint16_t*>(std::calloc(65536, sizeof(uint16_t))));
        if (!port_slots_) throw std::bad_alloc();
    }
    host_start_ns_ = monotonic_ns_();
    // A negative value means the host's clock is to be used. With a given start the wall clock is
    // not read at all, which keeps runs repeatable.
    if (options.calendar_at_power_up >= 0) {
        calendar_at_power_up_ = options.calendar_at_power_up;
        return;
    }
    // Read right after the monotonic clock: the part of the wall-clock second
    // already gone at tick 0 is the calendar's phase.
    int64_t wall_ns = options.realtime_ns ? options.realtime_ns() : clock_ns(CLOCK_REALTIME);
    // The second remainder keeps the result from going negative: 0.25 s before the epoch gives
    // 750000000, and the division below then yields exactly -1.
    int64_t into_second_ns = (wall_ns % kNsPerSecond + kNsPerSecond) % kNsPerSecond;
    calendar_at_power_up_ = host_calendar_seconds((wall_ns - into_second_ns) / kNsPerSecond);
    // A quarter of a second at 2457600 Hz gives 614400 ticks.
    calendar_phase_ticks_ = static_cast<uint64_t>(into_second_ns) * clock_hz_ / kNsPerSecond;
}

Machine::~Machine() {
    // The pointer is null once release_buffers() has handed the memory on, and the new owner's
    // pages must stay mapped.
    if (ram_) munmap(ram_, kMemoryBytes);
}

// Leaves the machine without memory or port slots, so it can only be destroyed afterwards.
Machine::Buffers Machine::release_buffers() {
    Buffers b{ram_, std::move(port_slots_)};
    ram_ = nullptr;
    return b;
}

// A page holds either the one hook that covers it whole or the marker mixed_page_. For the marker
// the ranges are searched in the order they were added; the first match wins, and an address in
// none of them is plain memory.
uint8_t Machine::read8_hooked(uint32_t address, MemoryHook* hook) {
    if (hook != &mixed_page_) return hook->read(address);
    for (const HookRange& h : hooks_) {
        if (address >= h.first && address <= h.last) return h.hook->read(address);
    }
    return ram_[address];
}

void Machine::write8_hooked(uint32_t address, uint8_t value, MemoryHook* hook) {
    // Same lookup as in read8_hooked, so a byte is read and written through the same hook.
    if (hook != &mixed_page_) return hook->write(address, value);
    for (const HookRange& h : hooks_) {
        if (address >= h.first && address <= h.last) {
            h.hook->write(address, value);
            return;
        }
    }
    ram_[address] = value;
}

namespace {
// Walks [address, address + bytes) page by page: `plain(at, n)` for a run of
// unhooked memory, `hooked(at)` for each byte of a hooked page.
template <typename Plain, typename Hooked>
void walk_pages(const std::array<MemoryHook*, kHookPages>& pages, uint32_t address, uint32_t bytes, Plain plain,
                Hooked hooked) {
    // The range must lie inside the memory that the page table covers, as nothing here checks it.
    // Zero bytes call neither function.
    const uint32_t end = address + bytes;
    while (address < end) {
        // Up to the end of this page, or of the block.
        const uint32_t page_end = std::min(end, ((address >> kHookPageBits) + 1) << kHookPageBits);
        if (!pages[address >> kHookPageBits]) {
            plain(address, page_end - address);
            address = page_end;
            continue;
        }
        for (; address < page_end; ++address) hooked(address);
    }
}
}  // namespace

void Machine::read_block(uint32_t address, uint8_t* out, uint32_t bytes) {
    walk_pages(
        hook_pages_, address, bytes,
        [&](uint32_t at, uint32_t n) {
            // Both lambdas advance the same output pointer, which works because walk_pages visits
            // addresses in ascending order.
            std::memcpy(out, &ram_[at], n);
            out += n;
        },
        [&](uint32_t at) { *out++ = read8(at); });
}

void Machine::write_block(uint32_t address, const uint8_t* in, uint32_t bytes) {
    walk_pages(
        hook_pages_, address, bytes,
        [&](uint32_t at, uint32_t n) {
            // This path copies straight into memory without write8, so the writes are counted, and
            // a run that starts below the code watch's end is reported, right here.
            count_program_writes(n);
            if (at < code_watch_end) note_host_write(at, n);
            std::memcpy(&ram_[at], in, n);
            in += n;
        },
        [&](uint32_t at) { write8(at, *in++); });
}

void Machine::set_memory_hook(uint32_t first, uint32_t last, MemoryHook* hook) {
    // A range is known by its exact bounds: the same bounds replace the old hook, or remove it
    // when hook is null. Ranges that merely overlap stay.
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(),
                                [&](const HookRange& h) { return h.first == first && h.last == last; }),
                 hooks_.end());
    if (hook) hooks_.push_back(HookRange{first, last, hook});
    // Rebuilt from nothing, since removing a range can turn a mixed page back into a plain or
    // whole one.
    hook_pages_.fill(nullptr);
    constexpr uint32_t kPageBytes = 1u << kHookPageBits;
    for (const HookRange& h : hooks_) {
        for (uint32_t page = h.first >> kHookPageBits; page <= (h.last >> kHookPageBits); ++page) {
            uint32_t page_first = page << kHookPageBits;
            bool whole = h.first <= page_first && h.last >= page_first + kPageBytes - 1;
            // A second hook on a page makes it mixed even if both cover it whole; the search then
            // favours the one added first.
            hook_pages_[page] = whole && !hook_pages_[page] ? h.hook : &mixed_page_;
        }
    }
}

std::vector<std::pair<uint32_t, uint32_t>> Machine::memory_hook_ranges() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const HookRange& h : hooks_) out.emplace_back(h.first, h.last);
    return out;
}

void Machine::map_port(uint16_t port, PortReader reader, PortWriter writer) {
    // A port keeps its slot when it is mapped again. The entry itself is replaced by a new one, so
    // a needs_recovery mark must be made after the mapping.
    if (port_slots_[port] == 0) {
        port_slots_[port] = static_cast<uint16_t>(port_entries_.size());
        port_entries_.emplace_back();
    }
    port_entries_[port_slots_[port]] = PortEntry{std::move(reader), std::move(writer)};
}

void Machine::count_access_without_recovery(uint16_t port) {
    // Every such access is counted, but only the first is described.
    if (accesses_without_recovery_++ == 0) {
        first_access_without_recovery_ = hex16(port) + " after " + hex16(last_slow_port_);
    }
}

void Machine::needs_recovery(uint16_t port) {
    // Gives the port an entry of its own; otherwise the mark would land on entry 0 and hold for
    // all unmapped ports.
    if (port_slots_[port] == 0) map_port(port, nullptr, nullptr);
    port_entries_[port_slots_[port]].needs_recovery = true;
}

void Machine::port_write(uint16_t port, uint8_t value) {
    // Writes made inside a hardware interrupt do not count, so a timer handler does not make a
    // waiting program look busy to quiet_since_last_empty_poll().
    if (hardware_interrupt_depth_ == 0) ++activity_;
    if (log_ports) port_log.push_back(PortWrite{now_, port, value});
    PortEntry& e = port_entries_[port_slots_[port]];
    note_access(port, e);
    if (e.writer) {
        e.writer(port, value);
    } else if (unhandled_ports_.insert(port).second) {
        // insert() reports true the first time only, and reads share the set, so a port is named
        // once however often it is used.
        diagnostics.push_back("write to unhandled port " + hex16(port));
    }
}

uint8_t Machine::port_read(uint16_t port) {
    PortEntry& e = port_entries_[port_slots_[port]];
    note_access(port, e);
    if (e.reader) return e.reader(port);
    if (unhandled_ports_.insert(port).second) diagnostics.push_back("read of unhandled port " + hex16(port));
    return 0xFF;
}

FarAddress Machine::vector(uint8_t n) {
    // Four bytes per vector, offset before segment: vector 21h lies at 84h. Memory is read
    // directly, past any hook.
    uint32_t at = uint32_t{n} * 4;
    return FarAddress{static_cast<uint16_t>(ram_[at] | (ram_[at + 1] << 8)),
                      static_cast<uint16_t>(ram_[at + 2] | (ram_[at + 3] << 8))};
}

void Machine::set_vector(uint8_t n, FarAddress handler) {
    uint32_t at = uint32_t{n} * 4;
    ram_[at] = static_cast<uint8_t>(handler.offset);
    ram_[at + 1] = static_cast<uint8_t>(handler.offset >> 8);
    ram_[at + 2] = static_cast<uint8_t>(handler.segment);
    ram_[at + 3] = static_cast<uint8_t>(handler.segment >> 8);
}

void Machine::install_handler(FarAddress at, NativeHandler handler) {
    // A handler already at this address is replaced. The CPU core, if there is one, is told after
    // the table is up to date.
    handlers_[handler_key(at)] = std::move(handler);
    if (cpu) cpu->handler_installed(at);
}

const NativeHandler* Machine::handler_at(FarAddress at) const {
    auto it = handlers_.find(handler_key(at));
    return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<FarAddress> Machine::handler_addresses() const {
    std::vector<FarAddress> out;
    for (const auto& entry : handlers_) {
        // The key has the segment in its upper half: 00600120h is 0060:0120.
        out.push_back(FarAddress{static_cast<uint16_t>(entry.first), static_cast<uint16_t>(entry.first >> 16)});
    }
    return out;
}

// The same function gets the same address each time, so a vector that a program saves and puts
// back still leads to it. New addresses are four bytes apart.
FarAddress Machine::program_handler_address(InterruptHandler handler) {
    auto it = program_handlers_.find(handler);
    if (it != program_handlers_.end()) return it->second;
    FarAddress at{next_program_handler_offset_, program_handler_segment};
    next_program_handler_offset_ = static_cast<uint16_t>(next_program_handler_offset_ + 4);
    program_handlers_[handler] = at;
    install_handler(at, [handler](Registers& r) { handler(r); });
    return at;
}

void Machine::call_far(FarAddress handler, Registers& regs) {
    // Native handlers come first, even with a CPU core present. Without either, the jump is
    // recorded and ends in a MachineFault.
    auto it = handlers_.find(handler_key(handler));
    if (it == handlers_.end() && cpu) {
        cpu->call_far(handler, regs);  // the program's own code
        return;
    }
    if (it == handlers_.end()) {
        std::string what = "jump to " + hex16(handler.segment) + ":" + hex16(handler.offset) + ", where no code is";
        diagnostics.push_back(what);
        throw MachineFault{what};
    }
    // Copy: the handler may replace itself in the table while it runs.
    NativeHandler h = it->second;
    h(regs);
}

// The handler runs with interrupts off, while regs.flags shows it the caller's setting. Afterwards
// only the interrupt bit is put back, so a carry flag set as an answer reaches the caller.
// Interrupts that became due meanwhile are not taken here.
void Machine::software_interrupt(uint8_t n, Registers& regs) {
    bool caller_if = interrupt_flag_;
    regs.flags = static_cast<uint16_t>((regs.flags & ~kFlagInterrupt) | (caller_if ? kFlagInterrupt : 0));
    interrupt_flag_ = false;
    call_far(vector(n), regs);
    // IRET: the flags come back from the stack, where handlers leave their answer.
    interrupt_flag_ = caller_if;
    regs.flags = static_cast<uint16_t>((regs.flags & ~kFlagInterrupt) | (caller_if ? kFlagInterrupt : 0));
}

void Machine::set_interrupt_flag(bool on) {
    interrupt_flag_ = on;
    // A request that arrived while interrupts were off is delivered at once.
    if (on) take_due_interrupts();
}

uint64_t Machine::host_now_ticks() const {
    int64_t elapsed = monotonic_ns_() - host_start_ns_;
    if (elapsed < 0) elapsed = 0;
    return ticks_in_ns(static_cast<uint64_t>(elapsed), clock_hz_);
}

void Machine::clock_read_boundary() {
    calls_to_clock_read_ = source_ == ClockSource::kHost ? kCallsPerClockRead : 1;
    sync_clock();
}

void Machine::sync_clock() {
    // A handler that reads the clock during an event run would otherwise start a second run inside
    // the first.
    if (in_event_run_) return;
    uint64_t target = source_ == ClockSource::kHost ? host_now_ticks() : now_ + test_step_ticks;
    // Time does not run backwards, even if the host's count is behind after a jump by
    // advance_to().
    if (target < now_) target = now_;
    run_events_until(target);
}

void Machine::advance_to(uint64_t tick) {
    if (tick < now_) return;
    run_events_until(tick);
}

void Machine::run_events_until(uint64_t tick) {
    if (in_event_run_) return;
    in_event_run_ = true;
    // Resets the flag on an exception too; a handler that ends the program unwinds through here,
    // and a flag left set would stop the clock for good.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{in_event_run_};
    // From 100 to 250 with edges at 120 and 220, handlers run with now_ at 120 and at 220, and
    // only then does time reach 250. irq_edge_passed() must come before the next test, as it moves
    // the timer on to its next edge.
    while (pit_.next_irq_tick() <= tick) {
        now_ = pit_.next_irq_tick();
        pit_.irq_edge_passed();
        pic_.request(0);
        take_due_interrupts();
    }
    now_ = tick;
    take_due_interrupts();
}

void Machine::take_due_interrupts() {
    // The flag is tested again each round, since a handler may change it.
    while (interrupt_flag_ && take_pending_interrupt(false)) {
    }
}

bool Machine::take_pending_interrupt(bool into_cpu) {
    int line = pic_.pending();
    if (line < 0) return false;
    pic_.acknowledge(line);
    uint8_t vector = static_cast<uint8_t>(0x08 + line);
    ++hardware_interrupt_depth_;
    recovery_owed_ = false;  // taking an interrupt gives the chips their recovery time
    if (into_cpu) {
        // The CPU only enters the handler here and runs it later, so the depth stays raised until
        // pic_command() sees the interrupt ended.
        ++open_until_end_of_interrupt_;
        cpu->enter_hardware_interrupt(vector);
        return true;
    }
    // Put back however the handler ends: a program's handler may end the
    // program (its exit call unwinds through here), and the next program
    // on this machine must not find itself inside an interrupt.
    struct InHandler {
        Machine& m;
        bool was_in_run;
        ~InHandler() {
            --m.hardware_interrupt_depth_;
            m.in_event_run_ = was_in_run;
        }
    } in_handler{*this, in_event_run_};
    // Keeps the handler's own clock reads from advancing time. The earlier value is restored, as
    // this may be called from within an event run or outside one.
    in_event_run_ = true;
    Registers regs{};
    regs.flags = kFlagInterrupt;
    software_interrupt(vector, regs);
    return true;
}

void Machine::pic_command(uint8_t value) {
    pic_.write_command(value);
    if (open_until_end_of_interrupt_ > 0 && (pic_.in_service() & 0x01) == 0) close_open_interrupts();
}

void Machine::close_open_interrupts() {
    // Takes off only the CPU's share; native handlers still running lower the depth themselves.
    hardware_interrupt_depth_ -= open_until_end_of_interrupt_;
    open_until_end_of_interrupt_ = 0;
}

int64_t Machine::host_ns_until(uint64_t tick) const {
    // The tick's moment, as host_now_ticks() counts it, rounded up.
    uint64_t whole = tick / clock_hz_, part = tick % clock_hz_;
    int64_t at_ns = host_start_ns_ + static_cast<int64_t>(whole) * kNsPerSecond +
                    static_cast<int64_t>((part * kNsPerSecond + clock_hz_ - 1) / clock_hz_);
    int64_t left = at_ns - monotonic_ns_();
    return left > 0 ? left : 0;
}

int64_t Machine::calendar_second_of(uint64_t tick) const {
    // With a phase of 614400 at 2457600 Hz, the first second turns at tick 1843200.
    return calendar_at_power_up_ + static_cast<int64_t>((tick + calendar_phase_ticks_) / clock_hz_);
}

int64_t Machine::calendar_seconds() const { return calendar_second_of(now_); }

uint64_t Machine::next_calendar_second_tick() const {
    // Always later than now_: standing exactly on a turn gives the following one. With the phase
    // above, tick 0 gives 1843200, and tick 1843200 gives 4300800.
    return ((now_ + calendar_phase_ticks_) / clock_hz_ + 1) * clock_hz_ - calendar_phase_ticks_;
}

bool Machine::quiet_since_last_empty_poll() {
    bool quiet = activity_ == activity_at_empty_poll_;
    // Each call opens a new period, so the answer covers only what happened since the previous
    // call.
    activity_at_empty_poll_ = activity_;
    return quiet;
}

void Machine::add_wake_source(std::function<uint64_t()> next_wake_tick) {
    wake_sources_.push_back(std::move(next_wake_tick));
}

void Machine::idle() {
    // The program waits with interrupts enabled, as MS-DOS does.
    bool was = interrupt_flag_;
    interrupt_flag_ = true;
    // Restores the flag also when a handler or observer throws.
    struct Restore {
        bool& flag;
        bool was;
        ~Restore() { flag = was; }
    } restore{interrupt_flag_, was};
    if (source_ == ClockSource::kHost) sync_clock();
    // A second that turned while the program ran (after it last looked,
    // perhaps) is due now: waiting for the one after it would show it late.
    bool unseen_second = calendar_second_of(now_) != calendar_second_of(idle_end_tick_);
    // Observers run before the early return, so they see each idle call, including those that do
    // not wait.
    for (auto& observe : idle_observers) observe();
    if (unseen_second) {
        // The turned second is now accounted for, so the next call can wait.
        idle_end_tick_ = now_;
        return;
    }
    uint64_t wake = next_calendar_second_tick();
    for (auto& source : wake_sources_) wake = std::min(wake, source());
    if (source_ == ClockSource::kHost) {
        // A host with its own wait gets the tick to wait for; otherwise the thread sleeps. Either
        // may end early or late, so the clock is read again rather than assumed to be at wake.
        if (host_wait) {
            host_wait(wake);
        } else if (int64_t left = host_ns_until(wake); left > 0) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(left));
        }
        sync_clock();
    } else {
        // Moves at least one tick, or a wake source that is already due would hold test time still
        // forever. No real time passes here.
        if (wake <= now_) wake = now_ + 1;
        advance_to(wake);
    }
    idle_end_tick_ = now_;
}

std::unique_ptr<Machine> the_machine;

Machine& no_machine() { throw MachineFault{"the machine is not powered up"}; }

bool machine_exists() { return the_machine != nullptr; }

void wire_machine(Machine& m, const PowerUpOptions& options);

Machine& power_up_hardware(const PowerUpOptions& options) {
    // The new machine clears and keeps the old one's tables: a fuzzer powers up
    // for every input, and fresh pages each time cost more than the input.
    Machine::Buffers buffers;
    // The tables are taken out before the old machine is destroyed, and it is gone before the new
    // one is built.
    if (the_machine) buffers = the_machine->release_buffers();
    the_machine.reset();
    the_machine = std::make_unique<Machine>(options, std::move(buffers));
    // the_machine already refers to the new machine while it is being wired.
    wire_machine(*the_machine, options);
    return *the_machine;
}

}  // namespace pc98
