// The survey of a GIF: what it tells without making frames must be what
// the loaded frames and CxImage::Decode tell, on hand-made cases and on
// random animations; and where the blocks end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "xfile.h"
#include "ximage.h"
#include "ximagif.h"

namespace {

using gifb::Colour;
using gifb::Frame;
using gifb::Gif;
using Cut = GifSurvey::Cut;

// What the decoded frames say, in the survey's terms; false when the first
// frame does not decode.
bool FromFrames(const std::vector<uint8_t>& bytes, GifSurvey& out) {
    CxMemFile file(bytes.data(), bytes.size());
    CxImage first;
    if (!first.Decode(&file, CXIMAGE_FORMAT_GIF)) return false;
    out = GifSurvey();
    out.width = first.GetWidth();
    out.height = first.GetHeight();
    out.loops = first.GetLoops();
    out.transIndex = first.GetTransIndex();
    for (const CxImage& frame : gifb::LoadFrames(bytes)) {
        out.delays.push_back(frame.GetFrameDelay());
        out.seeThrough = out.seeThrough || frame.HasTransparency();
    }
    return true;
}

// The probe of a GIF's shape takes what Decode of its first frame takes and
// refuses the rest for the same reasons, and tells what that frame tells
// of the file.
void ExpectShapeAgrees(const std::vector<uint8_t>& bytes) {
    CxMemFile one(bytes.data(), bytes.size()), other(bytes.data(), bytes.size());
    CxImage decoded, shaped;
    reason::Failure decodedWhy, shapedWhy;
    const bool decodes = decoded.Decode(&one, CXIMAGE_FORMAT_UNKNOWN, &decodedWhy);
    ASSERT_EQ(shaped.DecodeShape(&other, CXIMAGE_FORMAT_UNKNOWN, &shapedWhy), decodes);
    EXPECT_EQ(shapedWhy.reason, decodedWhy.reason);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(shapedWhy.detail[i], decodedWhy.detail[i]);
    if (!decodes) return;
    EXPECT_EQ(shaped.GetType(), decoded.GetType());
    EXPECT_EQ(shaped.GetWidth(), decoded.GetWidth());
    EXPECT_EQ(shaped.GetHeight(), decoded.GetHeight());
    EXPECT_EQ(shaped.GetNumFrames(), decoded.GetNumFrames());
    EXPECT_EQ(shaped.GetLoops(), decoded.GetLoops());
    EXPECT_EQ(shaped.GetFrameDelay(), decoded.GetFrameDelay());
    EXPECT_EQ(shaped.GetDIB(), nullptr);
}

// The survey agrees with the frames wherever they decode, and fails where
// they do not.
void ExpectAgrees(const std::vector<uint8_t>& bytes, const std::string& what) {
    SCOPED_TRACE(what);
    ExpectShapeAgrees(bytes);
    GifSurvey want, got;
    const bool decodes = FromFrames(bytes, want);
    const bool surveyed = CxImageHelper::SurveyGif(bytes.data(), bytes.size(), got);
    // A GIF of no image is one of 0 frames, where Decode finds no picture.
    if (surveyed && got.Frames() == 0) {
        EXPECT_EQ(got.images, 0u);
        EXPECT_FALSE(decodes);
        return;
    }
    ASSERT_EQ(surveyed, decodes);
    if (!decodes) return;
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.loops, want.loops);
    EXPECT_EQ(got.delays, want.delays);
    EXPECT_EQ(got.seeThrough, want.seeThrough);
    // Named only where something shows through, as the frames do.
    if (want.seeThrough) {
        EXPECT_EQ(got.transIndex, want.transIndex);
    }
}

Gif Screen(int w, int h, int colours = 4) {
    Gif g;
    g.width = w;
    g.height = h;
    for (int i = 0; i < colours; ++i) g.globalPalette.push_back(Colour{uint8_t(i * 60), uint8_t(255 - i * 60), 7});
    return g;
}

Frame Filled(int left, int top, int w, int h, std::vector<uint8_t> indices, int transparent = -1, int disposal = 0,
             int delay = 0) {
    Frame f = gifb::Solid(left, top, w, h, 0, delay, disposal, transparent);
    f.gce = true;
    f.indices = std::move(indices);
    return f;
}

