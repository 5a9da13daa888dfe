// test_scale.cpp - GIFScale, judged by the decoded output.
#include <gtest/gtest.h>

#include <filesystem>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "gif_builder.h"
#include "op_fixtures.h"
#include "posix_compat.h"
#include "utilgif.h"
#include "xfsfile.h"
#include "ximagif.h"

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

// Square cuts on the first frame's table keep each frame's own
// transparency. (a) An opaque first frame, disposed of, and a green square
// on the cleared screen: the rest of the second frame stays transparent.
// (b) A first frame whose transparent index is 0 and a second frame that
// draws index 0 (red) opaquely: the red stays red, for Pillow too.
TEST(GIFScale, SquareCutKeepsEachFramesOwnTransparency) {
    const std::vector<gifb::Colour> palette = {{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {255, 255, 255}};
    gifb::Gif cleared;
    cleared.width = cleared.height = 20;
    cleared.globalPalette = palette;
    cleared.frames = {gifb::Solid(0, 0, 20, 20, 2, 5, 2), gifb::Solid(5, 5, 10, 10, 1, 5, 2)};
    gifb::Gif drawn = cleared;
    drawn.frames = {gifb::Solid(0, 0, 20, 20, 0, 5, 1, 0), gifb::Solid(0, 0, 20, 20, 0, 5, 1)};
    drawn.frames[0].indices.assign(400, 0);
    for (int i = 0; i < 200; ++i) drawn.frames[0].indices[size_t(i)] = 3;  // top half white, the rest clear

    for (int size : {20, 40}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const int f = size / 20;  // output pixels a source pixel
        ScaleCall a(gifb::Build(cleared));
        ASSERT_EQ(a.Run(size, size, 0), kAccepted);
        std::vector<CxImage> out = a.Frames();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_TRUE(PixelIs(out[1], 10 * f, 10 * f, {0, 200, 0}));
        int clear = 0;
        for (long y = 0; y < size; ++y)
            for (long x = 0; x < size; ++x) clear += out[1].GetPixelColor(x, y, true).rgbReserved == 0;
        EXPECT_EQ(clear, 300 * f * f);  // all that the green square leaves

        const std::vector<uint8_t> drawnGif = gifb::Build(drawn);
        ScaleCall b(drawnGif);
        ASSERT_EQ(b.Run(size, size, 0), kAccepted);
        out = b.Frames();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].GetPixelColor(10 * f, 15 * f, true).rgbReserved, 0);
        EXPECT_TRUE(PixelIs(out[1], 10 * f, 15 * f, {255, 0, 0}));
        EXPECT_TRUE(PixelIs(out[1], 10 * f, 5 * f, {255, 0, 0}));
        if (gifb::PillowAvailable()) {
            const std::vector<gifb::RgbaFrame> pillow = gifb::PillowDecode(b.destination->written());
            ASSERT_EQ(pillow.size(), 2u);
            EXPECT_TRUE(RgbaIs(pillow[1].At(10 * f, 15 * f), {255, 0, 0}));
        }
    }
}

