#include "platform/pc98/cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace pc98 {

namespace {

constexpr uint16_t kFlagTrap = 0x0100;
// FLAGS bits 12-15: IOPL (12-13), NT (14), and bit 15, which only an 8086 sets.
constexpr uint32_t kFlagsHigh = 0xF000;
constexpr uint8_t kInt = 0xCD;
constexpr uint8_t kIret = 0xCF;
constexpr uint32_t kPage = 0x1000;
// uc_emu_start's end address: one the CPU can never reach.
constexpr uint64_t kNowhere = 0xFFFFFFFFull;

// The address space as the CPU sees it, by 4 KiB page:
//   00000-9FFFF  conventional memory: code may run anywhere in it
//   A0000-F7FFF  video memory, ROM and gaps: data only, a jump there is a fault
//                (device windows such as the graphics planes go through the machine)
//   F8000-FFFFF  the BIOS ROM, where the machine's BIOS handlers have their traps
//   100000-10FFEF  the first 64 KiB again, as the address lines wrap with A20 off
constexpr uint32_t kConventionalEnd = 0xA0000;
constexpr uint32_t kBiosRomStart = 0xF8000;
constexpr uint32_t kWrapBytes = 0x10000;

enum class PageKind { kDevice, kConventional, kDataOnly, kBiosRom };

std::string where(FarAddress at) { return hex16(at.segment) + ":" + hex16(at.offset); }

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw MachineFault{std::string("CPU core: ") + what + ": " + uc_strerror(err)};
}

// A 64 KiB segment window holds the access's first byte, and the whole of it.
bool fits_in_window(uint64_t address, int size, uint16_t segment) {
    uint64_t base = uint64_t{segment} << 4;
    return address >= base && address + static_cast<uint64_t>(size) <= base + 0x10000;
}

}  // namespace

// A device window of the machine (the graphics planes behind the charger),
// mapped so that every CPU access of any size reaches the machine byte by byte.
struct Cpu::MmioWindow {
    Machine* machine;
    uint32_t base;

    static uint64_t read(uc_engine*, uint64_t offset, unsigned size, void* self) {
        auto* w = static_cast<MmioWindow*>(self);
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value |= uint64_t{w->machine->read8(w->base + static_cast<uint32_t>(offset) + i)} << (8 * i);
        }
        return value;
    }
    static void write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
        auto* w = static_cast<MmioWindow*>(self);
        for (unsigned i = 0; i < size; ++i) {
            w->machine->write8(w->base + static_cast<uint32_t>(offset) + i, static_cast<uint8_t>(value >> (8 * i)));
        }
    }
};

Cpu::Engine::~Engine() {
    if (uc) uc_close(uc);
}

Cpu::Cpu(Machine& machine) : m_(machine) {
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "open");
    uint8_t* ram = m_.ram();

    // Pages a device answers, then runs of pages of one kind.
    std::vector<bool> device_page(kMemoryBytes / kPage, false);
    for (auto [first, last] : m_.memory_hook_ranges()) {
        for (uint32_t p = first / kPage; p <= last / kPage; ++p) device_page[p] = true;
    }
    auto kind_of = [&](uint32_t page) {
        uint32_t at = page * kPage;
        if (device_page[page]) return PageKind::kDevice;
        if (at < kConventionalEnd) return PageKind::kConventional;
        if (at < kBiosRomStart) return PageKind::kDataOnly;
        return PageKind::kBiosRom;
    };
    for (uint32_t page = 0; page < kMemoryBytes / kPage;) {
        PageKind kind = kind_of(page);
        uint32_t end = page;
        while (end < kMemoryBytes / kPage && kind_of(end) == kind) ++end;
        uint32_t at = page * kPage, bytes = (end - page) * kPage;
        if (kind == PageKind::kDevice) {
            windows_.push_back(std::make_unique<MmioWindow>(MmioWindow{&m_, at}));
            MmioWindow* w = windows_.back().get();
            check(uc_mmio_map(uc_, at, bytes, &MmioWindow::read, w, &MmioWindow::write, w), "map device window");
        } else {
            uint32_t perms = kind == PageKind::kDataOnly ? (UC_PROT_READ | UC_PROT_WRITE) : UC_PROT_ALL;
            check(uc_mem_map_ptr(uc_, at, bytes, perms, ram + at), "map memory");
        }
        page = end;
    }
    check(uc_mem_map_ptr(uc_, kMemoryBytes, kWrapBytes, UC_PROT_ALL, ram), "map the wrap past 1 MiB");

    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::on_interrupt), this, 1, 0),
          "interrupt hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::on_block), this, 1, 0), "block hook");
    // IN and OUT reach the machine's port table.
    auto in = +[](uc_engine*, uint32_t port, int size, void* self) -> uint32_t {
        Machine& m = static_cast<Cpu*>(self)->m_;
        uint32_t value = 0;
        for (int i = 0; i < size; ++i) value |= uint32_t{m.port_read(static_cast<uint16_t>(port + i))} << (8 * i);
        return value;
    };
    auto out = +[](uc_engine*, uint32_t port, int size, uint32_t value, void* self) {
        Machine& m = static_cast<Cpu*>(self)->m_;
        for (int i = 0; i < size; ++i) m.port_write(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
    };
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(in), this, 1, 0, UC_X86_INS_IN), "IN hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(out), this, 1, 0, UC_X86_INS_OUT), "OUT hook");

    for (FarAddress at : m_.handler_addresses()) write_trap(at);
    write_trap(kReturnTrap);
    m_.cpu = this;
    m_.code_watch_end = kConventionalEnd;
    // Interrupts reach the program through the CPU's own IF from now on; the
    // machine takes them itself only while a handler of its own waits.
    m_.set_interrupt_flag(false);
}

