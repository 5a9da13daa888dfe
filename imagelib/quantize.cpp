// quantize.cpp - colour reduction: palette building (Wu's quantizer refined
// by k-means), nearest-colour search and Floyd-Steinberg error diffusion.
#include "quantize.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "ximage.h"

namespace ximage {

// --- nearest-colour search ----------------------------------------------------

PaletteMatcher::PaletteMatcher(const RGBQUAD* palette, int count, long exclude)
    : m_cellStart(size_t(1) << (3 * kCellBits), -1), m_cellCount(size_t(1) << (3 * kCellBits), 0) {
    count = std::max(0, std::min(count, 256));
    for (int i = 0; i < count; ++i) {
        if (long(i) == exclude) continue;
        m_index[m_count] = uint8_t(i);
        m_r[m_count] = palette[i].rgbRed;
        m_g[m_count] = palette[i].rgbGreen;
        m_b[m_count] = palette[i].rgbBlue;
        ++m_count;
    }
}

namespace {
// Squared distance from v to the nearest and the farthest point of [lo, lo + side).
inline int NearSq(int v, int lo, int hi) {
    const int d = std::max(0, std::max(lo - v, v - hi));
    return d * d;
}
inline int FarSq(int v, int lo, int hi) {
    const int d = std::max(v - lo, hi - v);
    return d * d;
}
}  // namespace

void PaletteMatcher::FillCell(unsigned cell) {
    constexpr int kSide = 256 >> kCellBits;
    constexpr unsigned kMask = (1u << kCellBits) - 1;
    const int r0 = int(cell >> (2 * kCellBits)) * kSide, g0 = int((cell >> kCellBits) & kMask) * kSide;
    const int b0 = int(cell & kMask) * kSide;
    const int r1 = r0 + kSide - 1, g1 = g0 + kSide - 1, b1 = b0 + kSide - 1;
    // The best distance any entry guarantees over the whole cell.
    int minD[256];
    int bound = INT_MAX;
    for (int i = 0; i < m_count; ++i) {
        minD[i] = NearSq(m_r[i], r0, r1) + NearSq(m_g[i], g0, g1) + NearSq(m_b[i], b0, b1);
        bound = std::min(bound, FarSq(m_r[i], r0, r1) + FarSq(m_g[i], g0, g1) + FarSq(m_b[i], b0, b1));
    }
    const size_t start = m_candidates.size();
    for (int i = 0; i < m_count; ++i)
        if (minD[i] <= bound) m_candidates.push_back(Candidate{minD[i], uint8_t(i)});
    std::stable_sort(m_candidates.begin() + long(start), m_candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.minDistance < y.minDistance; });
    m_cellStart[cell] = int32_t(start);
    m_cellCount[cell] = uint16_t(m_candidates.size() - start);
}

