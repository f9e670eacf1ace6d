// The x86 CPU of the simulated PC-9801, for program images: Unicorn in 16-bit
// real mode in front of the machine's memory, port table, vector table and
// devices.
//
// An INT instruction enters through the vector table as the CPU does (FLAGS,
// CS, IP pushed, IF and TF cleared). A machine handler (BIOS, MS-DOS) keeps
// its far address: a trap stands there (INT F1h; IRET), and the trap runs the
// handler on the CPU's registers, its answered flags going into the IRET
// frame. So a program's own hook that chains with a far jump to the previous
// handler reaches MS-DOS as on the machine. Program handlers are CPU code; a
// machine handler that needs one (INT 23h, a timer tick while a read waits)
// runs it in a nested emulation that ends when it returns to a sentinel trap.
//
// Time: the CPU runs in slices of basic blocks; between slices the machine's
// time base moves on (host clock, or the test step) and IRQ 0 is taken when IF
// is set and the 8259 lets it through.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pc98/board.h"
#include "platform/pc98/wiring.h"

struct uc_struct;
struct uc_context;

namespace pc98 {

// The program did something the CPU cannot go on from: an invalid opcode, a
// jump into nowhere (memory with no code: past the BIOS, the video memory, the
// ROM gaps), a halt with interrupts off. `at` is the instruction's address.
struct CpuFault : MachineFault {
    FarAddress at{};
};

struct CpuRegisters {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, sp = 0;
    uint16_t ds = 0, es = 0, ss = 0, cs = 0, ip = 0;
    uint16_t flags = 0x0002;  // bit 1 is always set
};

class Cpu : public CpuCore {
public:
    explicit Cpu(Machine& machine);
    ~Cpu() override;
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    CpuRegisters registers() const;
    void set_registers(const CpuRegisters& r);

    // Runs from CS:IP until the program ends: its exit call's exception (or a
    // CpuFault) comes out of here.
    void run();

    void call_far(FarAddress handler, Registers& regs) override;
    void handler_installed(FarAddress at) override;
    // The host wrote code into memory (a program loaded) after some may have run.
    void code_written(uint32_t first, uint32_t last);

    // What the CPU ran: basic blocks entered, traps into machine handlers,
    // hardware interrupts it took, host waits for a halt.
    uint64_t blocks() const { return blocks_; }
    uint64_t traps() const { return traps_; }
    uint64_t hardware_interrupts() const { return hardware_interrupts_; }
    uint64_t emulation_starts() const { return emulation_starts_; }
    // Basic blocks per slice: the longest an interrupt waits on the host clock.
    uint32_t slice_blocks = 2048;

    // The vector number of the trap instruction at machine handler addresses.
    static constexpr uint8_t kTrapVector = 0xF1;
    // Where a nested call into program code returns to.
    static constexpr FarAddress kReturnTrap{0x0100, kBiosSegment};

private:
    struct PendingCall {
        uint16_t ss;
        uint16_t sp_after_return;  // SP once the IRET frame is popped
        bool done = false;
        uint16_t answer_flags = 0;
    };

    static void on_interrupt(uc_struct* uc, uint32_t vector, void* self);
    static void on_block(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    void interrupt(uint32_t vector);
    void run_until(const bool& done);
    void between_slices();
    void take_interrupt_if_due();
    void end_taken_interrupts();
    void note_end_of_interrupt() {
        if (taken_interrupts_ > 0 && (m_.pic().in_service() & 0x01) == 0) end_taken_interrupts();
    }
    void halt();
    void trap(FarAddress at);
    void return_trap();
    void enter_interrupt(uint8_t vector, uint16_t return_ip);
    [[noreturn]] void fault(const std::string& what, FarAddress at);
    void write_trap(FarAddress at);
    void stop();

    uint16_t reg16(int id) const;
    void set_reg16(int id, uint16_t value);
    uint16_t stack_word(uint16_t ss, uint16_t sp) const;
    void set_stack_word(uint16_t ss, uint16_t sp, uint16_t value);
    void push(uint16_t value);

    Machine& m_;
    uc_struct* uc_ = nullptr;
    std::unordered_map<uint32_t, FarAddress> traps_by_linear_;  // linear address of a trap's INT
    std::vector<PendingCall*> calls_;
    std::vector<uc_context*> saved_contexts_;  // one per depth of nested calls
    uint32_t taken_interrupts_ = 0;  // hardware interrupts the CPU took, not yet ended
    std::exception_ptr pending_;
    bool stopped_ = false;  // the last emulation ended because we stopped it
    uint64_t blocks_ = 0;
    uint64_t slice_end_ = 0;
    uint64_t traps_ = 0;
    uint64_t hardware_interrupts_ = 0;
    uint64_t emulation_starts_ = 0;
    struct MmioWindow;
    std::vector<std::unique_ptr<MmioWindow>> windows_;
};

// The machine's CPU, made when the first image runs (the native program never
// has one). Owned by the machine.
Cpu& machine_cpu(Machine& machine);

}  // namespace pc98
