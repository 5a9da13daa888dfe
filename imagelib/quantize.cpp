// quantize.cpp - colour reduction: palette building (variance-minimising cuts
// on the exact colours or Wu's histogram, refined by k-means), nearest-colour
// search and Floyd-Steinberg error diffusion.
#include "quantize.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>

#include "ximage.h"

namespace ximage {

// --- nearest-colour search ----------------------------------------------------

PaletteMatcher::PaletteMatcher(const RGBQUAD* palette, int count, long exclude)
    : m_coarse(kCoarseCells),
      m_cellStart(kCells, -1),
      m_cellCount(kCells, 0),
      m_cacheKey(size_t(1) << kCacheBits, 0xffffffffu),
      m_cacheIndex(size_t(1) << kCacheBits, 0) {
    count = std::max(0, std::min(count, 256));
    for (int i = 0; i < count; ++i) {
        if (long(i) == exclude) continue;
        m_index[m_count] = uint8_t(i);
        m_ids[m_count] = uint8_t(m_count);
        m_r[m_count] = palette[i].rgbRed;
        m_g[m_count] = palette[i].rgbGreen;
        m_b[m_count] = palette[i].rgbBlue;
        ++m_count;
    }
}

namespace {
// Squared distance from v to the nearest and the farthest point of [lo, hi].
inline int NearSq(int v, int lo, int hi) {
    const int d = std::max(0, std::max(lo - v, v - hi));
    return d * d;
}
inline int FarSq(int v, int lo, int hi) {
    const int d = std::max(v - lo, hi - v);
    return d * d;
}
}  // namespace

// The entries that can be nearest to some colour of the cube [lo, lo + side)^3
// (per channel lo = r0, g0, b0), taken from the n entries `ids` whose colours
// are r[k], g[k], b[k]: those no farther at their nearest than the best entry
// at its farthest. Appends them to `out` as least distance << 8 | entry. The
// loops run over plain arrays, which the compiler vectorizes.
void PaletteMatcher::Prune(int r0, int g0, int b0, int side, const Entries& from, std::vector<uint32_t>& out) {
    const int r1 = r0 + side - 1, g1 = g0 + side - 1, b1 = b0 + side - 1;
    const int n = from.count;
    int minD[256];
    int bound = INT_MAX;
    for (int k = 0; k < n; ++k) {
        minD[k] = NearSq(from.r[k], r0, r1) + NearSq(from.g[k], g0, g1) + NearSq(from.b[k], b0, b1);
        bound = std::min(bound, FarSq(from.r[k], r0, r1) + FarSq(from.g[k], g0, g1) + FarSq(from.b[k], b0, b1));
    }
    for (int k = 0; k < n; ++k)
        if (minD[k] <= bound) out.push_back(uint32_t(minD[k]) << 8 | from.ids[k]);
}

void PaletteMatcher::FillCell(unsigned cell) {
    constexpr int kSide = 256 >> kCellBits;
    constexpr unsigned kMask = (1u << kCellBits) - 1;
    const int r = int(cell >> (2 * kCellBits)), g = int((cell >> kCellBits) & kMask), b = int(cell & kMask);
    // The coarse cell around it lists the entries to choose from.
    constexpr int kDown = kCellBits - kCoarseBits;
    const unsigned coarse = unsigned(r >> kDown) << (2 * kCoarseBits) | unsigned(g >> kDown) << kCoarseBits | unsigned(b >> kDown);
    if (m_coarse[coarse].count < 0) {
        constexpr int kCoarseSide = 256 >> kCoarseBits;
        Entries all{m_r, m_g, m_b, m_ids, m_count};
        m_scratch.clear();
        Prune((r >> kDown) * kCoarseSide, (g >> kDown) * kCoarseSide, (b >> kDown) * kCoarseSide, kCoarseSide, all, m_scratch);
        // The list's colours are kept beside it, so that its cells read them
        // in order.
        CoarseList& list = m_coarse[coarse];
        list.start = m_coarseIds.size();
        list.count = int(m_scratch.size());
        for (uint32_t key : m_scratch) {
            const int i = int(key & 0xff);
            m_coarseIds.push_back(uint8_t(i));
            m_coarseR.push_back(m_r[i]);
            m_coarseG.push_back(m_g[i]);
            m_coarseB.push_back(m_b[i]);
        }
    }
    const CoarseList& list = m_coarse[coarse];
    const Entries from{&m_coarseR[list.start], &m_coarseG[list.start], &m_coarseB[list.start], &m_coarseIds[list.start],
                       list.count};
    const size_t start = m_candidates.size();
    Prune(r * kSide, g * kSide, b * kSide, kSide, from, m_candidates);
    // Sorted keys order the entries by least distance, and among equal
    // distances by entry; lists are short, so insertion sort.
    for (size_t k = start + 1; k < m_candidates.size(); ++k) {
        const uint32_t key = m_candidates[k];
        size_t j = k;
        while (j > start && m_candidates[j - 1] > key) {
            m_candidates[j] = m_candidates[j - 1];
            --j;
        }
        m_candidates[j] = key;
    }
    m_cellStart[cell] = int32_t(start);
    m_cellCount[cell] = uint16_t(m_candidates.size() - start);
}

uint8_t PaletteMatcher::Search(int r, int g, int b) {
    if (m_count == 0) return 0;
    constexpr int kShift = 8 - kCellBits;
    const unsigned cell = unsigned(r >> kShift) << (2 * kCellBits) | unsigned(g >> kShift) << kCellBits | unsigned(b >> kShift);
    if (m_cellStart[cell] < 0) FillCell(cell);
    const uint32_t* c = &m_candidates[size_t(m_cellStart[cell])];
    const int n = m_cellCount[cell];
    // Keys ascend: the walk stops at the first entry that cannot come closer
    // than (or as close as) the best so far.
    int best = INT_MAX, bestAt = 0;
    for (int k = 0; k < n && int(c[k] >> 8) <= best; ++k) {
        const int i = int(c[k] & 0xff);
        const int dr = m_r[i] - r, dg = m_g[i] - g, db = m_b[i] - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best || (d == best && i < bestAt)) {
            best = d;
            bestAt = i;
        }
    }
    return m_index[bestAt];
}

