// palette_match.cpp - the nearest palette entry of any colour, and the
// matchers an encoder keeps for palettes it meets again.
#include "palette_match.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "lanes.h"

namespace ximage {

namespace {
// Bits of the cache of recent answers for about `queries` colours: a slot
// for each, within the matcher's bounds.
int CacheBits(size_t queries, int fewest, int most) {
    if (queries == 0) return most;
    int bits = fewest;
    while (bits < most && (size_t(1) << bits) < queries) ++bits;
    return bits;
}
}  // namespace

PaletteMatcher::PaletteMatcher(const RGBQUAD* palette, int count, long exclude, size_t queries)
    : m_coarse(kCoarseCells),
      m_candidates(1, 0),
      m_cacheShift(32 - CacheBits(queries, kFewestCacheBits, kMostCacheBits)),
      m_scans(queries > 0 && queries <= kFewQueries ? kScansBeforeList : 0),
      m_cacheKey(size_t(1) << (32 - m_cacheShift), 0xffffffffu),
      m_cacheIndex(size_t(1) << (32 - m_cacheShift), 0) {
    count = std::max(0, std::min(count, 256));
    for (int i = 0; i < count; ++i) {
        if (long(i) == exclude) continue;
        m_index[m_count] = uint8_t(i);
        m_ids[m_count] = uint8_t(m_count);
        m_r[m_count] = palette[i].rgbRed;
        m_g[m_count] = palette[i].rgbGreen;
        m_b[m_count] = palette[i].rgbBlue;
        m_lanes[m_count][0] = int16_t(m_r[m_count]);
        m_lanes[m_count][1] = int16_t(m_g[m_count]);
        m_lanes[m_count][2] = int16_t(m_b[m_count]);
        m_lanes[m_count][3] = 0;
        m_fr[m_count] = float(m_r[m_count]);
        m_fg[m_count] = float(m_g[m_count]);
        m_fb[m_count] = float(m_b[m_count]);
        ++m_count;
    }
    // Room for the coarse cells a few queries meet (about one in 64 of them
    // a new one), so that giving each its cells seldom moves the rest.
    if (m_scans > 0) m_cells.reserve(std::min(kCoarseCells, queries / 64 + 1) << (3 * kFineBits));
}

namespace {
// Squared distance from v to the nearest and the farthest point of [lo, hi]
// (whole levels: exact in floats).
inline float NearSq(float v, float lo, float hi) {
    const float d = std::max(0.f, std::max(lo - v, v - hi));
    return d * d;
}
inline float FarSq(float v, float lo, float hi) {
    const float d = std::max(v - lo, hi - v);
    return d * d;
}
// Pruning's first loop on lanes of F (F32x4, or F32x8 where the CPU has
// AVX2), from entry k on while a whole vector is left: each entry's least
// distance to minD, the least farthest distance folded into bound; the same
// floats whatever the width. Returns the entry it stopped at.
template <class F>
inline int NearAndFar(const float* r, const float* g, const float* b, int k, int n, float lr, float lg, float lb,
                      float hr, float hg, float hb, float* minD, float& bound) {
    const F zero = F::Zero();
    F bounds = F::Splat(bound);
    // Per axis: a = lo - v and b = v - hi; the nearest point is max(0, a, b)
    // away, the farthest |min(a, b)|.
    auto axis = [&](const float* v, float lo, float hi, F& nearSq, F& farSq) {
        const F x = F::Load(v);
        const F below = F::Splat(lo) - x, above = x - F::Splat(hi);
        const F nd = Max(zero, Max(below, above)), fd = Min(below, above);
        nearSq = nd * nd;
        farSq = fd * fd;
    };
    for (; k + F::kWidth <= n; k += F::kWidth) {
        F nr, ng, nb, fr, fg, fb;
        axis(r + k, lr, hr, nr, fr);
        axis(g + k, lg, hg, ng, fg);
        axis(b + k, lb, hb, nb, fb);
        ((nr + ng) + nb).Store(minD + k);
        bounds = Min(bounds, (fr + fg) + fb);
    }
    float each[F::kWidth];
    bounds.Store(each);
    for (float v : each) bound = std::min(bound, v);
    return k;
}
#if defined(UTILGIF_LANES_AVX2)
UTILGIF_AVX2_KERNEL int NearAndFarAvx2(const float* r, const float* g, const float* b, int n, float lr, float lg,
                                       float lb, float hr, float hg, float hb, float* minD, float& bound) {
    return NearAndFar<lanes::F32x8>(r, g, b, 0, n, lr, lg, lb, hr, hg, hb, minD, bound);
}
#endif

}  // namespace

// The entries that can be nearest to some colour of the cube [lo, lo + side)^3
// (per channel lo = r0, g0, b0), taken from the n entries `ids` whose colours
// are r[k], g[k], b[k]: those no farther at their nearest than the best entry
// at its farthest. Appends them to `out` as least distance << 8 | entry.
// Four or eight entries at a time on lanes (the compiler does not vectorize
// a float minimum of its own); every entry is written and those that pass
// are kept, without branches.
void PaletteMatcher::Prune(int r0, int g0, int b0, int side, const Entries& from, std::vector<uint32_t>& out) {
    const float lr = float(r0), lg = float(g0), lb = float(b0);
    const float hr = float(r0 + side - 1), hg = float(g0 + side - 1), hb = float(b0 + side - 1);
    const int n = from.count;
    alignas(16) float minD[256];
    float bound = 3 * 255 * 255 + 1;
    int k = 0;
#if defined(UTILGIF_LANES_AVX2)
    if (lanes::HasAvx2()) k = NearAndFarAvx2(from.r, from.g, from.b, n, lr, lg, lb, hr, hg, hb, minD, bound);
#endif
    k = NearAndFar<lanes::F32x4>(from.r, from.g, from.b, k, n, lr, lg, lb, hr, hg, hb, minD, bound);
    for (; k < n; ++k) {
        minD[k] = NearSq(from.r[k], lr, hr) + NearSq(from.g[k], lg, hg) + NearSq(from.b[k], lb, hb);
        bound = std::min(bound, FarSq(from.r[k], lr, hr) + FarSq(from.g[k], lg, hg) + FarSq(from.b[k], lb, hb));
    }
    const size_t start = out.size();
    out.resize(start + size_t(n));
    uint32_t* to = out.data() + start;
    size_t kept = 0;
    k = 0;
    // A mask of the four that pass; a group where none does costs a compare.
    const lanes::F32x4 bound4 = lanes::F32x4::Splat(bound);
    for (; k + 4 <= n; k += 4) {
        for (unsigned pass = LessEqualMask(lanes::F32x4::Load(minD + k), bound4); pass != 0; pass &= pass - 1) {
            const int j = lanes::LowestBit(pass);
            to[kept++] = uint32_t(minD[k + j]) << 8 | from.ids[k + j];
        }
    }
    for (; k < n; ++k) {
        to[kept] = uint32_t(minD[k]) << 8 | from.ids[k];
        kept += minD[k] <= bound ? 1 : 0;
    }
    out.resize(start + kept);
}

void PaletteMatcher::ListCoarse(unsigned coarse) {
    constexpr int kCoarseSide = 256 >> kCoarseBits;
    constexpr unsigned kMask = (1u << kCoarseBits) - 1;
    const int r = int(coarse >> (2 * kCoarseBits)), g = int((coarse >> kCoarseBits) & kMask), b = int(coarse & kMask);
    const Entries all{m_fr, m_fg, m_fb, m_ids, m_count};
    m_scratch.clear();
    Prune(r * kCoarseSide, g * kCoarseSide, b * kCoarseSide, kCoarseSide, all, m_scratch);
    // The list's colours are kept beside it, so that its cells read them
    // in order.
    CoarseList& list = m_coarse[coarse];
    list.start = m_coarseIds.size();
    list.count = int(m_scratch.size());
    const size_t end = list.start + m_scratch.size();
    m_coarseIds.resize(end);
    m_coarseR.resize(end);
    m_coarseG.resize(end);
    m_coarseB.resize(end);
    uint8_t* ids = &m_coarseIds[list.start];
    float *cr = &m_coarseR[list.start], *cg = &m_coarseG[list.start], *cb = &m_coarseB[list.start];
    for (size_t k = 0; k < m_scratch.size(); ++k) {
        const int i = int(m_scratch[k] & 0xff);
        ids[k] = uint8_t(i);
        cr[k] = m_fr[i];
        cg[k] = m_fg[i];
        cb[k] = m_fb[i];
    }
}

// Lists the cell at (r0, g0, b0) of the coarse cell `list`.
void PaletteMatcher::FillCell(const CoarseList& list, Cell& cell, int r0, int g0, int b0) {
    constexpr int kSide = 256 >> kCellBits;
    const Entries from{&m_coarseR[list.start], &m_coarseG[list.start], &m_coarseB[list.start], &m_coarseIds[list.start],
                       list.count};
    const size_t start = m_candidates.size();
    Prune(r0, g0, b0, kSide, from, m_candidates);
    // Sorted keys order the entries by least distance, and among equal
    // distances by entry (keys are unique: one an entry).
    // Lists run to dozens of entries, where insertion sort costs more.
    std::sort(m_candidates.begin() + std::ptrdiff_t(start), m_candidates.end());
    cell.start = int32_t(start);
    cell.count = uint16_t(m_candidates.size() - start);
}

namespace {
// FirstNearest's scan on lanes of F (F32x4, or F32x8 where the CPU has
// AVX2), for n >= F::kWidth: each lane keeps its first nearest and where it
// is (a place below 256: exact in a float), only a nearer one taking its
// place. The last vector ends at n, over places seen before where n is not
// a whole number of vectors: a lane meets its places still in order (a
// place again at most), so it keeps the first of its nearest. The lanes'
// least distance is then taken, and of the lanes at it the least place.
template <class F>
inline int NearestOnLanes(const float* r, const float* g, const float* b, int n, float qr, float qg, float qb) {
    static constexpr float kPlaces[8] = {0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f};
    const F wr = F::Splat(qr), wg = F::Splat(qg), wb = F::Splat(qb);
    F best = F::Splat(3 * 255 * 255 + 1), at = F::Zero();
    auto scan = [&](int k) {
        const F dr = F::Load(r + k) - wr, dg = F::Load(g + k) - wg, db = F::Load(b + k) - wb;
        const F d = (dr * dr + dg * dg) + db * db;
        at = Select(Less(d, best), F::Load(kPlaces) + F::Splat(float(k)), at);
        best = Min(d, best);
    };
    int k = 0;
    for (; k + F::kWidth <= n; k += F::kWidth) scan(k);
    if (k < n) scan(n - F::kWidth);
    const F least = F::Splat(best.MinOfLanes());
    return int(Select(Equal(best, least), at, F::Splat(256.f)).MinOfLanes());
}
#if defined(UTILGIF_LANES_AVX2)
UTILGIF_AVX2_KERNEL int NearestOnLanesAvx2(const float* r, const float* g, const float* b, int n, float qr, float qg,
                                           float qb) {
    return NearestOnLanes<lanes::F32x8>(r, g, b, n, qr, qg, qb);
}
#endif
}  // namespace

int FirstNearest(const float* r, const float* g, const float* b, int n, float qr, float qg, float qb) {
#if defined(UTILGIF_LANES_AVX2)
    if (n >= 8 && lanes::HasAvx2()) return NearestOnLanesAvx2(r, g, b, n, qr, qg, qb);
#endif
    if (n >= 4) return NearestOnLanes<lanes::F32x4>(r, g, b, n, qr, qg, qb);
    int bestAt = 0;
    float best = 3 * 255 * 255 + 1;
    for (int k = 0; k < n; ++k) {
        const float dr = r[k] - qr, dg = g[k] - qg, db = b[k] - qb;
        const float d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            bestAt = k;
        }
    }
    return bestAt;
}