TEST(GifSurvey, TellsWhatTheFramesShow) {
    struct Case {
        const char* name;
        Gif gif;
    };
    std::vector<Case> cases;
    {
        Gif g = Screen(4, 2);  // opaque, covering: nothing shows through
        g.loops = 3;
        g.frames = {gifb::Solid(0, 0, 4, 2, 1, 7), gifb::Solid(1, 0, 2, 2, 2, 9)};
        cases.push_back({"opaque", g});
    }
    {
        Gif g = Screen(4, 2);  // the first frame leaves a column undrawn
        g.frames = {gifb::Solid(0, 0, 3, 2, 1)};
        cases.push_back({"uncovered", g});
    }
    {
        Gif g = Screen(2, 1);  // a transparent index that no pixel uses makes nothing transparent
        g.frames = {Filled(0, 0, 2, 1, {1, 2}, 3)};
        cases.push_back({"unused index", g});
    }
    {
        Gif g = Screen(3, 1);  // a clear after a covering frame, the next frame covers part of it
        g.loops = 0;
        g.frames = {Filled(0, 0, 3, 1, {1, 2, 1}, -1, 2), gifb::Solid(0, 0, 2, 1, 3)};
        cases.push_back({"cleared", g});
    }
    {
        Gif g = Screen(3, 1);  // a restore to the empty screen of the first frame
        g.frames = {Filled(0, 0, 3, 1, {1, 2, 1}, -1, 3), gifb::Solid(0, 0, 1, 1, 3)};
        cases.push_back({"restored empty", g});
    }
    {
        Gif g = Screen(3, 1);  // a restore to a screen all drawn, then a transparent pixel on it
        g.frames = {gifb::Solid(0, 0, 3, 1, 1), Filled(0, 0, 3, 1, {0, 0, 0}, -1, 3), Filled(0, 0, 3, 1, {2, 0, 2}, 0)};
        cases.push_back({"restored drawn", g});
    }
    {
        Gif g = Screen(2, 2, 256);  // every index drawn and a pixel left: the first composite is in colour
        Frame f = gifb::Solid(0, 0, 2, 2, 0);
        f.width = 256, f.height = 1, f.top = 1;
        f.indices.resize(256);
        for (int i = 0; i < 256; ++i) f.indices[size_t(i)] = uint8_t(i);
        g.width = 256;
        g.frames = {f};
        cases.push_back({"all indices", g});
    }
    {
        Gif g = Screen(4, 4);  // frames off the screen, local tables, interlace
        Frame a = gifb::Solid(0, 0, 4, 4, 1);
        a.interlaced = true;
        Frame b = gifb::Solid(6, 6, 2, 2, 2, 0, 2);
        Frame c = Filled(1, 1, 2, 2, {0, 1, 1, 0}, 1);
        c.localPalette = {{1, 2, 3}, {4, 5, 6}};
        g.frames = {a, b, c};
        cases.push_back({"off screen", g});
    }
    for (const Case& c : cases) ExpectAgrees(gifb::Build(c.gif), c.name);

    // Frames whose data gives no pixel: a file where none does decodes to
    // nothing, one where a later frame does decodes.
    gifb::Raw broken;
    broken.Header(2, 2, 2).Descriptor(0, 0, 2, 2).ImageData(2, {}).Trailer();
    ExpectAgrees(broken.bytes(), "no pixel");
    gifb::Raw later;
    later.Header(2, 2, 2).Descriptor(0, 0, 2, 2).ImageData(2, {}).Descriptor(0, 0, 1, 1).ImageData(
        2, gifb::Lzw({1}, 2)).Trailer();
    ExpectAgrees(later.bytes(), "a later pixel");
}

// Random animations of a few frames, cut or whole: screens drawn, cleared
// and put back in every order the disposals allow.
TEST(GifSurvey, AgreesOnRandomAnimations) {
    std::mt19937 random(20);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 300; ++round) {
        Gif g = Screen(1 + pick(6), 1 + pick(5), 2 << pick(3));
        const int colours = int(g.globalPalette.size());
        for (int k = 0, frames = 1 + pick(5); k < frames; ++k) {
            const int w = 1 + pick(g.width + 1), h = 1 + pick(g.height + 1);
            std::vector<uint8_t> indices(size_t(w) * h);
            for (uint8_t& i : indices) i = uint8_t(pick(colours));
            const int transparent = pick(3) == 0 ? -1 : pick(colours);
            g.frames.push_back(Filled(pick(g.width), pick(g.height), w, h, indices, transparent, pick(5), pick(4)));
        }
        std::vector<uint8_t> bytes = gifb::Build(g);
        if (pick(4) == 0) bytes.resize(13 + size_t(pick(int(bytes.size()) - 12)));
        ExpectAgrees(bytes, "round " + std::to_string(round));
    }
}

