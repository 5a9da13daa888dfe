// palette_split.cpp - a first palette cut from the exact colours of a
// picture of few colours.
#include <algorithm>
#include <cstdint>
#include <queue>
#include <utility>
#include <vector>

#include "palette_build.h"

namespace ximage {

// First palette from few exact colours: the same greedy variance-minimising
// cuts as Wu's, made on the colours themselves instead of on a histogram of
// 32 levels, so that colours closer than a histogram cell can still be told
// apart. A cut falls between two channel values; sums per value (over the
// part's range of values only) give every cut's score in one pass.
PaletteMeans SplitPalette(const std::vector<Colour>& colours, int k) {
    struct Sums {
        double w, r, g, b, squares;  // pixel count, sums of colours and of their squares
        void Add(const Sums& o) {
            w += o.w;
            r += o.r;
            g += o.g;
            b += o.b;
            squares += o.squares;
        }
    };
    struct Part {
        size_t lo, hi;  // range of colours
        Sums sums;
        double error;  // squared error about the mean
    };
    auto makePart = [](size_t lo, size_t hi, const Sums& sums) {
        const double error = hi - lo > 1 ? sums.squares - (sums.r * sums.r + sums.g * sums.g + sums.b * sums.b) / sums.w : 0.0;
        return Part{lo, hi, sums, error};
    };
    auto sumsOf = [](const Colour& c) {
        const double w = c.count, r = c.R(), g = c.G(), b = c.B();
        return Sums{w, r * w, g * w, b * w, (r * r + g * g + b * b) * w};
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
        held.push_back(Held{c, sumsOf(c)});
        all.Add(held.back().one);
    }
    // Sums per channel value, one table per axis (red, green, blue).
    std::vector<Sums> level(3 * 256, Sums{0, 0, 0, 0, 0});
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
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (size_t i = whole.lo; i < whole.hi; ++i) {
            const uint32_t key = held[i].colour.key;
            for (int axis = 0; axis < 3; ++axis) {
                const int v = int(key >> (16 - 8 * axis)) & 0xff;
                lo[axis] = std::min(lo[axis], v);
                hi[axis] = std::max(hi[axis], v);
            }
        }
        for (int axis = 0; axis < 3; ++axis)
            std::fill(level.begin() + axis * 256 + lo[axis], level.begin() + axis * 256 + hi[axis] + 1, Sums{0, 0, 0, 0, 0});
        for (size_t i = whole.lo; i < whole.hi; ++i) {
            const Colour& c = held[i].colour;
            const Sums& one = held[i].one;
            level[size_t(c.R())].Add(one);
            level[size_t(256 + c.G())].Add(one);
            level[size_t(512 + c.B())].Add(one);
        }
        // The cut that maximises the sum of squared means times weights of
        // the two halves, over the three axes: colours with a channel value
        // up to `bestValue` go to the first half.
        double bestScore = -1;
        int bestAxis = 0, bestValue = 0;
        Sums bestFirst{0, 0, 0, 0, 0};
        for (int axis = 0; axis < 3; ++axis) {
            Sums first{0, 0, 0, 0, 0};
            for (int v = lo[axis]; v < hi[axis]; ++v) {
                const Sums& at = level[size_t(axis * 256 + v)];
                if (at.w <= 0) continue;  // no colour of this value: the same cut as the value before
                first.Add(at);
                const double ow = whole.sums.w - first.w, orr = whole.sums.r - first.r;
                const double og = whole.sums.g - first.g, ob = whole.sums.b - first.b;
                const double score =
                    (first.r * first.r + first.g * first.g + first.b * first.b) / first.w + (orr * orr + og * og + ob * ob) / ow;
                if (score > bestScore) {
                    bestScore = score;
                    bestAxis = axis;
                    bestValue = v;
                    bestFirst = first;
                }
            }
        }
        const int shift = 16 - 8 * bestAxis;
        const auto cut = std::partition(held.begin() + long(whole.lo), held.begin() + long(whole.hi),
                                        [&](const Held& h) { return int(h.colour.key >> shift & 0xff) <= bestValue; });
        const size_t at = size_t(cut - held.begin());
        const Sums second{whole.sums.w - bestFirst.w, whole.sums.r - bestFirst.r, whole.sums.g - bestFirst.g,
                          whole.sums.b - bestFirst.b, whole.sums.squares - bestFirst.squares};
        parts[worst] = makePart(whole.lo, at, bestFirst);
        parts.push_back(makePart(at, whole.hi, second));
        queue.push({parts[worst].error, worst});
        queue.push({parts.back().error, parts.size() - 1});
    }
    PaletteMeans palette;
    for (const Part& part : parts) palette.push_back({part.sums.r / part.sums.w, part.sums.g / part.sums.w, part.sums.b / part.sums.w});
    return palette;
}

}  // namespace ximage
