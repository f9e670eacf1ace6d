// The simulated memory path as the system reaches it through the platform
// interface: words of plain RAM (the member streams keep their state there),
// words through the graphic charger (the clear and the glyph puts), and the
// block copies, on the host time base as `velmox` runs them.
#include <benchmark/benchmark.h>

#include "driver/driver.h"
#include "platform/pc98/display.h"
#include "platform/assembly.h"
#include "platform/pc98/board.h"
#include "platform/platform.h"

namespace {

void power_up_on(pc98::ClockSource clock) {
    pc98::PowerUpOptions options;
    options.clock = clock;
    pc98::Machine& m = platform::power_up(options);
    m.log_ports = false;
    program_load_reset();
}

// A 4 KiB block of plain RAM, word by word.
constexpr uint16_t kBlockSegment = 0x2000;
constexpr uint16_t kBlockWords = 2048;

void BM_PlainRead16(benchmark::State& state) {
    power_up_on(static_cast<pc98::ClockSource>(state.range(0)));
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint16_t i = 0; i < kBlockWords; ++i) sum += far_read16(far_address(kBlockSegment, static_cast<uint16_t>(i * 2)));
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kBlockWords);
}
BENCHMARK(BM_PlainRead16)->Arg(static_cast<int>(pc98::ClockSource::kHost))->Arg(static_cast<int>(pc98::ClockSource::kTest));

void BM_PlainWrite16(benchmark::State& state) {
    power_up_on(static_cast<pc98::ClockSource>(state.range(0)));
    uint16_t v = 0;
    for (auto _ : state) {
        for (uint16_t i = 0; i < kBlockWords; ++i) far_write16(far_address(kBlockSegment, static_cast<uint16_t>(i * 2)), v++);
    }
    state.SetItemsProcessed(state.iterations() * kBlockWords);
}
BENCHMARK(BM_PlainWrite16)->Arg(static_cast<int>(pc98::ClockSource::kHost))->Arg(static_cast<int>(pc98::ClockSource::kTest));

// One plane row of words through the charger in each of its modes, as the
// clear (tile write) and the digit boxes (read-modify-write) use it.
void charger_row(benchmark::State& state, uint8_t mode, uint16_t segment) {
    power_up_on(pc98::ClockSource::kHost);
    port_out(0x7C, mode);
    for (uint8_t tile : {0xFF, 0x00, 0xFF, 0x00}) port_out(0x7E, tile);
    constexpr uint16_t kRowWords = pc98::kPlaneRowBytes / 2;
    uint16_t row = 0;
    for (auto _ : state) {
        uint16_t at = static_cast<uint16_t>(row * pc98::kPlaneRowBytes);
        for (uint16_t i = 0; i < kRowWords; ++i) far_write16(far_address(segment, static_cast<uint16_t>(at + i * 2)), 0xF00F);
        row = static_cast<uint16_t>((row + 1) % pc98::kGraphicsHeight);
    }
    port_out(0x7C, 0x00);
    state.SetItemsProcessed(state.iterations() * kRowWords);
}

void BM_ChargerTileWrite16(benchmark::State& state) { charger_row(state, 0x80, 0xA800); }
BENCHMARK(BM_ChargerTileWrite16);

void BM_ChargerReadModifyWrite16(benchmark::State& state) { charger_row(state, 0xC0, 0xA800); }
BENCHMARK(BM_ChargerReadModifyWrite16);

void BM_ChargerOffPlaneWrite16(benchmark::State& state) { charger_row(state, 0x00, 0xA800); }
BENCHMARK(BM_ChargerOffPlaneWrite16);

void BM_CopyOut2K(benchmark::State& state) {
    power_up_on(pc98::ClockSource::kHost);
    static uint8_t buffer[2048];
    for (auto _ : state) far_copy_out(far_address(kBlockSegment, 0), buffer, sizeof buffer);
    state.SetBytesProcessed(state.iterations() * sizeof buffer);
}
BENCHMARK(BM_CopyOut2K);

void BM_CopyIn2K(benchmark::State& state) {
    power_up_on(pc98::ClockSource::kHost);
    static uint8_t buffer[2048];
    for (auto _ : state) far_copy_in(buffer, far_address(kBlockSegment, 0), sizeof buffer);
    benchmark::DoNotOptimize(buffer);
    state.SetBytesProcessed(state.iterations() * sizeof buffer);
}
BENCHMARK(BM_CopyIn2K);

}  // namespace
