// Resampling, colour reduction and mixing of the image library, on small
// images built in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "ximage.h"

namespace {

RGBQUAD Rgb(int r, int g, int b, int a = 255) {
    return RGBQUAD{uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)};
}

bool SameColour(RGBQUAD a, RGBQUAD b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

int Distance(RGBQUAD a, RGBQUAD b) {
    const int dr = a.rgbRed - b.rgbRed, dg = a.rgbGreen - b.rgbGreen, db = a.rgbBlue - b.rgbBlue;
    return dr * dr + dg * dg + db * db;
}

// A 24-bit image with every pixel set by f(x, y) (alpha in rgbReserved).
template <class F>
CxImage Colour(unsigned long w, unsigned long h, F f) {
    CxImage img;
    EXPECT_NE(img.Create(w, h, 24), nullptr);
    for (unsigned long y = 0; y < h; ++y)
        for (unsigned long x = 0; x < w; ++x) img.SetPixelColor(long(x), long(y), f(x, y), true);
    return img;
}

// An 8-bit indexed image with the given palette and indices f(x, y).
template <class F>
CxImage Indexed(unsigned long w, unsigned long h, std::vector<RGBQUAD> palette, F f) {
    CxImage img;
    EXPECT_NE(img.Create(w, h, 8), nullptr);
    img.SetPalette(palette.data(), unsigned(palette.size()));
    for (unsigned long y = 0; y < h; ++y)
        for (unsigned long x = 0; x < w; ++x) img.GetBits(y)[x] = uint8_t(f(x, y));
    return img;
}

// Small deterministic generator for fixtures.
struct Lcg {
    uint32_t s;
    int Next(int n) {
        s = s * 1664525u + 1013904223u;
        return int((s >> 8) % unsigned(n));
    }
};

double Psnr(const CxImage& a, const CxImage& b) {
    double se = 0;
    for (unsigned long y = 0; y < a.GetHeight(); ++y)
        for (unsigned long x = 0; x < a.GetWidth(); ++x) se += Distance(a.GetPixelColor(long(x), long(y)), b.GetPixelColor(long(x), long(y)));
    const double mse = se / (3.0 * a.GetWidth() * a.GetHeight());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// --- Resample ------------------------------------------------------------------

struct Size4 {
    unsigned long sw, sh;
    long dw, dh;
};
const Size4 kSizes[] = {
    {16, 12, 5, 3},   // down, uneven ratio
    {5, 3, 17, 11},   // up
    {1, 9, 4, 2},     // one column, up across and down
    {9, 1, 3, 7},     // one row
    {1, 1, 6, 5},     // a single pixel enlarged
    {12, 7, 12, 20},  // one axis unchanged, the other enlarged
    {7, 30, 1, 1},    // down to one pixel
};

// A flat colour must come out exactly that colour in both modes, with no
// alpha plane where the source had no transparency.
// The filters of the quality filter's form.
const int kFilterModes[] = {ximage::kResampleQuality, ximage::kResampleNearestColour, ximage::kResampleCatrom,
                            ximage::kResampleLanczos3};

TEST(Resample, FlatColourStaysExactAtEverySize) {
    for (const Size4& s : kSizes) {
        for (int mode : {0, 1, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " mode " << mode);
            CxImage img = Colour(s.sw, s.sh, [](unsigned long, unsigned long) { return Rgb(37, 150, 201); });
            ASSERT_TRUE(img.Resample(s.dw, s.dh, mode, nullptr));
            ASSERT_EQ(img.GetWidth(), unsigned(s.dw));
            ASSERT_EQ(img.GetHeight(), unsigned(s.dh));
            EXPECT_EQ(img.GetBpp(), 24);
            EXPECT_FALSE(img.AlphaIsValid());
            for (long y = 0; y < s.dh; ++y)
                for (long x = 0; x < s.dw; ++x) {
                    const RGBQUAD c = img.GetPixelColor(x, y);
                    ASSERT_TRUE(SameColour(c, Rgb(37, 150, 201)) && c.rgbReserved == 255) << x << "," << y;
                }
        }
    }
}

// The left half is opaque red, the right half transparent but holding green
// (as decoded GIFs often do). No output pixel may pick up any green, and the
// edge comes out partly transparent, not darker or greener.
TEST(Resample, TransparentPixelsDoNotBleed) {
    for (const int mode : kFilterModes) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    auto check = [mode](CxImage& img, long dw, long dh) {
        ASSERT_TRUE(img.Resample(dw, dh, mode, nullptr));
        EXPECT_EQ(img.GetBpp(), 24);
        ASSERT_TRUE(img.AlphaIsValid());
        bool sawPartial = false, sawClear = false;
        for (long y = 0; y < dh; ++y)
            for (long x = 0; x < dw; ++x) {
                const RGBQUAD c = img.GetPixelColor(x, y);
                if (c.rgbReserved == 0) {
                    sawClear = true;
                    continue;
                }
                sawPartial |= c.rgbReserved < 255;
                ASSERT_TRUE(SameColour(c, Rgb(255, 0, 0))) << x << "," << y << " " << int(c.rgbRed) << " "
                                                          << int(c.rgbGreen) << " " << int(c.rgbBlue);
            }
        EXPECT_TRUE(sawClear);
        EXPECT_EQ(sawPartial, mode != ximage::kResampleNearestColour);  // nearest blends nothing
        // The far left is fully opaque.
        EXPECT_EQ(img.GetPixelColor(0, 0).rgbReserved, 255);
    };
    for (const Size4 s : {Size4{15, 6, 4, 3}, Size4{6, 3, 23, 7}}) {
        SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
        const unsigned long half = s.sw / 2;
        CxImage colour = Colour(s.sw, s.sh, [&](unsigned long x, unsigned long) {
            return x < half ? Rgb(255, 0, 0) : Rgb(0, 255, 0, 0);
        });
        check(colour, s.dw, s.dh);
        // The same through a transparent palette index.
        CxImage indexed = Indexed(s.sw, s.sh, {Rgb(255, 0, 0), Rgb(0, 255, 0)},
                                  [&](unsigned long x, unsigned long) { return x < half ? 0 : 1; });
        indexed.SetTransIndex(1);
        check(indexed, s.dw, s.dh);
    }
    }
}

// Shrinking averages what each output pixel covers; enlarging a ramp stays
// a ramp (Catmull-Rom passes through the samples and keeps the order).
TEST(Resample, QualityFilterAveragesDownAndInterpolatesUp) {
    const int row[4] = {0, 100, 200, 40};
    CxImage img = Colour(4, 1, [&](unsigned long x, unsigned long) { return Rgb(row[x], row[x], row[x]); });
    ASSERT_TRUE(img.Resample(2, 1, 0, nullptr));
    EXPECT_EQ(img.GetPixelColor(0, 0).rgbRed, 50);
    EXPECT_EQ(img.GetPixelColor(1, 0).rgbRed, 120);

    // 3 -> 2: each output pixel covers 1.5 source pixels.
    CxImage third = Colour(3, 1, [&](unsigned long x, unsigned long) { return Rgb(int(x) * 90, 0, 0); });
    ASSERT_TRUE(third.Resample(2, 1, 0, nullptr));
    EXPECT_EQ(third.GetPixelColor(0, 0).rgbRed, 30);   // (0 + 90 / 2) / 1.5
    EXPECT_EQ(third.GetPixelColor(1, 0).rgbRed, 150);  // (90 / 2 + 180) / 1.5

    CxImage ramp = Colour(8, 2, [](unsigned long x, unsigned long) { return Rgb(int(x) * 30, 0, 0); });
    ASSERT_TRUE(ramp.Resample(29, 5, 0, nullptr));
    int prev = -1;
    for (long x = 0; x < 29; ++x) {
        const int v = ramp.GetPixelColor(x, 2).rgbRed;
        EXPECT_GE(v, prev) << x;
        prev = v;
    }
    EXPECT_LE(ramp.GetPixelColor(0, 0).rgbRed, 5);
    EXPECT_GE(ramp.GetPixelColor(28, 0).rgbRed, 205);
}

// Nearest neighbour keeps the depth, palette, transparent index and alpha
// plane, and picks the source pixel under each output pixel's centre.
TEST(Resample, NearestKeepsIndicesPaletteAndAlpha) {
    std::vector<RGBQUAD> pal = {Rgb(1, 2, 3), Rgb(40, 50, 60), Rgb(200, 0, 0), Rgb(0, 0, 9)};
    CxImage img = Indexed(4, 4, pal, [](unsigned long x, unsigned long y) { return (x + 2 * y) % 4; });
    img.SetTransIndex(3);
    img.AlphaCreate();
    img.AlphaGetPointer(1)[1] = 77;
    img.AlphaGetPointer(1)[0] = 55;
    CxImage small;
    ASSERT_TRUE(img.Resample(2, 2, 1, &small));
    EXPECT_EQ(small.GetBpp(), 8);
    EXPECT_EQ(small.GetTransIndex(), 3);
    ASSERT_TRUE(small.AlphaIsValid());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameColour(small.GetPaletteColor(uint8_t(i)), pal[size_t(i)]));
    // Centres fall on source pixels 1 and 3.
    EXPECT_EQ(small.GetPixelIndex(0, 0), (1 + 2 * 1) % 4);
    EXPECT_EQ(small.GetPixelIndex(1, 0), (3 + 2 * 1) % 4);
    EXPECT_EQ(small.GetPixelIndex(0, 1), (1 + 2 * 3) % 4);
    EXPECT_EQ(small.AlphaGetPointer(0)[0], 77);

    ASSERT_TRUE(img.Resample(8, 12, 1, nullptr));  // in place, doubled and tripled
    EXPECT_EQ(img.GetBpp(), 8);
    for (long y = 0; y < 12; ++y)
        for (long x = 0; x < 8; ++x) ASSERT_EQ(img.GetPixelIndex(x, y), (x / 2 + 2 * (y / 3)) % 4) << x << "," << y;
    EXPECT_EQ(img.AlphaGetPointer(4)[3], 77);
    EXPECT_EQ(img.GetPixelColor(1, 4).rgbReserved, 55);
}