Cpu::~Cpu() {
    if (m_.cpu == this) {
        m_.cpu = nullptr;
        m_.code_watch_end = 0;
    }
    for (uc_context* c : saved_contexts_) uc_context_free(c);
}

Cpu& machine_cpu(Machine& machine) {
    if (machine.cpu) return *static_cast<Cpu*>(machine.cpu);
    auto cpu = std::make_shared<Cpu>(machine);
    machine.owned_devices.push_back(cpu);
    return *cpu;
}

// --- registers -------------------------------------------------------------------

uint16_t Cpu::reg16(int id) const {
    uint16_t v = 0;
    check(uc_reg_read(uc_, id, &v), "read a register");
    return v;
}

void Cpu::set_reg16(int id, uint16_t value) { check(uc_reg_write(uc_, id, &value), "write a register"); }

namespace {

// The registers, read and written in one call each way (a call per register
// costs as much as the rest of a timer tick): first the nine a Registers
// carries besides the flags, then SP, SS and CS, then IP and FLAGS, which
// are written as EFLAGS and then EIP: writing EIP last is what makes the
// core pick up the new place.
constexpr int kGeneralCount = 9;
constexpr int kWordCount = 12;
constexpr int kRegisterCount = 14;
constexpr int kRegisterIds[kRegisterCount] = {
    UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_SI, UC_X86_REG_DI,   UC_X86_REG_BP,
    UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SP, UC_X86_REG_SS, UC_X86_REG_CS, UC_X86_REG_IP,   UC_X86_REG_FLAGS};
constexpr std::array<int, kRegisterCount> kWriteIds = [] {
    std::array<int, kRegisterCount> ids{};
    for (int i = 0; i < kWordCount; ++i) ids[i] = kRegisterIds[i];
    ids[kWordCount] = UC_X86_REG_EFLAGS;
    ids[kWordCount + 1] = UC_X86_REG_EIP;
    return ids;
}();

// The registers a Registers carries besides the flags, between it and the CPU's.
void take_general_registers(CpuRegisters& c, const Registers& r) {
    c.ax = r.ax;
    c.bx = r.bx;
    c.cx = r.cx;
    c.dx = r.dx;
    c.si = r.si;
    c.di = r.di;
    c.bp = r.bp;
    c.ds = r.ds;
    c.es = r.es;
}

void give_general_registers(Registers& r, const CpuRegisters& c) {
    r.ax = c.ax;
    r.bx = c.bx;
    r.cx = c.cx;
    r.dx = c.dx;
    r.si = c.si;
    r.di = c.di;
    r.bp = c.bp;
    r.ds = c.ds;
    r.es = c.es;
}

}  // namespace

