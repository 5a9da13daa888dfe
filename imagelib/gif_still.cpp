// gif_still.cpp - a scene meant to stand still, made still: pixels that
// barely change from the colour frame before take its colours.
#include <cstring>

#include "gif_prepare.h"

namespace ximage {

namespace {

// Squared distance (over the three channels) within which a colour frame's
// pixel counts as still where at least kStillShare of the pixels shown in it
// and in the colour frame before are exactly the same: a scene meant to
// stand still, whose other small changes are noise (dithered anew every
// frame, as video-to-GIF tools do). A still pixel takes the colour the
// frame before gave it, so that it is neither dithered nor written anew. A
// scene that moves everywhere (a pan) keeps every change.
constexpr int kStillDistance = 48;
constexpr double kStillShare = 0.1;

}  // namespace

bool Steady(const CxImage& before, const CxImage& now, CxImage& out, PixelRect& made) {
    const unsigned w = unsigned(now.GetWidth()), h = unsigned(now.GetHeight());
    if (before.GetWidth() != now.GetWidth() || before.GetHeight() != now.GetHeight() || before.GetBpp() != 24 ||
        now.GetBpp() != 24)
        return false;
    const uint8_t *alphaA = before.AlphaGetPointer(), *alphaB = now.AlphaGetPointer();
    // Calls still(x, y, before's row) for each pixel shown in both frames
    // within kStillDistance of before; counts those shown in both and those
    // exactly the same.
    // A row of the same colours has no still pixel: each pixel shown in
    // both is the same.
    size_t shown = 0, same = 0;
    const auto each = [&](auto still) {
        shown = same = 0;
        for (unsigned y = 0; y < h; ++y) {
            const uint8_t *a = before.GetBits(y), *b = now.GetBits(y);
            if (std::memcmp(a, b, 3 * size_t(w)) == 0) {
                size_t both = w;
                if (alphaA || alphaB) {
                    both = 0;
                    const uint8_t *ra = alphaA ? alphaA + size_t(y) * w : nullptr,
                                  *rb = alphaB ? alphaB + size_t(y) * w : nullptr;
                    for (unsigned x = 0; x < w; ++x)
                        both += size_t(!(ra && IsClearAlpha(ra[x])) && !(rb && IsClearAlpha(rb[x])));
                }
                shown += both;
                same += both;
                continue;
            }
            for (unsigned x = 0; x < w; ++x) {
                const size_t p = size_t(y) * w + x;
                if ((alphaA && IsClearAlpha(alphaA[p])) || (alphaB && IsClearAlpha(alphaB[p]))) continue;
                const int d = SquaredDistance(a + 3 * x, b + 3 * x);
                ++shown;
                if (d == 0) ++same;
                else if (d <= kStillDistance) still(x, y, a);
            }
        }
    };
    bool any = false;
    each([&](unsigned, unsigned, const uint8_t*) { any = true; });
    if (!any || double(same) < kStillShare * double(shown)) return false;
    out.Copy(now);
    each([&](unsigned x, unsigned y, const uint8_t* a) { std::memcpy(out.GetBits(y) + 3 * x, a + 3 * x, 3); });
    // The rows the still pixels changed, and in each its first and last
    // changed pixel: a compare of whole rows, far cheaper than keeping count
    // of every still pixel.
    PixelRect hull;
    const size_t rowBytes = 3 * size_t(w);
    for (unsigned y = 0; y < h; ++y) {
        const uint8_t *o = out.GetBits(y), *b = now.GetBits(y);
        if (std::memcmp(o, b, rowBytes) == 0) continue;
        unsigned first = 0, last = w;
        while (std::memcmp(o + 3 * first, b + 3 * first, 3) == 0) ++first;
        while (std::memcmp(o + 3 * (last - 1), b + 3 * (last - 1), 3) == 0) --last;
        hull.Widen(PixelRect{long(first), long(y), long(last), long(y) + 1});
    }
    made = hull;
    return true;
}

}  // namespace ximage
