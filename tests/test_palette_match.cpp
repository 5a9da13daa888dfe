// test_palette_match.cpp - the nearest palette entry of a colour, against a
// plain search, on palettes full of ties.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "palette_match.h"

namespace {

struct Lcg {
    uint32_t s;
    int Next(int n) {
        s = s * 1664525u + 1013904223u;
        return int((s >> 8) % uint32_t(n));
    }
};

// The first of entries 0..count-1 but `exclude` nearest to (r, g, b).
int FirstNearestByHand(const std::vector<RGBQUAD>& pal, long exclude, int r, int g, int b) {
    int best = 1 << 30, at = 0;
    for (int i = 0; i < int(pal.size()); ++i) {
        if (i == exclude) continue;
        const int dr = pal[size_t(i)].rgbRed - r, dg = pal[size_t(i)].rgbGreen - g, db = pal[size_t(i)].rgbBlue - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            at = i;
        }
    }
    return at;
}

// Entries on a coarse grid of few levels, so that many repeat and many
// queries lie as near to several: every answer must be the first of them.
std::vector<RGBQUAD> TiedPalette(int n, uint32_t seed) {
    Lcg g{seed};
    std::vector<RGBQUAD> pal;
    for (int i = 0; i < n; ++i)
        pal.push_back(RGBQUAD{uint8_t(g.Next(5) * 60), uint8_t(g.Next(5) * 60), uint8_t(g.Next(5) * 60), 0});
    return pal;
}

// Every palette size (each lane width's whole vectors and leftovers), with
// and without an excluded entry, on a matcher made for a few queries (which
// scans before it lists cells) and one for many; NearestEntry beside them.
TEST(PaletteMatcher, AnswersTheFirstNearestEntryAtEveryPaletteSize) {
    for (int n = 1; n <= 256; ++n) {
        SCOPED_TRACE(n);
        const std::vector<RGBQUAD> pal = TiedPalette(n, 17u + unsigned(n));
        for (const long exclude : {-1L, long(n / 2)}) {
            for (const size_t queries : {size_t(500), size_t(0)}) {
                ximage::PaletteMatcher matcher(pal.data(), n, exclude, queries);
                Lcg g{unsigned(n) * 31u};
                for (int q = 0; q < 500; ++q) {
                    // A third on the grid's midpoints and entries (ties), a
                    // third anywhere, a third in a small cube, whose cells
                    // meet queries enough to be listed.
                    auto level = [&] {
                        return q % 3 == 0 ? g.Next(9) * 30 : q % 3 == 1 ? g.Next(256) : 100 + g.Next(16);
                    };
                    const int r = level(), gr = level(), b = level();
                    const bool none = n == 1 && exclude == 0;
                    const int want = none ? 0 : FirstNearestByHand(pal, exclude, r, gr, b);
                    ASSERT_EQ(matcher.Nearest(r, gr, b), want) << r << "," << gr << "," << b << " exclude " << exclude
                                                               << " queries " << queries;
                    if (exclude < 0) {
                        const RGBQUAD c{uint8_t(b), uint8_t(gr), uint8_t(r), 0};
                        ASSERT_EQ(ximage::NearestEntry(pal.data(), n, c), want) << r << "," << gr << "," << b;
                    }
                }
            }
        }
    }
}

}  // namespace
