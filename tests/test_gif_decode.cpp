// GIF decoding: every frame composited as a browser shows it (disposal,
// transparency, interlace, colour tables, clipping), truncated and hostile
// files, the limits, the single-frame Decode, and Pillow as a second opinion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "parallel.h"
#include "xfile.h"
#include "ximadef.h"
#include "ximage.h"
#include "ximagif.h"

namespace {

using gifb::Colour;
using gifb::Frame;
using gifb::Gif;
using Rows = std::vector<std::string>;

const Colour kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};
const Colour kWhite{255, 255, 255}, kYellow{255, 255, 0};
const std::vector<gifb::Legend> kLegend = {{'K', kBlack}, {'R', kRed},   {'G', kGreen},
                                           {'B', kBlue},  {'W', kWhite}, {'Y', kYellow}};

// A screen with the four-colour global table K R G B (indices 0..3).
Gif Screen(int w, int h) {
    Gif g;
    g.width = w;
    g.height = h;
    g.globalPalette = {kBlack, kRed, kGreen, kBlue};
    return g;
}

// A frame drawn as text: K R G B are indices 0..3, '.' is the transparent
// index (which must then be given), W and Y are 0 and 1 of a local table.
Frame Text(int left, int top, const Rows& rows, int transparent = -1, int disposal = 0, int delay = 0) {
    Frame f;
    f.left = left;
    f.top = top;
    f.height = int(rows.size());
    f.width = int(rows[0].size());
    f.gce = transparent >= 0 || disposal != 0 || delay != 0;
    f.transparent = transparent;
    f.disposal = disposal;
    f.delay = delay;
    for (const std::string& r : rows)
        for (char c : r) {
            const std::string letters = "KRGB";
            f.indices.push_back(c == '.' ? uint8_t(transparent)
                                : c == 'W' ? 0
                                : c == 'Y' ? 1
                                           : uint8_t(letters.find(c)));
        }
    return f;
}

Rows Pic(const CxImage& image) { return gifb::Picture(image, kLegend); }

std::vector<CxImage> Load(const Gif& g) { return gifb::LoadFrames(gifb::Build(g)); }

// CxImage::Decode of frame `frame` from the bytes.
bool DecodeFrame(const std::vector<uint8_t>& bytes, long frame, CxImage& out, unsigned long type = CXIMAGE_FORMAT_GIF) {
    CxMemFile file(bytes.data(), bytes.size());
    out.SetFrame(frame);
    return out.Decode(&file, type);
}

TEST(GifDecode, SingleFrameStaysIndexedOnTheGlobalTable) {
    Gif g = Screen(4, 2);
    g.frames.push_back(Text(0, 0, {"RGBK", "KBGR"}, -1, 0, 7));
    const auto frames = Load(g);
    ASSERT_EQ(frames.size(), 1u);
    const CxImage& f = frames[0];
    EXPECT_EQ(Pic(f), (Rows{"RGBK", "KBGR"}));
    EXPECT_EQ(f.GetType(), CXIMAGE_FORMAT_GIF);
    EXPECT_EQ(f.GetNumFrames(), 1);
    EXPECT_EQ(f.GetBpp(), 8);
    EXPECT_EQ(f.GetPixelIndex(0, 0), 1);
    EXPECT_EQ(f.GetPixelIndex(3, 0), 0);
    EXPECT_EQ(f.GetPaletteSize(), 4u);
    EXPECT_EQ(f.GetTransIndex(), -1);
    EXPECT_EQ(f.GetFrameDelay(), 7u);
    EXPECT_EQ(f.GetLoops(), -1);  // no loop extension in the file
    EXPECT_FALSE(f.AlphaIsValid());
}

// Frame 1 (two green pixels) is disposed of in each way before frame 2 (one
// blue pixel) is drawn over the red background of frame 0.
TEST(GifDecode, DisposalMethods) {
    struct Case {
        int disposal;
        Rows frame2;
    } cases[] = {
        {0, {"RGGR", "RRRB"}}, {1, {"RGGR", "RRRB"}}, {2, {"R..R", "RRRB"}},
        {3, {"RRRR", "RRRB"}}, {5, {"RGGR", "RRRB"}},  // undefined values leave the canvas alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposal);
        Gif g = Screen(4, 2);
        g.frames.push_back(Text(0, 0, {"RRRR", "RRRR"}, -1, 1));
        g.frames.push_back(Text(1, 0, {"GG"}, -1, c.disposal, 3));
        g.frames.push_back(Text(3, 1, {"B"}));
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(Pic(frames[0]), (Rows{"RRRR", "RRRR"}));
        EXPECT_EQ(Pic(frames[1]), (Rows{"RGGR", "RRRR"}));
        EXPECT_EQ(Pic(frames[2]), c.frame2);
        EXPECT_EQ(frames[1].GetDisposalMethod(), c.disposal);
        EXPECT_EQ(frames[1].GetFrameDelay(), 3u);
        for (const CxImage& f : frames) {
            EXPECT_EQ(f.GetBpp(), 8);  // one table throughout
            EXPECT_EQ(f.GetNumFrames(), 3);
        }
    }
}

