// The file-call interception: while it is on, every INT 21h call passes
// through file_call_dispatcher, which serves opens of archive members from
// the program image and answers the calls on the open member's handle; all
// else goes on to the handler that was there before.
#include <string.h>

#include "attached/archive.h"
#include "attached/attached.h"
#include "attached/member_stream.h"

namespace {

constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint16_t kPathBytes = 128;
constexpr uint16_t kNameBytes = 128;
constexpr uint16_t kNoMemberHandle = 0xFFFF;
constexpr uint16_t kErrorInvalidFunction = 1;

FarAddress saved_file_vector = {0, 0};
uint8_t hook_depth = 0;
char attached_path[kPathBytes] = {0};
SegmentHandle open_member = 0;
uint16_t member_handle = kNoMemberHandle;

enum class Outcome : uint8_t { kPassOn, kAnswered };

// A handler works on a copy of the caller's registers and, when it answers,
// leaves the answer (AX, DX, carry) in it.
using CallHandler = Outcome (*)(Registers& call);

bool is_member_handle(uint16_t handle) { return open_member != 0 && handle == member_handle; }

Outcome refuse(Registers& call) {
    call.ax = kErrorInvalidFunction;
    call.set_carry(true);
    return Outcome::kAnswered;
}

Outcome succeed(Registers& call) {
    call.set_carry(false);
    return Outcome::kAnswered;
}

void set_file_vector(FarAddress handler) {
    Registers r{};
    r.ax = 0x2500 | kDosInterrupt;
    r.ds = handler.segment;
    r.dx = handler.offset;
    interrupt_call(kDosInterrupt, r);
}

Outcome pass_on(Registers&) { return Outcome::kPassOn; }

Outcome serve_open(Registers& call) {
    // Only a read-only open can be a member; the sharing bits do not matter.
    if ((call.al() & 0x0F) != 0 || open_member != 0) return Outcome::kPassOn;
    char name[kNameBytes];
    far_copy_in(name, far_address(call.ds, call.dx), kNameBytes);
    if (memchr(name, '\0', kNameBytes) == nullptr) return Outcome::kPassOn;
    SegmentHandle stream = archive_member_open(name, attached_path);
    if (stream == 0) return Outcome::kPassOn;
    open_member = stream;
    member_handle = buffered_fields(member_stream_fields(stream).file).handle;
    call.ax = member_handle;
    return succeed(call);
}

Outcome serve_close(Registers& call) {
    if (!is_member_handle(call.bx)) return Outcome::kPassOn;
    member_close(open_member);
    open_member = 0;
    member_handle = kNoMemberHandle;
    return succeed(call);
}

Outcome serve_read(Registers& call) {
    if (!is_member_handle(call.bx)) return Outcome::kPassOn;
    call.ax = member_read(open_member, far_address(call.ds, call.dx), call.cx);
    return succeed(call);
}

Outcome serve_move(Registers& call) {
    if (!is_member_handle(call.bx)) return Outcome::kPassOn;
    // A member stream only goes backwards by rewinding.
    if ((call.cx & 0x8000) != 0) return refuse(call);
    uint32_t offset = (static_cast<uint32_t>(call.cx) << 16) | call.dx;
    uint8_t method = call.al();
    if (method >= 0x80) {
        method = 0;
    } else if (method >= 3) {
        method = 2;
    }
    uint32_t position = 0;
    if (method == 0) {
        member_rewind(open_member);
        position = member_skip(open_member, offset);
    } else if (method == 1) {
        position = member_skip(open_member, offset);
    } else {
        MemberStreamFields f = member_stream_fields(open_member);
        position = member_skip(open_member, f.unpacked_size - f.position);
    }
    call.ax = static_cast<uint16_t>(position);
    call.dx = static_cast<uint16_t>(position >> 16);
    return succeed(call);
}

Outcome refuse_on_member(Registers& call) { return is_member_handle(call.bx) ? refuse(call) : Outcome::kPassOn; }

Outcome refuse_force_duplicate(Registers& call) {
    return (is_member_handle(call.bx) || is_member_handle(call.cx)) ? refuse(call) : Outcome::kPassOn;
}

Outcome refuse_handle_ioctl(Registers& call) {
    switch (call.al()) {
        case 0x00:
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x06:
        case 0x07:
        case 0x0A:
        case 0x0C:
            return refuse_on_member(call);
        default:
            return Outcome::kPassOn;
    }
}

// No vector may point into a program that has ended.
Outcome restore_on_terminate(Registers&) {
    set_file_vector(saved_file_vector);
    saved_file_vector = FarAddress{0, 0};
    return Outcome::kPassOn;
}

constexpr uint16_t kAnyFunction = 0x100;
struct DispatchEntry {
    uint16_t function;
    CallHandler handler;
};
const DispatchEntry dispatch_table[] = {
    {0x3D, serve_open},
    {0x3E, serve_close},
    {0x3F, serve_read},
    {0x42, serve_move},
    {0x46, refuse_force_duplicate},
    {0x40, refuse_on_member},
    {0x45, refuse_on_member},
    {0x4C, restore_on_terminate},
    {0x57, refuse_on_member},
    {0x5C, refuse_on_member},
    {0x44, refuse_handle_ioctl},
    {kAnyFunction, pass_on},
};

CallHandler handler_for(uint8_t function) {
    for (const DispatchEntry& entry : dispatch_table) {
        if (entry.function == function || entry.function == kAnyFunction) return entry.handler;
    }
    return pass_on;
}

}  // namespace