CpuRegisters Cpu::registers() const {
    uint64_t values[kRegisterCount] = {};
    void* places[kRegisterCount];
    for (int i = 0; i < kRegisterCount; ++i) places[i] = &values[i];
    check(uc_reg_read_batch(uc_, const_cast<int*>(kRegisterIds), places, kRegisterCount), "read the registers");
    auto v = [&](int i) { return static_cast<uint16_t>(values[i]); };
    return CpuRegisters{v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(9), v(7), v(8), v(10), v(11), v(12), v(13)};
}

void Cpu::set_registers(const CpuRegisters& r) {
    uint16_t words[kWordCount] = {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es, r.sp, r.ss, r.cs};
    uint32_t eflags = r.flags | 0x0002u, eip = r.ip;
    void* places[kRegisterCount];
    for (int i = 0; i < kWordCount; ++i) places[i] = &words[i];
    places[kWordCount] = &eflags;
    places[kWordCount + 1] = &eip;
    check(uc_reg_write_batch(uc_, const_cast<int*>(kWriteIds.data()), places, kRegisterCount), "write the registers");
}

uint16_t Cpu::stack_word(uint16_t ss, uint16_t sp) const {
    const uint8_t* ram = m_.ram();
    uint32_t lo = linear(FarAddress{sp, ss}), hi = linear(FarAddress{static_cast<uint16_t>(sp + 1), ss});
    return static_cast<uint16_t>(ram[lo] | (ram[hi] << 8));
}

void Cpu::set_stack_word(uint16_t ss, uint16_t sp, uint16_t value) {
    uint8_t* ram = m_.ram();
    ram[linear(FarAddress{sp, ss})] = static_cast<uint8_t>(value);
    ram[linear(FarAddress{static_cast<uint16_t>(sp + 1), ss})] = static_cast<uint8_t>(value >> 8);
}

void Cpu::push(uint16_t value) {
    uint16_t sp = static_cast<uint16_t>(reg16(UC_X86_REG_SP) - 2);
    set_stack_word(reg16(UC_X86_REG_SS), sp, value);
    set_reg16(UC_X86_REG_SP, sp);
}

// --- traps -------------------------------------------------------------------------

void Cpu::write_trap(FarAddress at) {
    uint32_t a = linear(at);
    uint8_t* ram = m_.ram();
    ram[a] = kInt;
    ram[(a + 1) & (kMemoryBytes - 1)] = kTrapVector;
    ram[(a + 2) & (kMemoryBytes - 1)] = kIret;
    traps_by_linear_[a] = at;
    code_written(a, a + 2);
}

void Cpu::handler_installed(FarAddress at) { write_trap(at); }

void Cpu::code_written(uint32_t first, uint32_t last) {
    // The core keeps translations of code that ran; code written behind its
    // back would otherwise run as it was.
    check(uc_ctl_remove_cache(uc_, first, last + 1), "drop translated code");
}

// What the host stored into memory (a machine handler's answer in a buffer:
// an overlay read over code that ran) is code the CPU must translate anew.
void Cpu::drop_host_written_code() {
    uint32_t first = 0, last = 0;
    if (m_.take_host_writes(first, last)) code_written(first, last);
}

void Cpu::stop() {
    stopped_ = true;
    uc_emu_stop(uc_);
}

void Cpu::on_block(uc_struct*, uint64_t address, uint32_t size, void* self) {
    auto* cpu = static_cast<Cpu*>(self);
    if (cpu->blocks_ >= cpu->slice_end_) {
        cpu->stop();  // this block does not run
        return;
    }
    ++cpu->blocks_;
    cpu->ran_end_ = address + size;
}

void Cpu::on_interrupt(uc_struct*, uint32_t vector, void* self) { static_cast<Cpu*>(self)->interrupt(vector); }

void Cpu::interrupt(uint32_t vector) {
    // Nothing may unwind through the core's C frames: an exception (the
    // program's exit call, a fault) waits until the emulation has returned.
    try {
        if (model_hook_ != 0) end_model();
        uint16_t cs = reg16(UC_X86_REG_CS), ip = reg16(UC_X86_REG_IP);
        if (vector == kTrapVector) {
            auto it = traps_by_linear_.find(linear(FarAddress{static_cast<uint16_t>(ip - 2), cs}));
            if (it != traps_by_linear_.end()) {
                ++traps_;
                if (far_equal(it->second, kReturnTrap)) {
                    return_trap();
                } else {
                    trap(it->second);
                }
                return;
            }
        }
        // An INT instruction returns past itself; an exception (divide error)
        // returns to the instruction that raised it, and IP stands there.
        enter_interrupt(static_cast<uint8_t>(vector), ip);
    } catch (...) {
        pending_ = std::current_exception();
        stop();
    }
}

