// The whole machine on one screen: what sits at which port, which timer
// output drives which interrupt line, what the BIOS leaves in memory.
#include <memory>

#include "platform/pc98/beeper.h"
#include "platform/pc98/console_device.h"
#include "platform/pc98/board.h"
#include "platform/pc98/profile.h"
#include "platform/pc98/wiring.h"

namespace pc98 {

void wire_machine(Machine& m, const PowerUpOptions& options) {
    uint8_t* ram = m.ram();

    // BIOS work area. 0000:0501 bit 7: the 8253 runs on 1,996,800 Hz (else 2,457,600 Hz).
    ram[0x0501] = options.fast_clock ? 0x80 : 0x00;

    // Every vector starts at a BIOS IRET; the real handlers follow.
    FarAddress iret{0x0000, kBiosSegment};
    m.install_handler(iret, [](Registers&) {});
    for (int n = 0; n < 256; ++n) m.set_vector(static_cast<uint8_t>(n), iret);

    // 8259 master: 00h command, 02h data (mask).
    m.map_port(0x00, nullptr, [&m](uint16_t, uint8_t v) { m.pic_command(v); });
    m.map_port(0x02, [&m](uint16_t) { return m.pic().read_data(); },
               [&m](uint16_t, uint8_t v) {
                   m.pic().write_data(v);
                   if (m.on_interrupt_mask_written) m.on_interrupt_mask_written();
               });
    // The BIOS's own timer handler only ends the interrupt.
    FarAddress bios_timer{0x0020, kBiosSegment};
    m.install_handler(bios_timer, [&m](Registers&) { m.pic_command(0x20); });
    m.set_vector(0x08, bios_timer);

    // 8253: counters at 71h/73h/75h, control at 77h; the same at 3FD9h..3FDFh.
    for (uint16_t base : {uint16_t{0x71}, uint16_t{0x3FD9}}) {
        for (int c = 0; c < 3; ++c) {
            uint16_t port = static_cast<uint16_t>(base + 2 * c);
            m.map_port(port, [&m, c](uint16_t) { return m.pit().read_count(m.now(), c); },
                       [&m, c](uint16_t, uint8_t v) { m.pit().write_count(m.now(), c, v); });
        }
        m.map_port(static_cast<uint16_t>(base + 6), nullptr,
                   [&m](uint16_t, uint8_t v) { m.pit().write_control(m.now(), v); });
    }

    // Both chips want a pause between two accesses: 5Fh is the wait port
    // that gives it (on models without it the write to an empty port does).
    for (uint16_t port : {0x00, 0x02, 0x71, 0x73, 0x75, 0x77, 0x3FD9, 0x3FDB, 0x3FDD, 0x3FDF}) m.needs_recovery(port);
    m.map_port(0x5F, nullptr, [&m](uint16_t, uint8_t) { m.recovery_wait(); });

    // Beeper: system 8255 port C bit 3, tone from counter 1.
    auto beeper = std::make_shared<Beeper>(m.clock_hz());
    m.beeper = beeper.get();
    m.owned_devices.push_back(beeper);
    Beeper* b = beeper.get();
    m.map_port(0x35, [b](uint16_t) { return b->port_c(); }, [&m, b](uint16_t, uint8_t v) { b->write_port_c(m.now(), v); });
    m.map_port(0x37, nullptr, [&m, b](uint16_t, uint8_t v) { b->bit_set_reset(m.now(), v); });
    m.pit().on_count_change = [b](const IntervalTimer::CountChange& c) {
        if (c.counter == 1) b->count_changed(c.tick, c.count);
    };

    // CRT BIOS: INT 18h by AH.
    FarAddress crt{0x0060, kBiosSegment};
    m.install_handler(crt, [&m](Registers& r) {
        if (m.crt_bios[r.ah()]) m.crt_bios[r.ah()](r);
    });
    m.set_vector(0x18, crt);

    install_console(m);
    install_keyboard(m);
    install_display(m);
    install_profile(m, options.profile);
}

}  // namespace pc98
