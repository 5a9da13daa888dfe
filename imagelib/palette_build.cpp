// palette_build.cpp - a palette for a picture: its own colours when they are
// few enough, else a first palette of cuts (palette_split.cpp, palette_wu.cpp)
// refined by k-means; the sample of a frame and of later frames' parts that
// one palette is built for; colours lent to a palette kept from frame to frame.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "palette_build.h"
#include "lanes.h"
#include "palette_match.h"
#include "quantize.h"
#include "ximage.h"

namespace ximage {

namespace {

inline uint8_t Round(double v) { return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v + 0.5)); }

// A colour as red << 16 | green << 8 | blue.
uint32_t Key(const RGBQUAD& c) { return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue; }

// Nearest of a few hundred centres (k-means' assignment step), exact: the
// centres sorted along the axis on which they spread most; a query walks out
// from its place in that order, both ways, until the distance along the axis
// alone exceeds the best found.
class CentreSearch {
public:
    explicit CentreSearch(const PaletteMeans& centres) {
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

namespace {

// An image of up to kExactColours colours has its colours cut and refined as
// they are (an image of no more than k gets exactly its colours); one of
// more goes to Wu's histogram and to bins.
constexpr size_t kExactColours = 65536;

// BuildPalette with the pixels' exact colours (empty: more than
// kExactColours) gathered already.
int BuildFrom(const ColourPixels& pixels, const std::vector<Colour>& colours, int maxColours, RGBQUAD* out) {
    const uint8_t* bgr = pixels.bgr;
    const uint8_t* skip = pixels.clear;
    const size_t n = pixels.Count();
    const int k = std::max(1, std::min(maxColours, 256));
    if (!colours.empty() && colours.size() <= size_t(k)) {
        for (size_t i = 0; i < colours.size(); ++i)
            out[i] = RGBQUAD{uint8_t(colours[i].B()), uint8_t(colours[i].G()), uint8_t(colours[i].R()), 0};
        return int(colours.size());
    }
    PaletteMeans pal;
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
    // nothing chose keeps its colour). One round, and none on exact colours:
    // what more gain costs more time than it is worth (bench/notes-colour.md).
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

// BuildPaletteAround with the colours gathered already.
int AroundFrom(const ColourPixels& pixels, const std::vector<Colour>& colours, int slots, long trans,
               RGBQUAD transColour, RGBQUAD* out) {
    RGBQUAD built[256];
    const int made = BuildFrom(pixels, colours, slots - (trans >= 0 ? 1 : 0), built);
    // Built colours fill the entries in order, passing over the transparent
    // one, which takes the transparent colour.
    int at = 0;
    for (int i = 0; i < made; ++i, ++at) {
        if (at == trans) ++at;
        out[at] = built[i];
    }
    if (trans >= 0) out[trans] = RGBQUAD{transColour.rgbBlue, transColour.rgbGreen, transColour.rgbRed, 0};
    return std::max(1, at);
}

}  // namespace

int BuildPalette(const ColourPixels& pixels, int maxColours, RGBQUAD* out) {
    return BuildFrom(pixels, GatherColours(pixels.bgr, pixels.clear, pixels.Count(), kExactColours), maxColours, out);
}

int BuildPaletteAround(const ColourPixels& pixels, int slots, long trans, RGBQUAD transColour, RGBQUAD* out,
                       bool* everyColour) {
    GatheredColours gathered;
    const int search = BuildPaletteAround(pixels, slots, trans, transColour, out, gathered);
    if (everyColour) *everyColour = HoldsEvery(gathered, slots, trans);
    return search;
}

bool HoldsEvery(const GatheredColours& gathered, int slots, long trans) {
    const int k = std::max(1, std::min(slots - (trans >= 0 ? 1 : 0), 256));
    return gathered.done && !gathered.colours.empty() && gathered.colours.size() <= size_t(k);
}

int BuildPaletteAround(const ColourPixels& pixels, int slots, long trans, RGBQUAD transColour, RGBQUAD* out,
                       GatheredColours& gathered) {
    if (!gathered.done) {
        gathered.colours = GatherColours(pixels.bgr, pixels.clear, pixels.Count(), kExactColours);
        gathered.done = true;
    }
    return AroundFrom(pixels, gathered.colours, slots, trans, transColour, out);
}

PaletteSample::PaletteSample(const CxImage& frame, const std::vector<FramePart>& parts) {
    const PixelRect whole = PixelRect::Of(frame.GetWidth(), frame.GetHeight());
    const size_t n = size_t(whole.Width()) * size_t(whole.Height());
    size_t inParts = 0;
    for (const FramePart& part : parts) inParts += size_t(part.rect.Width()) * size_t(part.rect.Height());
    const size_t step = std::max<size_t>(1, (inParts + n - 1) / n);
    // Every step-th pixel of a part, counted row by row from its first.
    size_t taken = n;
    for (const FramePart& part : parts) taken += (size_t(part.rect.Width()) * size_t(part.rect.Height()) + step - 1) / step;
    m_bgr.resize(3 * taken);
    m_clear.resize(taken);
    uint8_t *bgr = m_bgr.data(), *clear = m_clear.data();
    const auto take = [&](const CxImage& f, const PixelRect& r, size_t every) {
        const uint8_t* alpha = f.AlphaGetPointer();
        size_t seen = 0;
        for (unsigned y = unsigned(r.top); y < unsigned(r.bottom); ++y) {
            const uint8_t* row = f.GetBits(y);
            for (unsigned x = unsigned(r.left); x < unsigned(r.right); ++x, ++seen) {
                if (seen % every) continue;
                std::memcpy(bgr, row + 3 * x, 3);
                bgr += 3;
                *clear++ = uint8_t(alpha && IsClearAlpha(alpha[size_t(y) * f.GetWidth() + x]));
            }
        }
    };
    take(frame, whole, 1);
    for (const FramePart& part : parts) take(*part.frame, part.rect, step);
}

namespace {

// Colours of a palette (at most one for each entry), kept by channel so
// that a colour's distance to the nearest of them is found four at a time.
struct ColourList {
    alignas(16) float r[256], g[256], b[256];
    int count = 0;

    void Add(const RGBQUAD& c) {
        r[count] = c.rgbRed;
        g[count] = c.rgbGreen;
        b[count++] = c.rgbBlue;
    }

    // The least of `bound` and c's squared distances to the colours from
    // the `from`th on. (Squared distances of bytes, and the bounds
    // given, are exact in a float.)
    uint64_t Nearest(int from, const RGBQUAD& c, uint64_t bound) const {
        using lanes::F32x4;
        const float qr = c.rgbRed, qg = c.rgbGreen, qb = c.rgbBlue;
        float best = float(bound);
        int k = from;
        if (count - k >= F32x4::kWidth) {
            const F32x4 wr = F32x4::Splat(qr), wg = F32x4::Splat(qg), wb = F32x4::Splat(qb);
            F32x4 best4 = F32x4::Splat(best);
            for (; k + F32x4::kWidth <= count; k += F32x4::kWidth) {
                const F32x4 dr = F32x4::Load(r + k) - wr, dg = F32x4::Load(g + k) - wg, db = F32x4::Load(b + k) - wb;
                best4 = Min(dr * dr + dg * dg + db * db, best4);
            }
            float lanes4[F32x4::kWidth];
            best4.Store(lanes4);
            for (float d : lanes4) best = std::min(best, d);
        }
        for (; k < count; ++k) {
            const float dr = r[k] - qr, dg = g[k] - qg, db = b[k] - qb;
            best = std::min(best, dr * dr + dg * dg + db * db);
        }
        return std::min(bound, uint64_t(best));
    }
};

}  // namespace

unsigned LendColours(const CxImage& own, const CxImage& first, const bool keeps[256], unsigned defined, long trans,
                     RGBQUAD pal[256], unsigned slots) {
    struct Candidate {
        RGBQUAD colour;
        uint64_t pixels;
        uint64_t nearest;
        int entry;  // the free entry holding it, or -1
    };
    std::vector<Candidate> pool;
    const auto gather = [&](const CxImage& img, bool inPlace) {
        const size_t n = size_t(img.GetWidth()) * img.GetHeight();
        const uint8_t* bits = img.GetBits();
        uint32_t count[256] = {};
        for (size_t p = 0; p < n; ++p) ++count[bits[p]];
        for (unsigned j = 0; j < 256; ++j)
            if (count[j] && long(j) != img.GetTransIndex() && (!inPlace || !keeps[j]))
                pool.push_back(Candidate{img.GetPalette()[j], count[j], uint64_t(1) << 30, inPlace ? int(j) : -1});
    };
    // r's own colours that a free entry holds already stay there (the first
    // entry of that colour): free entries by colour, then by entry.
    std::vector<uint64_t> holders;
    for (unsigned i = 0; i < defined && i < 256; ++i)
        if (long(i) != trans && !keeps[i]) holders.push_back(uint64_t(Key(pal[i])) << 8 | i);
    std::sort(holders.begin(), holders.end());
    const auto holder = [&](const RGBQUAD& c) {
        const uint64_t key = uint64_t(Key(c)) << 8;
        const auto at = std::lower_bound(holders.begin(), holders.end(), key);
        return at != holders.end() && (*at >> 8) == (key >> 8) ? int(*at & 0xff) : -1;
    };
    gather(own, false);
    for (Candidate& k : pool) k.entry = holder(k.colour);
    gather(first, true);
    bool taken[256] = {};  // entries whose colour is settled
    for (unsigned i = 0; i < 256; ++i) taken[i] = long(i) == trans || (i < defined && keeps[i]);
    std::vector<unsigned> free;
    for (unsigned i = defined; i < slots; ++i) free.push_back(i);
    for (unsigned i = 0; i < defined && i < slots; ++i) free.push_back(i);
    // Each candidate's distance to the nearest kept colour.
    ColourList kept;
    for (unsigned i = 0; i < defined && i < 256; ++i)
        if (long(i) != trans && keeps[i]) kept.Add(pal[i]);
    for (Candidate& k : pool) k.nearest = kept.Nearest(0, k.colour, k.nearest);
    // The worthiest is found lazily: a candidate's worth only falls as
    // colours are chosen, so a heap of worths as last worked out holds a
    // bound on each; the top one is brought up to date (the colours chosen
    // since, and whether the free entry holding it was given another
    // colour) and taken when it still beats the next bound, of equal worths
    // the first in the pool. A candidate of no worth (its colour chosen, or
    // its entry given another) is never taken.
    ColourList chosen;               // in the order chosen
    std::vector<int> seen(pool.size(), 0);  // chosen colours each candidate's worth knows of
    bool reused[256] = {};           // free entries given another colour
    using Rank = std::pair<uint64_t, size_t>;  // worth, place in the pool
    const auto below = [](const Rank& a, const Rank& b) {
        return a.first < b.first || (a.first == b.first && a.second > b.second);
    };
    std::vector<Rank> heap;
    for (size_t j = 0; j < pool.size(); ++j)
        if (pool[j].nearest > 0) heap.push_back({pool[j].pixels * pool[j].nearest, j});
    std::make_heap(heap.begin(), heap.end(), below);
    const auto update = [&](size_t j) {
        Candidate& k = pool[j];
        if (k.entry >= 0 && reused[k.entry]) k.nearest = 0;
        if (k.nearest > 0) k.nearest = chosen.Nearest(seen[j], k.colour, k.nearest);
        seen[j] = chosen.count;
        return Rank{k.pixels * k.nearest, j};
    };
    unsigned held = defined;
    size_t next = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), below);
        const Rank now = update(heap.back().second);
        heap.pop_back();
        if (now.first == 0) continue;
        if (!heap.empty() && below(now, heap.front())) {  // another may be worth more: look again
            heap.push_back(now);
            std::push_heap(heap.begin(), heap.end(), below);
            continue;
        }
        const Candidate& pick = pool[now.second];
        int entry = pick.entry;
        if (entry < 0) {
            while (next < free.size() && taken[free[next]]) ++next;
            if (next == free.size()) break;
            entry = int(free[next]);
            reused[entry] = true;  // the colour it held is gone
            pal[entry] = pick.colour;
            pal[entry].rgbReserved = 0;
            held = std::max(held, unsigned(entry) + 1);
        }
        taken[entry] = true;
        chosen.Add(pal[entry]);
        pool[now.second].nearest = 0;
    }
    return held;
}

}  // namespace ximage
