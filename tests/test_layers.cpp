// test_layers.cpp - overlap and merge with options: the first input laid
// anywhere on the second whatever their sizes, holes that no layer fills kept
// transparent (checked against Pillow's own composite), and the loop setting
// kept or set through every operation.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "frames.h"
#include "gif_builder.h"
#include "op_fixtures.h"
#include "options.h"
#include "utilgif.h"
#include "xfile.h"

namespace {

using Util::GIF::Gravity;
using Util::GIF::LoopSetting;
using Util::GIF::Options;

// A sticker: a ring of red (frame 0) or yellow (frame 1) on a transparent
// salmon background, with a transparent middle.
std::vector<uint8_t> Sticker(int side, int frames, int loops = -1) {
    gifb::Gif gif;
    gif.width = gif.height = side;
    gif.globalPalette = {{250, 128, 114}, {220, 20, 20}, {240, 220, 0}, {20, 20, 200}};
    gif.loops = loops;
    const int c = side / 2;
    for (int k = 0; k < frames; ++k) {
        gifb::Frame f = gifb::Solid(0, 0, side, side, 0, 5, 2, 0);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int d = (x - c) * (x - c) + (y - c) * (y - c);
                if (d >= (side / 5) * (side / 5) && d < (side * 2 / 5) * (side * 2 / 5))
                    f.indices[size_t(y * side + x)] = uint8_t(1 + (k + x / 4) % 3);
            }
        gif.frames.push_back(f);
    }
    return gifb::Build(gif);
}

// A clip of width x height: diagonal stripes that move frame by frame, with
// (holes) a transparent yellow rectangle about its middle, moving too (so
// that a frame that showed the one before through its holes shows wrong).
std::vector<uint8_t> Clip(int width, int height, int frames, bool holes, int loops = -1) {
    gifb::Gif gif;
    gif.width = width;
    gif.height = height;
    gif.globalPalette = {{20, 160, 60}, {20, 30, 140}, {230, 230, 230}, {255, 255, 0}};
    gif.loops = loops;
    for (int k = 0; k < frames; ++k) {
        gifb::Frame f = gifb::Solid(0, 0, width, height, 0, 8, holes ? 2 : 0, holes ? 3 : -1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int left = width * 2 / 5 + 3 * k;
                const bool hole = holes && x >= left && x < left + width / 5 && y >= height / 3 && y < height * 2 / 3;
                f.indices[size_t(y * width + x)] = uint8_t(hole ? 3 : ((x + y) / 6 + k) % 3);
            }
        gif.frames.push_back(f);
    }
    return gifb::Build(gif);
}

std::vector<uint8_t> Overlaid(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                              const Options& options) {
    CxMemFile a(const_cast<uint8_t*>(first.data()), first.size()), b(const_cast<uint8_t*>(second.data()), second.size());
    CxMemFile out;
    reason::Failure why;
    EXPECT_EQ(Util::GIF::OverlapWith(&a, &b, &out, options, &why), Util::GIF::kResultOk) << reason::Describe(why);
    return out.Release();
}

std::vector<uint8_t> Merged(const std::vector<std::vector<uint8_t>>& inputs, const Options& options) {
    std::vector<std::unique_ptr<CxMemFile>> files;
    std::vector<CxFile*> streams;
    for (const auto& input : inputs) {
        files.push_back(std::make_unique<CxMemFile>(const_cast<uint8_t*>(input.data()), input.size()));
        streams.push_back(files.back().get());
    }
    CxMemFile out;
    reason::Failure why;
    EXPECT_EQ(Util::GIF::MergeWith(streams, std::vector<int>(inputs.size(), 0), &out, options, &why),
              Util::GIF::kResultOk)
        << reason::Describe(why);
    return out.Release();
}

// Pillow's decoding of our output against Pillow's composite of the inputs:
// the same frames, the same holes pixel by pixel, the colours each pixel
// shows within what the 8-bit reduction may move them.
void ExpectLikePillow(const std::vector<uint8_t>& output, const std::vector<gifb::RgbaFrame>& want) {
    const std::vector<gifb::RgbaFrame> got = gifb::PillowDecode(output);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].width, want[i].width);
        ASSERT_EQ(got[i].height, want[i].height);
        int mismatched = 0;
        for (int y = 0; y < got[i].height; ++y)
            for (int x = 0; x < got[i].width; ++x) {
                const uint8_t *g = got[i].At(x, y), *w = want[i].At(x, y);
                const bool same = g[3] == w[3] && (w[3] == 0 || opfix::RgbaIs(g, {w[0], w[1], w[2]}, 24));
                if (!same && mismatched++ < 3)
                    ADD_FAILURE() << "frame " << i << " at " << x << "," << y << ": alpha " << int(g[3]) << " for "
                                  << int(w[3]) << ", rgb " << int(g[0]) << "," << int(g[1]) << "," << int(g[2])
                                  << " for " << int(w[0]) << "," << int(w[1]) << "," << int(w[2]);
            }
        EXPECT_EQ(mismatched, 0) << "frame " << i;
    }
}

