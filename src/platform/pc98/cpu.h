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
// is set and the 8259 lets it through, but not in the instruction after
// MOV SS, POP SS or STI, as a 386 holds it back there.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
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
// ROM gaps), a halt with interrupts off, in strict mode a store past the end
// of its segment; or a test's budget ran out. `at` is the instruction's address.
struct CpuFault : MachineFault {
    FarAddress at{};
};

// The processor the start-up's check meets. The core is a 386 in real mode;
// the others are modelled where that check tells them apart: the FLAGS bits
// 12-15 a POPF leaves (an 8086 sets them all, a 286 in real mode clears them
// all). SMSW reads PE clear on both, as on the core.
enum class CpuModel { k386, k8086, k286 };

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
    void enter_hardware_interrupt(uint8_t vector) override;
    // The host wrote code into memory (a program loaded) after some may have run.
    void code_written(uint32_t first, uint32_t last);

    // Strict mode: a word stored at offset FFFFh or a double word from FFFDh
    // on (a store that runs past the end of its segment, a push with SP
    // below 4 among them) is a CpuFault, as on a 386 in real mode; otherwise
    // it goes on past the segment. Reads are not checked (the library's read
    // hook breaks RETF). Off by default: every store then goes through a hook.
    void set_strict_segments(bool on);
    bool strict_segments() const { return memory_hook_ != 0; }
    // For tests: a CpuFault once the CPU has run this many basic blocks in
    // all, or once the time base passes this tick (0: no limit).
    uint64_t block_budget = 0;
    uint64_t tick_budget = 0;
    // For tests: the processor the code at linear addresses first to last
    // meets (the start-up's check) until the program's first INT. k386 costs
    // nothing; the others watch each instruction there. Only a refusal can be
    // shown so: with an instruction hook in place once, even over a range and
    // taken out again, the library runs the rest of a program into nowhere.
    void set_model(CpuModel model, uint32_t first, uint32_t last);

    // What the CPU ran: basic blocks entered, traps into machine handlers,
    // hardware interrupts it took, host waits for a halt.
    uint64_t blocks() const { return blocks_; }
    uint64_t traps() const { return traps_; }
    uint64_t hardware_interrupts() const { return hardware_interrupts_; }
    uint64_t emulation_starts() const { return emulation_starts_; }
    // Basic blocks per slice: the longest an interrupt waits on the host clock.
    uint32_t slice_blocks = 2048;
    // For tests: called before each slice (it may change slice_blocks and the
    // test step), and with the interrupted CS:IP of each hardware interrupt taken.
    std::function<void()> before_slice;
    std::function<void(FarAddress interrupted)> interrupt_taken;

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
    static void on_memory(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);
    static void on_instruction(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    void check_segment_end(uint64_t address, int size);
    void model_instruction(uint32_t address);
    void end_model();
    bool in_interrupt_shadow();
    void drop_host_written_code();
    void interrupt(uint32_t vector);
    void run_until(const bool& done);
    void between_slices();
    void halt();
    void trap(FarAddress at);
    void return_trap();
    void enter_interrupt(uint8_t vector, uint16_t return_ip);
    [[noreturn]] void fault(const std::string& what, FarAddress at);
    CpuFault make_fault(const std::string& what, FarAddress at);
    void fail_later(const std::string& what, FarAddress at);
    void write_trap(FarAddress at);
    void stop();

    uint16_t reg16(int id) const;
    void set_reg16(int id, uint16_t value);
    uint16_t stack_word(uint16_t ss, uint16_t sp) const;
    void set_stack_word(uint16_t ss, uint16_t sp, uint16_t value);
    void push(uint16_t value);

    Machine& m_;
    // Closes the engine however the CPU ends, a constructor that throws included.
    struct Engine {
        uc_struct* uc = nullptr;
        Engine() = default;
        Engine(const Engine&) = delete;
        Engine& operator=(const Engine&) = delete;
        ~Engine();
    } engine_;
    uc_struct*& uc_ = engine_.uc;
    std::unordered_map<uint32_t, FarAddress> traps_by_linear_;  // linear address of a trap's INT
    std::vector<PendingCall*> calls_;
    std::vector<uc_context*> saved_contexts_;  // one per depth of nested calls
    std::exception_ptr pending_;
    bool stopped_ = false;  // the last emulation ended because we stopped it
    uint64_t blocks_ = 0;
    uint64_t slice_end_ = 0;
    uint64_t traps_ = 0;
    uint64_t hardware_interrupts_ = 0;
    uint64_t emulation_starts_ = 0;
    uint64_t ran_end_ = 0;  // linear address past the last block that ran
    bool shadow_slice_ = false;  // an interrupt waits out the shadow: the next slice is one block
    size_t memory_hook_ = 0;
    size_t model_hook_ = 0;
    CpuModel model_ = CpuModel::k386;
    enum class ModelFixup { kNone, kFlags } model_fixup_ = ModelFixup::kNone;
    struct MmioWindow;
    std::vector<std::unique_ptr<MmioWindow>> windows_;
};

// The machine's CPU, made when the first image runs (the native program never
// has one). Owned by the machine.
Cpu& machine_cpu(Machine& machine);

}  // namespace pc98