void Cpu::enter_interrupt(uint8_t vector, uint16_t return_ip) {
    uint16_t flags = reg16(UC_X86_REG_FLAGS);
    push(flags);
    push(reg16(UC_X86_REG_CS));
    push(return_ip);
    uint32_t eflags = (flags & ~(kFlagInterrupt | kFlagTrap)) | 0x0002u;
    check(uc_reg_write(uc_, UC_X86_REG_EFLAGS, &eflags), "write FLAGS");
    FarAddress to = m_.vector(vector);
    set_reg16(UC_X86_REG_CS, to.segment);
    uint32_t eip = to.offset;
    check(uc_reg_write(uc_, UC_X86_REG_EIP, &eip), "write EIP");
}

// The machine handler behind a trap, on the CPU's registers. The trap was
// entered as INT enters: the caller's flags lie at SS:SP+4 in the IRET frame,
// and the IRET after the trap gives them back with the handler's answer.
void Cpu::trap(FarAddress at) {
    const NativeHandler* found = m_.handler_at(at);
    if (!found) fault("jump to a machine handler that is gone", at);
    NativeHandler handler = *found;  // it may replace itself in the table while it runs
    CpuRegisters c = registers();
    uint16_t frame_flags = stack_word(c.ss, static_cast<uint16_t>(c.sp + 4));
    Registers r{};
    give_general_registers(r, c);
    r.flags = frame_flags;
    handler(r);
    drop_host_written_code();
    uint16_t words[kGeneralCount] = {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es};
    void* places[kGeneralCount];
    for (int i = 0; i < kGeneralCount; ++i) places[i] = &words[i];
    check(uc_reg_write_batch(uc_, const_cast<int*>(kRegisterIds), places, kGeneralCount), "write the registers");
    uint16_t answered = static_cast<uint16_t>((frame_flags & ~kFlagsStatus) | (r.flags & kFlagsStatus));
    set_stack_word(c.ss, static_cast<uint16_t>(c.sp + 4), answered);
}

// Program code called from a machine handler has returned, with IRET (the
// frame popped) or with RETF (the flags word left on the stack, dropped here).
void Cpu::return_trap() {
    if (calls_.empty()) fault("return to the machine, which called nothing", kReturnTrap);
    PendingCall& call = *calls_.back();
    uint16_t ss = reg16(UC_X86_REG_SS), sp = reg16(UC_X86_REG_SP);
    if (ss == call.ss && sp == static_cast<uint16_t>(call.sp_after_return - 2)) set_reg16(UC_X86_REG_SP, call.sp_after_return);
    call.answer_flags = reg16(UC_X86_REG_FLAGS);
    call.done = true;
    stop();
}

void Cpu::call_far(FarAddress handler, Registers& regs) {
    drop_host_written_code();
    size_t depth = calls_.size();
    if (saved_contexts_.size() <= depth) {
        uc_context* c = nullptr;
        check(uc_context_alloc(uc_, &c), "context");
        saved_contexts_.push_back(c);
    }
    uc_context* saved = saved_contexts_[depth];
    check(uc_context_save(uc_, saved), "save context");
    bool stopped_before = stopped_;

    CpuRegisters c = registers();
    take_general_registers(c, regs);
    // The IRET frame that leads back to the return trap, on the stack in use,
    // placed as an INT from code with an aligned stack places it: the
    // handler's 32-bit pushes then stay on 4-byte boundaries (the core turns
    // a misaligned store into four byte stores, each on its slow path). The
    // saved context gives the stack pointer back, so the gap costs nothing.
    c.sp = static_cast<uint16_t>(c.sp - 6);
    if ((c.sp & 3) != 2) c.sp = static_cast<uint16_t>((c.sp & ~3u) - 2);
    set_stack_word(c.ss, static_cast<uint16_t>(c.sp + 4), regs.flags);
    set_stack_word(c.ss, static_cast<uint16_t>(c.sp + 2), kReturnTrap.segment);
    set_stack_word(c.ss, c.sp, kReturnTrap.offset);
    c.flags = static_cast<uint16_t>(regs.flags & ~(kFlagInterrupt | kFlagTrap));
    c.cs = handler.segment;
    c.ip = handler.offset;
    set_registers(c);

    PendingCall call{c.ss, static_cast<uint16_t>(c.sp + 6)};
    calls_.push_back(&call);
    auto leave = [&] {
        calls_.pop_back();
        stopped_ = stopped_before;
        return uc_context_restore(uc_, saved);
    };
    try {
        run_until(call.done);
    } catch (...) {
        // The exception (the program's exit, a fault) ends what called in;
        // a context that does not come back cannot add to that.
        leave();
        throw;
    }
    give_general_registers(regs, registers());
    regs.flags = call.answer_flags;
    check(leave(), "restore the context");
}