bool AnyTransparent(const std::vector<uint8_t>& gif) {
    for (const CxImage& frame : opfix::DecodeGif(gif))
        if (frame.HasTransparency()) return true;
    return false;
}

Options Tool() {
    Options options;
    options.anySizes = true;
    options.keepTransparency = true;
    options.loop.kind = LoopSetting::Kind::kKeep;
    return options;
}

// A 32x32 sticker on a 160x90 clip at each gravity and at a corner partly
// off the clip, as Pillow lays it; over a clip with a hole, the hole stays
// where the sticker leaves it. Frames cycle to lcm(2, 3).
TEST(Layers, OverlapPlacesASmallFirstInputAnywhere) {
    if (!gifb::PillowAvailable()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    const std::vector<uint8_t> sticker = Sticker(32, 2);
    struct Case {
        const char* name;
        Gravity gravity;
        bool at;
        int x, y;  // where the sticker's top-left corner must land
    } cases[] = {
        {"center", Gravity::kCenter, false, 64, 29},     {"north", Gravity::kNorth, false, 64, 0},
        {"south", Gravity::kSouth, false, 64, 58},       {"east", Gravity::kEast, false, 128, 29},
        {"west", Gravity::kWest, false, 0, 29},          {"northeast", Gravity::kNorthEast, false, 128, 0},
        {"northwest", Gravity::kNorthWest, false, 0, 0}, {"southeast", Gravity::kSouthEast, false, 128, 58},
        {"southwest", Gravity::kSouthWest, false, 0, 58}, {"at -10,70", Gravity::kCenter, true, -10, 70},
        {"at 150,-20", Gravity::kSouth, true, 150, -20},  {"wholly off", Gravity::kCenter, true, 400, 10},
    };
    for (const bool holes : {false, true}) {
        const std::vector<uint8_t> clip = Clip(160, 90, 3, holes);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (holes ? ", clip with a hole" : ""));
            Options options = Tool();
            options.placement.gravity = c.gravity;
            options.placement.at = c.at;
            options.placement.x = c.x;
            options.placement.y = c.y;
            const std::vector<uint8_t> out = Overlaid(sticker, clip, options);
            ExpectLikePillow(out, gifb::PillowOverlap(sticker, clip, c.x, c.y));
            EXPECT_EQ(AnyTransparent(out), holes);
        }
    }
}

// However far off the second the first input is placed, nothing of it shows:
// every such placement gives the same bytes, the extremes of --at included.
TEST(Layers, OverlapPlacedWhollyOffShowsTheSecondInputAlone) {
    const std::vector<uint8_t> sticker = Sticker(12, 2), clip = Clip(30, 20, 3, true);
    std::vector<uint8_t> alone;
    for (const auto& at : {std::pair<int32_t, int32_t>{30, 0}, {-12, 5}, {5, -12}, {INT32_MIN, INT32_MIN},
                           {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}}) {
        Options options = Tool();
        options.placement.at = true;
        options.placement.x = at.first;
        options.placement.y = at.second;
        const std::vector<uint8_t> out = Overlaid(sticker, clip, options);
        ASSERT_FALSE(out.empty());
        if (alone.empty()) alone = out;
        EXPECT_EQ(out, alone) << at.first << "," << at.second;
    }
    EXPECT_EQ(opfix::DecodeGif(alone).size(), 6u);
}

// A first input larger than the second is centred as the export centres it,
// to the byte; the export itself refuses the other way round.
TEST(Layers, OverlapOfALargerFirstInputIsTheExports) {
    const std::vector<uint8_t> big = Clip(61, 40, 2, false), small = Sticker(20, 3);
    Options options;
    options.anySizes = true;
    EXPECT_EQ(Overlaid(big, small, options), Overlaid(big, small, Options()));
    CxMemFile a(const_cast<uint8_t*>(small.data()), small.size()), b(const_cast<uint8_t*>(big.data()), big.size());
    CxMemFile out;
    EXPECT_EQ(Util::GIF::OverlapWith(&a, &b, &out, Options(), nullptr), Util::GIF::kResultFail);
}

