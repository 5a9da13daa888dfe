// palette_match.cpp - the nearest palette entry of any colour, and the
// matchers an encoder keeps for palettes it meets again.
#include "palette_match.h"

#include <algorithm>
#include <climits>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif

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
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define PALETTE_MATCH_AVX2 1
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Pruning's first loop eight entries at a time, for CPUs that have AVX2
// (looked up at run time): least distances to minD, the least farthest
// distance folded into bound; the same floats as four at a time. Returns
// how many entries it did (a multiple of eight).
// One axis of eight entries: squared distances to the nearest and the
// farthest point of [lo, hi].
__attribute__((target("avx2"))) inline void AxisAvx2(const float* v, float lo, float hi, __m256* nearSq,
                                                     __m256* farSq) {
    const __m256 x = _mm256_loadu_ps(v);
    const __m256 a = _mm256_sub_ps(_mm256_set1_ps(lo), x), c = _mm256_sub_ps(x, _mm256_set1_ps(hi));
    const __m256 nd = _mm256_max_ps(_mm256_setzero_ps(), _mm256_max_ps(a, c)), fd = _mm256_min_ps(a, c);
    *nearSq = _mm256_mul_ps(nd, nd);
    *farSq = _mm256_mul_ps(fd, fd);
}

__attribute__((target("avx2"))) int NearAndFarAvx2(const float* r, const float* g, const float* b, int n, float lr,
                                                   float lg, float lb, float hr, float hg, float hb, float* minD,
                                                   float& bound) {
    __m256 bound8 = _mm256_set1_ps(bound);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256 nr, ng, nb, fr, fg, fb;
        AxisAvx2(r + k, lr, hr, &nr, &fr);
        AxisAvx2(g + k, lg, hg, &ng, &fg);
        AxisAvx2(b + k, lb, hb, &nb, &fb);
        _mm256_storeu_ps(minD + k, _mm256_add_ps(_mm256_add_ps(nr, ng), nb));
        bound8 = _mm256_min_ps(bound8, _mm256_add_ps(_mm256_add_ps(fr, fg), fb));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, bound8);
    for (float v : lanes) bound = std::min(bound, v);
    return k;
}
#endif

}  // namespace