// Random animations on one global table (transparent indices that change,
// drawn opaquely by later frames, disposals 0 to 3, frames of every size),
// cut to their centre square at its own size: every frame shows what its
// composite shows there, pixel for pixel, transparency included.
TEST(GIFScale, SquareCutOfRandomAnimationsShowsTheirComposites) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        unsigned state = seed * 2654435761u;
        const auto next = [&state](unsigned n) {
            state = state * 1103515245u + 12345u;
            return (state >> 16) % n;
        };
        gifb::Gif gif;
        gif.width = 9 + int(next(6)), gif.height = 6 + int(next(4));
        for (int i = 0; i < 8; ++i) {
            const Rgb c = Distinct(i);
            gif.globalPalette.push_back({c.r, c.g, c.b});
        }
        const int frames = 2 + int(next(3));
        for (int k = 0; k < frames; ++k) {
            gifb::Frame f;
            f.width = 1 + int(next(unsigned(gif.width))), f.height = 1 + int(next(unsigned(gif.height)));
            f.left = int(next(unsigned(gif.width - f.width + 1))), f.top = int(next(unsigned(gif.height - f.height + 1)));
            if (k == 0) {
                f.left = f.top = 0;
                f.width = gif.width, f.height = gif.height;
            }
            f.gce = true, f.delay = 4, f.disposal = int(next(4)), f.transparent = next(3) == 0 ? -1 : int(next(8));
            for (int p = 0; p < f.width * f.height; ++p) f.indices.push_back(uint8_t(next(8)));
            gif.frames.push_back(f);
        }
        const std::vector<uint8_t> source = gifb::Build(gif);
        const std::vector<CxImage> composites = DecodeGif(source);
        const int side = std::min(gif.width, gif.height);
        const long left = (gif.width - side) / 2, top = (gif.height - side) / 2;
        ScaleCall call(source);
        ASSERT_EQ(call.Run(side, side, 0), kAccepted);
        const std::vector<CxImage> out = call.Frames();
        ASSERT_EQ(out.size(), composites.size());
        for (size_t k = 0; k < out.size(); ++k)
            for (long y = 0; y < side; ++y)
                for (long x = 0; x < side; ++x) {
                    const RGBQUAD want = composites[k].GetPixelColor(left + x, top + y, true);
                    const RGBQUAD got = out[k].GetPixelColor(x, y, true);
                    ASSERT_EQ(got.rgbReserved, want.rgbReserved) << "frame " << k << " at " << x << "," << y;
                    if (want.rgbReserved) {
                        ASSERT_TRUE(got.rgbRed == want.rgbRed && got.rgbGreen == want.rgbGreen &&
                                    got.rgbBlue == want.rgbBlue)
                            << "frame " << k << " at " << x << "," << y;
                    }
                }
    }
}

// Frame k of a 64 x 48 animation whose frames each bring their own table:
// a ramp of hue k, smooth across the frame, with a transparent 8 x 8 hole
// (index 255) at the centre; every frame covers the screen (disposal 2).
gifb::Colour RampColour(int k, int i) {
    const int a = (k * 37) % 256, b = (k * 91 + 60) % 256;
    return gifb::Colour{uint8_t((a * i) / 255), uint8_t(255 - i), uint8_t((b + i) % 256)};
}
uint8_t RampIndex(long x, long y) { return uint8_t((x * 3 + y) % 250); }
bool InHole(long x, long y) { return x >= 28 && x < 36 && y >= 20 && y < 28; }

std::vector<uint8_t> PerFramePalettes(int frames) {
    gifb::Gif gif;
    gif.width = 64, gif.height = 48;
    for (int k = 0; k < frames; ++k) {
        gifb::Frame f;
        f.width = 64, f.height = 48;
        for (int i = 0; i < 256; ++i) f.localPalette.push_back(RampColour(k, i));
        f.gce = true, f.delay = 5, f.disposal = 2, f.transparent = 255;
        for (long y = 0; y < 48; ++y)
            for (long x = 0; x < 64; ++x) f.indices.push_back(InHole(x, y) ? 255 : RampIndex(x, y));
        gif.frames.push_back(f);
    }
    return gifb::Build(gif);
}