// Restore-previous on the first frame goes back to the empty screen, as does
// restore-to-background.
TEST(GifDecode, DisposingTheFirstFrame) {
    for (int disposal : {2, 3}) {
        SCOPED_TRACE(disposal);
        Gif g = Screen(2, 2);
        g.frames.push_back(Text(0, 0, {"RR", "RR"}, -1, disposal));
        g.frames.push_back(Text(0, 0, {"G"}));
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(Pic(frames[0]), (Rows{"RR", "RR"}));
        EXPECT_EQ(Pic(frames[1]), (Rows{"G.", ".."}));
        EXPECT_GE(frames[1].GetTransIndex(), 0);
        EXPECT_NE(frames[1].GetPixelIndex(0, 0), frames[1].GetTransIndex());
    }
}

TEST(GifDecode, Transparency) {
    // Transparent pixels of a later frame show the frame below.
    {
        Gif g = Screen(4, 1);
        g.frames.push_back(Text(0, 0, {"RRRR"}));
        g.frames.push_back(Text(0, 0, {"B.B."}, 0));
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(Pic(frames[1]), (Rows{"BRBR"}));
        EXPECT_EQ(frames[1].GetTransIndex(), 0);  // the frame's own index, unused in the composite
    }
    // Transparent pixels of the first frame stay transparent, on its index.
    {
        Gif g = Screen(4, 1);
        g.frames.push_back(Text(0, 0, {"R.G."}, 3));
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Pic(frames[0]), (Rows{"R.G."}));
        EXPECT_EQ(frames[0].GetTransIndex(), 3);
        EXPECT_EQ(frames[0].GetPixelIndex(1, 0), 3);
        const RGBQUAD tc = frames[0].GetTransColor();
        EXPECT_EQ(tc.rgbBlue, 255);  // entry 3 is blue
    }
    // The frame's transparent index is drawn (opaque) by an earlier frame, and
    // a pixel is undrawn: a free index takes the transparency.
    {
        Gif g = Screen(5, 1);
        g.frames.push_back(Text(0, 0, {"KKRR"}));
        g.frames.push_back(Text(0, 0, {"G."}, 0));
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(Pic(frames[1]), (Rows{"GKRR."}));
        EXPECT_EQ(frames[1].GetBpp(), 8);
        EXPECT_EQ(frames[1].GetTransIndex(), 3);
        EXPECT_EQ(frames[1].GetPixelIndex(4, 0), 3);
    }
    // No free index left: the composite becomes 24-bit with alpha.
    {
        Gif g;
        g.width = 257;
        g.height = 1;
        for (int i = 0; i < 256; ++i) g.globalPalette.push_back(Colour{uint8_t(i), uint8_t(255 - i), 7});
        Frame f;
        f.width = 256;
        f.height = 1;
        for (int i = 0; i < 256; ++i) f.indices.push_back(uint8_t(i));
        g.frames.push_back(f);
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].GetBpp(), 24);
        EXPECT_EQ(frames[0].GetPixelColor(256, 0, true).rgbReserved, 0);
        const RGBQUAD c = frames[0].GetPixelColor(5, 0, true);
        EXPECT_EQ(c.rgbRed, 5);
        EXPECT_EQ(c.rgbGreen, 250);
        EXPECT_EQ(c.rgbBlue, 7);
        EXPECT_EQ(c.rgbReserved, 255);
    }
}

TEST(GifDecode, InterlacedRowsLandWhereTheyBelong) {
    for (int h : {1, 2, 3, 4, 5, 8, 9, 11, 17}) {
        SCOPED_TRACE(h);
        Rows want;
        for (int y = 0; y < h; ++y) want.push_back(std::string("RGBK").substr(size_t(y % 4), 1) + "RB");
        Gif g = Screen(3, h);
        g.frames.push_back(Text(0, 0, want));
        g.frames[0].interlaced = true;
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Pic(frames[0]), want);
    }
}

