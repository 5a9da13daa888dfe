// test_scale.cpp - GIFScale, judged by the decoded output.
#include <gtest/gtest.h>

#include <filesystem>

#include <stdlib.h>

#include <memory>

#include "gif_builder.h"
#include "op_fixtures.h"
#include "posix_compat.h"
#include "utilgif.h"
#include "xfsfile.h"

using namespace opfix;

namespace {

constexpr long kAccepted = 0;
constexpr long kRefused = 1;

// A w x h picture in three bands: red before `from`, green from `from` up
// to `to`, blue after; columns when `vertical`, else rows.
std::unique_ptr<CxImage> Bands(unsigned long w, unsigned long h, long from, long to, bool vertical) {
    return IndexedFrame(w, h, {Distinct(0), Distinct(1), Distinct(2)}, [=](long x, long y) {
        const long v = vertical ? x : y;
        return uint8_t(v < from ? 0 : v < to ? 1 : 2);
    });
}

std::vector<uint8_t> EncodeStill(CxImage& image, unsigned long type) {
    CxMemFile out;
    if (!image.Encode(&out, type)) return {};
    return out.Release();
}

CxImage DecodeStill(const std::vector<uint8_t>& bytes, unsigned long type) {
    CxMemFile in(bytes.data(), bytes.size());
    CxImage image;
    image.Decode(&in, type);
    return image;
}

// Scales through the stream overload; checks what it did to the streams.
struct ScaleCall {
    bool destroyed[2] = {false, false};
    std::unique_ptr<FakeFile> source, destination;
    explicit ScaleCall(std::vector<uint8_t> bytes)
        : source(new FakeFile(std::move(bytes), &destroyed[0])), destination(new FakeFile({}, &destroyed[1])) {}
    long Run(int w, int h, int whole) {
        const long result = Util::GIF::GIFScale(source.get(), destination.get(), w, h, whole);
        EXPECT_EQ(source->closes(), 1) << "the source is closed on every path";
        EXPECT_FALSE(destroyed[0] || destroyed[1]);
        return result;
    }
    std::vector<CxImage> Frames() const { return DecodeGif(destination->written()); }
};

TEST(GIFScale, WholePictureNeedsTheSameAspectRatio) {
    auto frame = Bands(200, 100, 100, 200, true);  // left half red, right half green
    const std::vector<uint8_t> gif = BuildGif({frame.get()});
    struct Case {
        int w, h;
        long result;
    };
    for (const Case c : {Case{100, 50, kAccepted}, Case{400, 200, kAccepted}, Case{100, 51, kRefused}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        ScaleCall call(gif);
        ASSERT_EQ(call.Run(c.w, c.h, 1), c.result);
        if (c.result == kRefused) {
            EXPECT_TRUE(call.destination->written().empty());
            EXPECT_EQ(call.destination->closes(), 0);
            continue;
        }
        EXPECT_EQ(call.destination->closes(), 1) << "closed after a GIF";
        const std::vector<CxImage> out = call.Frames();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].GetWidth(), unsigned(c.w));
        EXPECT_EQ(out[0].GetHeight(), unsigned(c.h));
        EXPECT_TRUE(PixelIs(out[0], 2, c.h / 2, Distinct(0)));
        EXPECT_TRUE(PixelIs(out[0], c.w - 3, c.h / 2, Distinct(1)));
    }
}

TEST(GIFScale, SquareCutNeedsASquareRequest) {
    for (auto size : {std::pair<unsigned, unsigned>{200, 100}, {100, 200}, {64, 64}, {7, 90}}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        ScaleCall call(SolidGif(size.first, size.second, 2));
        ASSERT_EQ(call.Run(64, 64, 0), kAccepted);
        const std::vector<CxImage> out = call.Frames();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1].GetWidth(), 64u);
        EXPECT_EQ(out[1].GetHeight(), 64u);
        EXPECT_TRUE(PixelIs(out[1], 32, 32, Distinct(1)));
    }
    ScaleCall refused(SolidGif(64, 64, 1));
    EXPECT_EQ(refused.Run(64, 32, 0), kRefused);
    EXPECT_TRUE(refused.destination->written().empty());
}

// 101 x 50 keeps columns 25 to 74; 50 x 101 keeps rows 25 to 74: the green
// band, and nothing of red or blue.
TEST(GIFScale, SquareIsCentredWithTheOddPixelLeftOver) {
    for (bool vertical : {true, false}) {
        SCOPED_TRACE(vertical ? "101 x 50" : "50 x 101");
        auto frame = vertical ? Bands(101, 50, 25, 75, true) : Bands(50, 101, 25, 75, false);
        ScaleCall call(BuildGif({frame.get()}));
        ASSERT_EQ(call.Run(50, 50, 0), kAccepted);
        const std::vector<CxImage> out = call.Frames();
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].GetWidth(), 50u);
        for (long at : {0l, 49l}) {
            EXPECT_TRUE(PixelIs(out[0], at, 25, Distinct(1), 8));
            EXPECT_TRUE(PixelIs(out[0], 25, at, Distinct(1), 8));
        }
    }
}

