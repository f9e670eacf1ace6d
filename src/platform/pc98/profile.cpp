/*
 * Turns a machine profile into memory bytes and interrupt handlers that a program's hardware
 * probes will find. The factories start from default fields or from another factory, and the
 * modifiers return changed copies, so a profile is plain data until install_profile() reads it.
 * That call writes the reset jump first, then takes one of two paths: ROM signature or work-area
 * bits for the PC-9801 family, or BIOS handlers and probe bytes for a PC/AT. It must come after
 * the general power-up wiring, which assigns 0000:0501 outright and points every vector at an
 * IRET.
 */
#include "platform/pc98/profile.h"

#include <algorithm>
#include <memory>

#include "platform/pc98/board.h"

namespace pc98 {

namespace {

// Far addresses behind which a profile's handlers lie.
constexpr FarAddress kPcAtVideoBios{0xF065, 0xF000};   // INT 10h
constexpr FarAddress kPcAtSystemBios{0xF859, 0xF000};  // INT 15h

// The reset jump's target (JMP FAR at FFFF:0000, segment at FFFF:0003).
constexpr FarAddress kPc98ResetEntry{0x0000, 0xFD80};
constexpr FarAddress kPcAtResetEntry{0xE05B, 0xF000};
constexpr FarAddress kOtherResetEntry{0x0000, 0xFC00};

void put8(Machine& m, FarAddress at, uint8_t value) { m.write8(linear(at), value); }
// Low byte first, as the 8086 reads words. The second offset wraps within the segment: a word at
// offset FFFFh puts its high byte at offset 0000h.
void put16(Machine& m, FarAddress at, uint16_t value) {
    put8(m, at, static_cast<uint8_t>(value));
    put8(m, FarAddress{static_cast<uint16_t>(at.offset + 1), at.segment}, static_cast<uint8_t>(value >> 8));
}

// Five bytes from FFFF:0000 on. The PC/AT target F000:E05B gives EA 5B E0 00 F0, so a probe
// reading the word at FFFF:0003 finds F000h.
void write_reset_jump(Machine& m, FarAddress target) {
    put8(m, FarAddress{0x0000, 0xFFFF}, 0xEA);  // JMP FAR
    put16(m, FarAddress{0x0001, 0xFFFF}, target.offset);
    put16(m, FarAddress{0x0003, 0xFFFF}, target.segment);
}

void install_pc98_rom(Machine& m, const MachineProfile& p) {
    uint8_t* ram = m.ram();
    switch (p.rom) {
        case Pc98Rom::kOrdinary:
            // OR keeps the neighbouring bits: with the fast clock 0000:0501 already holds 80h and
            // becomes 88h. An assignment would lose the clock bit.
            if (p.bios_flag_bit3) ram[0x0501] |= 0x08;
            if (p.work_0400_bit7) ram[0x0400] |= 0x80;
            if (p.work_045c_bit6) ram[0x045C] |= 0x40;
            break;
        case Pc98Rom::kFff7:
            put16(m, FarAddress{0x0000, 0xFFF7}, 0x1827);
            // FFF7:045C lies past 1 MiB and wraps to 0000:03CC, as the address
            // lines do with A20 off: the byte the probe reads is there.
            if (p.rom_045c_bit6) put8(m, FarAddress{0x045C, 0xFFF7}, 0x40);
            break;
        case Pc98Rom::kFd80:
            // Stored as 27h at offset 2 and 2Ah at offset 3, so the kind byte at offset 4 follows
            // directly.
            put16(m, FarAddress{0x0002, 0xFD80}, 0x2A27);
            put8(m, FarAddress{0x0004, 0xFD80}, p.fd80_kind_byte);
            if (p.rom_045c_bit6) put8(m, FarAddress{0x045C, 0xFD80}, 0x40);
            break;
    }
}

// INT 10h of a PC/AT video BIOS: 0Fh get video mode, 5001h where the profile
// answers it; everything else returns unchanged.
void install_pc_at_video_bios(Machine& m, const MachineProfile& p) {
    // Copied out because the handler runs later and must not depend on the caller's profile still
    // existing.
    uint16_t bx_5001 = p.video_5001_bx;
    m.install_handler(kPcAtVideoBios, [bx_5001](Registers& r) {
        if (r.ah() == 0x0F) {
            // AL and AH together return AX = 5003h, since 80 is 50h.
            r.set_al(0x03);  // 80 x 25 colour text
            r.set_ah(80);    // columns
            r.set_bh(0x00);  // page
        } else if (r.ax == 0x5001 && bx_5001 != 0) {
            r.bx = bx_5001;
        }
    });
    m.set_vector(0x10, kPcAtVideoBios);
}

// INT 15h of a PC/AT system BIOS: a function it does not know answers carry, AH 86h.
void install_pc_at_system_bios(Machine& m, const MachineProfile& p) {
    bool answers_4900 = p.answers_15_4900;
    m.install_handler(kPcAtSystemBios, [answers_4900](Registers& r) {
        // The whole of AX is compared, so 4901h is refused too. On success AH stays 49h, and the
        // early return keeps the refusal below from overwriting it and setting carry.
        if (r.ax == 0x4900 && answers_4900) {
            r.set_bl(0x00);
            r.set_carry(false);
            return;
        }
        r.set_ah(0x86);
        r.set_carry(true);
    });
    m.set_vector(0x15, kPcAtSystemBios);
}

}  // namespace

// Like the other modifiers it changes a copy, so calls can be chained and the profile they start
// from stays as it was.
MachineProfile MachineProfile::with_empty_lead_byte_table() const {
    MachineProfile p = *this;
    p.lead_byte_table_empty = true;
    return p;
}

MachineProfile MachineProfile::with_adsp(AdspDevice device) const {
    MachineProfile p = *this;
    p.adsp = device;
    return p;
}

MachineProfile MachineProfile::with_console_driver() const {
    MachineProfile p = *this;
    p.answers_2f_1a00 = true;
    return p;
}

// Version 6.20 would be 1406h: minor 20 in BH, major 6 in BL. A true_version_unknown set earlier
// in the chain is not cleared here.
MachineProfile MachineProfile::under_host_true_version(uint16_t bx) const {
    MachineProfile p = *this;
    p.true_version_bx = bx;
    return p;
}

MachineProfile MachineProfile::with_true_version_unknown(uint16_t bx_left) const {
    MachineProfile p = *this;
    p.true_version_bx = bx_left;
    p.true_version_unknown = true;
    return p;
}

MachineProfile MachineProfile::under_host_1600(uint8_t al) const {
    MachineProfile p = *this;
    p.host_1600_al = al;
    return p;
}

namespace profiles {

MachineProfile pc9801() { return MachineProfile{}; }

// These bits reach memory only because rom stays kOrdinary; the two signature ROM kinds skip them.
MachineProfile pc9801_with_bits(bool bios_0501_bit3, bool work_0400_bit7, bool work_045c_bit6) {
    MachineProfile p;
    p.bios_flag_bit3 = bios_0501_bit3;
    p.work_0400_bit7 = work_0400_bit7;
    p.work_045c_bit6 = work_045c_bit6;
    return p;
}

MachineProfile pc98_rom_1827(bool rom_045c_bit6) {
    MachineProfile p;
    p.rom = Pc98Rom::kFff7;
    p.rom_045c_bit6 = rom_045c_bit6;
    return p;
}

MachineProfile pc98_rom_2a27(uint8_t kind_byte, bool rom_045c_bit6) {
    MachineProfile p;
    p.rom = Pc98Rom::kFd80;
    p.fd80_kind_byte = kind_byte;
    p.rom_045c_bit6 = rom_045c_bit6;
    return p;
}

// The family stays kPc98, so apart from the jump target this installs like pc9801().
MachineProfile reset_vector_fc00() {
    MachineProfile p;
    p.reset_vector_fc00 = true;
    return p;
}

MachineProfile pc_at() {
    MachineProfile p;
    p.family = MachineFamily::kPcAt;
    return p;
}

MachineProfile pc_at_int7d_zero() {
    MachineProfile p = pc_at();
    p.int7d_zero = true;
    return p;
}

MachineProfile pc_at_with_4f01() {
    MachineProfile p = pc_at();
    p.answers_2f_4f01 = true;
    return p;
}

// Builds on the 4F01h profile, whose F000:E010 byte is 00h, and changes it to 54h.
MachineProfile pc_at_with_4f01_rom_54(bool work_04d0_bit0) {
    MachineProfile p = pc_at_with_4f01();
    p.rom_f000_e010 = 0x54;
    p.work_04d0_bit0 = work_04d0_bit0;
    return p;
}

// A bx of 0 means unanswered, which makes this the same as pc_at().
MachineProfile pc_at_with_video_5001(uint16_t bx) {
    MachineProfile p = pc_at();
    p.video_5001_bx = bx;
    return p;
}

MachineProfile pc_at_with_maker(uint8_t bh) {
    MachineProfile p = pc_at();
    p.dos_maker = bh;
    return p;
}

MachineProfile pc_at_with_int15_4900() {
    MachineProfile p = pc_at();
    p.answers_15_4900 = true;
    return p;
}

}  // namespace profiles

void install_profile(Machine& machine, const MachineProfile* profile) {
    // Static, so the reference below can bind to it when the profile is null.
    static const MachineProfile ordinary;
    const MachineProfile& p = profile ? *profile : ordinary;

    // The FC00h flag is tested before the family, so it wins even on a PC/AT profile.
    FarAddress reset = p.reset_vector_fc00                ? kOtherResetEntry
                       : p.family == MachineFamily::kPcAt ? kPcAtResetEntry
                                                          : kPc98ResetEntry;
    write_reset_jump(machine, reset);

    if (p.family == MachineFamily::kPc98) {
        install_pc98_rom(machine, p);  // INT 10h stays at the BIOS IRET: no PC/AT video BIOS
    } else {
        install_pc_at_video_bios(machine, p);
        install_pc_at_system_bios(machine, p);
        put8(machine, FarAddress{0xE010, 0xF000}, p.rom_f000_e010);
        if (p.work_04d0_bit0) machine.ram()[0x04D0] |= 0x01;
        // Replaces the IRET address that power-up gave this vector; without the flag that address
        // stays and reads as non-zero.
        if (p.int7d_zero) machine.set_vector(0x7D, FarAddress{0x0000, 0x0000});
    }
}

}  // namespace pc98
