// palette_wu.cpp - a first palette by Wu's cuts on a colour histogram.
#include <cstdint>
#include <vector>

#include "palette_build.h"

namespace ximage {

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
bool CutBox(Box& a, Box& b, const Moments& m) {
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

}  // namespace

// First palette: the means of up to k boxes of Wu's cuts.
PaletteMeans WuPalette(const std::vector<Bin>& bins, int k) {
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
        if (CutBox(boxes[size_t(next)], boxes[size_t(i)], m)) {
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
    PaletteMeans palette;
    for (int i = 0; i < count; ++i) {
        const Box& c = boxes[size_t(i)];
        const double w = double(Volume(c, m.w));
        if (w <= 0) continue;
        palette.push_back({double(Volume(c, m.r)) / w, double(Volume(c, m.g)) / w, double(Volume(c, m.b)) / w});
    }
    return palette;
}

}  // namespace ximage