// Nearest in colour form takes the very pixels mode 1 takes: whole blocks at
// integer factors, exact colours and alpha, 24-bit with an alpha plane
// only where there is transparency.
TEST(Resample, NearestColourTakesTheSamePixelsAsNearest) {
    Lcg g{7};
    std::vector<RGBQUAD> pal;
    for (int i = 0; i < 16; ++i) pal.push_back(Rgb(g.Next(256), g.Next(256), g.Next(256)));
    CxImage art = Indexed(7, 5, pal, [&](unsigned long, unsigned long) { return g.Next(16); });
    art.SetTransIndex(3);
    for (const Size4 s : {Size4{7, 5, 14, 10}, Size4{7, 5, 21, 15}, Size4{7, 5, 3, 2}, Size4{7, 5, 17, 4}}) {
        SCOPED_TRACE(testing::Message() << s.dw << "x" << s.dh);
        CxImage nearest, colour;
        ASSERT_TRUE(art.Resample(s.dw, s.dh, ximage::kResampleNearest, &nearest));
        ASSERT_TRUE(art.Resample(s.dw, s.dh, ximage::kResampleNearestColour, &colour));
        EXPECT_EQ(colour.GetBpp(), 24);
        EXPECT_EQ(colour.AlphaIsValid(), art.HasTransparency());
        for (long y = 0; y < s.dh; ++y)
            for (long x = 0; x < s.dw; ++x) {
                const RGBQUAD a = nearest.GetPixelColor(x, y), b = colour.GetPixelColor(x, y);
                ASSERT_EQ(a.rgbReserved, b.rgbReserved) << x << "," << y;
                if (a.rgbReserved) {
                    ASSERT_TRUE(SameColour(a, b)) << x << "," << y;
                }
                if (s.dw % s.sw == 0 && s.dh % s.sh == 0) {
                    const RGBQUAD in = art.GetPixelColor(x * s.sw / s.dw, y * s.sh / s.dh);
                    ASSERT_EQ(in.rgbReserved, b.rgbReserved) << x << "," << y;
                    if (in.rgbReserved) {
                        ASSERT_TRUE(SameColour(in, b)) << x << "," << y;
                    }
                }
            }
    }
}

