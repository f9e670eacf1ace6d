/*
 * Builds the machine's hardware first, then installs MS-DOS and the profile's answers on it.
 */
#include "platform/assembly.h"

#include "platform/msdos/dos.h"
#include "platform/pc98/console_device.h"

namespace platform {

pc98::Machine& power_up(const pc98::PowerUpOptions& options) {
    pc98::Machine& m = pc98::power_up_hardware(options);
    msdos::Dos& dos = msdos::install_dos(m);
    m.program_handler_segment = msdos::kProgramDataSegment;
    msdos::install_console_calls(m, dos);
    // The lambda keeps a reference to dos, which must outlive this handler.
    m.console->on_control_break = [&dos] { dos.control_break(); };
    msdos::install_model_answers(m, dos, options.profile);
    return m;
}

}  // namespace platform