// The square cut of a GIF whose frames carry tables of their own: each frame
// keeps its own colours (the first frame's palette would draw it in colours
// it does not have) and its transparency. Measured against the true-colour
// square: the centre 48 x 48, averaged over 2 x 2 blocks.
TEST(GIFScale, SquareCutOfFramesWithTheirOwnTables) {
    const int frames = 12;
    ScaleCall call(PerFramePalettes(frames));
    ASSERT_EQ(call.Run(24, 24, 0), kAccepted);
    const std::vector<CxImage> out = call.Frames();
    ASSERT_EQ(out.size(), size_t(frames));
    for (int k = 0; k < frames; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        double squared = 0;
        int opaque = 0;
        for (long y = 0; y < 24; ++y)
            for (long x = 0; x < 24; ++x) {
                const RGBQUAD got = out[size_t(k)].GetPixelColor(x, y, true);
                bool hole = false;
                double want[3] = {0, 0, 0};
                for (long j = 0; j < 2; ++j)
                    for (long i = 0; i < 2; ++i) {
                        const long sx = 8 + 2 * x + i, sy = 2 * y + j;
                        hole = hole || InHole(sx, sy);
                        const gifb::Colour c = RampColour(k, RampIndex(sx, sy));
                        want[0] += c.r / 4.0, want[1] += c.g / 4.0, want[2] += c.b / 4.0;
                    }
                if (hole) {
                    EXPECT_EQ(got.rgbReserved, 0) << x << "," << y;  // the hole is all transparent
                    continue;
                }
                EXPECT_EQ(got.rgbReserved, 255) << x << "," << y;
                squared += (got.rgbRed - want[0]) * (got.rgbRed - want[0]) +
                           (got.rgbGreen - want[1]) * (got.rgbGreen - want[1]) +
                           (got.rgbBlue - want[2]) * (got.rgbBlue - want[2]);
                ++opaque;
            }
        const double mse = squared / (3.0 * opaque);
        EXPECT_GE(10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), 28.0);
    }
}

// Frames on one global table, none drawing the first frame's transparent
// index: the square cut is what it was, the frames cut, scaled and reduced
// onto the first frame's palette and transparency, and encoded with loops -1
// and disposal 2: the same bytes.
TEST(GIFScale, SquareCutOnOneGlobalTableIsUnchanged) {
    gifb::Gif gif;
    gif.width = 50, gif.height = 30;
    for (int i = 0; i < 64; ++i) gif.globalPalette.push_back({uint8_t(i * 4), uint8_t(255 - i * 3), uint8_t((i * 40) % 256)});
    for (int k = 0; k < 4; ++k) {
        gifb::Frame f;
        f.left = k, f.top = k;
        f.width = 50 - 2 * k, f.height = 30 - 2 * k;
        f.gce = true, f.delay = 3, f.disposal = k % 3, f.transparent = k == 2 ? -1 : 7;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const uint8_t v = uint8_t((x * (k + 1) + y * 3 + k) % 64);
                f.indices.push_back(k == 2 && v == 7 ? 8 : v);  // the opaque frame leaves index 7 alone
            }
        gif.frames.push_back(f);
    }
    const std::vector<uint8_t> source = gifb::Build(gif);
    ScaleCall call(source);
    ASSERT_EQ(call.Run(20, 20, 0), kAccepted);

    CxMemFile in(source.data(), source.size());
    int count = 0;
    std::unique_ptr<CxImage[]> loaded(CxImageHelper::LoadGif(&in, count));
    ASSERT_EQ(count, 4);
    std::vector<std::unique_ptr<CxImage>> made;
    std::vector<CxImage*> frames;
    for (int i = 0; i < count; ++i) {
        made.emplace_back(new CxImage);
        CxImage& image = *made.back();
        image.Copy(loaded[i], true, true, true);
        ASSERT_TRUE(image.Crop(10, 0, 40, 30, nullptr));
        ASSERT_TRUE(image.Resample(20, 20, 0, nullptr));
        image.SetTransIndex(loaded[0].GetTransIndex());
        image.SetTransColor(loaded[0].GetTransColor());
        ASSERT_TRUE(image.DecreaseBpp(8, false, loaded[0].GetPalette(), 0));
        frames.push_back(&image);
    }
    CxImageGIF encoder;
    encoder.SetLoops(-1);
    encoder.SetDisposalMethod(2);
    encoder.SetTransIndex(-1);
    CxMemFile expected;
    ASSERT_TRUE(encoder.Encode(&expected, frames.data(), int(frames.size()), false));
    EXPECT_TRUE(call.destination->written() == expected.Release());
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