// --- palette building -----------------------------------------------------------

namespace {

// Wu's quantizer (Xiaolin Wu, "Efficient Statistical Computations for Optimal
// Color Quantization", Graphics Gems II): cumulative moments over a 32^3
// colour histogram let the variance of any box be read in constant time, so
// boxes are cut greedily where the cut lowers the summed variance most.
constexpr int kSide = 33;
inline size_t At(int r, int g, int b) { return (size_t(r) * kSide + size_t(g)) * kSide + size_t(b); }

struct Moments {
    std::vector<int64_t> w, r, g, b;
    std::vector<double> m2;
};

struct Box {
    int r0, r1, g0, g1, b0, b1;  // (r0, r1] x (g0, g1] x (b0, b1] in histogram cells
};

template <class T>
T Volume(const Box& c, const std::vector<T>& m) {
    return m[At(c.r1, c.g1, c.b1)] - m[At(c.r1, c.g1, c.b0)] - m[At(c.r1, c.g0, c.b1)] + m[At(c.r1, c.g0, c.b0)] -
           m[At(c.r0, c.g1, c.b1)] + m[At(c.r0, c.g1, c.b0)] + m[At(c.r0, c.g0, c.b1)] - m[At(c.r0, c.g0, c.b0)];
}

// The part of a box's volume on axis `dir` that does not depend on the upper
// bound; Top gives the rest for upper bound `pos`.
template <class T>
T Bottom(const Box& c, int dir, const std::vector<T>& m) {
    switch (dir) {
        case 0: return -m[At(c.r0, c.g1, c.b1)] + m[At(c.r0, c.g1, c.b0)] + m[At(c.r0, c.g0, c.b1)] - m[At(c.r0, c.g0, c.b0)];
        case 1: return -m[At(c.r1, c.g0, c.b1)] + m[At(c.r1, c.g0, c.b0)] + m[At(c.r0, c.g0, c.b1)] - m[At(c.r0, c.g0, c.b0)];
        default: return -m[At(c.r1, c.g1, c.b0)] + m[At(c.r1, c.g0, c.b0)] + m[At(c.r0, c.g1, c.b0)] - m[At(c.r0, c.g0, c.b0)];
    }
}

template <class T>
T Top(const Box& c, int dir, int pos, const std::vector<T>& m) {
    switch (dir) {
        case 0: return m[At(pos, c.g1, c.b1)] - m[At(pos, c.g1, c.b0)] - m[At(pos, c.g0, c.b1)] + m[At(pos, c.g0, c.b0)];
        case 1: return m[At(c.r1, pos, c.b1)] - m[At(c.r1, pos, c.b0)] - m[At(c.r0, pos, c.b1)] + m[At(c.r0, pos, c.b0)];
        default: return m[At(c.r1, c.g1, pos)] - m[At(c.r1, c.g0, pos)] - m[At(c.r0, c.g1, pos)] + m[At(c.r0, c.g0, pos)];
    }
}

double Variance(const Box& c, const Moments& m) {
    const double r = double(Volume(c, m.r)), g = double(Volume(c, m.g)), b = double(Volume(c, m.b));
    const double w = double(Volume(c, m.w));
    return w > 0 ? Volume(c, m.m2) - (r * r + g * g + b * b) / w : 0.0;
}

// The best cut of box c on axis dir: the position that maximises the sum of
// squared means times weights of the two halves (so minimises their
// variance). cut is -1 when no cut leaves both halves non-empty.
double Maximize(const Box& c, int dir, int first, int last, int& cut, const Moments& m, const int64_t whole[4]) {
    const int64_t base[4] = {Bottom(c, dir, m.r), Bottom(c, dir, m.g), Bottom(c, dir, m.b), Bottom(c, dir, m.w)};
    double best = 0.0;
    cut = -1;
    for (int i = first; i < last; ++i) {
        const int64_t hr = base[0] + Top(c, dir, i, m.r), hg = base[1] + Top(c, dir, i, m.g);
        const int64_t hb = base[2] + Top(c, dir, i, m.b), hw = base[3] + Top(c, dir, i, m.w);
        const int64_t ow = whole[3] - hw;
        if (hw == 0 || ow == 0) continue;
        const double ar = double(hr), ag = double(hg), ab = double(hb);
        const double br = double(whole[0] - hr), bg = double(whole[1] - hg), bb = double(whole[2] - hb);
        const double score = (ar * ar + ag * ag + ab * ab) / double(hw) + (br * br + bg * bg + bb * bb) / double(ow);
        if (score > best) {
            best = score;
            cut = i;
        }
    }
    return best;
}

// Splits a into a and b along its best axis; false when a cannot be split.
bool Cut(Box& a, Box& b, const Moments& m) {
    const int64_t whole[4] = {Volume(a, m.r), Volume(a, m.g), Volume(a, m.b), Volume(a, m.w)};
    int cutR, cutG, cutB;
    const double maxR = Maximize(a, 0, a.r0 + 1, a.r1, cutR, m, whole);
    const double maxG = Maximize(a, 1, a.g0 + 1, a.g1, cutG, m, whole);
    const double maxB = Maximize(a, 2, a.b0 + 1, a.b1, cutB, m, whole);
    b = a;
    if (maxR >= maxG && maxR >= maxB) {
        if (cutR < 0) return false;
        a.r1 = b.r0 = cutR;
    } else if (maxG >= maxR && maxG >= maxB) {
        a.g1 = b.g0 = cutG;
    } else {
        a.b1 = b.b0 = cutB;
    }
    return true;
}

// The pixels gathered by colour on a 64^3 grid. Each bin holds the exact sums
// of its pixels' colours (and of their squares), so means and variances
// computed from bins are those of the pixels.
struct Bin {
    uint32_t key;  // red, green, blue in 6 bits each
    uint32_t count;
    int64_t r, g, b, squares;
    float meanR, meanG, meanB;
};

// Bin of each key: a direct table for 6-bit keys of large images, else an
// open-addressed hash sized to the pixel count (a large table would cost
// more to clear than a small image costs to reduce).
class BinIndex {
public:
    BinIndex(size_t n, int keyBits) {
        if (keyBits == 6 && n >= kDirectFrom) {
            m_direct.assign(kDirectKeys, 0);
            return;
        }
        int bits = 6;
        while ((size_t(1) << bits) < 2 * n) ++bits;
        m_shift = 32 - bits;
        m_mask = (size_t(1) << bits) - 1;
        m_table.assign(size_t(1) << bits, Entry{kEmpty, 0});
    }
    // The slot of a key: its bin's number + 1, 0 while it has none.
    uint32_t& Slot(uint32_t key) {
        if (m_table.empty()) return m_direct[key];
        // Fibonacci hashing: the top bits of the product.
        size_t at = size_t((key * 2654435769u) >> m_shift);
        while (m_table[at].key != key && m_table[at].key != kEmpty) at = (at + 1) & m_mask;
        m_table[at].key = key;
        return m_table[at].slot;
    }

private:
    struct Entry {
        uint32_t key, slot;  // key and slot side by side: one memory access a probe
    };
    static constexpr size_t kDirectKeys = size_t(1) << 18;
    static constexpr size_t kDirectFrom = size_t(1) << 16;
    static constexpr uint32_t kEmpty = 0xffffffffu;
    int m_shift = 0;
    size_t m_mask = 0;
    std::vector<Entry> m_table;
    std::vector<uint32_t> m_direct;
};

inline uint8_t Round(double v) { return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v + 0.5)); }