void file_call_dispatcher(Registers& regs) {
    // The interception's own calls, made while it serves one, go straight on.
    if (hook_depth != 0) {
        interrupt_chain(saved_file_vector, regs);
        return;
    }
    const Registers caller = regs;
    // Taken now: the terminate handler clears it before the call goes on.
    const FarAddress previous = saved_file_vector;
    ++hook_depth;
    interrupts_restore(caller.flags);

    Registers call = caller;
    Outcome outcome = handler_for(caller.ah())(call);

    interrupts_disable();
    --hook_depth;
    if (outcome == Outcome::kAnswered) {
        regs = caller;
        regs.ax = call.ax;
        regs.dx = call.dx;
        regs.set_carry(call.carry());
        return;
    }
    regs = caller;
    interrupt_chain(previous, regs);
}

void attached_files_on(const char* path) {
    uint16_t length = 0;
    while (length < kPathBytes && path[length] != '\0') ++length;
    if (length == kPathBytes) {
        // No archive can be named, so every open goes to the disk.
        attached_path[0] = '\0';
        return;
    }
    if (far_is_null(saved_file_vector)) {
        Registers r{};
        r.ax = 0x3500 | kDosInterrupt;
        interrupt_call(kDosInterrupt, r);
        saved_file_vector = far_address(r.es, r.bx);
        open_member = 0;
        member_handle = kNoMemberHandle;
        set_file_vector(handler_address(&file_call_dispatcher));
    }
    memcpy(attached_path, path, static_cast<size_t>(length) + 1);
}

void attached_files_off() {
    // A call it was serving when MS-DOS ended the process never comes back.
    hook_depth = 0;
    if (far_is_null(saved_file_vector)) return;
    set_file_vector(saved_file_vector);
    saved_file_vector = FarAddress{0, 0};
    if (open_member != 0) {
        member_close(open_member);
        open_member = 0;
        member_handle = kNoMemberHandle;
    }
}

InterceptionState interception_state() {
    return InterceptionState{saved_file_vector, hook_depth, open_member, member_handle, attached_path};
}

void attached_reset() {
    saved_file_vector = FarAddress{0, 0};
    hook_depth = 0;
    attached_path[0] = '\0';
    open_member = 0;
    member_handle = kNoMemberHandle;
}
