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

constexpr uint8_t kVectors[] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x66, 0x68, 0x67};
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
uint16_t reentry_intact;
uint16_t reentry_answer;
}

struct Answer {
    uint16_t ax, bx;
};

template <uint8_t kVector, uint16_t kStackTop = 0x100>
Answer int_on_foreign_stack(uint16_t segment, uint16_t ax, uint16_t bx) {
    uint32_t a = ax, b = bx;
    __asm__ __volatile__(
        "pushl %%ebp\n\t"
        "movw %%ss, %%cs:foreign_saved_ss\n\t"
        "movl %%esp, %%cs:foreign_saved_esp\n\t"
        "movw %w2, %%ss\n\t"
        "movl %4, %%esp\n\t"
        "int %3\n\t"
        "movw %%cs:foreign_saved_ss, %%ss\n\t"
        "movl %%cs:foreign_saved_esp, %%esp\n\t"
        "pushw %%cs\n\t"
        "popw %%ds\n\t"
        "pushw %%cs\n\t"
        "popw %%es\n\t"
        "popl %%ebp"
        : "+a"(a), "+b"(b)
        : "r"(static_cast<uint32_t>(segment)), "i"(kVector), "i"(kStackTop)
        : "ecx", "edx", "esi", "edi", "memory", "cc");
    return Answer{static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
}

// INT 67h: code of no program handler that moves to a second foreign stack
// and enters INT 60h from there, as MS-DOS does when a timer tick arrives
// while it works for a handler of ours.
// Like MS-DOS it first saves nine registers on the caller's stack, and
// finds them there again afterwards (reentry_intact).
__asm__(
    "        .text\n"
    "foreign_reentry:\n"
    "        pushw %ax\n"
    "        pushw %bx\n"
    "        pushw %cx\n"
    "        pushw %dx\n"
    "        pushw %si\n"
    "        pushw %di\n"
    "        pushw %bp\n"
    "        pushw %ds\n"
    "        pushw %es\n"
    "        movw %ss, %cs:reentry_saved_ss\n"
    "        movl %esp, %cs:reentry_saved_esp\n"
    "        movw %cs:reentry_segment, %ss\n"
    "        movl $0x100, %esp\n"
    "        sti\n"
    "        int $0x60\n"
    "        cli\n"
    "        movw %ax, %cs:reentry_answer\n"
    "        movw %cs:reentry_saved_ss, %ss\n"
    "        movl %cs:reentry_saved_esp, %esp\n"
    "        movw $1, %cs:reentry_intact\n"
    "        movw %sp, %bp\n"
    "        movw $0x3000, %cx\n"  // what AX held at the INT, from the caller
    "        cmpw %cx, 16(%bp)\n"
    "        je 1f\n"
    "        movw $0, %cs:reentry_intact\n"
    "1:      popw %es\n"
    "        popw %ds\n"
    "        popw %bp\n"
    "        popw %di\n"
    "        popw %si\n"
    "        popw %dx\n"
    "        popw %cx\n"
    "        popw %bx\n"
    "        popw %ax\n"
    "        iretw\n");
extern "C" void foreign_reentry();

// INT 66h, entered on a foreign stack: calls out to INT 67h with its frame
// live on the interrupt stack, and finds it intact afterwards.
// Asking for interrupts there leaves them off: nothing may come while its
// frame lies above the top where the next foreign entry starts.
bool interrupts_on_in_calling_out = true;
void calling_out_handler(Registers& r) {
    volatile uint16_t canary[16];
    for (uint16_t i = 0; i < 16; ++i) canary[i] = static_cast<uint16_t>(i * 0x1111);
    interrupts_enable();
    interrupts_on_in_calling_out = interrupts_on();
    Registers inner{};
    inner.ax = 0x3000;
    reentry_intact = 0;
    interrupt_call(0x67, inner);
    bool intact = reentry_intact == 1;
    for (uint16_t i = 0; i < 16; ++i) intact = intact && canary[i] == static_cast<uint16_t>(i * 0x1111);
    r.ax = reentry_answer;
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

// --- every register through a stub --------------------------------------------

// INT 68h: records what it got and answers other low halves, other status
// flags (and DF), the interrupt flag turned and the trace flag set; neither
// of the last two may reach the interrupted code.
Registers probe_seen;
void probe_handler(Registers& r) {
    probe_seen = r;
    r.ax = 0xA00A;
    r.bx = 0xB00B;
    r.cx = 0xC00C;
    r.dx = 0xD00D;
    r.si = 0x5005;
    r.di = 0xD11D;
    r.bp = 0xB99B;
    r.ds = 0x1221;
    r.es = 0x2112;
    r.flags = static_cast<uint16_t>((r.flags ^ 0x0CD5 ^ kFlagInterrupt) | 0x0100);
}

extern "C" {
// In: EAX EBX ECX EDX ESI EDI EBP ESP, FLAGS, DS ES FS GS, and SS (0: the
// program's own stack, with only the upper half of ESP from probe_in).
uint32_t probe_in[8];
uint16_t probe_flags_in, probe_segments_in[4], probe_ss;
// Out, read straight after the IRET.
uint32_t probe_out[8];
uint16_t probe_flags_out, probe_segments_out[4];
uint32_t probe_saved_esp;
uint16_t probe_saved_ss;
void register_probe();
}

__asm__(
    "        .text\n"
    "register_probe:\n"
    "        pushal\n"
    "        pushw %ds\n"
    "        pushw %es\n"
    "        pushw %fs\n"
    "        pushw %gs\n"
    "        pushfl\n"
    "        movl %esp, %cs:probe_saved_esp\n"
    "        movw %ss, %cs:probe_saved_ss\n"
    "        cli\n"
    "        movw %cs:probe_ss, %ax\n"
    "        testw %ax, %ax\n"
    "        jz 1f\n"
    "        movw %ax, %ss\n"
    "        movl %cs:probe_in+28, %esp\n"
    "        jmp 2f\n"
    "1:      movl %cs:probe_in+28, %eax\n"
    "        movw %sp, %ax\n"
    "        movl %eax, %esp\n"
    "2:      movw %cs:probe_segments_in+2, %es\n"
    "        movw %cs:probe_segments_in+4, %fs\n"
    "        movw %cs:probe_segments_in+6, %gs\n"
    "        movl %cs:probe_in+0, %eax\n"
    "        movl %cs:probe_in+4, %ebx\n"
    "        movl %cs:probe_in+8, %ecx\n"
    "        movl %cs:probe_in+12, %edx\n"
    "        movl %cs:probe_in+16, %esi\n"
    "        movl %cs:probe_in+20, %edi\n"
    "        movl %cs:probe_in+24, %ebp\n"
    "        pushw %cs:probe_flags_in\n"
    "        movw %cs:probe_segments_in+0, %ds\n"
    "        popfw\n"
    "        int $0x68\n"
    "        pushfw\n"
    "        popw %cs:probe_flags_out\n"
    "        cli\n"
    "        movl %eax, %cs:probe_out+0\n"
    "        movl %ebx, %cs:probe_out+4\n"
    "        movl %ecx, %cs:probe_out+8\n"
    "        movl %edx, %cs:probe_out+12\n"
    "        movl %esi, %cs:probe_out+16\n"
    "        movl %edi, %cs:probe_out+20\n"
    "        movl %ebp, %cs:probe_out+24\n"
    "        movl %esp, %cs:probe_out+28\n"
    "        movw %ds, %cs:probe_segments_out+0\n"
    "        movw %es, %cs:probe_segments_out+2\n"
    "        movw %fs, %cs:probe_segments_out+4\n"
    "        movw %gs, %cs:probe_segments_out+6\n"
    "        movw %cs:probe_saved_ss, %ss\n"
    "        movl %cs:probe_saved_esp, %esp\n"
    "        popfl\n"
    "        popw %gs\n"
    "        popw %fs\n"
    "        popw %es\n"
    "        popw %ds\n"
    "        popal\n"
    "        retl\n");

const char* const kProbeNames[8] = {"eax", "ebx", "ecx", "edx", "esi", "edi", "ebp", "esp"};

void expect_probe_word(const char* name, const char* part, uint32_t got, uint32_t want) {
    expect(name, static_cast<uint16_t>(got >> 16), static_cast<uint16_t>(want >> 16), part);
    expect(name, static_cast<uint16_t>(got), static_cast<uint16_t>(want), part);
}

// All eight 32-bit registers, the segment registers and FLAGS, each with its
// own pattern, through INT 68h: on the program's own stack, on a foreign one,
// and on a foreign one whose SP puts the arrival frame across offset FFFFh.
void every_register_through_a_stub() {
    int before = failures;
    uint16_t block = take_block(0x1001);  // 64 KiB and one paragraph: a whole foreign segment
    expect("block for the foreign stack", block != 0, 1);
    if (block == 0) return;
    struct Case {
        const char* name;
        uint16_t ss;  // 0: our own
        uint16_t sp;
        uint16_t flags;
    };
    const Case cases[] = {
        {"own stack, IF on", 0, 0, 0x0687},   {"own stack, IF off", 0, 0, 0x0CC1},
        {"foreign, IF on", block, 0x0100, 0x0687}, {"foreign, IF off", block, 0x0100, 0x0CC1},
        {"frame across FFFFh at SP 0002", block, 0x0002, 0x0687},
        {"frame across FFFFh at SP 000A", block, 0x000A, 0x0CC1},
        {"frame across FFFFh at SP 0010", block, 0x0010, 0x0687},
        {"frame across FFFFh at SP 0016", block, 0x0016, 0x0CC1},
        {"frame just below FFFFh at SP 0000", block, 0x0000, 0x0687},
    };
    const uint32_t in[8] = {0x1A2B1111, 0x3C4D2222, 0x5E6F3333, 0x71824444,
                            0x93A45555, 0xB5C66666, 0xD7E87777, 0xF90A0000};
    const uint16_t segments_in[4] = {0x8888, 0x9999, 0x0ABC, 0x0DEF};
    for (const Case& c : cases) {
        for (int i = 0; i < 8; ++i) probe_in[i] = in[i];
        probe_in[7] = (in[7] & 0xFFFF0000u) | c.sp;
        for (int i = 0; i < 4; ++i) probe_segments_in[i] = segments_in[i];
        probe_ss = c.ss;
        probe_flags_in = c.flags;
        register_probe();
        // What the handler was given.
        const uint16_t low[7] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777};
        const uint16_t seen[7] = {probe_seen.ax, probe_seen.bx, probe_seen.cx, probe_seen.dx,
                                  probe_seen.si, probe_seen.di, probe_seen.bp};
        for (int i = 0; i < 7; ++i) expect(c.name, seen[i], low[i], kProbeNames[i]);
        expect(c.name, probe_seen.ds, segments_in[0], "ds in");
        expect(c.name, probe_seen.es, segments_in[1], "es in");
        expect(c.name, probe_seen.flags, static_cast<uint16_t>(c.flags | 0x0002), "flags in");
        // What the interrupted code has straight after the IRET.
        const uint16_t answer[7] = {0xA00A, 0xB00B, 0xC00C, 0xD00D, 0x5005, 0xD11D, 0xB99B};
        for (int i = 0; i < 7; ++i) {
            expect_probe_word(c.name, kProbeNames[i], probe_out[i], (in[i] & 0xFFFF0000u) | answer[i]);
        }
        if (c.ss != 0) expect_probe_word(c.name, "esp", probe_out[7], probe_in[7]);
        if (c.ss == 0) expect(c.name, static_cast<uint16_t>(probe_out[7] >> 16), static_cast<uint16_t>(in[7] >> 16), "esp");
        expect(c.name, probe_segments_out[0], 0x1221, "ds");
        expect(c.name, probe_segments_out[1], 0x2112, "es");
        expect(c.name, probe_segments_out[2], segments_in[2], "fs");
        expect(c.name, probe_segments_out[3], segments_in[3], "gs");
        // The answered status flags and DF; IF and TF the interrupted code's.
        expect(c.name, probe_flags_out, static_cast<uint16_t>((c.flags ^ 0x0CD5) | 0x0002), "flags");
    }
    free_block(block);
    check_done("every register through a stub", before);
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
    expect("no interrupts on the interrupt stack", interrupts_on_in_calling_out, 0);
    expect("entered again: interrupt stack back", realmode_interrupt_stack_top, top_before);
    free_block(block);
    free_block(reentry_segment);
    check_done("foreign stack", before);
}

// A foreign stack whose top lies just past the start of its segment: the
// interrupt's frame and the stub's pushes wrap to FFFFh, and a 386 faults on
// any access that runs past the segment's end. (Run on its own: a stub that
// gets this wrong stops the CPU.)
template <uint16_t kStackTop>
void foreign_stack_at_segment_end_with(uint16_t block, const char* sp) {
    Answer a = int_on_foreign_stack<0x60, kStackTop>(block, 0x2345, 0x5678);
    expect("segment end: frame in", seen.ax, 0x2345, sp);
    expect("segment end: frame in bx", seen.bx, 0x5678, sp);
    expect("segment end: answer", a.ax, 0x2346, sp);
    expect("segment end: answer bx", a.bx, 0xB0B0, sp);
}

void foreign_stack_at_segment_end() {
    int before = failures;
    uint16_t block = take_block(0x1000);  // all of the stack's 64 KiB
    expect("block for the foreign stack", block != 0, 1);
    if (block == 0) return;
    // The frame wrapped; read past the end; a 32-bit push across the end.
    foreign_stack_at_segment_end_with<0x0004>(block, "SP 0004h");
    foreign_stack_at_segment_end_with<0x0010>(block, "SP 0010h");
    foreign_stack_at_segment_end_with<0x0012>(block, "SP 0012h");
    free_block(block);
    check_done("foreign stack at the segment end", before);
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

// Far copies both ways and fills, from every alignment and length around a double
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
    for (const Case& c : cases) {
        for (uint16_t i = 0; i < 48; ++i) far_write8(far_address(block, static_cast<uint16_t>(c.far_offset + i)), 0);
        far_fill(far_address(block, c.far_offset), static_cast<uint8_t>(0xC0 + c.near_offset), c.bytes);
        for (uint16_t i = 0; i < 48; ++i) {
            uint8_t want = i < c.bytes ? static_cast<uint8_t>(0xC0 + c.near_offset) : 0;
            expect("far fill", far_read8(far_address(block, static_cast<uint16_t>(c.far_offset + i))), want);
        }
    }
    // The wrap stays in the segment: the paragraph past its end is untouched.
    far_write8(far_address(static_cast<uint16_t>(block + 0x1000), 0), 0x77);
    far_copy_out(far_address(block, 0xFFFC), copy_near, 8);
    expect("far copy out wraps within the segment", far_read8(far_address(static_cast<uint16_t>(block + 0x1000), 0)),
           0x77);
    far_fill(far_address(block, 0xFFFC), 0x55, 8);
    expect("far fill wraps within the segment", far_read8(far_address(static_cast<uint16_t>(block + 0x1000), 0)), 0x77);
    expect("far fill reaches offset 0 past the end", far_read8(far_address(block, 3)), 0x55);
    free_block(block);
    check_done("far copies", before);
}

}  // namespace

namespace velmox {

int main(int argc, char** argv) {
    InterruptHandler handlers[] = {answering_handler, chaining_handler, nested_62, nested_63, nested_64,
                                   calling_out_handler, probe_handler};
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

    if (argc > 1 && argv[1][0] == 's' && argv[1][1] == 'e' && argv[1][2] == 'g') {  // "segment-end"
        foreign_stack_at_segment_end();
        for (uint16_t i = 0; i < sizeof kVectors; ++i) set_vector(kVectors[i], saved[i]);
        return failures;
    }
    stub_frame();
    chaining();
    nesting();
    foreign_stack();
    every_register_through_a_stub();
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
