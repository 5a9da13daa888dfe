// test_scale_tables.cpp - frames scaled whole go back onto the input's one
// colour table where it serves them (the tool's scaling), and stay in colour
// for the encoder where it does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "op_fixtures.h"
#include "options.h"
#include "scale.h"
#include "utilgif.h"
#include "xfile.h"

namespace {

using gifb::Colour;
using Util::GIF::Options;

constexpr int kW = 32, kH = 16;  // scaled to half: every 2 x 2 block becomes one pixel
constexpr int kTrans = 7;

// The global table; entry 5 no frame draws, so an output table that holds
// it is the input's, not one the encoder built from the pixels.
const std::vector<Colour> kGlobal = {{200, 30, 30}, {30, 180, 60},  {40, 60, 220}, {255, 255, 255},
                                     {0, 0, 0},     {250, 200, 10}, {90, 90, 90},  {0, 0, 0}};
const std::vector<Colour> kLocal = {{140, 20, 160}, {250, 140, 20}, {20, 200, 200}, {120, 60, 10},
                                    {240, 240, 120}, {10, 90, 40},  {180, 180, 250}, {0, 0, 0}};

// Frame kinds: flat 2 x 2 blocks of entries 0 to 3 with a transparent hole
// of 2 x 2 blocks (the table serves the scaled frame exactly), on the global
// or a local table; or white and black in a checkerboard of single pixels,
// which scales to a grey no entry comes near.
enum class Kind { kBlocks, kLocalBlocks, kChecker };

bool InHole(int bx, int by) { return bx >= 2 && bx < 4 && by >= 1 && by < 3; }
uint8_t BlockIndex(int k, int bx, int by) { return uint8_t((bx * 3 + by + k) % 4); }

gifb::Frame MakeFrame(Kind kind, int k, int delay) {
    gifb::Frame f;
    f.width = kW, f.height = kH;
    f.gce = true, f.delay = delay, f.disposal = 2;
    if (kind == Kind::kLocalBlocks) f.localPalette = kLocal;
    if (kind != Kind::kChecker) f.transparent = kTrans;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int bx = x / 2, by = y / 2;
            if (kind == Kind::kChecker) f.indices.push_back(uint8_t((x + y) % 2 ? 3 : 4));
            else f.indices.push_back(InHole(bx, by) ? uint8_t(kTrans) : BlockIndex(k, bx, by));
        }
    return f;
}

std::vector<uint8_t> Animation(const std::vector<Kind>& kinds) {
    gifb::Gif gif;
    gif.width = kW, gif.height = kH;
    gif.globalPalette = kGlobal;
    gif.loops = 0;
    for (size_t k = 0; k < kinds.size(); ++k) gif.frames.push_back(MakeFrame(kinds[k], int(k), 3 + 4 * int(k)));
    return gifb::Build(gif);
}

std::vector<uint8_t> ScaleToHalf(const std::vector<uint8_t>& gif, Options options) {
    CxMemFile source(gif.data(), gif.size()), out;
    Util::GIF::SizeRequest size;
    size.width = kW / 2, size.height = kH / 2;
    reason::Failure why;
    EXPECT_EQ(Util::GIF::ScaleWith(&source, &out, size, options, &why), 0) << reason::Describe(why);
    return out.Release();
}

Options OntoTables(unsigned threads = 0) {
    Options options;
    options.ontoInputTable = true;
    options.threads = threads;
    return options;
}

// The colour tables of a GIF as written: the global one, and each image's
// local one (empty where it has none).
struct Tables {
    std::vector<Colour> global;
    std::vector<std::vector<Colour>> local;
};
Tables TablesOf(const std::vector<uint8_t>& gif) {
    Tables t;
    size_t pos = 13;
    const auto table = [&](uint8_t packed) {
        std::vector<Colour> colours;
        for (unsigned i = 0; i < (2u << (packed & 7)) && pos + 3 <= gif.size(); ++i, pos += 3)
            colours.push_back(Colour{gif[pos], gif[pos + 1], gif[pos + 2]});
        return colours;
    };
    const auto skipBlocks = [&] {
        while (pos < gif.size() && gif[pos] != 0) pos += 1 + gif[pos];
        ++pos;
    };
    if (gif.size() < 13) return t;
    if (gif[10] & 0x80) t.global = table(gif[10]);
    while (pos < gif.size() && gif[pos] != 0x3B) {
        if (gif[pos] == 0x21) {
            pos += 2;
            skipBlocks();
        } else if (gif[pos] == 0x2C && pos + 10 <= gif.size()) {
            const uint8_t packed = gif[pos + 9];
            pos += 10;
            t.local.push_back(packed & 0x80 ? table(packed) : std::vector<Colour>());
            ++pos;  // the LZW minimum code size
            skipBlocks();
        } else {
            break;
        }
    }
    return t;
}