// Catmull-Rom and Lanczos-3: at the same size every pixel stays itself (the
// kernels are 0 at every other sample); enlarging, Catmull-Rom is mode 0's;
// shrinking, the kernel is widened by the factor, so a pattern finer than the
// output's pixels averages out instead of aliasing.
TEST(Resample, KernelFiltersInterpolateAndWidenWhenShrinking) {
    Lcg g{11};
    CxImage noise = Colour(9, 6, [&](unsigned long, unsigned long) { return Rgb(g.Next(256), g.Next(256), g.Next(256)); });
    for (const int mode : {ximage::kResampleCatrom, ximage::kResampleLanczos3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        CxImage same;
        ASSERT_TRUE(noise.Resample(9, 6, mode, &same));
        EXPECT_GE(Psnr(noise, same), 99.0);

        // Columns alternating black and white, shrunk 3x (each output centre
        // on a column, which a kernel not widened would take alone): mid-grey,
        // but near the edges, where the edge pixel stands in for taps past it.
        CxImage stripes = Colour(48, 4, [](unsigned long x, unsigned long) { return x % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0); });
        ASSERT_TRUE(stripes.Resample(16, 1, mode, nullptr));
        for (long x = 3; x < 13; ++x) EXPECT_NEAR(stripes.GetPixelColor(x, 0).rgbRed, 128, 4) << x;
    }
    CxImage quality, catrom;
    ASSERT_TRUE(noise.Resample(31, 17, ximage::kResampleQuality, &quality));
    ASSERT_TRUE(noise.Resample(31, 17, ximage::kResampleCatrom, &catrom));
    EXPECT_GE(Psnr(quality, catrom), 99.0);
}

// With a destination the source stays as it was; the destination gets the
// frame data (delay, disposal, transparent colour, type).
TEST(Resample, IntoDestinationLeavesSourceAndCarriesFrameData) {
    for (int mode : {0, 1}) {
        CxImage img = Colour(6, 4, [](unsigned long x, unsigned long y) { return Rgb(int(x) * 40, int(y) * 60, 5); });
        img.SetFrameDelay(7);
        img.SetDisposalMethod(2);
        img.SetTransColor(Rgb(1, 2, 3, 0));
        img.SetType(CXIMAGE_FORMAT_GIF);
        CxImage dest;
        ASSERT_TRUE(img.Resample(3, 2, mode, &dest));
        EXPECT_EQ(img.GetWidth(), 6u);
        EXPECT_EQ(img.GetHeight(), 4u);
        EXPECT_EQ(img.GetPixelColor(5, 3).rgbRed, 200);
        EXPECT_EQ(dest.GetWidth(), 3u);
        EXPECT_EQ(dest.GetHeight(), 2u);
        EXPECT_EQ(dest.GetFrameDelay(), 7u);
        EXPECT_EQ(dest.GetDisposalMethod(), 2);
        EXPECT_TRUE(SameColour(dest.GetTransColor(), Rgb(1, 2, 3)));
        EXPECT_EQ(dest.GetType(), unsigned(CXIMAGE_FORMAT_GIF));
    }
}