std::vector<Bin> GatherBins(const uint8_t* bgr, const uint8_t* skip, size_t n) {
    std::vector<Bin> bins;
    BinIndex index(n, 6);
    uint32_t lastKey = 0xffffffffu;
    Bin* last = nullptr;
    for (size_t p = 0; p < n; ++p) {
        if (skip && skip[p]) continue;
        const int b = bgr[3 * p], g = bgr[3 * p + 1], r = bgr[3 * p + 2];
        const uint32_t key = uint32_t(r >> 2) << 12 | uint32_t(g >> 2) << 6 | uint32_t(b >> 2);
        if (key != lastKey) {
            uint32_t& slot = index.Slot(key);
            if (slot == 0) {
                bins.push_back(Bin{key, 0, 0, 0, 0, 0, 0.f, 0.f, 0.f});
                slot = uint32_t(bins.size());
            }
            last = &bins[slot - 1];
            lastKey = key;
        }
        last->count += 1;
        last->r += r;
        last->g += g;
        last->b += b;
        last->squares += r * r + g * g + b * b;
    }
    for (Bin& bin : bins) {
        bin.meanR = float(double(bin.r) / bin.count);
        bin.meanG = float(double(bin.g) / bin.count);
        bin.meanB = float(double(bin.b) / bin.count);
    }
    return bins;
}