TEST(GifSurvey, WhereTheBlocksEnd) {
    Gif g = Screen(3, 2);
    g.frames = {gifb::Solid(0, 0, 3, 2, 1), gifb::Solid(0, 0, 1, 1, 2, 5)};
    const std::vector<uint8_t> whole = gifb::Build(g);
    const auto cut = [&](size_t from_end) { return std::vector<uint8_t>(whole.begin(), whole.end() - long(from_end)); };
    std::vector<uint8_t> tail = whole;
    tail.insert(tail.end(), {'a', 'b', 'c'});
    // The second frame's last bytes, from the end: 0x3B, the terminator,
    // its data; its descriptor before them.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Cut cut;
        unsigned images;
        size_t trailing;
    } cases[] = {
        {"whole", whole, Cut::kNone, 2, 0},
        {"followed", tail, Cut::kNone, 2, 3},
        {"no trailer", cut(1), Cut::kAtBlock, 2, 0},
        {"in image data", cut(3), Cut::kInImageData, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifSurvey s;
        ASSERT_TRUE(CxImageHelper::SurveyGif(c.bytes.data(), c.bytes.size(), s));
        EXPECT_EQ(s.cut, c.cut);
        EXPECT_EQ(s.images, c.images);
        EXPECT_EQ(s.trailing, c.trailing);
        if (c.cut == Cut::kNone) {
            EXPECT_EQ(s.end, whole.size());
        }
    }

    // A damaged frame ends the frames, not the walk: what follows it is
    // still GIF data, up to a stray byte.
    gifb::Raw damaged;
    damaged.Header(2, 1, 1).Descriptor(0, 0, 2, 1).ImageData(2, gifb::Lzw({1, 0}, 2));
    damaged.Descriptor(0, 0, 2, 1).ImageData(12, {1, 2, 3}).Gce(0, 4, -1).Descriptor(0, 0, 1, 1);
    damaged.ImageData(2, gifb::Lzw({1}, 2)).Trailer().Str("xy");
    GifSurvey s;
    ASSERT_TRUE(CxImageHelper::SurveyGif(damaged.bytes().data(), damaged.bytes().size(), s));
    EXPECT_EQ(s.Frames(), 1u);
    EXPECT_EQ(s.images, 3u);
    EXPECT_EQ(s.cut, Cut::kNone);
    EXPECT_EQ(s.trailing, 2u);
    EXPECT_EQ(s.end, damaged.bytes().size() - 2);
}

TEST(GifSurvey, ZeroFramesAndWhatIsNoGif) {
    gifb::Raw empty;
    empty.Header(7, 5, 1).Trailer();
    GifSurvey s;
    ASSERT_TRUE(CxImageHelper::SurveyGif(empty.bytes().data(), empty.bytes().size(), s));
    EXPECT_EQ(s.Frames(), 0u);
    EXPECT_EQ(s.width, 7u);
    EXPECT_FALSE(s.seeThrough);

    // An only image that is damaged is a GIF that shows nothing, not one of no frames.
    gifb::Raw damaged;
    damaged.Header(2, 1, 1).Descriptor(0, 0, 2, 1).ImageData(12, {1}).Trailer();
    reason::Failure why;
    EXPECT_FALSE(CxImageHelper::SurveyGif(damaged.bytes().data(), damaged.bytes().size(), s, &why));
    EXPECT_EQ(why.reason, reason::Reason::kDamaged);

    const std::vector<uint8_t> bmp = {'B', 'M', 0, 0};
    why = reason::Failure();
    EXPECT_FALSE(CxImageHelper::SurveyGif(bmp.data(), bmp.size(), s, &why));
    EXPECT_EQ(why.reason, reason::Reason::kNotAGif);
    EXPECT_EQ(why.detail[0], int64_t(CXIMAGE_FORMAT_BMP));

    // Where Decode finds no picture, neither does the probe of the shape.
    for (const std::vector<uint8_t>* bytes : {&empty.bytes(), &damaged.bytes(), &bmp}) ExpectShapeAgrees(*bytes);
}

}  // namespace