// What was transparent in the first frame stays transparent after the cut,
// the scaling and the reduction onto the first frame's palette.
TEST(GIFScale, SquareCutKeepsTheFirstFramesTransparency) {
    auto frame = IndexedFrame(30, 20, {Distinct(2), Distinct(3)},
                              [](long x, long) { return uint8_t(x < 15 ? 1 : 0); }, 1);
    ScaleCall call(BuildGif({frame.get()}));
    ASSERT_EQ(call.Run(10, 10, 0), kAccepted);
    const std::vector<CxImage> out = call.Frames();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].GetPixelColor(1, 5, true).rgbReserved, 0);
    EXPECT_TRUE(PixelIs(out[0], 8, 5, Distinct(2)));
}

TEST(GIFScale, FortyFramesPassFortyOneDoNot) {
    ScaleCall forty(SolidGif(4, 4, 40));
    ASSERT_EQ(forty.Run(2, 2, 1), kAccepted);
    const std::vector<CxImage> out = forty.Frames();
    ASSERT_EQ(out.size(), 40u);
    for (size_t i = 0; i < out.size(); i += 13) EXPECT_TRUE(PixelIs(out[i], 1, 1, Distinct(int(i))));

    ScaleCall fortyOne(SolidGif(4, 4, 41));
    EXPECT_EQ(fortyOne.Run(2, 2, 1), kRefused);
    EXPECT_TRUE(fortyOne.destination->written().empty());
}

TEST(GIFScale, OnlyGifBmpAndJpegAreAccepted) {
    auto picture = SolidFrame(8, 8, Distinct(0));
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> refused = {
        {"type 0 (not a picture)", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}},
        {"type 0 (empty)", {}},
        {"type 4 (PNG)", EncodeStill(*picture, CXIMAGE_FORMAT_PNG)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first);
        ScaleCall call(c.second);
        EXPECT_EQ(call.Run(4, 4, 1), kRefused);
        EXPECT_TRUE(call.destination->written().empty());
    }
}

// A still is written in its own type and the destination stays open.
TEST(GIFScale, StillsKeepTheirType) {
    std::unique_ptr<CxImage> picture(new CxImage);
    picture->Create(120, 60, 24);
    for (long y = 0; y < 60; ++y)
        for (long x = 0; x < 120; ++x) picture->SetPixelColor(x, y, x < 60 ? RGBQUAD{30, 30, 230, 0} : RGBQUAD{230, 30, 30, 0});
    for (unsigned long type : {CXIMAGE_FORMAT_BMP, CXIMAGE_FORMAT_JPG}) {
        SCOPED_TRACE(type == CXIMAGE_FORMAT_BMP ? "BMP" : "JPEG");
        ScaleCall whole(EncodeStill(*picture, type));
        ASSERT_EQ(whole.Run(60, 30, 1), kAccepted);
        EXPECT_EQ(whole.destination->closes(), 0) << "left open after a still";
        CxImage out = DecodeStill(whole.destination->written(), type);
        EXPECT_EQ(out.GetType(), type);
        ASSERT_EQ(out.GetWidth(), 60u);
        ASSERT_EQ(out.GetHeight(), 30u);
        EXPECT_TRUE(PixelIs(out, 5, 15, Distinct(0), 30));
        EXPECT_TRUE(PixelIs(out, 55, 15, Distinct(2), 30));

        ScaleCall square(EncodeStill(*picture, type));
        ASSERT_EQ(square.Run(20, 20, 0), kAccepted);
        CxImage cut = DecodeStill(square.destination->written(), type);
        ASSERT_EQ(cut.GetWidth(), 20u);
        EXPECT_TRUE(PixelIs(cut, 2, 10, Distinct(0), 30));   // columns 30 to 89 of the source
        EXPECT_TRUE(PixelIs(cut, 17, 10, Distinct(2), 30));
    }
}

TEST(GIFScale, EncoderFailureIsRefused) {
    ScaleCall call(SolidGif(8, 8, 2));
    call.destination->FailWrites();
    EXPECT_EQ(call.Run(4, 4, 1), kRefused);
}

TEST(GIFScale, NullStreamsAndEmptySizesAreRefusedBeforeReading) {
    const std::vector<uint8_t> gif = SolidGif(8, 8, 1);
    for (auto size : {std::pair<int, int>{0, 0}, {-8, -8}, {0, 4}, {4, -1}}) {
        ScaleCall call(gif);
        EXPECT_EQ(call.Run(size.first, size.second, 1), kRefused);
        EXPECT_EQ(call.source->reads(), 0u);
        EXPECT_TRUE(call.destination->written().empty());
    }
    FakeFile source(gif), destination;
    EXPECT_EQ(Util::GIF::GIFScale(nullptr, &destination, 4, 4, 1), kRefused);
    EXPECT_EQ(Util::GIF::GIFScale(&source, nullptr, 4, 4, 1), kRefused);
    EXPECT_EQ(source.reads(), 0u);
    EXPECT_TRUE(destination.written().empty());
}