// --- running -----------------------------------------------------------------------

void Cpu::run() {
    // What a previous program left (an interrupt it never ended) is not this one's.
    m_.close_open_interrupts();
    m_.set_interrupt_flag(false);
    const bool never = false;
    run_until(never);
}

void Cpu::run_until(const bool& done) {
    while (!done) {
        stopped_ = false;
        drop_host_written_code();
        // Slices end from the block hook: uc_emu_start's instruction count
        // leaves the linear address in EIP when CS x 16 is not a multiple of
        // 64 KiB (Unicorn 2.0.1). The block whose hook stops the slice does
        // not run, and is counted when it runs in the next.
        if (before_slice) before_slice();
        slice_end_ = blocks_ + (shadow_slice_ ? 1 : std::max<uint32_t>(slice_blocks, 1));
        shadow_slice_ = false;
        if (block_budget != 0) slice_end_ = std::min(slice_end_, std::max(block_budget, blocks_ + 1));
        uint16_t cs = reg16(UC_X86_REG_CS), ip = reg16(UC_X86_REG_IP);
        ++emulation_starts_;
        uc_err err = uc_emu_start(uc_, linear(FarAddress{ip, cs}), kNowhere, 0, 0);
        if (pending_) {
            std::exception_ptr e = pending_;
            pending_ = nullptr;
            std::rethrow_exception(e);
        }
        FarAddress at{reg16(UC_X86_REG_IP), reg16(UC_X86_REG_CS)};
        switch (err) {
            case UC_ERR_OK:
                break;
            case UC_ERR_INSN_INVALID:
                fault("invalid opcode", at);
            case UC_ERR_FETCH_UNMAPPED:
            case UC_ERR_FETCH_PROT:
                fault("jump into nowhere (no code can be there)", at);
            case UC_ERR_READ_UNMAPPED:
            case UC_ERR_WRITE_UNMAPPED:
                fault("memory access past the end of the address space", at);
            default:
                fault(uc_strerror(err), at);
        }
        if (done) return;
        if (!stopped_) halt();  // the core returns on its own only at HLT
        if (block_budget != 0 && blocks_ >= block_budget) {
            fault("the test's budget of " + std::to_string(block_budget) + " basic blocks is spent", at);
        }
        if (tick_budget != 0 && m_.now() > tick_budget) {
            fault("the test's budget of " + std::to_string(tick_budget) + " ticks of the time base is spent", at);
        }
        between_slices();
    }
}

void Cpu::between_slices() {
    if (m_.in_event_run()) return;  // time stands still inside a handler taken on the way
    uint64_t target = m_.clock_source() == ClockSource::kHost ? m_.host_now_ticks() : m_.now() + m_.test_step_ticks;
    bool interrupts_on = (reg16(UC_X86_REG_FLAGS) & kFlagInterrupt) != 0;
    // With IF set, time stops at the timer's next edge so that its interrupt
    // comes at its own time; with IF clear, edges pass and wait in the 8259.
    if (interrupts_on) target = std::min(target, m_.pit().next_irq_tick());
    if (target > m_.now()) m_.advance_to(target);
    if (!interrupts_on) return;
    if (m_.pic().pending() >= 0 && in_interrupt_shadow()) {
        shadow_slice_ = true;
        return;
    }
    m_.take_interrupt_into_cpu();
}

