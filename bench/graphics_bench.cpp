// The charger primitives on the simulated machine: a small box as the
// magnified pattern put draws per pixel, a full-screen box, and the clear.
#include <benchmark/benchmark.h>

#include "driver/driver.h"
#include "graphics/graphics.h"
#include "platform/assembly.h"
#include "platform/pc98/board.h"

namespace {

void power_up_for_drawing() {
    pc98::Machine& m = platform::power_up();
    m.log_ports = false;
    program_load_reset();
}

void BM_BoxFill3x3(benchmark::State& state) {
    power_up_for_drawing();
    grcg_set_colour(kGrcgReadModifyWrite, 15);
    int16_t x = 0;
    for (auto _ : state) {
        box_fill(x, 100, static_cast<int16_t>(x + 2), 102);
        x = static_cast<int16_t>((x + 3) % 630);
    }
    grcg_off();
}
BENCHMARK(BM_BoxFill3x3);

void BM_BoxFillFullScreen(benchmark::State& state) {
    power_up_for_drawing();
    grcg_set_colour(kGrcgReadModifyWrite, 9);
    for (auto _ : state) box_fill(0, 0, 639, 399);
    grcg_off();
}
BENCHMARK(BM_BoxFillFullScreen)->Unit(benchmark::kMicrosecond);

void BM_GraphicsClear(benchmark::State& state) {
    power_up_for_drawing();
    for (auto _ : state) graphics_clear();
}
BENCHMARK(BM_GraphicsClear)->Unit(benchmark::kMicrosecond);

}  // namespace
