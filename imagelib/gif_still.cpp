// gif_still.cpp - a scene meant to stand still, made still: pixels that
// barely change from the colour frame before take its colours.
#include <algorithm>
#include <cstring>
#include <vector>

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

bool Steady(const CxImage& before, const CxImage& now, const std::vector<PixelRect>& within, CxImage& out,
            PixelRect& made) {
    const unsigned w = unsigned(now.GetWidth()), h = unsigned(now.GetHeight());
    if (before.GetWidth() != now.GetWidth() || before.GetHeight() != now.GetHeight() || before.GetBpp() != 24 ||
        now.GetBpp() != 24)
        return false;
    const uint8_t *alphaA = before.AlphaGetPointer(), *alphaB = now.AlphaGetPointer();
    // Per row, the columns [from, to) that may differ: those of the
    // rectangles over it. Every other pixel is the same in both frames, so
    // it is only counted (as shown in both, and the same, unless clear in
    // either), and work follows the change rather than the frame.
    std::vector<unsigned> from, to;
    RowSpans(within, w, h, from, to);
    // The pixels of row y in [x0, x1) shown in both frames (alpha of one
    // half or more: its top bit set), eight at a time.
    const auto shownIn = [&](unsigned y, unsigned x0, unsigned x1) {
        if (!alphaA && !alphaB) return size_t(x1 - x0);
        const uint8_t *ra = alphaA ? alphaA + size_t(y) * w : nullptr, *rb = alphaB ? alphaB + size_t(y) * w : nullptr;
        constexpr uint64_t kOnes = 0x0101010101010101u;
        size_t both = 0;
        unsigned x = x0;
        for (; x + 8 <= x1; x += 8) {
            uint64_t top = ~uint64_t(0), v;
            if (ra) std::memcpy(&v, ra + x, 8), top &= v;
            if (rb) std::memcpy(&v, rb + x, 8), top &= v;
            both += size_t((((top >> 7) & kOnes) * kOnes) >> 56);
        }
        for (; x < x1; ++x) both += size_t(!(ra && IsClearAlpha(ra[x])) && !(rb && IsClearAlpha(rb[x])));
        return both;
    };
    // Row y's columns that may differ: counts the pixels shown in both
    // frames and those exactly the same, and calls still(the pixel's first
    // byte in the frame, x) for each still one (in order): shown in both,
    // within kStillDistance of before, not the same. A run of the same
    // colours has no still pixel: each pixel shown in both is the same.
    const auto scan = [&](unsigned y, size_t& shown, size_t& same, auto still) {
        const unsigned x0 = std::min(from[y], to[y]), x1 = to[y];
        const uint8_t *a = before.GetBits(y), *b = now.GetBits(y);
        if (x0 == x1 || std::memcmp(a + 3 * x0, b + 3 * x0, 3 * size_t(x1 - x0)) == 0) {
            const size_t both = shownIn(y, 0, w);
            shown += both;
            same += both;
            return;
        }
        const size_t outside = shownIn(y, 0, x0) + shownIn(y, x1, w);
        shown += outside;
        same += outside;
        const size_t row = 3 * size_t(y) * w;
        if (!alphaA && !alphaB) {
            shown += x1 - x0;
            for (unsigned x = x0; x < x1; ++x) {
                const int d = SquaredDistance(a + 3 * x, b + 3 * x);
                same += size_t(d == 0);
                if (unsigned(d - 1) < unsigned(kStillDistance)) still(row + 3 * x, x);
            }
            return;
        }
        for (unsigned x = x0; x < x1; ++x) {
            const size_t p = size_t(y) * w + x;
            if ((alphaA && IsClearAlpha(alphaA[p])) || (alphaB && IsClearAlpha(alphaB[p]))) continue;
            const int d = SquaredDistance(a + 3 * x, b + 3 * x);
            ++shown;
            if (d == 0) ++same;
            else if (d <= kStillDistance) still(row + 3 * x, x);
        }
    };
    // The still pixels are listed while the frame so far stands still (a
    // scene that moves has many, and is mostly not made still); rows from
    // the first one met otherwise are scanned again once it stands still.
    size_t shown = 0, same = 0;
    static_assert(3 * kMaxPixels <= uint64_t(1) << 32, "a pixel's first byte fits 32 bits");
    std::vector<uint32_t> listed;
    unsigned unlisted = h;  // the first row not listed
    PixelRect hull;         // of the still pixels, which each differ from `now`
    for (unsigned y = 0; y < h; ++y) {
        if (unlisted == h && double(same) < kStillShare * double(shown)) unlisted = y;
        const size_t row = 3 * size_t(y) * w;
        unsigned first = w, last = 0;
        if (unlisted == h) {
            const size_t had = listed.size();
            scan(y, shown, same, [&](size_t at, unsigned) { listed.push_back(uint32_t(at)); });
            if (listed.size() > had) {
                first = unsigned((listed[had] - row) / 3);
                last = unsigned((listed.back() - row) / 3) + 1;
            }
        } else {
            scan(y, shown, same, [&](size_t, unsigned x) {
                first = std::min(first, x);
                last = x + 1;
            });
        }
        if (last > 0) hull.Widen(PixelRect{long(first), long(y), long(last), long(y) + 1});
    }
    if (hull.Empty() || double(same) < kStillShare * double(shown)) return false;
    out.Copy(now);
    uint8_t* bits = out.GetBits();
    const uint8_t* was = before.GetBits();
    for (const uint32_t at : listed) std::memcpy(bits + at, was + at, 3);
    size_t ignored = 0;
    for (unsigned y = std::max(unlisted, unsigned(hull.top)); long(y) < hull.bottom; ++y)
        scan(y, ignored, ignored, [&](size_t at, unsigned) { std::memcpy(bits + at, was + at, 3); });
    made = hull;
    return true;
}

}  // namespace ximage