TEST(GifDecode, LocalColourTables) {
    Gif g = Screen(4, 1);
    g.frames.push_back(Text(0, 0, {"RRRR"}));
    // Two pixels from a local table over the global ones: mixed, so 24-bit.
    g.frames.push_back(Text(0, 0, {"WY"}));
    g.frames.back().localPalette = {kWhite, kYellow};
    // A full frame on the same local table, then part of a frame on an
    // identical copy of it: one table, so indexed on it.
    g.frames.push_back(Text(0, 0, {"YYWW"}));
    g.frames.back().localPalette = {kWhite, kYellow};
    g.frames.push_back(Text(1, 0, {"W"}));
    g.frames.back().localPalette = {kWhite, kYellow};
    const auto frames = Load(g);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(Pic(frames[1]), (Rows{"WYRR"}));
    EXPECT_EQ(frames[1].GetBpp(), 24);
    EXPECT_TRUE(frames[1].AlphaIsValid());
    EXPECT_EQ(frames[1].GetTransIndex(), -1);
    EXPECT_EQ(Pic(frames[2]), (Rows{"YYWW"}));
    EXPECT_EQ(Pic(frames[3]), (Rows{"YWWW"}));
    for (int i : {2, 3}) {
        EXPECT_EQ(frames[size_t(i)].GetBpp(), 8);
        EXPECT_EQ(frames[size_t(i)].GetPaletteSize(), 2u);
        EXPECT_EQ(frames[size_t(i)].GetPaletteColor(1).rgbRed, 255);
        EXPECT_EQ(frames[size_t(i)].GetPaletteColor(1).rgbBlue, 0);
    }
}

TEST(GifDecode, FramesOutsideTheScreenAreClipped) {
    struct Case {
        const char* what;
        int left, top, w, h;
        bool interlaced;
        Rows want;
    } cases[] = {
        {"over the bottom-right corner", 3, 1, 3, 3, false, {"....", "...G"}},
        {"wholly outside", 10, 10, 2, 2, false, {"....", "...."}},
        {"larger than the screen", 0, 0, 6, 5, false, {"GGGG", "GGGG"}},
        {"interlaced, over the bottom edge", 1, 1, 2, 9, true, {"....", ".GG."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gif g = Screen(4, 2);
        g.frames.push_back(Text(0, 0, {"K"}));
        g.frames.push_back(gifb::Solid(c.left, c.top, c.w, c.h, 2));
        g.frames.back().interlaced = c.interlaced;
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].GetWidth(), 4u);
        EXPECT_EQ(frames[1].GetHeight(), 2u);
        Rows want = c.want;
        if (want[0][0] == '.') want[0][0] = 'K';
        EXPECT_EQ(Pic(frames[1]), want);
    }
}

// A first frame wider or taller than the screen becomes the screen, placed
// at its corner, as browsers show it; later frames are clipped to it.
TEST(GifDecode, FirstFrameLargerThanTheScreenGrowsIt) {
    Gif g = Screen(2, 2);
    g.frames.push_back(Text(1, 1, {"RGB", "BGR"}));
    g.frames.push_back(Text(2, 1, {"KK"}));
    const auto frames = Load(g);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Pic(frames[0]), (Rows{"RGB", "BGR"}));
    EXPECT_EQ(Pic(frames[1]), (Rows{"RGB", "BGK"}));
}

// Image data where every pixel costs exactly six bits (a clear code and a
// literal, each three bits wide), so a cut tells how many pixels decode.
std::vector<uint8_t> LiteralCodes(const std::vector<uint8_t>& indices) {
    gifb::CodeWriter w;
    for (uint8_t i : indices) {
        w.Put(4, 3);
        w.Put(i, 3);
    }
    w.Put(5, 3);
    return w.Finish();
}