// The slice ended right after MOV SS, POP SS or STI: a 386 takes no interrupt
// before the next instruction has run (after MOV SS the next one is the
// MOV SP that goes with it). The core ends a block after each of them, so the
// last block ran on into CS:IP, and the bytes before CS:IP tell which
// instruction ended it. Bytes that only look like one hold the interrupt back
// for a block.
bool Cpu::in_interrupt_shadow() {
    const uint8_t* ram = m_.ram();
    uint16_t cs = reg16(UC_X86_REG_CS), ip = reg16(UC_X86_REG_IP);
    if ((uint64_t{cs} << 4) + ip != ran_end_) return false;  // it jumped here
    auto before = [&](uint16_t back) { return ram[linear(FarAddress{static_cast<uint16_t>(ip - back), cs})]; };
    constexpr uint8_t kSti = 0xFB, kPopSs = 0x17, kMovSreg = 0x8E;
    // MOV SS, r/m16: 8Eh, a ModR/M byte with reg = 2 (SS), and its displacement.
    auto mov_ss = [](uint8_t modrm, uint16_t displacement_bytes) {
        if (((modrm >> 3) & 7) != 2) return false;
        uint8_t mod = modrm >> 6, rm = modrm & 7;
        uint16_t want = mod == 3 ? 0 : mod == 1 ? 1 : mod == 2 ? 2 : rm == 6 ? 2 : 0;
        return want == displacement_bytes;
    };
    if (before(1) == kSti || before(1) == kPopSs) return true;
    for (uint16_t displacement = 0; displacement <= 2; ++displacement) {
        if (before(static_cast<uint16_t>(displacement + 2)) == kMovSreg &&
            mov_ss(before(static_cast<uint16_t>(displacement + 1)), displacement)) {
            return true;
        }
    }
    return false;
}

void Cpu::enter_hardware_interrupt(uint8_t vector) {
    ++hardware_interrupts_;
    uint16_t ip = reg16(UC_X86_REG_IP);
    if (interrupt_taken) interrupt_taken(FarAddress{ip, reg16(UC_X86_REG_CS)});
    enter_interrupt(vector, ip);
}

// HLT: the CPU waits for the next hardware interrupt.
void Cpu::halt() {
    FarAddress at{static_cast<uint16_t>(reg16(UC_X86_REG_IP) - 1), reg16(UC_X86_REG_CS)};
    if ((reg16(UC_X86_REG_FLAGS) & kFlagInterrupt) == 0) fault("halt with interrupts off", at);
    uint64_t next = m_.pit().next_irq_tick();
    if (next == kNever || (m_.pic().mask() & 0x01) != 0) fault("halt, and no interrupt can come to end it", at);
    if (m_.clock_source() == ClockSource::kHost) {
        uint64_t now = m_.host_now_ticks();
        if (next > now) std::this_thread::sleep_for(std::chrono::nanoseconds((next - now) * 1000000000 / m_.clock_hz()));
    }
    if (next > m_.now()) m_.advance_to(next);
    m_.take_interrupt_into_cpu();
}

CpuFault Cpu::make_fault(const std::string& what, FarAddress at) {
    CpuFault f;
    f.what = "the CPU stopped at " + where(at) + ": " + what;
    f.at = at;
    m_.diagnostics.push_back(f.what);
    return f;
}

void Cpu::fault(const std::string& what, FarAddress at) { throw make_fault(what, at); }

// From inside a hook: the fault comes out of run() once the core has returned.
void Cpu::fail_later(const std::string& what, FarAddress at) {
    if (pending_) return;
    pending_ = std::make_exception_ptr(make_fault(what, at));
    stop();
}

// --- strict mode -------------------------------------------------------------------

void Cpu::set_strict_segments(bool on) {
    if (on == strict_segments()) return;
    if (on) {
        uc_hook hook;
        // Stores only: with a read hook present the library returns from
        // RETF to a wrong place (Unicorn 2.0.1), so reads go unchecked.
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Cpu::on_memory), this, 1, 0),
              "memory hook");
        memory_hook_ = hook;
    } else {
        check(uc_hook_del(uc_, memory_hook_), "remove the memory hook");
        memory_hook_ = 0;
    }
    // Code translated before has its accesses inline, past any hook. (The
    // library's flush of all translations clears its whole code buffer: seconds.)
    code_written(0, kMemoryBytes + kWrapBytes - 1);
}