// A source that reads nothing after Close (as a host file does) gives the
// same output as the path overload: the source is read once, first.
TEST(GIFScale, StreamOverloadMatchesThePathOverload) {
    TempDir dir;
    auto a = Bands(30, 20, 10, 20, true), b = Bands(30, 20, 5, 25, false);
    WriteFile(dir.File("in.gif"), BuildGif({a.get(), b.get()}));
    const std::wstring in = dir.Wide("in.gif"), out = dir.Wide("out.gif");
    ASSERT_EQ(Util::GIF::GIFScale(in.c_str(), out.c_str(), 12, 12, 0), kAccepted);
    const std::vector<uint8_t> byPath = ReadFile(dir.File("out.gif"));
    ASSERT_EQ(DecodeGif(byPath).size(), 2u);

    ScaleCall fake(ReadFile(dir.File("in.gif")));
    fake.source->EmptyAfterClose();
    ASSERT_EQ(fake.Run(12, 12, 0), kAccepted);
    EXPECT_EQ(fake.destination->written(), byPath);

    CxFSFile host(in.c_str(), 0);
    ASSERT_TRUE(host.IsOpen());
    FakeFile destination;
    ASSERT_EQ(Util::GIF::GIFScale(&host, &destination, 12, 12, 0), kAccepted);
    EXPECT_EQ(destination.written(), byPath);
}

TEST(GIFScalePaths, RefusalsLeaveTheDestinationAlone) {
    TempDir dir;
    WriteFile(dir.File("in.gif"), SolidGif(200, 100, 1));
    WriteFile(dir.File("big.gif"), SolidGif(4, 4, 41));
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteFile(dir.File("out.gif"), old);
    const std::wstring in = dir.Wide("in.gif"), big = dir.Wide("big.gif"), out = dir.Wide("out.gif");
    const std::wstring fresh = dir.Wide("fresh.gif");

    EXPECT_EQ(Util::GIF::GIFScale(in.c_str(), out.c_str(), 100, 51, 1), kRefused);
    EXPECT_EQ(Util::GIF::GIFScale(in.c_str(), out.c_str(), 64, 32, 0), kRefused);
    EXPECT_EQ(Util::GIF::GIFScale(big.c_str(), out.c_str(), 2, 2, 1), kRefused);
    EXPECT_EQ(Util::GIF::GIFScale(in.c_str(), out.c_str(), 0, 0, 1), kRefused);
    EXPECT_EQ(ReadFile(dir.File("out.gif")), old);

    EXPECT_EQ(Util::GIF::GIFScale(nullptr, fresh.c_str(), 100, 50, 1), kRefused);
    EXPECT_EQ(Util::GIF::GIFScale(in.c_str(), nullptr, 100, 50, 1), kRefused);
    EXPECT_EQ(Util::GIF::GIFScale(in.c_str(), fresh.c_str(), 100, 51, 1), kRefused);
    EXPECT_FALSE(Exists(dir.File("fresh.gif")));

    ASSERT_EQ(Util::GIF::GIFScale(in.c_str(), out.c_str(), 100, 50, 1), kAccepted);
    const std::vector<CxImage> frames = DecodeGif(ReadFile(dir.File("out.gif")));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].GetWidth(), 100u);

    if (!gifb::PillowAvailable()) GTEST_SKIP() << "Pillow is not installed";
    const std::vector<gifb::RgbaFrame> seen = gifb::PillowDecode(ReadFile(dir.File("out.gif")));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].width, 100);
    EXPECT_EQ(seen[0].height, 50);
    EXPECT_TRUE(RgbaIs(seen[0].At(50, 25), Distinct(0)));
}

// A name that only the host library resolves (under its root, not in the
// working folder): the probe reads it, _wfopen cannot, so no frame is
// loaded and an animation without frames is written.
// A host name under a root that is not the working directory: the frames
// come from the file the host resolved under the root, never from a file of
// the same name in the working directory.
TEST(GIFScalePaths, FramesComeFromTheHostFileUnderTheRoot) {
    TempDir root, cwd;
    WriteFile(root.File("in.gif"), SolidGif(8, 8, 2, 0));
    WriteFile(cwd.File("in.gif"), SolidGif(8, 8, 3, 5));
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    setenv("UTILGIF_ROOT", root.path().c_str(), 1);
    const long scaled = Util::GIF::GIFScale(L"in.gif", L"scaled.gif", 4, 4, 1);
    unsetenv("UTILGIF_ROOT");
    std::filesystem::current_path(saved);

    EXPECT_EQ(scaled, kAccepted);
    const std::vector<CxImage> frames = DecodeGif(ReadFile(root.File("scaled.gif")));
    ASSERT_EQ(frames.size(), 2u);
    for (size_t k = 0; k < 2; ++k) EXPECT_TRUE(PixelIs(frames[k], 2, 2, Distinct(int(k))));
    EXPECT_FALSE(Exists(cwd.File("scaled.gif")));
}

}  // namespace
