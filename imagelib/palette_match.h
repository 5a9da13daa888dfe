// palette_match.h - the nearest palette entry of a colour (internal): one
// matcher per palette, and a cache of matchers for palettes met again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ximadef.h"

namespace ximage {

// Exact nearest palette entry (squared RGB distance; ties go to the lower
// index) for any colour. The colour cube is cut into 32^3 cells; the first
// query in a cell lists, sorted by their least possible distance, the entries
// that can be nearest to some colour of the cell (no farther at their nearest
// than the best entry at its farthest), so a query looks at a few entries and
// stops as soon as the rest cannot win. A cell's list is taken from the list
// of the 8^3 coarse cell around it, made the same way from all entries.
// Cells are filled on demand, and a coarse cell's 64 cells are only given
// room once it is listed: a small picture meets few of them, and a new
// matcher clears no table of every cell.
class XIMAGE_API PaletteMatcher {
public:
    // Searches entries 0..count-1 except `exclude` (-1: none). When no entry
    // is left, every query answers 0. `queries` (0: many) is about how many
    // colours will be asked: the cache of recent answers is sized for them,
    // so that a small picture does not clear a table made for a large one.
    PaletteMatcher(const RGBQUAD* palette, int count, long exclude, size_t queries = 0);

    // Answers come from a small direct-mapped cache of recent colours first:
    // dithered pixels of one picture keep meeting the same colours.
    uint8_t Nearest(int r, int g, int b) { return NearestOf(uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b)); }
    // The same for a colour given as red << 16 | green << 8 | blue.
    uint8_t NearestOf(uint32_t key) {
        const size_t slot = size_t((key * 2654435761u) >> m_cacheShift);
        if (m_cacheKey[slot] == key) return m_cacheIndex[slot];
        m_cacheKey[slot] = key;
        return m_cacheIndex[slot] = Search(int(key >> 16), int(key >> 8 & 0xff), int(key & 0xff));
    }

    // Memory held for the cells listed so far (beyond the fixed tables).
    size_t ListBytes() const {
        return m_candidates.capacity() * sizeof(uint32_t) + m_coarseIds.capacity() * (1 + 3 * sizeof(float)) +
               m_scratch.capacity() * sizeof(uint32_t) + m_cells.capacity() * sizeof(Cell);
    }

private:
    static constexpr int kCellBits = 5;    // per channel
    static constexpr int kCoarseBits = 3;  // per channel
    static constexpr int kFineBits = kCellBits - kCoarseBits;  // per channel, cells in a coarse cell
    static constexpr size_t kCoarseCells = size_t(1) << (3 * kCoarseBits);
    // Queries of a cell answered from its coarse cell's list before the
    // cell's own is made, for a matcher of up to kFewQueries queries (a
    // small picture, whose cells mostly meet no more than that); a larger
    // one lists each cell at once.
    static constexpr int kScansBeforeList = 8;
    // Queries of a coarse cell answered from all entries before its list is
    // made (one listing costs about as much as eight such scans).
    static constexpr int kScansBeforeCoarse = 8;
    static constexpr size_t kFewQueries = size_t(1) << 14;
    // Entries to prune: colours and entry numbers side by side. The colours
    // are floats: distances of whole levels stay exact in them, and x86's
    // baseline vectors have float min, max and multiply but not int ones.
    struct Entries {
        const float *r, *g, *b;
        const uint8_t* ids;
        int count;
    };
    struct CoarseList {
        size_t start = 0;  // into m_coarseIds and the colours beside it
        int count = -1;    // -1: not yet listed
        int32_t cells = -1;  // into m_cells: its cells; -1: not yet given room
        int scans = 0;       // queries answered from all entries while not listed
    };
    struct Cell {
        int32_t start;   // into m_candidates; 0 (a place no list takes): not yet listed
        uint16_t count;  // its candidates; until listed, the queries it has met
    };
    uint8_t Search(int r, int g, int b);
    void ListCoarse(unsigned coarse);
    void FillCell(const CoarseList& list, Cell& cell, int r0, int g0, int b0);
    int ScanCoarse(const CoarseList& list, int r, int g, int b) const;
    static void Prune(int r0, int g0, int b0, int side, const Entries& from, std::vector<uint32_t>& out);

    int m_count = 0;
    uint8_t m_index[256];  // searched entries: their palette index
    uint8_t m_ids[256];    // 0, 1, 2, ...
    int m_r[256], m_g[256], m_b[256];  // their colours
    alignas(8) int16_t m_lanes[256][4];  // the same as red, green, blue, 0, for one vector's distance
    float m_fr[256], m_fg[256], m_fb[256];  // the same as floats, for pruning
    std::vector<CoarseList> m_coarse;
    std::vector<uint8_t> m_coarseIds;
    std::vector<float> m_coarseR, m_coarseG, m_coarseB;
    std::vector<Cell> m_cells;  // the cells of each listed coarse cell
    std::vector<uint32_t> m_candidates;  // least distance << 8 | entry, per cell ascending, after one unused
    std::vector<uint32_t> m_scratch;
    static constexpr int kMostCacheBits = 14, kFewestCacheBits = 8;
    int m_cacheShift = 32 - kMostCacheBits;
    int m_scans = 0;  // kScansBeforeList or 0
    std::vector<uint32_t> m_cacheKey;  // colour, or 0xffffffff: empty
    std::vector<uint8_t> m_cacheIndex;
};


// The position k of the first of the n colours (r[k], g[k], b[k]) nearest to
// (qr, qg, qb) by squared distance (n >= 1; whole levels, so the floats are
// exact): the one scan behind every nearest-entry answer, the matcher's
// first queries in a cell and NearestEntry alike.
int FirstNearest(const float* r, const float* g, const float* b, int n, float qr, float qg, float qb);

// The first of palette entries 0..count-1 (at least entry 0) nearest to
// colour, for a query or a few: what a PaletteMatcher of those entries
// answers, without making one.
XIMAGE_API uint8_t NearestEntry(const RGBQUAD* palette, int count, RGBQUAD colour);

// The matchers of the last two palettes met, kept by their owner for a run
// of colour reductions: the GIF encoder reduces each frame on a palette of
// its own and again on the previous frame's, so each palette comes back
// once. A cache belongs to one encoding call, or to one frame's work on a
// worker thread, and outlives neither; it is used by one thread at a time.
class MatcherCache {
public:
    MatcherCache() = default;
    MatcherCache(const MatcherCache&) = delete;
    MatcherCache& operator=(const MatcherCache&) = delete;

    // A matcher for the palette, kept or made (in place of the one made
    // first). It stays valid until the next call of For or Trim.
    PaletteMatcher& For(const RGBQUAD* palette, int count, long exclude, size_t queries = 0);
    // Lets go of kept matchers whose lists have grown large (a palette of
    // close entries met by colours far from all of them lists most entries in
    // every cell), so that what the cache holds stays small.
    void Trim();

private:
    struct Kept {
        RGBQUAD palette[256];
        int count = -1;
        long exclude = -1;
        std::unique_ptr<PaletteMatcher> matcher;
    };
    Kept m_kept[2];
    int m_madeFirst = 0;  // the slot to make way next
};

}  // namespace ximage