TEST(GifDecode, FrameCutShortKeepsWhatDecoded) {
    struct Case {
        const char* what;
        bool interlaced;
        size_t bytes;  // of the second frame's code data
        Rows want;
    } cases[] = {
        {"two whole rows", false, 6, {"GGGG", "GGGG", "RRRR", "RRRR"}},
        {"a row and a half", false, 5, {"GGGG", "GGRR", "RRRR", "RRRR"}},
        {"no data at all", false, 0, {"RRRR", "RRRR", "RRRR", "RRRR"}},
        {"interlaced: the first two passes", true, 6, {"GGGG", "RRRR", "GGGG", "RRRR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> code = LiteralCodes(std::vector<uint8_t>(16, 2));
        gifb::Raw raw;
        // Both frames carry a grey local table: index 1 is grey 85, 2 grey 170.
        // Interlaced, the first two passes of four rows are rows 0 and 2.
        raw.Header(4, 4, 0);
        raw.Descriptor(0, 0, 4, 4, false, 2).ImageData(2, gifb::Lzw(std::vector<uint8_t>(16, 1), 2));
        raw.Descriptor(0, 0, 4, 4, c.interlaced, 2).U8(2).U8(unsigned(code.size()));
        raw.Bytes(std::vector<uint8_t>(code.begin(), code.begin() + long(c.bytes)));
        const auto frames = gifb::LoadFrames(raw.bytes());
        ASSERT_EQ(frames.size(), 2u);
        const std::vector<gifb::Legend> greys = {{'R', {85, 85, 85}}, {'G', {170, 170, 170}}};
        EXPECT_EQ(gifb::Picture(frames[1], greys), c.want);
    }
}

// A frame over the whole screen without a transparent index draws over all
// that showed, but only in the rows it gives: cut short, the rows below
// still show the frame before, on another table (the composite is then in
// colour) or nothing (it then has holes). The same on one thread, a row at
// a time, and on the large frames drawn in bands on several.
TEST(GifDecode, WholeScreenFrameCutShortLeavesTheRestAsItWas) {
    const std::vector<gifb::Legend> greys = {{'W', {255, 255, 255}}, {'G', {170, 170, 170}}};
    struct Case {
        const char* what;
        int firstTransparent;  // -1: the first frame covers the screen in white
        int width, height;
        char below;  // what the rows below the second frame's two show
    } cases[] = {
        {"over another table", -1, 4, 4, 'W'},
        {"over nothing", 1, 4, 4, '.'},
        {"over another table, large", -1, 1024, 512, 'W'},
        {"over nothing, large", 1, 1024, 512, '.'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t pixels = size_t(c.width) * c.height;
        gifb::Raw raw;
        // The global table is black and white; the second frame's own grey
        // (index 2 is grey 170) and cut short after its first two rows.
        raw.Header(c.width, c.height, 1);
        if (c.firstTransparent >= 0) raw.Gce(1, 0, c.firstTransparent);
        raw.Descriptor(0, 0, c.width, c.height).ImageData(2, gifb::Lzw(std::vector<uint8_t>(pixels, 1), 2));
        const std::vector<uint8_t> code = LiteralCodes(std::vector<uint8_t>(pixels, 2));
        raw.Descriptor(0, 0, c.width, c.height, false, 2).U8(2);
        const size_t given = size_t(2 * c.width) * 6 / 8;  // two rows of 6-bit codes
        for (size_t at = 0; at < given; at += 255) {
            const size_t n = std::min<size_t>(255, given - at);
            raw.U8(unsigned(n)).Bytes(std::vector<uint8_t>(code.begin() + long(at), code.begin() + long(at + n)));
        }
        const std::vector<uint8_t> bytes = raw.Trailer().Take();
        Rows want(size_t(c.height), std::string(size_t(c.width), c.below));
        want[0] = want[1] = std::string(size_t(c.width), 'G');

        CxMemFile file(bytes.data(), bytes.size());
        CxImage second;
        second.SetFrame(1);
        ASSERT_TRUE(second.Decode(&file, CXIMAGE_FORMAT_GIF));
        EXPECT_EQ(gifb::Picture(second, greys), want);
        for (const unsigned threads : {1u, 4u}) {
            CxMemFile again(bytes.data(), bytes.size());
            int count = 0;
            std::unique_ptr<CxImage[]> frames(
                CxImageHelper::LoadGif(&again, count, nullptr, ximage::ThreadBudget::Of(threads)));
            ASSERT_EQ(count, 2) << threads << " threads";
            EXPECT_EQ(gifb::Picture(frames[1], greys), want) << threads << " threads";
        }
    }
}

// Cutting a two-frame file at every length: never a crash, frames only
// grow with the length, and a frame whose data is complete decodes as in the
// whole file.
TEST(GifDecode, TruncationAnywhere) {
    Gif g = Screen(5, 3);
    g.loops = 0;
    g.comment = "made for a test";
    g.frames.push_back(Text(0, 0, {"RGBKR", "GBKRG", "BKRGB"}, -1, 1, 4));
    g.frames.push_back(Text(1, 1, {"G.G", "BBB"}, 0, 2, 5));
    g.frames.back().interlaced = true;
    const std::vector<uint8_t> whole = gifb::Build(g);
    const auto full = gifb::LoadFrames(whole);
    ASSERT_EQ(full.size(), 2u);
    size_t last = 0;
    for (size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        const auto frames = gifb::LoadFrames(cut);
        ASSERT_LE(frames.size(), 2u);
        EXPECT_GE(frames.size(), last);
        last = frames.size();
        if (frames.size() == 2) {
            EXPECT_EQ(Pic(frames[0]), Pic(full[0]));
        }
        for (const CxImage& f : frames) {
            EXPECT_EQ(f.GetWidth(), 5u);
            EXPECT_EQ(f.GetNumFrames(), long(frames.size()));
        }
        CxImage probe;
        const bool decoded = DecodeFrame(cut, 0, probe);
        EXPECT_EQ(decoded, !frames.empty());
        if (decoded) {
            EXPECT_EQ(probe.GetNumFrames(), long(frames.size()));
            EXPECT_EQ(Pic(probe), Pic(frames[0]));
        }
    }
    EXPECT_EQ(Pic(full[1]), (Rows{"RGBKR", "GGKGG", "BBBBB"}));
}

TEST(GifDecode, Limits) {
    // A 35-byte file whose screen claims 65535 x 65535.
    std::vector<uint8_t> claim = gifb::Raw()
                                     .Header(65535, 65535, 1)
                                     .Descriptor(0, 0, 1, 1)
                                     .ImageData(2, gifb::Lzw({1}, 2))
                                     .Trailer()
                                     .Take();
    claim.resize(std::min<size_t>(claim.size(), 35));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"35 bytes claiming 65535 x 65535", claim},
        // A side may reach 65535; the pixels may not pass 2^28.
        {"screen of 16385 x 16385",
         gifb::Raw().Header(16385, 16385, 1).Descriptor(0, 0, 1, 1).ImageData(2, gifb::Lzw({1}, 2)).Trailer().Take()},
        {"frame of 65535 x 4097",
         gifb::Raw().Header(4, 1, 1).Descriptor(0, 0, 65535, 4097).ImageData(2, gifb::Lzw({1}, 2)).Trailer().Take()},
        // 2^28 pixels are allowed for one picture, but the canvas and the frame
        // together pass the animation limit.
        {"16384 x 16384 screen",
         gifb::Raw().Header(16384, 16384, 1).Descriptor(0, 0, 1, 1).ImageData(2, gifb::Lzw({1}, 2)).Trailer().Take()},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(gifb::LoadFrames(c.bytes).empty());
        CxImage image;
        EXPECT_FALSE(DecodeFrame(c.bytes, 0, image));
        EXPECT_EQ(image.GetDIB(), nullptr);
    }

    // Sides past 16384 within the pixel limit decode, as browsers show them:
    // a wide screen, and a first frame wider than its screen.
    {
        struct Wide {
            const char* what;
            std::vector<uint8_t> bytes;
            unsigned long width, height;
        } wide[] = {
            {"screen of 40000 x 3",
             gifb::Raw().Header(40000, 3, 1).Descriptor(39999, 2, 1, 1).ImageData(2, gifb::Lzw({1}, 2)).Trailer().Take(),
             40000, 3},
            {"first frame of 65535 x 2 in a 4 x 1 screen",
             gifb::Raw().Header(4, 1, 1).Descriptor(0, 0, 65535, 2).ImageData(2, gifb::Lzw({1}, 2)).Trailer().Take(),
             65535, 2},
        };
        for (const Wide& c : wide) {
            SCOPED_TRACE(c.what);
            const auto frames = gifb::LoadFrames(c.bytes);
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].GetWidth(), c.width);
            EXPECT_EQ(frames[0].GetHeight(), c.height);
            CxImage image;
            ASSERT_TRUE(DecodeFrame(c.bytes, 0, image));
            EXPECT_EQ(image.GetWidth(), c.width);
            EXPECT_EQ(frames[0].GetPixelColor(long(c.width) - 1, long(c.height) - 1).rgbReserved,
                      c.width == 40000 ? 255 : 0);
            // Written again as a GIF, not as a still whose decoder would refuse it.
            CxImage frame = frames[0];
            CxMemFile gif, png;
            EXPECT_TRUE(frame.Encode(&gif, CXIMAGE_FORMAT_GIF));
            EXPECT_FALSE(frame.Encode(&png, CXIMAGE_FORMAT_PNG));
        }
    }

    // 70 frames of a 4096 x 4096 screen would take more than 1 GiB: refused
    // before anything is allocated for them.
    {
        gifb::Raw raw;
        raw.Header(4096, 4096, 1);
        for (int i = 0; i < 70; ++i) raw.Descriptor(0, 0, 1, 1).ImageData(2, gifb::Lzw({1}, 2));
        const auto bytes = raw.Trailer().Take();
        EXPECT_TRUE(gifb::LoadFrames(bytes).empty());
        CxImage image;
        EXPECT_TRUE(DecodeFrame(bytes, 69, image));  // one frame alone fits
        EXPECT_EQ(image.GetNumFrames(), 70);
    }
    // 3000 frames of 1 x 1.
    {
        Gif g = Screen(1, 1);
        for (int i = 0; i < 3000; ++i) g.frames.push_back(Text(0, 0, {i % 2 ? "R" : "G"}, -1, 0, i % 100));
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 3000u);
        EXPECT_EQ(Pic(frames[2999]), (Rows{"R"}));
        EXPECT_EQ(frames[2999].GetFrameDelay(), 99u);
        EXPECT_EQ(frames[1234].GetNumFrames(), 3000);
    }
}

