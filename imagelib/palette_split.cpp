// palette_split.cpp - a first palette cut from the exact colours of a
// picture of few colours.
#include <algorithm>
#include <cstdint>
#include <queue>
#include <utility>
#include <vector>

#include "palette_build.h"

namespace ximage {

namespace {

// Pixel count and sums of colours (and of their squares) of a set of
// colours. Every sum is a whole number below 2^53 (at most kMaxPixels
// pixels of 3 * 255^2 each), so it is the same whatever the order it is
// added in, and exact as a double where the cuts' scores need one.
struct Sums {
    int64_t w, r, g, b, squares;
    void Add(const Sums& o) {
        w += o.w;
        r += o.r;
        g += o.g;
        b += o.b;
        squares += o.squares;
    }
    Sums Minus(const Sums& o) const { return Sums{w - o.w, r - o.r, g - o.g, b - o.b, squares - o.squares}; }
};
static_assert(3 * 255 * 255 * kMaxPixels < uint64_t(1) << 53, "colour sums stay exact in a double");

// The same without the squares, which the choice of a cut does not need:
// per channel value, what a cut's score is made of.
struct LevelSums {
    int64_t w, r, g, b;
    void Add(const Sums& o) {
        w += o.w;
        r += o.r;
        g += o.g;
        b += o.b;
    }
};

}  // namespace

// First palette from few exact colours: the same greedy variance-minimising
// cuts as Wu's, made on the colours themselves instead of on a histogram of
// 32 levels, so that colours closer than a histogram cell can still be told
// apart. A cut falls between two channel values; sums per value (over the
// part's range of values only) give every cut's score in one pass.
PaletteMeans SplitPalette(const std::vector<Colour>& colours, int k) {
    struct Part {
        size_t lo, hi;  // range of colours
        Sums sums;
        double error;  // squared error about the mean
    };
    auto makePart = [](size_t lo, size_t hi, const Sums& sums) {
        const double r = double(sums.r), g = double(sums.g), b = double(sums.b);
        const double error = hi - lo > 1 ? double(sums.squares) - (r * r + g * g + b * b) / double(sums.w) : 0.0;
        return Part{lo, hi, sums, error};
    };
    // Each colour with its sums, worked out once for all the cuts it meets.
    struct Held {
        Colour colour;
        Sums one;
    };
    std::vector<Held> held;
    held.reserve(colours.size());
    Sums all{0, 0, 0, 0, 0};
    for (const Colour& c : colours) {
        const int64_t w = c.count, r = c.R(), g = c.G(), b = c.B();
        held.push_back(Held{c, Sums{w, r * w, g * w, b * w, (r * r + g * g + b * b) * w}});
        all.Add(held.back().one);
    }
    // Sums per channel value, one table per axis (red, green, blue); all
    // zero between cuts.
    std::vector<LevelSums> level(3 * 256, LevelSums{0, 0, 0, 0});
    std::vector<Part> parts{makePart(0, colours.size(), all)};
    // The part to cut next: the one of the largest error, of equal ones the
    // first; a heap of (error, part) keeps it on top.
    using Rank = std::pair<double, size_t>;
    auto later = [](const Rank& a, const Rank& b) { return a.first < b.first || (a.first == b.first && a.second > b.second); };
    std::priority_queue<Rank, std::vector<Rank>, decltype(later)> queue(later);
    queue.push({parts[0].error, 0});
    while (int(parts.size()) < k) {
        const size_t worst = queue.top().second;
        const Part whole = parts[worst];
        if (whole.error <= 0) break;
        queue.pop();
        // The part's range of values on each axis, and its sums per value.
        int loR = 255, loG = 255, loB = 255, hiR = 0, hiG = 0, hiB = 0;
        for (size_t i = whole.lo; i < whole.hi; ++i) {
            const Held& h = held[i];
            const int r = h.colour.R(), g = h.colour.G(), b = h.colour.B();
            loR = std::min(loR, r);
            loG = std::min(loG, g);
            loB = std::min(loB, b);
            hiR = std::max(hiR, r);
            hiG = std::max(hiG, g);
            hiB = std::max(hiB, b);
            level[size_t(r)].Add(h.one);
            level[size_t(256 + g)].Add(h.one);
            level[size_t(512 + b)].Add(h.one);
        }
        const int lo[3] = {loR, loG, loB}, hi[3] = {hiR, hiG, hiB};
        // The cut that maximises the sum of squared means times weights of
        // the two halves, over the three axes: colours with a channel value
        // up to `bestValue` go to the first half.
        double bestScore = -1;
        int bestAxis = 0, bestValue = 0;
        for (int axis = 0; axis < 3; ++axis) {
            LevelSums first{0, 0, 0, 0};
            for (int v = lo[axis]; v < hi[axis]; ++v) {
                const LevelSums& at = level[size_t(axis * 256 + v)];
                if (at.w <= 0) continue;  // no colour of this value: the same cut as the value before
                first.w += at.w;
                first.r += at.r;
                first.g += at.g;
                first.b += at.b;
                const double fr = double(first.r), fg = double(first.g), fb = double(first.b);
                const double ow = double(whole.sums.w - first.w), orr = double(whole.sums.r - first.r);
                const double og = double(whole.sums.g - first.g), ob = double(whole.sums.b - first.b);
                const double score = (fr * fr + fg * fg + fb * fb) / double(first.w) + (orr * orr + og * og + ob * ob) / ow;
                if (score > bestScore) {
                    bestScore = score;
                    bestAxis = axis;
                    bestValue = v;
                }
            }
            std::fill(level.begin() + axis * 256 + lo[axis], level.begin() + axis * 256 + hi[axis] + 1,
                      LevelSums{0, 0, 0, 0});
        }
        const int shift = 16 - 8 * bestAxis;
        const auto cut = std::partition(held.begin() + long(whole.lo), held.begin() + long(whole.hi),
                                        [&](const Held& h) { return int(h.colour.key >> shift & 0xff) <= bestValue; });
        const size_t at = size_t(cut - held.begin());
        Sums first{0, 0, 0, 0, 0};
        for (size_t i = whole.lo; i < at; ++i) first.Add(held[i].one);
        parts[worst] = makePart(whole.lo, at, first);
        parts.push_back(makePart(at, whole.hi, whole.sums.Minus(first)));
        queue.push({parts[worst].error, worst});
        queue.push({parts.back().error, parts.size() - 1});
    }
    PaletteMeans palette;
    for (const Part& part : parts) {
        const double w = double(part.sums.w);
        palette.push_back({double(part.sums.r) / w, double(part.sums.g) / w, double(part.sums.b) / w});
    }
    return palette;
}

}  // namespace ximage