// Stickers with holes overlaid and merged: where no layer shows anything the
// result is transparent, elsewhere it shows what the layers show, as
// Pillow composites them. Without keepTransparency every frame is opaque,
// as the exports make them.
TEST(Layers, HolesThatNoLayerFillsStayTransparent) {
    if (!gifb::PillowAvailable()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    const std::vector<uint8_t> small = Sticker(24, 2), large = Sticker(40, 4), clip = Clip(40, 40, 4, true);

    ExpectLikePillow(Overlaid(small, large, Tool()), gifb::PillowOverlap(small, large, 8, 8));
    ExpectLikePillow(Overlaid(large, clip, Tool()), gifb::PillowOverlap(large, clip, 0, 0));
    const std::vector<uint8_t> onClip = Overlaid(small, clip, Tool());
    ExpectLikePillow(onClip, gifb::PillowOverlap(small, clip, 8, 8));
    const std::vector<uint8_t> strip = Clip(30, 24, 4, true);
    ExpectLikePillow(Merged({small, Sticker(24, 4), strip}, Tool()), gifb::PillowMerge({small, Sticker(24, 4), strip}));

    EXPECT_TRUE(AnyTransparent(onClip));
    EXPECT_FALSE(AnyTransparent(Overlaid(large, clip, Options())));
    EXPECT_FALSE(AnyTransparent(Merged({small, strip}, Options())));
}

// The bound on what overlap and merge make counts each output frame as the
// decoder will hold it again: frames on tables of their own come back in
// colour with an alpha plane, holes or none.
TEST(Layers, OutputBoundCountsFramesAsTheyDecode) {
    // A still clip under a sticker that changes: each output frame after the
    // first is written as the part that changes, on a table of its own, so
    // it decodes in colour.
    const std::vector<uint8_t> sticker = Sticker(24, 2), clip = Clip(40, 40, 1, true);
    int colour = 0;
    for (const auto& out : {Overlaid(sticker, clip, Tool()), Overlaid(clip, sticker, Options()),
                            Merged({sticker, Sticker(24, 4)}, Tool())}) {
        const std::vector<CxImage> frames = opfix::DecodeGif(out);
        ASSERT_FALSE(frames.empty());
        for (const CxImage& frame : frames) {
            colour += frame.GetBpp() == 24;
            const uint64_t pixels = uint64_t(frame.GetWidth()) * frame.GetHeight();
            const uint64_t held = pixels * (frame.GetBpp() == 24 ? 3 : 1) + (frame.AlphaIsValid() ? pixels : 0);
            EXPECT_LE(held, pixels * Util::GIF::kColourFrameBytesPerPixel);
        }
    }
    EXPECT_GT(colour, 0);
}

// The loop setting of the (first) input, as our decoder reads the output:
// none, forever and counts up to the largest the extension holds go
// through every operation as they are; --loop's settings replace it; the
// exports write forever.
TEST(Layers, LoopSettingKeptOrSetThroughEveryOperation) {
    struct Setting {
        LoopSetting::Kind kind;
        uint16_t count;
        int want;  // -1: none; else the count written (0: forever); 1000: the input's own
    } settings[] = {{LoopSetting::Kind::kKeep, 0, 1000},
                    {LoopSetting::Kind::kNone, 0, -1},
                    {LoopSetting::Kind::kCount, 0, 0},
                    {LoopSetting::Kind::kCount, 5, 5},
                    {LoopSetting::Kind::kAsExport, 0, 0}};
    for (const int loops : {-1, 0, 1, 3, 65535}) {
        const std::vector<uint8_t> first = Sticker(16, 2, loops), second = Clip(16, 16, 2, false, loops == 3 ? 7 : 3);
        for (const Setting& s : settings) {
            SCOPED_TRACE(testing::Message() << "input loops " << loops << ", setting " << int(s.kind) << " " << s.count);
            const int want = s.want == 1000 ? loops : s.want;
            Options options;
            options.loop = LoopSetting{s.kind, s.count};
            Util::GIF::SizeRequest size;
            size.width = size.height = 8;
            CxMemFile source(const_cast<uint8_t*>(first.data()), first.size()), scaled;
            ASSERT_EQ(Util::GIF::ScaleWith(&source, &scaled, size, options, nullptr), 0);
            for (const auto& out : {scaled.Release(), Overlaid(first, second, options), Merged({first, second}, options)}) {
                const std::vector<CxImage> frames = opfix::DecodeGif(out);
                ASSERT_FALSE(frames.empty());
                EXPECT_EQ(frames[0].GetLoops(), want);
            }
        }
    }
}

}  // namespace