TEST(Resample, RefusesBadSizesAndChangesNothing) {
    CxImage img = Colour(5, 4, [](unsigned long, unsigned long) { return Rgb(9, 9, 9); });
    CxImage dest = Colour(2, 2, [](unsigned long, unsigned long) { return Rgb(1, 1, 1); });
    for (int mode : {0, 1, 2, 3, 4}) {
        for (const auto& wh : {std::pair<long, long>{0, 4}, {4, 0}, {-3, 4}, {4, -1}, {16385, 1}, {16384, 16385}}) {
            EXPECT_FALSE(img.Resample(wh.first, wh.second, mode, nullptr));
            EXPECT_FALSE(img.Resample(wh.first, wh.second, mode, &dest));
        }
    }
    for (int mode : {-1, 5, 99}) EXPECT_FALSE(img.Resample(3, 3, mode, &dest)) << "mode " << mode;
    EXPECT_EQ(img.GetWidth(), 5u);
    EXPECT_EQ(img.GetHeight(), 4u);
    EXPECT_EQ(dest.GetWidth(), 2u);
    CxImage empty;
    EXPECT_FALSE(empty.Resample(3, 3, 0, nullptr));
    EXPECT_EQ(empty.GetDIB(), nullptr);
}

// --- DecreaseBpp -------------------------------------------------------------------

std::vector<RGBQUAD> RandomPalette(int n, uint32_t seed) {
    Lcg g{seed};
    std::vector<RGBQUAD> pal;
    for (int i = 0; i < n; ++i) pal.push_back(Rgb(g.Next(256), g.Next(256), g.Next(256), 0));
    return pal;
}

// Every pixel maps to an entry at the least distance there is (checked
// against a full search), and palette colours stay exactly themselves.
TEST(DecreaseBpp, OnAPaletteEveryPixelTakesTheNearestEntry) {
    for (int bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        const int n = 1 << bits;
        std::vector<RGBQUAD> pal = RandomPalette(n, 7u + unsigned(bits));
        Lcg g{99};
        CxImage img = Colour(61, 47, [&](unsigned long x, unsigned long) {
            if (x % 3 == 0) return pal[size_t(g.Next(n))];  // exact palette colours
            return Rgb(g.Next(256), g.Next(256), g.Next(256));
        });
        CxImage before(img);
        ASSERT_TRUE(img.DecreaseBpp(unsigned(bits), false, pal.data(), 0));
        EXPECT_EQ(img.GetBpp(), bits);
        EXPECT_TRUE(img.IsIndexed());
        for (int i = 0; i < n; ++i) ASSERT_TRUE(SameColour(img.GetPaletteColor(uint8_t(i)), pal[size_t(i)]));
        for (long y = 0; y < 47; ++y)
            for (long x = 0; x < 61; ++x) {
                const RGBQUAD want = before.GetPixelColor(x, y);
                int best = 1 << 30;
                for (const RGBQUAD& p : pal) best = std::min(best, Distance(p, want));
                ASSERT_EQ(Distance(img.GetPaletteColor(img.GetPixelIndex(x, y)), want), best) << x << "," << y;
            }
    }
}

// An image made only of palette colours comes through error diffusion
// unchanged (no error ever arises), also when re-mapping an indexed image.
TEST(DecreaseBpp, PaletteColoursStayExactWithDiffusion) {
    std::vector<RGBQUAD> pal = RandomPalette(256, 3);
    Lcg g{5};
    CxImage img = Indexed(40, 30, pal, [&](unsigned long, unsigned long) { return g.Next(256); });
    std::vector<RGBQUAD> shuffled(pal.rbegin(), pal.rend());
    CxImage before(img);
    ASSERT_TRUE(img.DecreaseBpp(8, true, shuffled.data(), 0));
    for (long y = 0; y < 30; ++y)
        for (long x = 0; x < 40; ++x) ASSERT_TRUE(SameColour(img.GetPixelColor(x, y), before.GetPixelColor(x, y)));
}