// The entries that can be nearest to some colour of the cube [lo, lo + side)^3
// (per channel lo = r0, g0, b0), taken from the n entries `ids` whose colours
// are r[k], g[k], b[k]: those no farther at their nearest than the best entry
// at its farthest. Appends them to `out` as least distance << 8 | entry.
// Four entries at a time where SSE2 is there (the compiler does not vectorize
// a float minimum of its own); every entry is written and those that pass
// are kept, without branches.
void PaletteMatcher::Prune(int r0, int g0, int b0, int side, const Entries& from, std::vector<uint32_t>& out) {
    const float lr = float(r0), lg = float(g0), lb = float(b0);
    const float hr = float(r0 + side - 1), hg = float(g0 + side - 1), hb = float(b0 + side - 1);
    const int n = from.count;
    alignas(16) float minD[256];
    float bound = 3 * 255 * 255 + 1;
    int k = 0;
#ifdef PALETTE_MATCH_AVX2
    if (HasAvx2()) k = NearAndFarAvx2(from.r, from.g, from.b, n, lr, lg, lb, hr, hg, hb, minD, bound);
#endif
#ifdef __SSE2__
    {
        const __m128 zero = _mm_setzero_ps();
        __m128 bound4 = _mm_set1_ps(bound);
        // Per axis: a = lo - v and b = v - hi; the nearest point is max(0, a, b)
        // away, the farthest |min(a, b)|.
        auto axis = [&](const float* v, float lo, float hi, __m128& nearSq, __m128& farSq) {
            const __m128 x = _mm_loadu_ps(v);
            const __m128 a = _mm_sub_ps(_mm_set1_ps(lo), x), b = _mm_sub_ps(x, _mm_set1_ps(hi));
            const __m128 nd = _mm_max_ps(zero, _mm_max_ps(a, b)), fd = _mm_min_ps(a, b);
            nearSq = _mm_mul_ps(nd, nd);
            farSq = _mm_mul_ps(fd, fd);
        };
        for (; k + 4 <= n; k += 4) {
            __m128 nr, ng, nb, fr, fg, fb;
            axis(from.r + k, lr, hr, nr, fr);
            axis(from.g + k, lg, hg, ng, fg);
            axis(from.b + k, lb, hb, nb, fb);
            _mm_store_ps(minD + k, _mm_add_ps(_mm_add_ps(nr, ng), nb));
            bound4 = _mm_min_ps(bound4, _mm_add_ps(_mm_add_ps(fr, fg), fb));
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, bound4);
        bound = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
    }
#endif
    for (; k < n; ++k) {
        minD[k] = NearSq(from.r[k], lr, hr) + NearSq(from.g[k], lg, hg) + NearSq(from.b[k], lb, hb);
        bound = std::min(bound, FarSq(from.r[k], lr, hr) + FarSq(from.g[k], lg, hg) + FarSq(from.b[k], lb, hb));
    }
    const size_t start = out.size();
    out.resize(start + size_t(n));
    uint32_t* to = out.data() + start;
    size_t kept = 0;
    k = 0;
#ifdef __SSE2__
    // A mask of the four that pass; a group where none does costs a compare.
    const __m128 bound4 = _mm_set1_ps(bound);
    for (; k + 4 <= n; k += 4) {
        const __m128 d = _mm_load_ps(minD + k);
        unsigned pass = unsigned(_mm_movemask_ps(_mm_cmple_ps(d, bound4)));
        while (pass) {
            const int j = __builtin_ctz(pass);
            to[kept++] = uint32_t(minD[k + j]) << 8 | from.ids[k + j];
            pass &= pass - 1;
        }
    }
#endif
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
    for (uint32_t key : m_scratch) {
        const int i = int(key & 0xff);
        m_coarseIds.push_back(uint8_t(i));
        m_coarseR.push_back(m_fr[i]);
        m_coarseG.push_back(m_fg[i]);
        m_coarseB.push_back(m_fb[i]);
    }
    list.cells = m_cells.size();
    m_cells.resize(m_cells.size() + (size_t(1) << (3 * kFineBits)));
}

// Lists the cell at (r0, g0, b0) of the coarse cell `list`.
void PaletteMatcher::FillCell(const CoarseList& list, Cell& cell, int r0, int g0, int b0) {
    constexpr int kSide = 256 >> kCellBits;
    const Entries from{&m_coarseR[list.start], &m_coarseG[list.start], &m_coarseB[list.start], &m_coarseIds[list.start],
                       list.count};
    const size_t start = m_candidates.size();
    Prune(r0, g0, b0, kSide, from, m_candidates);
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
    cell.start = int32_t(start);
    cell.count = uint16_t(m_candidates.size() - start);
}

