// Scaling the picture for crisp and even pixels at any size: by the largest
// whole factor with nearest neighbour, then the rest with a bilinear filter
// ("sharp bilinear"). Nearest neighbour alone at 2.7 makes some of the
// picture's pixels two screen pixels wide and others three, so the text's
// strokes come out uneven; here each picture pixel covers 2.7 pixels, the
// fraction as one blended pixel at its edge.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace host {

// The whole factor for a picture of `width` x `height` shown at `scaled_width`
// x `scaled_height` (1 at least): the smaller axis's, one for both.
inline int whole_factor(int width, int height, int scaled_width, int scaled_height) {
    auto axis = [](int size, int scaled) { return scaled >= size && size > 0 ? scaled / size : 1; };
    return std::min(axis(width, scaled_width), axis(height, scaled_height));
}

// One screen pixel of an axis: the two picture pixels it takes from, and the
// weight of the second in 256ths (0: the first alone).
struct ScaleTap {
    int first = 0;
    int second = 0;
    int weight = 0;
};

// The taps of the `scaled` screen pixels of an axis of `size` picture pixels,
// with `factor` the whole part (the same on both axes, as the aspect is kept).
std::vector<ScaleTap> sharp_scale_taps(int size, int scaled, int factor);

}  // namespace host
