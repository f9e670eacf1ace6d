// The picture on the terminal: a whole draw at 120 x 40, as after a palette
// change or a resize, where the first frame of a countdown must not hold the
// machine (and its cues) back.
#include <benchmark/benchmark.h>

#include <string_view>

#include "platform/host/terminal/terminal_renderer.h"

namespace {

host::Frame two_colour_frame() {
    host::Frame f;
    f.width = 640;
    f.height = 400;
    f.graphics_on = true;
    f.text_layer_shown = false;
    f.rgb.resize(640 * 400 * 3);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            // A broad bar with edges inside the picture pixels, on blue.
            bool lit = x >= 57 && x < 419 && y >= 101 && y < 263;
            uint8_t* p = &f.rgb[(static_cast<size_t>(y) * 640 + x) * 3];
            p[0] = p[1] = lit ? 255 : 0;
            p[2] = 255;
        }
    }
    return f;
}

void BM_TerminalWholeDraw(benchmark::State& state) {
    host::Frame f = two_colour_frame();
    size_t bytes = 0;
    host::TerminalRenderer r([&bytes](std::string_view out) { bytes += out.size(); }, host::ColourDepth::kTrueColour);
    for (auto _ : state) {
        r.forget_shown_cells();
        r.draw(f, host::TerminalSize{120, 40});
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_TerminalWholeDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