// An exact colour of the image (red, green, blue in 8 bits each) and its
// pixel count: what the cuts and k-means need of it follows from the two.
struct Colour {
    uint32_t key;
    uint32_t count;
    int R() const { return int(key >> 16); }
    int G() const { return int(key >> 8 & 0xff); }
    int B() const { return int(key & 0xff); }
};

// The image's colours, in the order they first appear; empty when there are
// more than `limit`.
std::vector<Colour> GatherColours(const uint8_t* bgr, const uint8_t* skip, size_t n, size_t limit) {
    std::vector<Colour> colours;
    BinIndex index(limit < n ? limit + 1 : n, 8);
    uint32_t lastKey = 0xffffffffu;
    Colour* last = nullptr;
    for (size_t p = 0; p < n; ++p) {
        if (skip && skip[p]) continue;
        const uint32_t key = uint32_t(bgr[3 * p + 2]) << 16 | uint32_t(bgr[3 * p + 1]) << 8 | bgr[3 * p];
        if (key != lastKey) {
            uint32_t& slot = index.Slot(key);
            if (slot == 0) {
                if (colours.size() == limit) return {};
                colours.push_back(Colour{key, 0});
                slot = uint32_t(colours.size());
            }
            last = &colours[slot - 1];
            lastKey = key;
        }
        last->count += 1;
    }
    return colours;
}