// A picture of palette colours takes, in every mapping, each colour's first
// entry among those searched; one with a colour held only past them, or at
// the transparent entry, is mapped as any other picture: no pixel lands past
// the searched entries or on the transparent one.
TEST(DecreaseBpp, PaletteColoursTakeTheirFirstSearchedEntryInEveryMapping) {
    std::vector<RGBQUAD> pal = RandomPalette(16, 21);
    pal[9] = pal[4];               // a colour twice: the first entry is taken
    pal[14] = Rgb(250, 250, 250);  // searched only without a limit
    pal[2] = Rgb(5, 250, 5);       // the transparent entry's colour
    struct Case {
        const char* what;
        unsigned long searched;  // 0: all
        int odd;                 // the entry whose colour one pixel has, not searched for it (-1: none)
    };
    for (const Case c : {Case{"all searched", 0, -1}, Case{"twelve searched", 12, -1},
                         Case{"a colour past them", 12, 14}, Case{"the transparent entry's colour", 0, 2}}) {
        for (const ximage::PixelMapping mapping :
             {ximage::PixelMapping::kDiffusion, ximage::PixelMapping::kOrdered, ximage::PixelMapping::kNearest}) {
            SCOPED_TRACE(testing::Message() << c.what << ", mapping " << int(mapping));
            const auto value = [](unsigned long x, unsigned long y) { return (x * 7 + y) % 12 == 2 ? 4 : (x * 7 + y) % 12; };
            CxImage img = Colour(23, 9, [&](unsigned long x, unsigned long y) {
                const RGBQUAD q = c.odd >= 0 && x == 11 && y == 4 ? pal[size_t(c.odd)] : pal[value(x, y)];
                return Rgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
            });
            img.SetTransIndex(2);
            ximage::ReduceStyle style;
            style.mapping = mapping;
            ASSERT_TRUE(img.DecreaseBpp(4, style, pal.data(), c.searched, nullptr));
            for (long y = 0; y < 9; ++y)
                for (long x = 0; x < 23; ++x) {
                    const uint8_t index = img.GetPixelIndex(x, y);
                    ASSERT_NE(index, 2) << x << "," << y;
                    if (c.searched) {
                        ASSERT_LT(index, c.searched) << x << "," << y;
                    }
                    if (c.odd < 0) {
                        const unsigned long v = value(unsigned(x), unsigned(y));
                        ASSERT_EQ(index, v == 9 ? 4u : v) << x << "," << y;
                    }
                }
        }
    }
}

// With many entries, diffusion keeps noise of a level or two off a smooth
// ramp in runs of one index (which LZW packs well) where plain
// Floyd-Steinberg would flip between neighbouring greys on every other pixel,
// while the ramp's average still holds; pixels of exactly a palette colour in
// the same picture keep their entry.
TEST(DecreaseBpp, DiffusionKeepsRunsOnNoisyRampsAndPaletteColoursExact) {
    std::vector<RGBQUAD> pal;
    for (int i = 0; i < 128; ++i) pal.push_back(Rgb(2 * i, 2 * i, 2 * i));  // greys, 2 apart
    for (int i = 0; i < 128; ++i) pal.push_back(Rgb(255, 2 * i, 0));        // far from any grey
    Lcg g{11};
    const long w = 96, h = 24;
    CxImage img = Colour(w, h, [&](unsigned long x, unsigned long y) {
        if (y % 4 == 3) return pal[size_t(128 + g.Next(128))];  // exact palette colours
        const int v = 100 + int(x) / 8 + int(g.Next(3)) - 1;   // a ramp of 12 levels, +-1 noise
        return Rgb(v, v, v);
    });
    CxImage before(img);
    ASSERT_TRUE(img.DecreaseBpp(8, true, pal.data(), 0));
    long changes = 0, rampRows = 0;
    double sum = 0, want = 0;
    for (long y = 0; y < h; ++y) {
        if (y % 4 == 3) {
            for (long x = 0; x < w; ++x) ASSERT_TRUE(SameColour(img.GetPixelColor(x, y), before.GetPixelColor(x, y)));
            continue;
        }
        ++rampRows;
        for (long x = 0; x < w; ++x) {
            if (x > 0 && img.GetPixelIndex(x, y) != img.GetPixelIndex(x - 1, y)) ++changes;
            sum += img.GetPixelColor(x, y).rgbRed;
            want += before.GetPixelColor(x, y).rgbRed;
        }
    }
    EXPECT_LE(changes, rampRows * 24);  // the ramp alone needs 6 a row; plain diffusion made 48
    EXPECT_NEAR(sum / (rampRows * w), want / (rampRows * w), 0.5);
}

// The transparent-index rule, for a given and a built palette, with and
// without diffusion: alpha-0 pixels take the index and nothing else does,
// even pixels of exactly that entry's colour or only partly transparent.
TEST(DecreaseBpp, TransparentIndexIsReservedForClearPixels) {
    std::vector<RGBQUAD> pal = RandomPalette(16, 11);
    pal[3] = Rgb(10, 200, 10, 0);
    for (bool given : {true, false}) {
        for (bool diffusion : {false, true}) {
            SCOPED_TRACE(testing::Message() << "given " << given << " diffusion " << diffusion);
            Lcg g{17};
            CxImage img = Colour(33, 21, [&](unsigned long x, unsigned long y) {
                if ((x + y) % 5 == 0) return Rgb(0, 0, 255, 0);        // clear
                if ((x + y) % 5 == 1) return Rgb(10, 200, 10, 255);    // the reserved entry's colour
                if ((x + y) % 5 == 2) return Rgb(g.Next(256), 9, 9, 128);  // half clear: still shown
                if ((x + y) % 5 == 3) return Rgb(g.Next(256), 9, 9, 127);  // more clear than not: clear
                return Rgb(g.Next(256), g.Next(256), g.Next(256));
            });
            img.SetTransIndex(3);
            ASSERT_TRUE(img.DecreaseBpp(4, diffusion, given ? pal.data() : nullptr, 0));
            EXPECT_EQ(img.GetBpp(), 4);
            EXPECT_FALSE(img.AlphaIsValid());
            EXPECT_EQ(img.GetTransIndex(), 3);
            for (long y = 0; y < 21; ++y)
                for (long x = 0; x < 33; ++x) {
                    const bool clear = (x + y) % 5 == 0 || (x + y) % 5 == 3;
                    ASSERT_EQ(img.GetPixelIndex(x, y) == 3, clear) << x << "," << y;
                    ASSERT_EQ(img.GetPixelColor(x, y).rgbReserved, clear ? 0 : 255);
                }
        }
    }
}

