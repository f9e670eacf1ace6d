#include "platform/host/window/sharp_scale.h"

#include <algorithm>

namespace host {

std::vector<ScaleTap> sharp_scale_taps(int size, int scaled, int factor) {
    std::vector<ScaleTap> taps(static_cast<size_t>(std::max(scaled, 0)));
    if (size <= 0 || scaled <= 0) return taps;
    factor = std::max(factor, 1);
    const int64_t wide = int64_t{size} * factor;  // the axis after the whole factor
    for (int x = 0; x < scaled; ++x) {
        // The screen pixel's centre in the widened axis, less half a pixel:
        // ((2x + 1) * wide - scaled) / (2 * scaled).
        int64_t at = (2 * int64_t{x} + 1) * wide - scaled;
        ScaleTap& tap = taps[static_cast<size_t>(x)];
        if (at <= 0) continue;  // before the first pixel's centre: it alone
        int64_t index = at / (2 * int64_t{scaled});
        int64_t rest = at % (2 * int64_t{scaled});
        int64_t next = std::min(index + 1, wide - 1);
        index = std::min(index, wide - 1);
        tap.first = static_cast<int>(index / factor);
        tap.second = static_cast<int>(next / factor);
        tap.weight = tap.first == tap.second ? 0 : static_cast<int>((rest * 256 + scaled) / (2 * int64_t{scaled}));
        if (tap.weight == 0) tap.second = tap.first;
        if (tap.weight >= 256) {
            tap.first = tap.second;
            tap.weight = 0;
        }
    }
    return taps;
}

}  // namespace host