// The nearest of a coarse cell's list to (r, g, b), of equally near ones the
// first (the list holds its entries in order): the answer of the cell's own
// list, had it been made.
int PaletteMatcher::ScanCoarse(const CoarseList& list, int r, int g, int b) const {
    const float* lr = &m_coarseR[list.start];
    const float* lg = &m_coarseG[list.start];
    const float* lb = &m_coarseB[list.start];
    const int n = list.count;
    const float fr = float(r), fg = float(g), fb = float(b);
    int k = 0, bestAt = 0;
    float best = 3 * 255 * 255 + 1;
#ifdef __SSE2__
    // Four at a time, each lane keeping its first nearest; the lanes' best
    // then compared by distance and, between equal ones, by place.
    if (n >= 4) {
        const __m128 qr = _mm_set1_ps(fr), qg = _mm_set1_ps(fg), qb = _mm_set1_ps(fb);
        __m128 best4 = _mm_set1_ps(best);
        __m128i at4 = _mm_setzero_si128(), place = _mm_setr_epi32(0, 1, 2, 3);
        const __m128i four = _mm_set1_epi32(4);
        for (; k + 4 <= n; k += 4) {
            const __m128 dr = _mm_sub_ps(_mm_loadu_ps(lr + k), qr), dg = _mm_sub_ps(_mm_loadu_ps(lg + k), qg),
                         db = _mm_sub_ps(_mm_loadu_ps(lb + k), qb);
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
            const __m128 nearer = _mm_cmplt_ps(d, best4);
            best4 = _mm_min_ps(d, best4);
            at4 = _mm_or_si128(_mm_and_si128(_mm_castps_si128(nearer), place),
                               _mm_andnot_si128(_mm_castps_si128(nearer), at4));
            place = _mm_add_epi32(place, four);
        }
        alignas(16) float d4[4];
        alignas(16) int a4[4];
        _mm_store_ps(d4, best4);
        _mm_store_si128(reinterpret_cast<__m128i*>(a4), at4);
        for (int j = 0; j < 4; ++j)
            if (d4[j] < best || (d4[j] == best && a4[j] < bestAt)) {
                best = d4[j];
                bestAt = a4[j];
            }
    }
#endif
    for (; k < n; ++k) {
        const float dr = lr[k] - fr, dg = lg[k] - fg, db = lb[k] - fb;
        const float d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            bestAt = k;
        }
    }
    return m_coarseIds[list.start + size_t(bestAt)];
}

uint8_t PaletteMatcher::Search(int r, int g, int b) {
    if (m_count == 0) return 0;
    constexpr int kCoarseShift = 8 - kCoarseBits, kShift = 8 - kCellBits;
    constexpr int kFineMask = (1 << kFineBits) - 1;
    const unsigned coarse = unsigned(r >> kCoarseShift) << (2 * kCoarseBits) |
                            unsigned(g >> kCoarseShift) << kCoarseBits | unsigned(b >> kCoarseShift);
    if (m_coarse[coarse].count < 0) ListCoarse(coarse);
    const CoarseList& list = m_coarse[coarse];
    const unsigned fine = unsigned((r >> kShift) & kFineMask) << (2 * kFineBits) |
                          unsigned((g >> kShift) & kFineMask) << kFineBits | unsigned((b >> kShift) & kFineMask);
    Cell& cell = m_cells[list.cells + fine];
    if (cell.start < 0) {
        // A cell's list pays for itself only over several queries: the
        // first few (most cells of a small picture meet no more) scan the
        // coarse cell's list instead.
        if (cell.count < m_scans) {
            ++cell.count;
            return m_index[ScanCoarse(list, r, g, b)];
        }
        constexpr int kCellMask = ~((1 << kShift) - 1);
        FillCell(list, cell, r & kCellMask, g & kCellMask, b & kCellMask);
    }
    const uint32_t* c = &m_candidates[size_t(cell.start)];
    const int n = cell.count;
    // Keys ascend: the walk stops at the first entry that cannot come closer
    // than (or as close as) the best so far.
    int best = INT_MAX, bestAt = 0;
#ifdef __SSE2__
    // An entry's squared distance by one multiply-add of 16-bit lanes.
    const __m128i query = _mm_setr_epi16(int16_t(r), int16_t(g), int16_t(b), 0, 0, 0, 0, 0);
    auto distance = [&](int i) {
        const __m128i d = _mm_sub_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m_lanes[i])), query);
        const __m128i sq = _mm_madd_epi16(d, d);
        return _mm_cvtsi128_si32(_mm_add_epi32(sq, _mm_shuffle_epi32(sq, _MM_SHUFFLE(1, 1, 1, 1))));
    };
#else
    auto distance = [&](int i) {
        const int dr = m_r[i] - r, dg = m_g[i] - g, db = m_b[i] - b;
        return dr * dr + dg * dg + db * db;
    };
#endif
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