// An indexed source whose transparent index moves: the pixels that were
// transparent under the index now in force map to it. With index -1 alpha
// is ignored and every pixel maps by its colour.
TEST(DecreaseBpp, TransparencyFollowsTheIndexInForce) {
    std::vector<RGBQUAD> pal = {Rgb(0, 0, 0), Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255)};
    CxImage img = Indexed(8, 2, pal, [](unsigned long x, unsigned long) { return x % 4; });
    img.SetTransIndex(2);
    CxImage noTrans(img);
    ASSERT_TRUE(img.DecreaseBpp(4, false, nullptr, 0));
    for (long x = 0; x < 8; ++x) {
        EXPECT_EQ(img.GetPixelColor(x, 0).rgbReserved, x % 4 == 2 ? 0 : 255) << x;
        if (x % 4 != 2) {
            EXPECT_TRUE(SameColour(img.GetPixelColor(x, 1), pal[size_t(x % 4)])) << x;
        }
    }

    noTrans.SetTransIndex(-1);
    noTrans.AlphaCreate();
    noTrans.AlphaGetPointer(0)[1] = 0;  // alpha 0 but no transparent index: colour counts
    ASSERT_TRUE(noTrans.DecreaseBpp(8, true, nullptr, 0));
    EXPECT_EQ(noTrans.GetTransIndex(), -1);
    EXPECT_FALSE(noTrans.AlphaIsValid());
    for (long x = 0; x < 8; ++x) EXPECT_TRUE(SameColour(noTrans.GetPixelColor(x, 0), pal[size_t(x % 4)])) << x;
}

// An image with no more colours than the palette holds keeps them all.
TEST(DecreaseBpp, BuiltPaletteIsLosslessForFewColours) {
    for (int bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        std::vector<RGBQUAD> colours = RandomPalette(1 << bits, 23u * unsigned(bits));
        Lcg g{1};
        CxImage img = Colour(50, 37, [&](unsigned long, unsigned long) { return colours[size_t(g.Next(1 << bits))]; });
        CxImage before(img);
        ASSERT_TRUE(img.DecreaseBpp(unsigned(bits), true, nullptr, 0));
        EXPECT_EQ(img.GetBpp(), bits);
        EXPECT_EQ(Psnr(img, before), 99.0);
    }
}