// The nearest of a coarse cell's list to (r, g, b), of equally near ones the
// first (the list holds its entries in order): the answer of the cell's own
// list, had it been made.
int PaletteMatcher::ScanCoarse(const CoarseList& list, int r, int g, int b) const {
    const int k = FirstNearest(&m_coarseR[list.start], &m_coarseG[list.start], &m_coarseB[list.start], list.count,
                               float(r), float(g), float(b));
    return m_coarseIds[list.start + size_t(k)];
}

uint8_t NearestEntry(const RGBQUAD* palette, int count, RGBQUAD colour) {
    float r[256], g[256], b[256];
    count = std::max(1, std::min(count, 256));
    for (int i = 0; i < count; ++i) {
        r[i] = palette[i].rgbRed;
        g[i] = palette[i].rgbGreen;
        b[i] = palette[i].rgbBlue;
    }
    return uint8_t(FirstNearest(r, g, b, count, colour.rgbRed, colour.rgbGreen, colour.rgbBlue));
}

uint8_t PaletteMatcher::Search(int r, int g, int b) {
    if (m_count == 0) return 0;
    constexpr int kCoarseShift = 8 - kCoarseBits, kShift = 8 - kCellBits;
    constexpr int kFineMask = (1 << kFineBits) - 1;
    const unsigned coarse = unsigned(r >> kCoarseShift) << (2 * kCoarseBits) |
                            unsigned(g >> kCoarseShift) << kCoarseBits | unsigned(b >> kCoarseShift);
    CoarseList& list = m_coarse[coarse];
    if (list.cells < 0) {
        // Cells are all zeros until listed: a coarse cell's room is
        // cleared as one block.
        list.cells = int32_t(m_cells.size());
        m_cells.resize(m_cells.size() + (size_t(1) << (3 * kFineBits)));
    }
    const unsigned fine = unsigned((r >> kShift) & kFineMask) << (2 * kFineBits) |
                          unsigned((g >> kShift) & kFineMask) << kFineBits | unsigned((b >> kShift) & kFineMask);
    Cell& cell = m_cells[size_t(list.cells) + fine];
    if (cell.start == 0) {
        // A cell's list pays for itself only over several queries: the
        // first few (most cells of a small picture meet no more) scan the
        // coarse cell's list instead, or all entries while the coarse cell
        // has none: its list costs a pruning of every entry, worth it only
        // once one of its cells is listed.
        if (cell.count < m_scans) {
            ++cell.count;
            if (list.count < 0 && list.scans < kScansBeforeCoarse) {
                ++list.scans;
                return m_index[FirstNearest(m_fr, m_fg, m_fb, m_count, float(r), float(g), float(b))];
            }
            if (list.count < 0) ListCoarse(coarse);
            return m_index[ScanCoarse(list, r, g, b)];
        }
        if (list.count < 0) ListCoarse(coarse);
        constexpr int kCellMask = ~((1 << kShift) - 1);
        FillCell(list, cell, r & kCellMask, g & kCellMask, b & kCellMask);
    }
    const uint32_t* c = &m_candidates[size_t(cell.start)];
    const int n = cell.count;
    // Keys ascend: the walk stops at the first entry that cannot come closer
    // than (or as close as) the best so far.
    int best = INT_MAX, bestAt = 0;
    // An entry's squared distance by one multiply-add of 16-bit lanes.
    const lanes::I16x4 query = lanes::I16x4::Of(int16_t(r), int16_t(g), int16_t(b), 0);
    auto distance = [&](int i) { return (lanes::I16x4::Load(m_lanes[i]) - query).SquaredLength(); };
    for (int k = 0; k < n && int(c[k] >> 8) <= best; ++k) {
        const int i = int(c[k] & 0xff);
        const int d = distance(i);
        if (d < best || (d == best && i < bestAt)) {
            best = d;
            bestAt = i;
        }
    }
    return m_index[bestAt];
}

PaletteMatcher& MatcherCache::For(const RGBQUAD* palette, int count, long exclude, size_t queries) {
    count = std::max(0, std::min(count, 256));
    auto same = [&](const Kept& m) {
        return m.matcher && m.count == count && m.exclude == exclude &&
               std::memcmp(m.palette, palette, size_t(count) * sizeof(RGBQUAD)) == 0;
    };
    for (Kept& m : m_kept)
        if (same(m)) return *m.matcher;
    // The one made first makes way, whatever was used since.
    Kept& m = m_kept[m_madeFirst];
    m_madeFirst = (m_madeFirst + 1) % 2;
    m.matcher.reset();  // freed before the new one is made
    m.matcher = std::make_unique<PaletteMatcher>(palette, count, exclude, queries);
    std::memcpy(m.palette, palette, size_t(count) * sizeof(RGBQUAD));
    m.count = count;
    m.exclude = exclude;
    return *m.matcher;
}

void MatcherCache::Trim() {
    constexpr size_t kMostKeptBytes = size_t(1) << 18;
    for (Kept& m : m_kept) {
        if (m.matcher && m.matcher->ListBytes() > kMostKeptBytes) {
            m.matcher.reset();
            m.count = -1;
        }
    }
}

}  // namespace ximage