// First palette from few exact colours: the same greedy variance-minimising
// cuts as Wu's, made on the colours themselves instead of on a histogram of
// 32 levels, so that colours closer than a histogram cell can still be told
// apart. A cut falls between two channel values; sums per value (over the
// part's range of values only) give every cut's score in one pass.
std::vector<std::array<double, 3>> SplitPalette(std::vector<Colour>& colours, int k) {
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
    Sums all{0, 0, 0, 0, 0};
    for (const Colour& c : colours) all.Add(sumsOf(c));
    // Sums per channel value, one table per axis (red, green, blue).
    std::vector<Sums> level(3 * 256, Sums{0, 0, 0, 0, 0});
    std::vector<Part> parts{makePart(0, colours.size(), all)};
    while (int(parts.size()) < k) {
        size_t worst = 0;
        for (size_t i = 1; i < parts.size(); ++i)
            if (parts[i].error > parts[worst].error) worst = i;
        const Part whole = parts[worst];
        if (whole.error <= 0) break;
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (size_t i = whole.lo; i < whole.hi; ++i) {
            const uint32_t key = colours[i].key;
            for (int axis = 0; axis < 3; ++axis) {
                const int v = int(key >> (16 - 8 * axis)) & 0xff;
                lo[axis] = std::min(lo[axis], v);
                hi[axis] = std::max(hi[axis], v);
            }
        }
        for (int axis = 0; axis < 3; ++axis)
            std::fill(level.begin() + axis * 256 + lo[axis], level.begin() + axis * 256 + hi[axis] + 1, Sums{0, 0, 0, 0, 0});
        for (size_t i = whole.lo; i < whole.hi; ++i) {
            const Colour& c = colours[i];
            const Sums one = sumsOf(c);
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
                first.Add(level[size_t(axis * 256 + v)]);
                if (first.w <= 0) continue;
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
        const auto cut = std::partition(colours.begin() + long(whole.lo), colours.begin() + long(whole.hi),
                                        [&](const Colour& c) { return int(c.key >> shift & 0xff) <= bestValue; });
        const size_t at = size_t(cut - colours.begin());
        const Sums second{whole.sums.w - bestFirst.w, whole.sums.r - bestFirst.r, whole.sums.g - bestFirst.g,
                          whole.sums.b - bestFirst.b, whole.sums.squares - bestFirst.squares};
        parts[worst] = makePart(whole.lo, at, bestFirst);
        parts.push_back(makePart(at, whole.hi, second));
    }
    std::vector<std::array<double, 3>> palette;
    for (const Part& part : parts) palette.push_back({part.sums.r / part.sums.w, part.sums.g / part.sums.w, part.sums.b / part.sums.w});
    return palette;
}

// First palette: the means of up to k boxes of Wu's cuts.
std::vector<std::array<double, 3>> WuPalette(const std::vector<Bin>& bins, int k) {
    Moments m;
    const size_t cells = size_t(kSide) * kSide * kSide;
    m.w.assign(cells, 0);
    m.r.assign(cells, 0);
    m.g.assign(cells, 0);
    m.b.assign(cells, 0);
    m.m2.assign(cells, 0.0);
    for (const Bin& bin : bins) {
        // 6-bit key to the 32^3 histogram cell.
        const size_t at = At(int(bin.key >> 13) + 1, int((bin.key >> 7) & 31) + 1, int((bin.key >> 1) & 31) + 1);
        m.w[at] += bin.count;
        m.r[at] += bin.r;
        m.g[at] += bin.g;
        m.b[at] += bin.b;
        m.m2[at] += double(bin.squares);
    }
    // Cumulative moments: each cell becomes the sum over the box from the origin.
    for (int r = 1; r < kSide; ++r) {
        int64_t aw[kSide] = {}, ar[kSide] = {}, ag[kSide] = {}, ab[kSide] = {};
        double a2[kSide] = {};
        for (int g = 1; g < kSide; ++g) {
            int64_t lw = 0, lr = 0, lg = 0, lb = 0;
            double l2 = 0;
            for (int b = 1; b < kSide; ++b) {
                const size_t at = At(r, g, b), below = At(r - 1, g, b);
                lw += m.w[at];
                lr += m.r[at];
                lg += m.g[at];
                lb += m.b[at];
                l2 += m.m2[at];
                aw[b] += lw;
                ar[b] += lr;
                ag[b] += lg;
                ab[b] += lb;
                a2[b] += l2;
                m.w[at] = m.w[below] + aw[b];
                m.r[at] = m.r[below] + ar[b];
                m.g[at] = m.g[below] + ag[b];
                m.b[at] = m.b[below] + ab[b];
                m.m2[at] = m.m2[below] + a2[b];
            }
        }
    }

    std::vector<Box> boxes(static_cast<size_t>(k));
    std::vector<double> var(size_t(k), 0.0);
    boxes[0] = Box{0, kSide - 1, 0, kSide - 1, 0, kSide - 1};
    int count = k, next = 0;
    for (int i = 1; i < k; ++i) {
        if (Cut(boxes[size_t(next)], boxes[size_t(i)], m)) {
            var[size_t(next)] = Volume(boxes[size_t(next)], m.w) > 1 ? Variance(boxes[size_t(next)], m) : 0.0;
            var[size_t(i)] = Volume(boxes[size_t(i)], m.w) > 1 ? Variance(boxes[size_t(i)], m) : 0.0;
        } else {
            var[size_t(next)] = 0.0;
            --i;
        }
        next = 0;
        double worst = var[0];
        for (int j = 1; j <= i; ++j) {
            if (var[size_t(j)] > worst) {
                worst = var[size_t(j)];
                next = j;
            }
        }
        if (worst <= 0.0) {
            count = i + 1;
            break;
        }
    }
    std::vector<std::array<double, 3>> palette;
    for (int i = 0; i < count; ++i) {
        const Box& c = boxes[size_t(i)];
        const double w = double(Volume(c, m.w));
        if (w <= 0) continue;
        palette.push_back({double(Volume(c, m.r)) / w, double(Volume(c, m.g)) / w, double(Volume(c, m.b)) / w});
    }
    return palette;
}

// Nearest of a few hundred centres (k-means' assignment step), exact: the
// centres sorted along the axis on which they spread most; a query walks out
// from its place in that order, both ways, until the distance along the axis
// alone exceeds the best found.
class CentreSearch {
public:
    explicit CentreSearch(const std::vector<std::array<double, 3>>& centres) {
        const size_t n = centres.size();
        double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        for (const auto& c : centres)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], c[size_t(a)]);
                hi[a] = std::max(hi[a], c[size_t(a)]);
            }
        m_axis = 0;
        for (int a = 1; a < 3; ++a)
            if (hi[a] - lo[a] > hi[m_axis] - lo[m_axis]) m_axis = a;
        std::vector<int> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = int(i);
        const size_t axis = size_t(m_axis);
        std::sort(order.begin(), order.end(), [&](int x, int y) {
            const double a = centres[size_t(x)][axis], b = centres[size_t(y)][axis];
            return a != b ? a < b : x < y;
        });
        for (int i : order) {
            const auto& c = centres[size_t(i)];
            m_key.push_back(float(c[axis]));
            m_r.push_back(float(c[0]));
            m_g.push_back(float(c[1]));
            m_b.push_back(float(c[2]));
            m_index.push_back(i);
        }
    }

    // The centre nearest to (r, g, b); of equally near ones, the first.
    int Nearest(float r, float g, float b) const {
        const float q = m_axis == 0 ? r : m_axis == 1 ? g : b;
        const int n = int(m_key.size());
        const int start = int(std::lower_bound(m_key.begin(), m_key.end(), q) - m_key.begin());
        float best = 3e9f;
        int at = -1;
        auto consider = [&](int i) {
            const float dr = m_r[size_t(i)] - r, dg = m_g[size_t(i)] - g, db = m_b[size_t(i)] - b;
            const float d = dr * dr + dg * dg + db * db;
            if (d < best || (d == best && m_index[size_t(i)] < at)) {
                best = d;
                at = m_index[size_t(i)];
            }
        };
        for (int i = start; i < n; ++i) {
            const float da = m_key[size_t(i)] - q;
            if (da * da > best) break;
            consider(i);
        }
        for (int i = start - 1; i >= 0; --i) {
            const float da = q - m_key[size_t(i)];
            if (da * da > best) break;
            consider(i);
        }
        return at < 0 ? 0 : at;
    }

