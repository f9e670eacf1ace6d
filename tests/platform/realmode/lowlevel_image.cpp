// A test program of the real-mode platform, run on the simulated machine's
// CPU core: the entry stubs' frame, the far-call routine, chaining, nesting,
// a stub entered on a foreign stack, the memory given back at start-up and
// the arguments. It writes one line per check ("ok NAME" or "FAIL NAME ...")
// and the arguments it got, and ends with the number of failed checks.
#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/realmode/startup.h"

namespace {

int failures = 0;

void write_text(const char* text, uint16_t bytes) {
    Registers r{};
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = bytes;
    interrupt_call_with_text(0x21, r, text, bytes);
}

uint16_t length(const char* s) {
    uint16_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

void say(const char* s) { write_text(s, length(s)); }

void say_hex(uint16_t v) {
    char digits[5];
    for (int i = 0; i < 4; ++i) digits[i] = "0123456789ABCDEF"[(v >> (12 - 4 * i)) & 15];
    digits[4] = 0;
    say(digits);
}

// expect(name, got, want): one line of the report; `part`, where given,
// finishes the name.
void expect(const char* name, uint16_t got, uint16_t want, const char* part = nullptr) {
    if (got == want) return;
    ++failures;
    say("FAIL ");
    say(name);
    if (part != nullptr) {
        say(" ");
        say(part);
    }
    say(" got ");
    say_hex(got);
    say(" want ");
    say_hex(want);
    say("\r\n");
}

struct RegisterField {
    const char* name;
    uint16_t Registers::*field;
};
constexpr RegisterField kRegisterFields[] = {
    {"ax", &Registers::ax}, {"bx", &Registers::bx}, {"cx", &Registers::cx}, {"dx", &Registers::dx},
    {"si", &Registers::si}, {"di", &Registers::di}, {"bp", &Registers::bp}, {"ds", &Registers::ds},
    {"es", &Registers::es},
};

// Every register but the flags, each its own line of the report ("frame in ax").
void expect_registers(const char* name, const Registers& got, const Registers& want) {
    for (const RegisterField& f : kRegisterFields) expect(name, got.*f.field, want.*f.field, f.name);
}

void check_done(const char* name, int failures_before) {
    if (failures == failures_before) {
        say("ok ");
        say(name);
        say("\r\n");
    }
}

FarAddress get_vector(uint8_t n) {
    Registers r{};
    r.ax = static_cast<uint16_t>(0x3500 | n);
    interrupt_call(0x21, r);
    return FarAddress{r.bx, r.es};
}

void set_vector(uint8_t n, FarAddress a) {
    Registers r{};
    r.ax = static_cast<uint16_t>(0x2500 | n);
    r.ds = a.segment;
    r.dx = a.offset;
    interrupt_call(0x21, r);
}

bool interrupts_on() {
    uint16_t previous = interrupts_disable();
    interrupts_restore(previous);
    return previous != 0;
}

// INT 60h: checks what the caller passed, answers every register.
Registers seen;
bool seen_interrupts_on;
void answering_handler(Registers& r) {
    seen = r;
    seen_interrupts_on = interrupts_on();
    r.ax = static_cast<uint16_t>(r.ax + 1);
    r.bx = 0xB0B0;
    r.cx = 0xC0C0;
    r.dx = 0xD0D0;
    r.si = 0x5151;
    r.di = 0xD1D1;
    r.bp = 0xB9B9;
    r.ds = 0x1234;
    r.es = 0x4321;
    // Carry answered; the interrupt flag of the answer must not reach the caller.
    r.flags = static_cast<uint16_t>((r.flags | kFlagCarry) ^ kFlagInterrupt);
}

// INT 61h: passes the call on to INT 60h's handler, then adds its own mark.
FarAddress chained_to;
void chaining_handler(Registers& r) {
    r.si = 0x0061;
    interrupt_chain(chained_to, r);
    r.cx = static_cast<uint16_t>(r.cx ^ 0x0061);
}

// INT 62h, 63h, 64h: each calls the next one down and checks its own
// registers survived the inner call.
void nested(Registers& r, uint8_t next) {
    Registers inner{};
    inner.ax = static_cast<uint16_t>(next << 8);
    inner.bx = r.bx;
    interrupt_call(next, inner);
    r.bx = static_cast<uint16_t>(inner.bx + 1);
    r.ax = static_cast<uint16_t>(r.ax | (inner.ax & 0x00FF));
}
void nested_62(Registers& r) { nested(r, 0x63); }
void nested_63(Registers& r) {
    nested(r, 0x64);
    r.ax = static_cast<uint16_t>(r.ax | 0x0002);
}
void nested_64(Registers& r) {
    r.bx = static_cast<uint16_t>(r.bx + 1);
    r.ax = static_cast<uint16_t>(r.ax | 0x0001);
}

constexpr uint8_t kVectors[] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x66, 0x67};
FarAddress saved[sizeof kVectors];

void stub_frame() {
    int before = failures;
    const Registers sent{0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, kFlagZero};
    // What answering_handler puts in every register (the flags apart).
    const Registers answer{0x1112, 0xB0B0, 0xC0C0, 0xD0D0, 0x5151, 0xD1D1, 0xB9B9, 0x1234, 0x4321, 0};
    Registers r = sent;
    interrupts_enable();
    interrupt_call(0x60, r);
    expect_registers("frame in", seen, sent);
    expect("frame in zero flag", seen.flags & kFlagZero, kFlagZero);
    expect("frame in caller's IF", seen.flags & kFlagInterrupt, kFlagInterrupt);
    expect("handler runs with IF off", seen_interrupts_on, 0);
    expect_registers("answer", r, answer);
    expect("answer carry", r.flags & kFlagCarry, kFlagCarry);
    expect("answer keeps the caller's IF", r.flags & kFlagInterrupt, kFlagInterrupt);
    expect("IF on after the call", interrupts_on(), 1);

    // The same with interrupts off: they stay off.
    uint16_t previous = interrupts_disable();
    r = Registers{};
    interrupt_call(0x60, r);
    bool on_after = interrupts_on();
    interrupts_restore(previous);
    expect("frame in with IF off", seen.flags & kFlagInterrupt, 0);
    expect("answer with IF off", r.flags & kFlagInterrupt, 0);
    expect("IF off after the call", on_after, 0);
    check_done("stub frame", before);
}

void chaining() {
    int before = failures;
    chained_to = get_vector(0x60);
    Registers r{};
    r.ax = 0x0100;
    r.cx = 0x0000;
    interrupt_call(0x61, r);
    expect("chain passes registers on", seen.si, 0x0061);
    expect("chain answer ax", r.ax, 0x0101);
    expect("chain adds to the answer", r.cx, 0xC0C0 ^ 0x0061);
    expect("chain answer carry", r.flags & kFlagCarry, kFlagCarry);
    check_done("chaining", before);
}

void nesting() {
    int before = failures;
    Registers r{};
    r.bx = 0x0100;
    interrupt_call(0x62, r);
    expect("nested three deep bx", r.bx, 0x0103);
    expect("nested three deep ax", r.ax & 0x00FF, 0x0003);
    check_done("nesting three deep", before);
}

// INT n from a stack in another segment, as MS-DOS or the BIOS would enter a
// handler. The handler answers in every register, DS and ES included: the way
// back is found through CS.
extern "C" uint16_t realmode_interrupt_stack_top;
extern "C" {
uint16_t foreign_saved_ss;
uint32_t foreign_saved_esp;
uint16_t reentry_segment;
uint16_t reentry_saved_ss;
uint32_t reentry_saved_esp;
}

struct Answer {
    uint16_t ax, bx;
};

template <uint8_t kVector>
Answer int_on_foreign_stack(uint16_t segment, uint16_t ax, uint16_t bx) {
    uint32_t a = ax, b = bx;
    __asm__ __volatile__(
        "pushl %%ebp\n\t"
        "movw %%ss, %%cs:foreign_saved_ss\n\t"
        "movl %%esp, %%cs:foreign_saved_esp\n\t"
        "movw %w2, %%ss\n\t"
        "movl $0x100, %%esp\n\t"
        "int %3\n\t"
        "movw %%cs:foreign_saved_ss, %%ss\n\t"
        "movl %%cs:foreign_saved_esp, %%esp\n\t"
        "pushw %%cs\n\t"
        "popw %%ds\n\t"
        "pushw %%cs\n\t"
        "popw %%es\n\t"
        "popl %%ebp"
        : "+a"(a), "+b"(b)
        : "r"(static_cast<uint32_t>(segment)), "i"(kVector)
        : "ecx", "edx", "esi", "edi", "memory", "cc");
    return Answer{static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
}

// INT 67h: code of no program handler that moves to a second foreign stack
// and enters INT 60h from there, as MS-DOS does when a timer tick arrives
// while it works for a handler of ours.
__asm__(
    "        .text\n"
    "foreign_reentry:\n"
    "        movw %ss, %cs:reentry_saved_ss\n"
    "        movl %esp, %cs:reentry_saved_esp\n"
    "        movw %cs:reentry_segment, %ss\n"
    "        movl $0x100, %esp\n"
    "        int $0x60\n"
    "        movw %cs:reentry_saved_ss, %ss\n"
    "        movl %cs:reentry_saved_esp, %esp\n"
    "        iretw\n");
extern "C" void foreign_reentry();

// INT 66h, entered on a foreign stack: calls out to INT 67h with its frame
// live on the interrupt stack, and finds it intact afterwards.
void calling_out_handler(Registers& r) {
    volatile uint16_t canary[16];
    for (uint16_t i = 0; i < 16; ++i) canary[i] = static_cast<uint16_t>(i * 0x1111);
    Registers inner{};
    inner.ax = 0x3000;
    interrupt_call(0x67, inner);
    bool intact = true;
    for (uint16_t i = 0; i < 16; ++i) intact = intact && canary[i] == static_cast<uint16_t>(i * 0x1111);
    r.ax = inner.ax;
    r.bx = intact ? 0x600D : 0xBAD0;
}

uint16_t take_block(uint16_t paragraphs) {
    Registers r{};
    r.ax = 0x4800;
    r.bx = paragraphs;
    interrupt_call(0x21, r);
    return r.carry() ? 0 : r.ax;
}

void free_block(uint16_t segment) {
    Registers r{};
    r.ax = 0x4900;
    r.es = segment;
    interrupt_call(0x21, r);
}

void foreign_stack() {
    int before = failures;
    uint16_t block = take_block(0x10);
    reentry_segment = take_block(0x10);
    expect("blocks for the foreign stacks", block != 0 && reentry_segment != 0, 1);
    uint16_t top_before = realmode_interrupt_stack_top;
    Answer a = int_on_foreign_stack<0x60>(block, 0x2345, 0x5678);
    expect("foreign stack: frame in", seen.ax, 0x2345);
    expect("foreign stack: frame in bx", seen.bx, 0x5678);
    expect("foreign stack: answer", a.ax, 0x2346);
    expect("foreign stack: answer bx", a.bx, 0xB0B0);
    expect("foreign stack: interrupt stack back", realmode_interrupt_stack_top, top_before);

    Answer b = int_on_foreign_stack<0x66>(block, 0, 0);
    expect("entered again while calling out: inner answer", b.ax, 0x3001);
    expect("entered again while calling out: frame intact", b.bx, 0x600D);
    expect("entered again: interrupt stack back", realmode_interrupt_stack_top, top_before);
    free_block(block);
    free_block(reentry_segment);
    check_done("foreign stack", before);
}

// Start-up gave back what the program does not use: MS-DOS has a large block free.
void memory_given_back() {
    int before = failures;
    Registers r{};
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    interrupt_call(0x21, r);
    expect("48h FFFFh fails", r.flags & kFlagCarry, kFlagCarry);
    uint16_t largest = r.bx;
    // A 256 KiB block: far more than the program's own 64 KiB.
    expect("largest block of at least 256 KiB", largest >= 0x4000, 1);
    uint16_t taken = take_block(0x4000);
    expect("256 KiB taken", taken != 0, 1);
    if (taken != 0) free_block(taken);
    check_done("memory given back", before);
}

// Far copies both ways, from every alignment and length around a double
// word, and across the end of the far segment, where the offset wraps to 0.
uint8_t copy_near[64];

void far_copies() {
    int before = failures;
    uint16_t block = take_block(0x1001);  // 64 KiB and one paragraph: the wrap stays inside it
    expect("block for the copies", block != 0, 1);
    if (block == 0) return;
    struct Case {
        uint16_t far_offset;
        uint16_t near_offset;
        uint16_t bytes;
    };
    const Case cases[] = {{0, 0, 1},  {1, 0, 7},   {2, 3, 9},      {3, 1, 16},     {0x10, 2, 33},
                          {5, 5, 0},  {0xFFF0, 4, 16}, {0xFFF5, 1, 20}, {0xFFFE, 0, 3}, {0xFFFF, 2, 40}};
    for (const Case& c : cases) {
        for (uint16_t i = 0; i < 64; ++i) copy_near[i] = static_cast<uint8_t>(0xA0 + i);
        for (uint16_t i = 0; i < 48; ++i) far_write8(far_address(block, static_cast<uint16_t>(c.far_offset + i)), 0);
        far_copy_out(far_address(block, c.far_offset), copy_near + c.near_offset, c.bytes);
        for (uint16_t i = 0; i < 48; ++i) {
            uint8_t want = i < c.bytes ? static_cast<uint8_t>(0xA0 + c.near_offset + i) : 0;
            expect("far copy out", far_read8(far_address(block, static_cast<uint16_t>(c.far_offset + i))), want);
        }
        for (uint16_t i = 0; i < 48; ++i) {
            far_write8(far_address(block, static_cast<uint16_t>(c.far_offset + i)), static_cast<uint8_t>(0x30 + i));
        }
        for (uint16_t i = 0; i < 64; ++i) copy_near[i] = 0xEE;
        far_copy_in(copy_near + c.near_offset, far_address(block, c.far_offset), c.bytes);
        for (uint16_t i = 0; i < 64; ++i) {
            bool copied = i >= c.near_offset && i < c.near_offset + c.bytes;
            expect("far copy in", copy_near[i], copied ? static_cast<uint8_t>(0x30 + i - c.near_offset) : 0xEE);
        }
    }
    // The wrap stays in the segment: the paragraph past its end is untouched.
    far_write8(far_address(static_cast<uint16_t>(block + 0x1000), 0), 0x77);
    far_copy_out(far_address(block, 0xFFFC), copy_near, 8);
    expect("far copy out wraps within the segment", far_read8(far_address(static_cast<uint16_t>(block + 0x1000), 0)),
           0x77);
    free_block(block);
    check_done("far copies", before);
}

}  // namespace

namespace velmox {

int main(int argc, char** argv) {
    InterruptHandler handlers[] = {answering_handler, chaining_handler, nested_62, nested_63, nested_64,
                                   calling_out_handler};
    for (uint16_t i = 0; i < sizeof kVectors; ++i) {
        saved[i] = get_vector(kVectors[i]);
        FarAddress a = FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(foreign_reentry)),
                                  get_vector(0x60).segment};
        if (i < sizeof handlers / sizeof handlers[0]) {
            a = handler_address(handlers[i]);
            expect("a handler gets an address", far_is_null(a), 0);
            expect("the same handler, the same address", far_equal(a, handler_address(handlers[i])), 1);
        }
        set_vector(kVectors[i], a);
    }

    stub_frame();
    chaining();
    nesting();
    foreign_stack();
    memory_given_back();
    far_copies();

    for (uint16_t i = 0; i < sizeof kVectors; ++i) set_vector(kVectors[i], saved[i]);

    say("argv");
    for (int i = 0; i < argc; ++i) {
        say(i == 0 ? " [" : "[");
        say(argv[i]);
        say("]");
    }
    say("\r\n");
    say("stack ");
    say_hex(stack_bytes_used(__stack_bottom, __stack_top));
    say(" interrupt stack ");
    say_hex(stack_bytes_used(__interrupt_stack_bottom, __interrupt_stack_top));
    say("\r\n");
    return failures;
}

}  // namespace velmox