bool SameColours(const std::vector<Colour>& got, const std::vector<Colour>& want) {
    if (got.size() < want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i].r != want[i].r || got[i].g != want[i].g || got[i].b != want[i].b) return false;
    return true;
}

// What output pixel (x, y) of frame k should show: a colour (alpha 255) or
// nothing (alpha 0). The checkerboard's grey is any of 127 and 128.
struct Want {
    bool clear;
    Colour colour;
};
Want Expected(Kind kind, int k, int x, int y) {
    if (kind == Kind::kChecker) return Want{false, Colour{128, 128, 128}};
    if (InHole(x, y)) return Want{true, Colour{0, 0, 0}};
    const std::vector<Colour>& table = kind == Kind::kLocalBlocks ? kLocal : kGlobal;
    return Want{false, table[BlockIndex(k, x, y)]};
}

::testing::AssertionResult Shows(Kind kind, int k, int x, int y, const uint8_t rgba[4]) {
    const Want want = Expected(kind, k, x, y);
    const int tolerance = kind == Kind::kChecker ? 1 : 0;
    const bool ok = want.clear ? rgba[3] == 0
                               : rgba[3] == 255 && std::abs(rgba[0] - want.colour.r) <= tolerance &&
                                     std::abs(rgba[1] - want.colour.g) <= tolerance &&
                                     std::abs(rgba[2] - want.colour.b) <= tolerance;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "frame " << k << " at " << x << "," << y << ": " << int(rgba[0]) << ","
                                         << int(rgba[1]) << "," << int(rgba[2]) << " alpha " << int(rgba[3]);
}

// Frames the table serves come out on it: the output's global table is the
// input's (entry 5, drawn by no frame, included) and they take no table of
// their own; each shows its blocks exactly and its hole transparent. The
// checkerboard frame, which no entry serves, goes to the encoder in colour
// and shows its grey. Frame count, delays and the loop survive, and Pillow
// decodes the same pictures.
TEST(ScaleOntoTables, ServedFramesComeOutOnTheTable) {
    const std::vector<Kind> kinds = {Kind::kBlocks, Kind::kChecker, Kind::kBlocks, Kind::kBlocks};
    const std::vector<uint8_t> out = ScaleToHalf(Animation(kinds), OntoTables());

    const Tables tables = TablesOf(out);
    EXPECT_TRUE(SameColours(tables.global, kGlobal));
    ASSERT_EQ(tables.local.size(), kinds.size());
    for (size_t k : {0, 2, 3}) EXPECT_TRUE(tables.local[k].empty()) << "frame " << k;

    const std::vector<CxImage> frames = opfix::DecodeGif(out);
    ASSERT_EQ(frames.size(), kinds.size());
    EXPECT_EQ(frames[0].GetLoops(), 0);
    for (size_t k = 0; k < kinds.size(); ++k) {
        EXPECT_EQ(frames[k].GetFrameDelay(), 3 + 4 * k);
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x) {
                const RGBQUAD c = frames[k].GetPixelColor(x, y, true);
                const uint8_t rgba[4] = {c.rgbRed, c.rgbGreen, c.rgbBlue, c.rgbReserved};
                EXPECT_TRUE(Shows(kinds[k], int(k), x, y, rgba));
            }
    }

    if (!gifb::PillowAvailable()) GTEST_SKIP() << "Pillow (/usr/bin/python3 -c 'import PIL') is not available";
    const std::vector<gifb::RgbaFrame> theirs = gifb::PillowDecode(out);
    ASSERT_EQ(theirs.size(), kinds.size());
    for (size_t k = 0; k < kinds.size(); ++k) {
        EXPECT_EQ(theirs[k].duration, int(30 + 40 * k));
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x) {
                // Pillow fills pixels no frame has drawn with the background
                // colour, where a browser leaves them transparent.
                if (!Expected(kinds[k], int(k), x, y).clear) {
                    EXPECT_TRUE(Shows(kinds[k], int(k), x, y, theirs[k].At(x, y)));
                }
            }
    }
}