// Smooth pictures of many colours: the built palette is close, and the
// result is the same each time. The small one (6144 colours) is cut on its
// exact colours; pngquant reaches 32.7 dB at 256 colours and 20.8 dB at 16 on
// it. The large one holds over 100000 colours (fine noise over the gradient),
// which go through the histogram. A broken cut or refinement drops well
// below either bound.
TEST(DecreaseBpp, BuiltPaletteFitsASmoothPicture) {
    struct Case {
        const char* name;
        unsigned long w, h;
        int noise;  // added to each channel: 0..noise-1
        double min256, min16;
    };
    const Case cases[] = {{"96x64, exact colours", 96, 64, 1, 32.0, 20.5}, {"400x300 with noise, histogram", 400, 300, 8, 32.0, 20.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lcg g{5};
        auto picture = [&](unsigned long x, unsigned long y) {
            const double fx = double(x) / c.w, fy = double(y) / c.h;
            const int top = 256 - c.noise;
            return Rgb(int(top * fx) + g.Next(c.noise), int(top * fy) + g.Next(c.noise),
                       int(127 + 120 * std::sin(6 * fx + 4 * fy)) + g.Next(c.noise));
        };
        CxImage img = Colour(c.w, c.h, picture);
        CxImage before(img), again(img);
        ASSERT_TRUE(img.DecreaseBpp(8, false, nullptr, 0));
        EXPECT_GT(Psnr(img, before), c.min256);
        ASSERT_TRUE(again.DecreaseBpp(8, false, nullptr, 0));
        for (long y = 0; y < long(c.h); ++y)
            for (long x = 0; x < long(c.w); ++x) ASSERT_EQ(img.GetPixelIndex(x, y), again.GetPixelIndex(x, y));
        CxImage sixteen(before);
        ASSERT_TRUE(sixteen.DecreaseBpp(4, false, nullptr, 0));
        EXPECT_GT(Psnr(sixteen, before), c.min16);
    }
}

// Two colours for a grey ramp: without diffusion each column is one flat
// colour; with it, the density of white follows the ramp.
TEST(DecreaseBpp, DiffusionKeepsTheLocalAverage) {
    auto ramp = [](unsigned long x, unsigned long) { return Rgb(int(x) * 4, int(x) * 4, int(x) * 4); };
    std::vector<RGBQUAD> bw = {Rgb(0, 0, 0), Rgb(255, 255, 255)};
    for (bool diffusion : {false, true}) {
        CxImage img = Colour(64, 32, ramp);
        ASSERT_TRUE(img.DecreaseBpp(1, diffusion, bw.data(), 0));
        for (long bx = 0; bx < 64; bx += 8) {
            double sum = 0;
            for (long y = 0; y < 32; ++y)
                for (long x = bx; x < bx + 8; ++x) sum += img.GetPixelColor(x, y).rgbRed;
            const double mean = sum / 256, want = (bx + 3.5) * 4;
            if (diffusion) {
                EXPECT_NEAR(mean, want, 12) << bx;
            } else {
                EXPECT_TRUE(mean == 0 || mean == 255) << bx;
            }
        }
    }
}

// With 64 entries or more, diffusion passes on three quarters of the error:
// a flat colour within an eighth of a step of an entry stays flat (with all
// of it passed on, one pixel in sixteen would take the next grey).
TEST(DecreaseBpp, DiffusionLeavesNearlyExactFlatColoursFlat) {
    std::vector<RGBQUAD> pal;
    for (int i = 0; i < 16; ++i) pal.push_back(Rgb(16 * i, 16 * i, 16 * i));  // greys, 16 apart
    for (int i = 0; i < 48; ++i) pal.push_back(Rgb(255, 5 * i, 0));            // far from any grey
    pal.resize(256, Rgb(255, 0, 255));  // a palette of 2^bits entries; only the first 64 are searched
    CxImage img = Colour(32, 32, [](unsigned long, unsigned long) { return Rgb(1, 1, 1); });
    ASSERT_TRUE(img.DecreaseBpp(8, true, pal.data(), 64));
    for (long y = 0; y < 32; ++y)
        for (long x = 0; x < 32; ++x) ASSERT_EQ(img.GetPixelIndex(x, y), 0) << x << "," << y;
}

TEST(DecreaseBpp, RefusesOtherDepthsAndEmptyImages) {
    CxImage img = Colour(4, 4, [](unsigned long x, unsigned long) { return Rgb(int(x), 0, 0); });
    for (unsigned long bits : {0ul, 2ul, 3ul, 16ul, 24ul}) EXPECT_FALSE(img.DecreaseBpp(bits, false, nullptr, 0));
    EXPECT_EQ(img.GetBpp(), 24);
    CxImage empty;
    EXPECT_FALSE(empty.DecreaseBpp(8, true, nullptr, 0));
}

// --- MixFrom -----------------------------------------------------------------------

RGBQUAD SourceAt(unsigned long x, unsigned long y) { return Rgb(int(x) * 20, int(y) * 30, 7); }

// Source pixel (x + i, y + j) lands on (i, j); where the source does not
// reach, the image keeps its pixels. Negative offsets shift the other way.
TEST(MixFrom, OffsetsPlaceTheSource) {
    struct Case {
        long x, y;
    };
    for (const Case c : {Case{2, 1}, Case{0, 0}, Case{6, 4}, Case{-2, -1}, Case{9, 0}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        CxImage img = Colour(5, 4, [](unsigned long, unsigned long) { return Rgb(100, 100, 100); });
        CxImage src = Colour(8, 6, SourceAt);
        img.MixFrom(src, c.x, c.y);
        for (long j = 0; j < 4; ++j)
            for (long i = 0; i < 5; ++i) {
                const long sx = c.x + i, sy = c.y + j;
                const bool covered = sx >= 0 && sy >= 0 && sx < 8 && sy < 6;
                const RGBQUAD want = covered ? SourceAt(unsigned(sx), unsigned(sy)) : Rgb(100, 100, 100);
                ASSERT_TRUE(SameColour(img.GetPixelColor(i, j), want)) << i << "," << j;
            }
    }
}

// Source alpha: 0 leaves the pixel, 255 replaces it, between blends. The
// same over a partly transparent destination follows the "over" rule.
TEST(MixFrom, BlendsBySourceAlpha) {
    const int alphas[4] = {0, 255, 128, 64};
    CxImage src = Colour(4, 1, [&](unsigned long x, unsigned long) { return Rgb(200, 0, 40, alphas[x]); });
    CxImage img = Colour(4, 2, [](unsigned long, unsigned long y) { return Rgb(0, 100, 240, y == 0 ? 255 : 100); });
    img.MixFrom(src, 0, 0);
    EXPECT_TRUE(SameColour(img.GetPixelColor(0, 0), Rgb(0, 100, 240)));
    EXPECT_TRUE(SameColour(img.GetPixelColor(1, 0), Rgb(200, 0, 40)));
    for (int x : {2, 3}) {
        const RGBQUAD c = img.GetPixelColor(x, 0);
        const double a = alphas[x] / 255.0;
        EXPECT_NEAR(c.rgbRed, 200 * a, 1);
        EXPECT_NEAR(c.rgbGreen, 100 * (1 - a), 1);
        EXPECT_NEAR(c.rgbBlue, 40 * a + 240 * (1 - a), 1);
        EXPECT_EQ(c.rgbReserved, 255);
    }
    // Row 1 had alpha 100: 64 over 100 gives alpha 64 + 100 * 191 / 255.
    src.Resample(4, 2, 1, nullptr);
    img.MixFrom(src, 0, 0);
    const RGBQUAD c = img.GetPixelColor(3, 1);
    const double sa = 64 / 255.0, da = 100 / 255.0 * (1 - sa);
    EXPECT_NEAR(c.rgbReserved, (sa + da) * 255, 1);
    EXPECT_NEAR(c.rgbRed, 200 * sa / (sa + da), 1);
    EXPECT_NEAR(c.rgbBlue, (40 * sa + 240 * da) / (sa + da), 1);
    EXPECT_EQ(img.GetPixelColor(0, 1).rgbReserved, 100);
}

// An indexed image becomes 24-bit and keeps its transparent pixels
// transparent; an indexed source's transparent index leaves pixels alone.
TEST(MixFrom, IndexedImagesOnBothSides) {
    std::vector<RGBQUAD> pal = {Rgb(10, 20, 30), Rgb(250, 250, 0), Rgb(0, 0, 0)};
    CxImage img = Indexed(4, 4, pal, [](unsigned long x, unsigned long) { return x == 0 ? 2 : 0; });
    img.SetTransIndex(2);
    CxImage src = Indexed(6, 6, pal, [](unsigned long x, unsigned long y) { return y < 3 ? 1 : 2; });
    src.SetTransIndex(2);
    img.MixFrom(src, 1, 1);
    EXPECT_EQ(img.GetBpp(), 24);
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < 4; ++x) {
            const RGBQUAD c = img.GetPixelColor(x, y);
            if (y < 2) {
                ASSERT_TRUE(SameColour(c, pal[1]) && c.rgbReserved == 255) << x << "," << y;
            } else if (x == 0) {
                ASSERT_EQ(c.rgbReserved, 0) << x << "," << y;
            } else {
                ASSERT_TRUE(SameColour(c, pal[0]) && c.rgbReserved == 255) << x << "," << y;
            }
        }
}

// --- PasteFrom ---------------------------------------------------------------------

// PasteFrom writes, row by row, what a pixel-by-pixel copy through
// GetPixelColor / SetPixelColor (alpha not set) writes: source (i, j) on
// (x + i, y + j), clipped at every edge, colours whatever the source's alpha
// or transparent index, the destination's alpha plane untouched, nearest
// entries on an indexed destination.
TEST(PasteFrom, MatchesThePixelByPixelCopy) {
    const std::vector<RGBQUAD> pal = {Rgb(10, 20, 30), Rgb(250, 250, 0), Rgb(0, 0, 200), Rgb(90, 90, 90)};
    auto colourSource = [] {
        return Colour(6, 5, [](unsigned long x, unsigned long y) { return Rgb(int(x) * 40, int(y) * 50, 7, x == 2 ? 0 : 255); });
    };
    auto indexedSource = [&] {
        CxImage img = Indexed(6, 5, pal, [](unsigned long x, unsigned long y) { return (x + 2 * y) % 4; });
        img.SetTransIndex(3);
        return img;
    };
    auto colourTarget = [] {
        return Colour(8, 6, [](unsigned long x, unsigned long) { return Rgb(100, 100, 100, x == 1 ? 60 : 255); });
    };
    auto indexedTarget = [&] { return Indexed(8, 6, pal, [](unsigned long, unsigned long) { return 0; }); };
    struct Case {
        const char* what;
        bool indexedSource, indexedTarget;
        long x, y;
    };
    const Case cases[] = {
        {"colour inside", false, false, 1, 1},        {"colour past right and bottom", false, false, 4, 3},
        {"colour past left and top", false, false, -2, -3}, {"indexed source", true, false, 2, 0},
        {"indexed source clipped", true, false, -1, 4},     {"onto indexed", false, true, 3, 2},
        {"indexed onto indexed", true, true, 0, -1},        {"wholly outside", false, false, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CxImage src = c.indexedSource ? indexedSource() : colourSource();
        CxImage got = c.indexedTarget ? indexedTarget() : colourTarget();
        CxImage want = got;
        for (long j = 0; j < long(src.GetHeight()); ++j)
            for (long i = 0; i < long(src.GetWidth()); ++i) want.SetPixelColor(c.x + i, c.y + j, src.GetPixelColor(i, j, true), false);
        got.PasteFrom(src, c.x, c.y);
        for (long y = 0; y < 6; ++y)
            for (long x = 0; x < 8; ++x) {
                const RGBQUAD a = got.GetPixelColor(x, y), b = want.GetPixelColor(x, y);
                ASSERT_TRUE(SameColour(a, b) && a.rgbReserved == b.rgbReserved) << x << "," << y;
            }
    }
}

}  // namespace
