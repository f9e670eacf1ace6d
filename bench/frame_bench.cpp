// The CRT's picture for the window: a whole composing (a switch or palette
// change), what a cursor blink and a typed character cost the composer
// after it, and loading the font (once a run, when the window first shows text).
#include <benchmark/benchmark.h>

#include <chrono>

#include "driver/driver.h"
#include "platform/assembly.h"
#include "platform/host/screen/frame.h"
#include "platform/host/text/text_font.h"
#include "platform/pc98/board.h"
#include "platform/pc98/display.h"
#include "platform/pc98/text_vram.h"

namespace {

// A full text screen over graphics, the cursor on its last line.
pc98::Machine& prompt_machine() {
    pc98::Machine& m = platform::power_up();
    m.log_ports = false;
    program_load_reset();
    m.display->set_graphics_on(true);
    for (int cell = 0; cell < pc98::kTextCells; ++cell) {
        m.write16(pc98::text_code_address(cell), static_cast<uint16_t>('!' + cell % 90));
        m.write16(pc98::text_attribute_address(cell), pc98::text_attribute::kNormal);
    }
    m.text_layer_shown = true;
    m.text_cursor = {80 * 24 + 3, true};
    return m;
}

void BM_CrtWholeFrame(benchmark::State& state) {
    pc98::Machine& m = prompt_machine();
    host::TextFont& font = host::text_font();
    for (auto _ : state) benchmark::DoNotOptimize(host::compose_crt_frame(m, font, host::BlinkPhase{}));
}
BENCHMARK(BM_CrtWholeFrame)->Unit(benchmark::kMicrosecond);

void BM_CrtCursorBlink(benchmark::State& state) {
    pc98::Machine& m = prompt_machine();
    host::FrameComposer composer;
    host::BlinkPhase phase;
    composer.update(m, host::text_font(), phase);
    for (auto _ : state) {
        phase.cursor_on = !phase.cursor_on;
        benchmark::DoNotOptimize(composer.update(m, host::text_font(), phase).changed_first_row);
    }
}
BENCHMARK(BM_CrtCursorBlink)->Unit(benchmark::kMicrosecond);

void BM_CrtCharacterTyped(benchmark::State& state) {
    pc98::Machine& m = prompt_machine();
    host::FrameComposer composer;
    composer.update(m, host::text_font(), host::BlinkPhase{});
    uint16_t code = 'a';
    for (auto _ : state) {
        m.write16(pc98::text_code_address(80 * 24 + 3), code);
        code = code == 'z' ? 'a' : static_cast<uint16_t>(code + 1);
        benchmark::DoNotOptimize(composer.update(m, host::text_font(), host::BlinkPhase{}).changed_first_row);
    }
}
BENCHMARK(BM_CrtCharacterTyped)->Unit(benchmark::kMicrosecond);

void BM_TextFontLoad(benchmark::State& state) {
    for (auto _ : state) {
        host::TextFont font;
        benchmark::DoNotOptimize(font.source());
    }
}
BENCHMARK(BM_TextFontLoad)->Unit(benchmark::kMillisecond);

}  // namespace