// Where no frame is served the output is what it is without the choice,
// byte for byte; so it is where a frame brings a table of its own (no
// frame goes onto a table then), for the export (GIFScale hands every
// frame scaled whole to the encoder) and under what the mapping would pass
// over: fewer colours asked, or a byte budget.
TEST(ScaleOntoTables, UnservedFramesAndOtherRequestsKeepTheEncodersPalettes) {
    const std::vector<uint8_t> checkers = Animation({Kind::kChecker, Kind::kChecker, Kind::kChecker});
    EXPECT_TRUE(ScaleToHalf(checkers, OntoTables()) == ScaleToHalf(checkers, Options()));
    const std::vector<uint8_t> twoTables = Animation({Kind::kBlocks, Kind::kLocalBlocks, Kind::kBlocks});
    EXPECT_TRUE(ScaleToHalf(twoTables, OntoTables()) == ScaleToHalf(twoTables, Options()));

    const std::vector<uint8_t> served = Animation({Kind::kBlocks, Kind::kBlocks});
    EXPECT_FALSE(ScaleToHalf(served, OntoTables()) == ScaleToHalf(served, Options()));
    Options fewer = OntoTables(), budget = OntoTables();
    fewer.encoding.colours = 128;
    budget.encoding.maxBytes = 1 << 20;
    Options fewerPlain, budgetPlain;
    fewerPlain.encoding.colours = 128;
    budgetPlain.encoding.maxBytes = 1 << 20;
    EXPECT_TRUE(ScaleToHalf(served, fewer) == ScaleToHalf(served, fewerPlain));
    EXPECT_TRUE(ScaleToHalf(served, budget) == ScaleToHalf(served, budgetPlain));

    CxMemFile source(served.data(), served.size()), exported;
    ASSERT_EQ(Util::GIF::GIFScale(&source, &exported, kW / 2, kH / 2, 1), 0);
    const Tables tables = TablesOf(exported.Release());
    EXPECT_FALSE(SameColours(tables.global, kGlobal)) << "the export's encoder builds its own palette";
}

// Which frames go onto their tables depends on each frame alone: the same
// bytes on any number of threads, in a small animation (made beside its
// load on several threads) and in one large enough to be made in several
// runs, whose frames change in parts (each resampled from the one before)
// and alternate between served and not.
TEST(ScaleOntoTables, SameBytesOnAnyNumberOfThreads) {
    const std::vector<uint8_t> small = Animation({Kind::kBlocks, Kind::kChecker, Kind::kBlocks});
    const std::vector<uint8_t> alone = ScaleToHalf(small, OntoTables(1));
    EXPECT_TRUE(SameColours(TablesOf(alone).global, kGlobal));
    for (unsigned threads : {2u, 4u}) EXPECT_TRUE(ScaleToHalf(small, OntoTables(threads)) == alone) << threads;

    constexpr int kSide = 256, kFrames = 18, kBand = 64;
    gifb::Gif gif;
    gif.width = kSide, gif.height = kSide;
    for (int i = 0; i < 32; ++i) gif.globalPalette.push_back(Colour{uint8_t(i * 8), uint8_t(255 - i * 5), uint8_t(i * 37)});
    for (int k = 0; k < kFrames; ++k) {
        gifb::Frame f;
        // The first frame covers the screen; the others change a band of it.
        const int top = k == 0 ? 0 : (k * 23) % (kSide - kBand);
        f.top = top, f.width = kSide, f.height = k == 0 ? kSide : kBand;
        f.gce = true, f.delay = 4, f.disposal = 1, f.transparent = 31;
        const bool checker = k % 3 == 1;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < kSide; ++x) {
                const int bx = x / 2, by = (top + y) / 2;  // blocks of the screen
                const int v = (bx * 5 + by * 3 + k) % 30;
                f.indices.push_back(uint8_t(checker && (x + y) % 2 ? 30 : (bx + by) % 17 == 0 ? 31 : v));
            }
        gif.frames.push_back(f);
    }
    const std::vector<uint8_t> source = gifb::Build(gif);
    const auto scaled = [&](unsigned threads) {
        CxMemFile from(source.data(), source.size()), out;
        Util::GIF::SizeRequest size;
        size.width = kSide / 2, size.height = kSide / 2;
        Options options = OntoTables(threads);
        options.maxFrames = Util::GIF::kNoFrameCap;
        reason::Failure why;
        EXPECT_EQ(Util::GIF::ScaleWith(&from, &out, size, options, &why), 0) << reason::Describe(why);
        return out.Release();
    };
    const std::vector<uint8_t> one = scaled(1);
    EXPECT_TRUE(SameColours(TablesOf(one).global, gif.globalPalette));
    for (unsigned threads : {2u, 3u, 5u, 8u}) EXPECT_TRUE(scaled(threads) == one) << threads << " threads";
}

}  // namespace