private:
    int m_axis = 0;
    std::vector<float> m_key, m_r, m_g, m_b;  // sorted along the axis
    std::vector<int> m_index;                 // the centre each one is
};

}  // namespace

int BuildPalette(const uint8_t* bgr, const uint8_t* skip, size_t n, int maxColours, RGBQUAD* out) {
    const int k = std::max(1, std::min(maxColours, 256));
    // An image of up to kExactColours colours has its colours cut and refined
    // as they are (an image of no more than k gets exactly its colours); one
    // of more goes to Wu's histogram and to bins.
    constexpr size_t kExactColours = 65536;
    std::vector<Colour> colours = GatherColours(bgr, skip, n, kExactColours);
    if (!colours.empty() && colours.size() <= size_t(k)) {
        for (size_t i = 0; i < colours.size(); ++i)
            out[i] = RGBQUAD{uint8_t(colours[i].B()), uint8_t(colours[i].G()), uint8_t(colours[i].R()), 0};
        return int(colours.size());
    }
    std::vector<std::array<double, 3>> pal;
    std::vector<Bin> bins;
    if (!colours.empty()) {
        pal = SplitPalette(colours, k);
    } else {
        bins = GatherBins(bgr, skip, n);
        pal = WuPalette(bins, k);
    }
    if (pal.empty()) return 0;

    // Histogram cuts are refined by one round of k-means: each bin to its
    // nearest entry, each entry to the mean of what chose it (an entry
    // nothing chose keeps its colour); more rounds gained less than 0.1 dB
    // on the benchmark animations. Cuts on exact colours are not: a round
    // gained 0.1 to 0.2 dB there, for a tenth to a fifth more time.
    const int count = int(pal.size());
    if (!bins.empty()) {
        std::vector<std::array<double, 4>> sums(static_cast<size_t>(count), std::array<double, 4>{0, 0, 0, 0});
        const CentreSearch centres(pal);
        for (const Bin& bin : bins) {
            std::array<double, 4>& s = sums[size_t(centres.Nearest(bin.meanR, bin.meanG, bin.meanB))];
            s[0] += double(bin.r);
            s[1] += double(bin.g);
            s[2] += double(bin.b);
            s[3] += double(bin.count);
        }
        for (int i = 0; i < count; ++i) {
            const std::array<double, 4>& s = sums[size_t(i)];
            if (s[3] <= 0) continue;
            for (int c = 0; c < 3; ++c) pal[size_t(i)][size_t(c)] = s[size_t(c)] / s[3];
        }
    }
    for (int i = 0; i < count; ++i)
        out[i] = RGBQUAD{Round(pal[size_t(i)][2]), Round(pal[size_t(i)][1]), Round(pal[size_t(i)][0]), 0};
    return count;
}

namespace {

// The scope open on this thread, if any. A plain pointer: the kept matchers
// live in the scope, on its owner's stack, and nothing is left per thread.
thread_local MatcherScope* t_scope = nullptr;

}  // namespace

MatcherScope::MatcherScope() : m_outer(t_scope) { t_scope = this; }

MatcherScope::~MatcherScope() { t_scope = m_outer; }

PaletteMatcher& MatcherScope::For(const RGBQUAD* palette, int count, long exclude,
                                  std::unique_ptr<PaletteMatcher>& local) {
    count = std::max(0, std::min(count, 256));
    MatcherScope* scope = t_scope;
    if (!scope) {
        local = std::make_unique<PaletteMatcher>(palette, count, exclude);
        return *local;
    }
    auto same = [&](const Kept& m) {
        return m.matcher && m.count == count && m.exclude == exclude &&
               std::memcmp(m.palette, palette, size_t(count) * sizeof(RGBQUAD)) == 0;
    };
    for (Kept& m : scope->m_kept)
        if (same(m)) return *m.matcher;
    // The one made first makes way, whatever was used since.
    Kept& m = scope->m_kept[scope->m_madeFirst];
    scope->m_madeFirst = (scope->m_madeFirst + 1) % 2;
    m.matcher.reset();  // freed before the new one is made
    m.matcher = std::make_unique<PaletteMatcher>(palette, count, exclude);
    std::memcpy(m.palette, palette, size_t(count) * sizeof(RGBQUAD));
    m.count = count;
    m.exclude = exclude;
    return *m.matcher;
}

