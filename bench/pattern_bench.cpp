// Host time of one put of an 80 x 128 digit glyph: magnified three times as
// the minutes are drawn, and opaque at natural size as the seconds are.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "graphics/graphics.h"
#include "graphics/pattern.h"
#include "memory/segment.h"
#include "platform/assembly.h"
#include "platform/pc98/board.h"

namespace {

constexpr int kGlyphWidth = 80;
constexpr int kGlyphHeight = 128;

// A zero-like digit: an oval ring of colour 15 about 13 pixels thick.
bool ink(int i, int j) {
    const int dx = i - 40, dy = (j - 64) * 80 / 128;
    const int r2 = dx * dx + dy * dy;
    return r2 >= 26 * 26 && r2 <= 38 * 38;
}

// A fresh machine with the glyph registered as pattern 0; the ink pixel count.
int setup_glyph() {
    pc98::Machine& m = platform::power_up();
    m.log_ports = false;  // a log of every charger write would grow without end
    program_load_reset();

    constexpr int kPlaneBytes = kGlyphWidth / 8 * kGlyphHeight;
    std::vector<uint8_t> planes(4 * kPlaneBytes, 0);
    int ink_pixels = 0;
    for (int j = 0; j < kGlyphHeight; ++j) {
        for (int i = 0; i < kGlyphWidth; ++i) {
            if (!ink(i, j)) continue;
            ++ink_pixels;
            for (int p = 0; p < 4; ++p) planes[p * kPlaneBytes + j * (kGlyphWidth / 8) + i / 8] |= 0x80 >> (i % 8);
        }
    }
    uint16_t buffer = 0;
    if (temp_alloc(static_cast<uint16_t>(planes.size()), &buffer) != 0) return -1;
    far_copy_out(far_address(buffer, 0), planes.data(), static_cast<uint16_t>(planes.size()));
    const ResultCode number = pattern_register((kGlyphWidth / 8) << 8 | kGlyphHeight, far_address(buffer, 0), 0);
    temp_release(buffer);
    return number == 0 ? ink_pixels : -1;
}

void BM_PatternPutMagnified80x128Factor3(benchmark::State& state) {
    const int ink_pixels = setup_glyph();
    if (ink_pixels < 0) {
        state.SkipWithError("glyph could not be registered");
        return;
    }
    for (auto _ : state) pattern_put_magnified(0, 16, 0, 3);
    state.counters["ink_pixels"] = ink_pixels;
}
BENCHMARK(BM_PatternPutMagnified80x128Factor3)->Unit(benchmark::kMicrosecond);

void BM_PatternPutOpaque80x128(benchmark::State& state) {
    if (setup_glyph() < 0) {
        state.SkipWithError("glyph could not be registered");
        return;
    }
    for (auto _ : state) pattern_put_opaque(480, 272, 0);
}
BENCHMARK(BM_PatternPutOpaque80x128)->Unit(benchmark::kMicrosecond);

}  // namespace