// The core reports each store once with its whole size at its first byte,
// and CS:IP at the instruction that makes it.
void Cpu::on_memory(uc_struct*, int, uint64_t address, int size, int64_t, void* self) {
    // A segment ends at a paragraph's end: an access within one paragraph
    // cannot run past it.
    if ((address & 15) + static_cast<uint64_t>(size) <= 16) return;
    static_cast<Cpu*>(self)->check_segment_end(address, size);
}

// No segment register's window holds the whole access from its first byte:
// the offset ran past FFFFh. (An access that another segment's window holds
// passes: the CPU cannot tell which one the instruction used.)
void Cpu::check_segment_end(uint64_t address, int size) {
    try {
        static constexpr int kIds[] = {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS,
                                       UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_EIP};
        uint64_t values[7] = {};
        void* places[7];
        for (int i = 0; i < 7; ++i) places[i] = &values[i];
        check(uc_reg_read_batch(uc_, const_cast<int*>(kIds), places, 7), "read the segment registers");
        for (int i = 0; i < 6; ++i) {
            if (fits_in_window(address, size, static_cast<uint16_t>(values[i]))) return;
        }
        char linear_address[16];
        std::snprintf(linear_address, sizeof linear_address, "%05llXh", static_cast<unsigned long long>(address));
        // Inside a memory hook the library holds the linear CS x 16 + IP in EIP (Unicorn 2.0.1).
        uint16_t cs = static_cast<uint16_t>(values[0]);
        uint16_t ip = static_cast<uint16_t>(values[6] - (uint64_t{cs} << 4));
        fail_later(std::to_string(size) + "-byte access at linear " + linear_address + " runs past the end of its segment",
                   FarAddress{ip, cs});
    } catch (...) {
        if (!pending_) pending_ = std::current_exception();
        stop();
    }
}

// --- other processors --------------------------------------------------------------

void Cpu::set_model(CpuModel model, uint32_t first, uint32_t last) {
    model_ = model;
    model_fixup_ = ModelFixup::kNone;
    if (model_hook_ != 0) {
        check(uc_hook_del(uc_, model_hook_), "remove the instruction hook");
        model_hook_ = 0;
    }
    if (model != CpuModel::k386) {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_instruction), this, first, last),
              "instruction hook");
        model_hook_ = hook;
    }
    code_written(0, kMemoryBytes + kWrapBytes - 1);  // translated without the hook
}

// The check makes no INT: the program's first one ends the model, and code
// translated while the instruction hook was in place is translated anew.
void Cpu::end_model() {
    check(uc_hook_del(uc_, model_hook_), "remove the instruction hook");
    model_hook_ = 0;
    model_fixup_ = ModelFixup::kNone;
    code_written(0, kMemoryBytes + kWrapBytes - 1);
}

void Cpu::on_instruction(uc_struct*, uint64_t address, uint32_t, void* self) {
    auto* cpu = static_cast<Cpu*>(self);
    try {
        cpu->model_instruction(static_cast<uint32_t>(address));
    } catch (...) {
        if (!cpu->pending_) cpu->pending_ = std::current_exception();
        cpu->stop();
    }
}

// Each instruction's hook runs before it: what POPF left is made the
// modelled processor's at the next one, before anything can read it.
void Cpu::model_instruction(uint32_t address) {
    if (model_fixup_ == ModelFixup::kFlags) {
        uint32_t eflags = 0;
        check(uc_reg_read(uc_, UC_X86_REG_EFLAGS, &eflags), "read FLAGS");
        if (model_ == CpuModel::k8086) eflags |= kFlagsHigh;
        if (model_ == CpuModel::k286) eflags &= ~kFlagsHigh;
        check(uc_reg_write(uc_, UC_X86_REG_EFLAGS, &eflags), "write FLAGS");
    }
    model_fixup_ = ModelFixup::kNone;
    const uint8_t* ram = m_.ram();
    auto byte = [&](uint32_t i) { return ram[(address + i) & (kMemoryBytes - 1)]; };
    uint32_t at = 0;
    while (byte(at) == 0x66 || byte(at) == 0x67) ++at;  // operand and address size
    if (byte(at) == 0x9D) model_fixup_ = ModelFixup::kFlags;  // POPF
}

}  // namespace pc98
