// What MS-DOS, its drivers and a host around it answer differently from one
// machine to the next: the maker and true version, the lead-byte table, the
// multiplex interrupt, the "$IBMADSP" device. The code that assembles a
// machine tells MS-DOS here what its profile says.
#include <algorithm>

#include "platform/msdos/dos.h"
#include "platform/pc98/board.h"
#include "platform/pc98/profile.h"

namespace msdos {

namespace {

constexpr FarAddress kMultiplex{0x0120, kDosSegment};  // INT 2Fh

// Where MS-DOS keeps its lead-byte table (6300h answers its address).
constexpr FarAddress kLeadByteTable{0x0200, kDosSegment};
// Pairs of first and last lead byte, ended by a zero word: Shift-JIS 81h-9Fh, E0h-FCh.
constexpr uint8_t kShiftJisLeadBytes[] = {0x81, 0x9F, 0xE0, 0xFC, 0x00, 0x00};

constexpr uint8_t kAdspControlData[4] = {0x01, 0x00, 0x00, 0x00};

void put8(pc98::Machine& m, FarAddress at, uint8_t value) { m.write8(pc98::linear(at), value); }
void put16(pc98::Machine& m, FarAddress at, uint16_t value) {
    put8(m, at, static_cast<uint8_t>(value));
    put8(m, FarAddress{static_cast<uint16_t>(at.offset + 1), at.segment}, static_cast<uint8_t>(value >> 8));
}

// INT 2Fh, where a driver or a host answers; else the vector stays at the BIOS IRET.
void install_multiplex(pc98::Machine& m, const pc98::MachineProfile& p) {
    if (!p.answers_2f_4f01 && !p.answers_2f_1a00 && p.host_1600_al == 0) return;
    bool answers_4f01 = p.answers_2f_4f01;
    bool answers_1a00 = p.answers_2f_1a00;
    uint8_t host_al = p.host_1600_al;
    m.install_handler(kMultiplex, [answers_4f01, answers_1a00, host_al](Registers& r) {
        if (r.ax == 0x4F01 && answers_4f01) {
            r.ax = 0x0000;
            r.bx = 932;  // code page
        } else if (r.ax == 0x1A00 && answers_1a00) {
            r.set_al(0xFF);
        } else if (r.ax == 0x1600 && host_al != 0) {
            r.set_al(host_al);
        }
    });
    m.set_vector(0x2F, kMultiplex);
}

}  // namespace

void install_model_answers(pc98::Machine& m, Dos& dos, const pc98::MachineProfile* profile) {
    static const pc98::MachineProfile ordinary;
    const pc98::MachineProfile& p = profile ? *profile : ordinary;
    install_multiplex(m, p);

    Function version = dos.function(0x30);
    uint8_t maker = p.dos_maker;
    dos.set_function(0x30, [version, maker](Registers& r) {
        if (version) version(r);
        r.set_bh(maker);
    });

    Function break_and_version = dos.function(0x33);
    uint16_t true_bx = p.true_version_bx;
    bool unknown = p.true_version_unknown;
    dos.set_function(0x33, [break_and_version, true_bx, unknown](Registers& r) {
        bool true_version = r.al() == 0x06;
        if (break_and_version) break_and_version(r);
        if (!true_version) return;
        r.bx = true_bx;
        if (unknown) r.set_al(0xFF);
    });

    if (p.lead_byte_table_empty) {
        put16(m, kLeadByteTable, 0x0000);
    } else {
        for (size_t i = 0; i < sizeof kShiftJisLeadBytes; ++i) {
            put8(m, FarAddress{static_cast<uint16_t>(kLeadByteTable.offset + i), kLeadByteTable.segment},
                 kShiftJisLeadBytes[i]);
        }
    }
    dos.set_function(0x63, [](Registers& r) {
        if (r.al() != 0x00) {
            r.set_al(0xFF);
            return;
        }
        r.ds = kLeadByteTable.segment;
        r.si = kLeadByteTable.offset;
    });

    if (p.adsp == pc98::AdspDevice::kAbsent) return;
    bool answers = p.adsp == pc98::AdspDevice::kIoctlAnswers;
    dos.add_device("$IBMADSP", CharacterDevice{[answers](uint8_t* data, uint16_t bytes, uint16_t* delivered) {
        if (!answers) return false;
        uint16_t n = std::min<uint16_t>(bytes, sizeof kAdspControlData);
        std::copy(kAdspControlData, kAdspControlData + n, data);
        *delivered = n;
        return true;
    }});
}

}  // namespace msdos
