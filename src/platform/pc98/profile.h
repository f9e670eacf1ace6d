// Machine profiles: which member of the PC-9801 family, or which other
// machine, the simulated one is: memory and ROM bytes and the answers of the
// probes that tell them apart. Chosen at power-up; null is the ordinary PC-9801.
//
// The factories in pc98::profiles name the kinds; the with_/under_ modifiers
// add what MS-DOS and its drivers answer, so that a test table reads
//   profiles::pc_at_with_maker(0xEE).with_empty_lead_byte_table().with_adsp(AdspDevice::kIoctlFails)
#pragma once

#include <cstdint>

namespace pc98 {

class Machine;

enum class MachineFamily {
    kPc98,  // no PC/AT video BIOS: INT 10h leaves AH as it was
    kPcAt,  // INT 10h AH=0Fh answers with the video mode and columns
};

// The ROM signature a PC-9801-family machine carries.
enum class Pc98Rom {
    kOrdinary,  // none: told apart by its BIOS work-area bits
    kFff7,      // 1827h at FFF7:0000
    kFd80,      // 2A27h at FD80:0002, a kind byte at FD80:0004
};

// The "$IBMADSP" character device of double-byte PC/AT systems.
enum class AdspDevice {
    kAbsent,         // opening it fails
    kIoctlAnswers,   // IOCTL 4402h delivers its control data
    kIoctlFails,     // it opens, but IOCTL 4402h answers carry
};

struct MachineProfile {
    MachineFamily family = MachineFamily::kPc98;
    bool reset_vector_fc00 = false;  // the far jump at FFFF:0000 goes to segment FC00h

    // PC-9801 family.
    Pc98Rom rom = Pc98Rom::kOrdinary;
    uint8_t fd80_kind_byte = 0x00;  // FD80:0004
    bool rom_045c_bit6 = false;     // offset 045Ch of the signature ROM segment, bit 6
    // BIOS work-area bits the ordinary PC-9801 is probed on.
    bool bios_flag_bit3 = false;  // 0000:0501 bit 3
    bool work_0400_bit7 = false;  // 0000:0400 bit 7
    bool work_045c_bit6 = false;  // 0000:045C bit 6

    // PC/AT family: the kind probes, in the order they are asked.
    bool answers_2f_4f01 = false;  // INT 2Fh 4F01h: BX non-zero (double-byte video)
    uint8_t rom_f000_e010 = 0x00;  // F000:E010
    bool work_04d0_bit0 = false;   // 0000:04D0 bit 0
    uint16_t video_5001_bx = 0;    // INT 10h 5001h: BX answered; 0 leaves BX as it was
    uint8_t dos_maker = 0x00;      // MS-DOS 30h: maker number in BH
    bool answers_15_4900 = false;  // INT 15h 4900h: carry clear, BL 0 (else carry, AH 86h)
    bool int7d_zero = false;       // the INT 7Dh vector 0000:0000 (else a handler's address)

    // MS-DOS and its drivers, either family.
    bool lead_byte_table_empty = false;  // 6300h: DS:SI at an empty table (else Shift-JIS lead bytes)
    AdspDevice adsp = AdspDevice::kAbsent;
    bool answers_2f_1a00 = false;        // INT 2Fh 1A00h: AL FFh (console driver installed)

    // A multitasking host around MS-DOS.
    uint16_t true_version_bx = 0x0005;   // 3306h: BX, true version (minor in BH, major in BL)
    bool true_version_unknown = false;   // 3306h: AL FFh, as an MS-DOS before 5 answers
    uint8_t host_1600_al = 0x00;         // INT 2Fh 1600h: AL (0 leaves it as it was)

    MachineProfile with_empty_lead_byte_table() const;
    MachineProfile with_adsp(AdspDevice device) const;
    MachineProfile with_console_driver() const;  // 1A00h answers FFh
    MachineProfile under_host_true_version(uint16_t bx) const;
    // 3306h refused with AL FFh, whatever BX then holds.
    MachineProfile with_true_version_unknown(uint16_t bx_left) const;
    MachineProfile under_host_1600(uint8_t al) const;
};

namespace profiles {

MachineProfile pc9801();  // the ordinary PC-9801, the three probed bits clear
MachineProfile pc9801_with_bits(bool bios_0501_bit3, bool work_0400_bit7, bool work_045c_bit6);
MachineProfile pc98_rom_1827(bool rom_045c_bit6 = false);
MachineProfile pc98_rom_2a27(uint8_t kind_byte, bool rom_045c_bit6 = false);
MachineProfile reset_vector_fc00();  // otherwise an ordinary PC-9801

MachineProfile pc_at();  // answers none of the kind probes; INT 7Dh set
MachineProfile pc_at_int7d_zero();
MachineProfile pc_at_with_4f01();                            // F000:E010 is not 54h
MachineProfile pc_at_with_4f01_rom_54(bool work_04d0_bit0);  // F000:E010 is 54h
MachineProfile pc_at_with_video_5001(uint16_t bx);
MachineProfile pc_at_with_maker(uint8_t bh);
MachineProfile pc_at_with_int15_4900();

}  // namespace profiles

void install_profile(Machine& machine, const MachineProfile* profile);

}  // namespace pc98