// Code streams made by hand for the malformed cases.
std::vector<uint8_t> Codes(std::initializer_list<std::pair<unsigned, int>> codes) {
    gifb::CodeWriter w;
    for (const auto& c : codes) w.Put(c.first, c.second);
    return w.Finish();
}

// Malformed files: each fails cleanly (no frames) or gives the picture and
// frame count listed. Pictures are of the last frame, with the grey global
// table of Raw::Header (two bits: K, grey 85 'R', grey 170 'G', W).
TEST(GifDecode, HostileInputs) {
    const std::vector<uint8_t> one = gifb::Lzw({1, 2, 3, 1}, 2);  // four pixels: R G W R
    auto good = [&](gifb::Raw& r) -> gifb::Raw& { return r.Descriptor(0, 0, 4, 1).ImageData(2, one); };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t frames;  // 0: refused
        Rows last;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, gifb::Raw r, size_t frames, Rows last = {}) {
        cases.push_back(Case{what, r.Take(), frames, last});
    };
    auto header = [] { return gifb::Raw().Header(4, 1, 2); };

    add("empty file", gifb::Raw(), 0);
    add("signature only", gifb::Raw().Str("GIF89a"), 0);
    add("not a GIF", gifb::Raw().Str("GIF88a").U16(4).U16(1).U8(0).U8(0).U8(0).Trailer(), 0);
    add("screen but no image", header().Trailer(), 0);
    add("global table cut short", gifb::Raw().Str("GIF89a").U16(4).U16(1).U8(0xF7).U8(0).U8(0).U8(1).U8(2), 0);
    {
        gifb::Raw r = header();
        good(r).Trailer();
        add("a good file", r, 1, {"RGWR"});
    }
    {
        gifb::Raw r87 = gifb::Raw().Header(4, 1, 2, true);
        good(r87).Trailer();
        add("GIF87a", r87, 1, {"RGWR"});
    }
    for (int size : {0, 9, 12, 255}) {
        gifb::Raw r = header();
        r.Descriptor(0, 0, 4, 1).ImageData(size, one).Trailer();
        add("minimum code size out of range", r, 0);
    }
    {
        gifb::Raw r = header();
        r.Descriptor(0, 0, 4, 1).ImageData(1, gifb::Lzw({1, 0, 1, 1}, 1)).Trailer();
        add("minimum code size 1 (two colours)", r, 1, {"RKRR"});
    }
    {
        gifb::Raw r = header();
        r.Descriptor(0, 0, 4, 1).ImageData(2, Codes({{4, 3}, {1, 3}, {7, 3}, {2, 3}})).Trailer();
        add("code past the table", r, 1, {"R..."});
    }
    {
        gifb::Raw r = header();
        r.Descriptor(0, 0, 4, 1).ImageData(2, Codes({{4, 3}, {6, 3}, {1, 3}})).Trailer();
        add("first code not a literal", r, 0);
    }
    {
        gifb::Raw r = header();
        r.Descriptor(0, 0, 2, 1).ImageData(2, gifb::Lzw(std::vector<uint8_t>(50, 2), 2));
        good(r).Trailer();
        add("codes past the end of the frame", r, 2, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        r.Descriptor(0, 0, 2, 1).ImageData(2, Codes({{4, 3}, {1, 3}, {1, 3}, {6, 3}, {1, 3}})).Trailer();
        add("no end code, data past the frame", r, 1, {"RR.."});
    }
    {
        gifb::Raw r = header();
        r.Descriptor(0, 0, 0, 0).ImageData(2, gifb::Lzw({}, 2));
        good(r).Trailer();
        add("zero-size frame first", r, 2, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        r.Descriptor(0, 0, 0, 5).ImageData(2, gifb::Lzw({}, 2)).Trailer();
        // Nothing to show, as browsers show it: the screen, blank.
        add("only a zero-size frame", r, 1, {"...."});
    }
    {
        gifb::Raw r = gifb::Raw().Header(4, 1, 0);
        good(r).Trailer();
        add("no colour table: a grey ramp", r, 1, {"abca"});
    }
    {
        gifb::Raw r = gifb::Raw().Header(4, 1, 1);  // two entries: black, white
        r.Descriptor(0, 0, 4, 1).ImageData(2, gifb::Lzw({1, 3, 2, 0}, 2)).Trailer();
        add("indices past the table: black", r, 1, {"WKKK"});
    }
    {
        gifb::Raw r = header();
        r.U8(0x21).U8(0xF9).U8(3).U8(0x09).U8(10).U8(0).U8(0);
        good(r).Trailer();
        add("graphic control block of 3 bytes: ignored", r, 1, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        r.U8(0x21).U8(0xF9).U8(5).U8(0x01).U16(9).U8(1).U8(0xAA).U8(0);
        good(r).Trailer();
        add("graphic control block of 5 bytes: read", r, 1, {".GW."});
    }
    {
        gifb::Raw r = header();
        good(r).U8(0x21).U8(0xFE).U8(10).Str("unterminated");
        add("extension without terminator", r, 1, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        good(r).U8(0x21);
        add("extension label missing", r, 1, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        good(r);
        add("no trailer", r, 1, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        good(r).U8(0x99);
        good(r).Trailer();
        add("unknown block ends the file", r, 1, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        good(r).U8(0x2C).U16(0).U16(0);
        add("second descriptor cut short", r, 1, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        good(r).Descriptor(0, 0, 4, 1).U8(0x87).U8(1);  // local table flag set late: cut short
        add("local table cut short", r, 1, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        good(r).Descriptor(0, 0, 4, 1);
        add("no minimum code size", r, 1, {"RGWR"});
    }
    {
        gifb::Raw r = header();
        r.U8(0x21).U8(0xFF).U8(11).Str("NETSCAPE2.0").U8(3).U8(1);
        add("loop extension cut short", r, 0);
    }

    const std::vector<gifb::Legend> greys = {{'K', {0, 0, 0}},       {'R', {85, 85, 85}}, {'G', {170, 170, 170}},
                                             {'W', {255, 255, 255}}, {'a', {1, 1, 1}},    {'b', {2, 2, 2}},
                                             {'c', {3, 3, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto frames = gifb::LoadFrames(c.bytes);
        ASSERT_EQ(frames.size(), c.frames);
        CxImage image;
        ASSERT_EQ(DecodeFrame(c.bytes, 0, image), c.frames > 0);
        if (c.frames == 0) continue;
        EXPECT_EQ(gifb::Picture(frames.back(), greys), c.last);
        EXPECT_EQ(image.GetNumFrames(), long(c.frames));
    }
}

TEST(GifDecode, GraphicControlValues) {
    // Delay, disposal and transparency from a block longer than usual, as the
    // hostile table shows; here the plain values round the fields.
    Gif g = Screen(2, 1);
    g.frames.push_back(Text(0, 0, {"R."}, 0, 2, 65535));
    g.frames.push_back(Text(0, 0, {"GG"}));
    const auto frames = Load(g);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].GetFrameDelay(), 65535u);
    EXPECT_EQ(frames[0].GetDisposalMethod(), 2);
    EXPECT_EQ(frames[0].GetTransIndex(), 0);
    // The control block belongs to one image only.
    EXPECT_EQ(frames[1].GetFrameDelay(), 0u);
    EXPECT_EQ(frames[1].GetDisposalMethod(), 0);
    EXPECT_EQ(frames[1].GetTransIndex(), -1);
}

TEST(GifDecode, LoopCount) {
    for (int loops : {-1, 0, 1, 7, 65535}) {
        SCOPED_TRACE(loops);
        Gif g = Screen(1, 1);
        g.loops = loops;
        g.frames.push_back(Text(0, 0, {"R"}));
        g.frames.push_back(Text(0, 0, {"G"}));
        const auto frames = Load(g);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].GetLoops(), loops);
        CxImage image;
        ASSERT_TRUE(DecodeFrame(gifb::Build(g), 1, image));
        EXPECT_EQ(image.GetLoops(), loops);
    }
}

// CxImage::Decode gives the frame chosen with SetFrame, composited, and the
// file's frame count; frames outside the file are refused.
TEST(GifDecode, DecodeChosenFrame) {
    Gif g = Screen(3, 1);
    g.frames.push_back(Text(0, 0, {"RRR"}, -1, 1, 2));
    g.frames.push_back(Text(1, 0, {"G"}, -1, 2, 3));
    g.frames.push_back(Text(2, 0, {"B"}, -1, 0, 4));
    const auto bytes = gifb::Build(g);
    const auto frames = gifb::LoadFrames(bytes);
    ASSERT_EQ(frames.size(), 3u);
    for (long k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        for (unsigned long type : {CXIMAGE_FORMAT_GIF, CXIMAGE_FORMAT_UNKNOWN}) {
            CxImage image;
            ASSERT_TRUE(DecodeFrame(bytes, k, image, type));
            EXPECT_EQ(image.GetType(), CXIMAGE_FORMAT_GIF);
            EXPECT_EQ(image.GetNumFrames(), 3);
            EXPECT_EQ(image.GetFrame(), k);
            EXPECT_EQ(Pic(image), Pic(frames[size_t(k)]));
            EXPECT_EQ(image.GetFrameDelay(), unsigned(k + 2));
        }
    }
    EXPECT_EQ(Pic(frames[2]), (Rows{"R.B"}));
    for (long k : {-1L, 3L, 100L}) {
        CxImage image;
        EXPECT_FALSE(DecodeFrame(bytes, k, image));
        EXPECT_FALSE(image.IsValid());
    }
}

// A second opinion: Pillow's frames of a file with several tables,
// interlace, transparency and frames of every size agree with ours.
TEST(GifDecode, AgreesWithPillow) {
    if (!gifb::PillowAvailable()) GTEST_SKIP() << "Pillow (/usr/bin/python3 -c 'import PIL') is not available";
    Gif g;
    g.width = 23;
    g.height = 17;
    g.loops = 0;
    for (int i = 0; i < 16; ++i) g.globalPalette.push_back(Colour{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)});
    Frame base;
    base.width = 23;
    base.height = 17;
    base.gce = true;
    base.delay = 10;
    for (int p = 0; p < 23 * 17; ++p) base.indices.push_back(uint8_t(p * 7 % 16));
    g.frames.push_back(base);
    Frame over;
    over.left = 3;
    over.top = 2;
    over.width = 11;
    over.height = 9;
    over.interlaced = true;
    over.gce = true;
    over.delay = 20;
    over.transparent = 5;
    for (int p = 0; p < 11 * 9; ++p) over.indices.push_back(uint8_t(p % 13 < 4 ? 5 : p % 16));
    g.frames.push_back(over);
    Frame local = over;
    local.left = 9;
    local.top = 5;
    local.interlaced = false;
    local.transparent = -1;
    local.localPalette = {kWhite, kYellow, kBlue, kGreen};
    for (auto& i : local.indices) i %= 4;
    g.frames.push_back(local);
    const auto bytes = gifb::Build(g);
    const auto ours = gifb::LoadFrames(bytes);
    const auto theirs = gifb::PillowDecode(bytes);
    ASSERT_EQ(ours.size(), 3u);
    ASSERT_EQ(theirs.size(), 3u);
    for (size_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(theirs[f].duration, int(ours[f].GetFrameDelay()) * 10);
        int differences = 0;
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) {
                const RGBQUAD c = ours[f].GetPixelColor(x, y, true);
                const uint8_t* p = theirs[f].At(x, y);
                if (c.rgbRed != p[0] || c.rgbGreen != p[1] || c.rgbBlue != p[2] || c.rgbReserved != p[3]) ++differences;
            }
        EXPECT_EQ(differences, 0);
    }
}

}  // namespace
