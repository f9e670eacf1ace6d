// Machine identification: which machine and which MS-DOS the program runs on,
// told apart by ROM signatures, BIOS work-area bits and the answers of a few
// BIOS and MS-DOS calls. Only reads, apart from opening and closing one device.
#include "machine/machine_id.h"

#include "platform/platform.h"

namespace {

uint16_t machine_flags_word = 0;  // MachineFlags

constexpr uint16_t kResetKindResult = 0x0040;

// Bytes at FD80:0004 of the 2A27h kind that make its value 23h, zero-terminated.
const uint8_t fd80_kind_bytes[10] = {0x0D, 0x16, 0x20, 0x22, 0x27, 0x2A, 0x2E, 0x36, 0x3F, 0x00};

// The console device of double-byte PC/AT systems; opening it is the probe.
const char adsp_device_name[] = "$IBMADSP";

bool in_zero_terminated(const uint8_t* table, uint8_t byte) {
    for (uint16_t i = 0; table[i] != 0; ++i) {
        if (table[i] == byte) return true;
    }
    return false;
}

// INT 10h AH=0Fh (get video mode) answers only where there is a PC/AT video
// BIOS; on the PC-9801 the vector leaves AH as it was.
bool has_pc_at_video_bios() {
    Registers r{};
    r.ax = 0x0F00;
    interrupt_call(0x10, r);
    return r.ah() != 0x0F;
}

uint16_t pc98_kind() {
    uint16_t value;
    uint16_t probe_segment;
    if (far_read16(far_address(0xFFF7, 0x0000)) == 0x1827) {
        value = 0x2A;
        probe_segment = 0xFFF7;
    } else if (far_read16(far_address(0xFD80, 0x0002)) == 0x2A27) {
        value = in_zero_terminated(fd80_kind_bytes, far_read8(far_address(0xFD80, 0x0004))) ? 0x23 : 0x22;
        probe_segment = 0xFD80;
    } else {
        value = 0x20;
        value |= far_read8(far_address(0x0000, 0x0501)) & 0x08;
        value |= (far_read8(far_address(0x0000, 0x0400)) >> 7) & 0x01;
        probe_segment = 0x0000;
    }
    value |= (far_read8(far_address(probe_segment, 0x045C)) >> 4) & 0x04;
    return value ^ 0x0001;
}

// Double-byte test of the PC/AT kinds 1Ah, 18h and 12h: the bits to add to the kind.
// Added as bits, never summed: 18h + 50h would carry into the PC-9801 bit 20h.
uint16_t double_byte_additions() {
    uint16_t added = 0;

    Registers r{};
    r.ax = 0x6300;  // DS:SI = lead-byte table
    interrupt_call(0x21, r);
    // An MS-DOS that does not know the call has no lead bytes either.
    if (r.carry() || (far_read16(far_address(r.ds, r.si)) & 0x0001) == 0) added |= 0x01;

    r = Registers{};
    r.ax = 0x3D00;
    interrupt_call_with_text(0x21, r, adsp_device_name, sizeof adsp_device_name);
    if (r.carry()) return added;
    uint16_t handle = r.ax;

    uint8_t control_data[4] = {0, 0, 0, 0};
    r = Registers{};
    r.ax = 0x4402;
    r.bx = handle;
    r.cx = sizeof control_data;
    interrupt_call_with_data(0x21, r, control_data, sizeof control_data, DataFlow::kFromCall);
    if (r.carry()) added |= 0x50;

    r = Registers{};
    r.ax = 0x3E00;
    r.bx = handle;
    interrupt_call(0x21, r);
    return added;
}

uint16_t pc_at_kind() {
    Registers r{};
    r.ax = 0x4F01;  // INT 2Fh: double-byte video support
    interrupt_call(0x2F, r);
    if (r.bx != 0) {
        if (far_read8(far_address(0xF000, 0xE010)) != 0x54) return 0x1A | double_byte_additions();
        return (far_read8(far_address(0x0000, 0x04D0)) & 0x01) ? 0x16 : 0x17;
    }

    r = Registers{};
    r.ax = 0x5001;  // INT 10h: display adapter information
    interrupt_call(0x10, r);
    // BX joins the kind, but must not claim the PC-9801 family (country 49 is 0031h).
    if (r.bl() != 0) return r.bx == 0x0051 ? 0x14 : static_cast<uint16_t>(0x14 | (r.bx & ~kMachinePc98));

    r = Registers{};
    r.ax = 0x3000;  // MS-DOS version, maker number in BH
    interrupt_call(0x21, r);
    if (r.bh() == 0xFF) return 0x1A | double_byte_additions();
    if (r.bh() == 0xEE || r.bh() == 0xEF) return 0x18 | double_byte_additions();

    r = Registers{};
    r.ax = 0x4900;
    r.set_carry(true);  // a vector that only returns must not read as an answer
    interrupt_call(0x15, r);
    if (!r.carry() && r.bl() == 0) return 0x12 | double_byte_additions();

    FarAddress int7d = far_address(far_read16(far_address(0x0000, 0x01F6)), far_read16(far_address(0x0000, 0x01F4)));
    return far_is_null(int7d) ? 0x11 : 0x10;
}

bool under_multitasking_host() {
    Registers r{};
    r.ax = 0x3306;  // true MS-DOS version
    interrupt_call(0x21, r);
    if (r.al() != 0xFF) {
        uint8_t true_major = r.bl();
        if (r.bx == 0x3205 || true_major == 0x0A || true_major == 0x14 || true_major == 0x1E) return true;
    }
    r = Registers{};
    r.ax = 0x1600;  // INT 2Fh: enhanced-mode host installed?
    interrupt_call(0x2F, r);
    return (r.al() & 0x7F) != 0;
}

}  // namespace

uint16_t machine_identify() {
    // Segment of the far jump at the reset address.
    if (far_read16(far_address(0xFFFF, 0x0003)) == 0xFC00) return kResetKindResult;

    if (has_pc_at_video_bios()) {
        uint16_t value = pc_at_kind();
        Registers r{};
        r.ax = 0x1A00;  // INT 2Fh: console driver installed?
        interrupt_call(0x2F, r);
        if (r.al() == 0xFF) value |= 0x0110;  // as bits: a sum (10h + 110h = 120h) would claim the PC-9801 family
        machine_flags_word = value;
    } else {
        machine_flags_word = pc98_kind();
    }

    if (under_multitasking_host()) machine_flags_word |= kMachineMultitaskingHost;
    return machine_flags_word;
}

uint16_t machine_flags() { return machine_flags_word; }

void machine_id_reset() { machine_flags_word = 0; }