void MatcherScope::Trim() {
    constexpr size_t kMostKeptBytes = size_t(1) << 18;
    MatcherScope* scope = t_scope;
    if (!scope) return;
    for (Kept& m : scope->m_kept) {
        if (m.matcher && m.matcher->ListBytes() > kMostKeptBytes) {
            m.matcher.reset();
            m.count = -1;
        }
    }
}

}  // namespace ximage

// --- CxImage::DecreaseBpp ---------------------------------------------------------

// bits is 1, 4 or 8. With a palette, its first 2^bits entries become the
// image's palette and clrImportant (when 1..2^bits) limits the entries that
// pixels may map to; without one, a palette is built for the image and
// clrImportant is not used. A transparent index of 2^bits or more cannot be
// represented and is treated as none.
bool CxImage::DecreaseBpp(unsigned long bits, bool errorDiffusion, RGBQUAD* palette, unsigned long clrImportant) {
    if (m_bits.empty() || (bits != 1 && bits != 4 && bits != 8)) return false;
    const int slots = 1 << bits;
    const long trans = m_transIndex >= 0 && m_transIndex < slots ? m_transIndex : -1;
    const size_t n = size_t(m_width) * m_height;

    // Every pixel as blue, green, red (a colour image's own pixels, read in
    // place: they stay as they are until the result replaces them), and
    // which pixels are transparent.
    std::vector<uint8_t> converted;
    const uint8_t* bgr = m_bits.data();
    if (m_bpp != 24) {
        converted.resize(n * 3);
        for (size_t p = 0; p < n; ++p) {
            const RGBQUAD& c = m_palette[m_bits[p]];
            converted[3 * p] = c.rgbBlue;
            converted[3 * p + 1] = c.rgbGreen;
            converted[3 * p + 2] = c.rgbRed;
        }
        bgr = converted.data();
    }
    std::vector<uint8_t> clear(trans >= 0 ? n : 0);
    if (trans >= 0) {
        // Transparent: the old transparent index, or a clear alpha in the plane.
        for (size_t p = 0; p < n; ++p)
            clear[p] = uint8_t((IsIndexed() && long(m_bits[p]) == m_transIndex) || (!m_alpha.empty() && ximage::IsClearAlpha(m_alpha[p])));
    }

    RGBQUAD pal[256] = {};
    int search = slots;
    if (palette) {
        std::memcpy(pal, palette, size_t(slots) * sizeof(RGBQUAD));
        if (clrImportant > 0 && clrImportant <= unsigned(slots)) search = int(clrImportant);
    } else {
        RGBQUAD built[256];
        const int made = ximage::BuildPalette(bgr, trans >= 0 ? clear.data() : nullptr, n,
                                              slots - (trans >= 0 ? 1 : 0), built);
        // Built colours fill the entries in order, passing over the
        // transparent one, which takes the transparent colour.
        int at = 0;
        for (int i = 0; i < made; ++i, ++at) {
            if (at == trans) ++at;
            pal[at] = built[i];
        }
        search = std::max(1, at);
        if (trans >= 0) pal[trans] = RGBQUAD{m_transColor.rgbBlue, m_transColor.rgbGreen, m_transColor.rgbRed, 0};
    }

    std::vector<uint8_t> out(n);
    std::unique_ptr<ximage::PaletteMatcher> localMatcher;
    ximage::PaletteMatcher& matcher = ximage::MatcherScope::For(pal, search, trans, localMatcher);
    const uint8_t transByte = uint8_t(trans < 0 ? 0 : trans);
    const long w = long(m_width), h = long(m_height);
    if (!errorDiffusion) {
        for (size_t p = 0; p < n; ++p)
            out[p] = trans >= 0 && clear[p] ? transByte : matcher.Nearest(bgr[3 * p + 2], bgr[3 * p + 1], bgr[3 * p]);
    } else {
        // Floyd-Steinberg, serpentine (each row runs the other way, so the
        // error does not drift in one direction). With 64 entries or more to
        // choose from, three quarters of each error are passed on: less noise
        // on every pixel, and less of it changing from frame to frame, while
        // bands in smooth gradients still break up. The part kept back means
        // that a colour within an eighth of the step between two entries stays
        // on the nearer one, which at such steps is under a level or two.
        // Fewer entries (steps of many levels) pass on the whole error, so
        // that any local average is kept. Errors are kept in 256ths.
        //
        // With 64 entries or more, two more things keep flat and smooth
        // areas in runs of one index, which LZW packs far better than noise
        // of single-level steps: a level of error per channel (rounding) is
        // not passed on, and a pixel takes the entry of the pixel before it
        // in the row when that entry is farther than the nearest by no more
        // than six times the image's mean squared distance to its nearest
        // entries (measured on every 13th pixel: the extra error follows how
        // well the palette fits, and a picture that fits closely loses as
        // little as one that does not), and by no more than 32 where the
        // palette is coarse (smooth gradients of thousands of colours). Such a pixel passes on the error of
        // the entry it keeps, so that the local average still holds where
        // the palette is coarse. A pixel whose own colour is its nearest
        // entry keeps that entry, so palette colours stay exact. On the
        // benchmark animations this cut the output by 5 to 11% for 0.3 to 1.5
        // dB of the PSNR.
        const bool many = search >= 64;
        const int strength = many ? 12 : 16;  // sixteenths of the error passed on
        const int deadZone = many ? 1 : 0;    // levels of error per channel kept back
        int keepRun = 0;                      // extra squared distance a run may take
        constexpr int kMostKept = 32;         // some 3 levels in each channel
        if (many) {
            int64_t sum = 0, count = 0;
            for (size_t p = 0; p < n; p += 13) {
                if (trans >= 0 && clear[p]) continue;
                const RGBQUAD& c = pal[matcher.Nearest(bgr[3 * p + 2], bgr[3 * p + 1], bgr[3 * p])];
                const int dr = bgr[3 * p + 2] - c.rgbRed, dg = bgr[3 * p + 1] - c.rgbGreen, db = bgr[3 * p] - c.rgbBlue;
                sum += dr * dr + dg * dg + db * db;
                ++count;
            }
            if (count > 0) keepRun = int(std::min<int64_t>(6 * sum / count, kMostKept));
        }
        auto distance = [&](const int v[3], uint8_t i) {
            const int db = v[0] - pal[i].rgbBlue, dg = v[1] - pal[i].rgbGreen, dr = v[2] - pal[i].rgbRed;
            return dr * dr + dg * dg + db * db;
        };
        auto passed = [deadZone](int e) { return e - std::max(-deadZone, std::min(deadZone, e)); };
        // Transparent pixels take and pass on no error.
        std::vector<int> cur(size_t(w + 2) * 3, 0), nxt(size_t(w + 2) * 3, 0);
        for (long y = 0; y < h; ++y) {
            const bool forward = (y & 1) == 0;
            const long dir = forward ? 1 : -1;
            std::fill(nxt.begin(), nxt.end(), 0);
            for (long s = 0; s < w; ++s) {
                const long x = forward ? s : w - 1 - s;
                const size_t p = size_t(y) * size_t(w) + size_t(x);
                if (trans >= 0 && clear[p]) {
                    out[p] = transByte;
                    continue;
                }
                int* e = &cur[size_t(x + 1) * 3];
                int v[3];
                for (int c = 0; c < 3; ++c) v[c] = std::min(255, std::max(0, bgr[3 * p + size_t(c)] + ((e[c] + 128) >> 8)));
                const uint8_t nearest = matcher.Nearest(v[2], v[1], v[0]);
                uint8_t idx = nearest;
                if (keepRun > 0 && s > 0) {
                    // Worked out in full, without branches: which way it goes
                    // is hard to foresee.
                    const uint8_t before = out[p - size_t(dir)];
                    const RGBQUAD& c = pal[nearest];
                    const bool exact = (c.rgbBlue == bgr[3 * p]) & (c.rgbGreen == bgr[3 * p + 1]) & (c.rgbRed == bgr[3 * p + 2]);
                    const bool take = (trans < 0 || before != transByte) & !exact &
                                      (distance(v, before) <= distance(v, nearest) + keepRun);
                    idx = take ? before : nearest;
                }
                out[p] = idx;
                const RGBQUAD& to = pal[idx];
                const int err[3] = {strength * passed(v[0] - to.rgbBlue), strength * passed(v[1] - to.rgbGreen),
                                    strength * passed(v[2] - to.rgbRed)};
                int* ahead = &cur[size_t(x + 1 + dir) * 3];
                int* belowBehind = &nxt[size_t(x + 1 - dir) * 3];
                int* below = &nxt[size_t(x + 1) * 3];
                int* belowAhead = &nxt[size_t(x + 1 + dir) * 3];
                for (int c = 0; c < 3; ++c) {
                    ahead[c] += err[c] * 7;
                    belowBehind[c] += err[c] * 3;
                    below[c] += err[c] * 5;
                    belowAhead[c] += err[c];
                }
            }
            cur.swap(nxt);
        }
    }

    ximage::MatcherScope::Trim();
    m_bits.swap(out);
    AlphaDelete();
    m_bpp = static_cast<unsigned short>(bits);
    std::memcpy(m_palette, pal, sizeof m_palette);
    m_paletteSize = unsigned(slots);
    return true;
}