uint8_t PaletteMatcher::Search(int r, int g, int b) {
    if (m_count == 0) return 0;
    constexpr int kShift = 8 - kCellBits;
    const unsigned cell = unsigned(r >> kShift) << (2 * kCellBits) | unsigned(g >> kShift) << kCellBits | unsigned(b >> kShift);
    if (m_cellStart[cell] < 0) FillCell(cell);
    const Candidate* c = &m_candidates[size_t(m_cellStart[cell])];
    const int n = m_cellCount[cell];
    int best = INT_MAX, bestAt = 0;
    for (int k = 0; k < n && c[k].minDistance <= best; ++k) {
        const int i = c[k].index;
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

// First palette: the means of up to k boxes of Wu's cuts.
std::vector<std::array<double, 3>> WuPalette(const uint8_t* bgr, const uint8_t* skip, size_t n, int k) {
    Moments m;
    const size_t cells = size_t(kSide) * kSide * kSide;
    m.w.assign(cells, 0);
    m.r.assign(cells, 0);
    m.g.assign(cells, 0);
    m.b.assign(cells, 0);
    m.m2.assign(cells, 0.0);
    for (size_t p = 0; p < n; ++p) {
        if (skip && skip[p]) continue;
        const int b = bgr[3 * p], g = bgr[3 * p + 1], r = bgr[3 * p + 2];
        const size_t at = At((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
        m.w[at] += 1;
        m.r[at] += r;
        m.g[at] += g;
        m.b[at] += b;
        m.m2[at] += double(r * r + g * g + b * b);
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

// The image's own colours when there are at most k of them, else empty.
std::vector<uint32_t> FewColours(const uint8_t* bgr, const uint8_t* skip, size_t n, int k) {
    constexpr size_t kSlots = 1024;  // more than twice 256: short probes
    uint32_t table[kSlots] = {};     // colour + 1, 0 empty
    std::vector<uint32_t> colours;
    uint32_t last = 0;
    for (size_t p = 0; p < n; ++p) {
        if (skip && skip[p]) continue;
        const uint32_t key = (uint32_t(bgr[3 * p + 2]) << 16 | uint32_t(bgr[3 * p + 1]) << 8 | bgr[3 * p]) + 1;
        if (key == last) continue;
        last = key;
        size_t at = (key * 2654435761u) >> 22;
        while (table[at] != 0 && table[at] != key) at = (at + 1) & (kSlots - 1);
        if (table[at] == key) continue;
        if (int(colours.size()) == k) return {};
        table[at] = key;
        colours.push_back(key - 1);
    }
    return colours;
}

inline uint8_t Round(double v) { return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v + 0.5)); }

}  // namespace

int BuildPalette(const uint8_t* bgr, const uint8_t* skip, size_t n, int maxColours, RGBQUAD* out) {
    const int k = std::max(1, std::min(maxColours, 256));
    const std::vector<uint32_t> few = FewColours(bgr, skip, n, k);
    if (!few.empty()) {
        for (size_t i = 0; i < few.size(); ++i)
            out[i] = RGBQUAD{uint8_t(few[i]), uint8_t(few[i] >> 8), uint8_t(few[i] >> 16), 0};
        return int(few.size());
    }
    std::vector<std::array<double, 3>> pal = WuPalette(bgr, skip, n, k);
    if (pal.empty()) return 0;

    // k-means (Lloyd's iterations) over a 64^3 histogram: each bin holds the
    // exact colour sums of its pixels, so centroids are exact; only the
    // assignment takes the bin's mean for its pixels.
    constexpr size_t kBins = size_t(1) << 18;
    std::vector<uint32_t> binOf(kBins, 0);  // pixel count, then compact id + 1
    for (size_t p = 0; p < n; ++p) {
        if (skip && skip[p]) continue;
        binOf[size_t(bgr[3 * p + 2] >> 2) << 12 | size_t(bgr[3 * p + 1] >> 2) << 6 | size_t(bgr[3 * p] >> 2)] += 1;
    }
    struct Bin {
        double r, g, b;
        double count;
        int mr, mg, mb;  // the mean, rounded
    };
    std::vector<Bin> bins;
    for (size_t i = 0; i < kBins; ++i) {
        if (binOf[i] == 0) continue;
        bins.push_back(Bin{0, 0, 0, double(binOf[i]), 0, 0, 0});
        binOf[i] = uint32_t(bins.size());
    }
    for (size_t p = 0; p < n; ++p) {
        if (skip && skip[p]) continue;
        const size_t i = size_t(bgr[3 * p + 2] >> 2) << 12 | size_t(bgr[3 * p + 1] >> 2) << 6 | size_t(bgr[3 * p] >> 2);
        Bin& bin = bins[binOf[i] - 1];
        bin.r += bgr[3 * p + 2];
        bin.g += bgr[3 * p + 1];
        bin.b += bgr[3 * p];
    }
    for (Bin& bin : bins) {
        bin.mr = Round(bin.r / bin.count);
        bin.mg = Round(bin.g / bin.count);
        bin.mb = Round(bin.b / bin.count);
    }

    const int count = int(pal.size());
    RGBQUAD q[256];
    std::vector<std::array<double, 4>> sums(static_cast<size_t>(count));
    constexpr int kIterations = 8;
    for (int it = 0; it < kIterations; ++it) {
        for (int i = 0; i < count; ++i)
            q[i] = RGBQUAD{Round(pal[size_t(i)][2]), Round(pal[size_t(i)][1]), Round(pal[size_t(i)][0]), 0};
        PaletteMatcher matcher(q, count, -1);
        std::fill(sums.begin(), sums.end(), std::array<double, 4>{0, 0, 0, 0});
        for (const Bin& bin : bins) {
            std::array<double, 4>& s = sums[matcher.Nearest(bin.mr, bin.mg, bin.mb)];
            s[0] += bin.r;
            s[1] += bin.g;
            s[2] += bin.b;
            s[3] += bin.count;
        }
        double moved = 0;
        for (int i = 0; i < count; ++i) {
            const std::array<double, 4>& s = sums[size_t(i)];
            if (s[3] <= 0) continue;  // an entry nothing chose keeps its colour
            for (int c = 0; c < 3; ++c) {
                const double v = s[size_t(c)] / s[3];
                moved = std::max(moved, std::fabs(v - pal[size_t(i)][size_t(c)]));
                pal[size_t(i)][size_t(c)] = v;
            }
        }
        if (moved < 0.25) break;
    }
    for (int i = 0; i < count; ++i)
        out[i] = RGBQUAD{Round(pal[size_t(i)][2]), Round(pal[size_t(i)][1]), Round(pal[size_t(i)][0]), 0};
    return count;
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

    // Every pixel as blue, green, red, and which pixels are transparent.
    std::vector<uint8_t> bgr(n * 3);
    std::vector<uint8_t> clear(trans >= 0 ? n : 0);
    if (m_bpp == 24) {
        std::memcpy(bgr.data(), m_bits.data(), n * 3);
    } else {
        for (size_t p = 0; p < n; ++p) {
            const RGBQUAD& c = m_palette[m_bits[p]];
            bgr[3 * p] = c.rgbBlue;
            bgr[3 * p + 1] = c.rgbGreen;
            bgr[3 * p + 2] = c.rgbRed;
        }
    }
    if (trans >= 0) {
        // Effective alpha 0: the old transparent index, or alpha 0 in the plane.
        for (size_t p = 0; p < n; ++p)
            clear[p] = uint8_t((IsIndexed() && long(m_bits[p]) == m_transIndex) || (!m_alpha.empty() && m_alpha[p] == 0));
    }

    RGBQUAD pal[256] = {};
    int search = slots;
    if (palette) {
        std::memcpy(pal, palette, size_t(slots) * sizeof(RGBQUAD));
        if (clrImportant > 0 && clrImportant <= unsigned(slots)) search = int(clrImportant);
    } else {
        RGBQUAD built[256];
        const int made = ximage::BuildPalette(bgr.data(), trans >= 0 ? clear.data() : nullptr, n,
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
    ximage::PaletteMatcher matcher(pal, search, trans);
    const uint8_t transByte = uint8_t(trans < 0 ? 0 : trans);
    const long w = long(m_width), h = long(m_height);
    if (!errorDiffusion) {
        for (size_t p = 0; p < n; ++p)
            out[p] = trans >= 0 && clear[p] ? transByte : matcher.Nearest(bgr[3 * p + 2], bgr[3 * p + 1], bgr[3 * p]);
    } else {
        // Floyd-Steinberg, serpentine (each row runs the other way, so the
        // error does not drift in one direction). Errors are kept in 16ths.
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
                for (int c = 0; c < 3; ++c) v[c] = std::min(255, std::max(0, bgr[3 * p + size_t(c)] + ((e[c] + 8) >> 4)));
                const uint8_t idx = matcher.Nearest(v[2], v[1], v[0]);
                out[p] = idx;
                const int err[3] = {v[0] - pal[idx].rgbBlue, v[1] - pal[idx].rgbGreen, v[2] - pal[idx].rgbRed};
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

    m_bits.swap(out);
    AlphaDelete();
    m_bpp = static_cast<unsigned short>(bits);
    std::memcpy(m_palette, pal, sizeof m_palette);
    m_paletteSize = unsigned(slots);
    return true;
}
