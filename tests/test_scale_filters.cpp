// test_scale_filters.cpp - scaling with the filter asked: nearest gives
// exact blocks of pixel art, whole and square, animations and stills; the
// sharper filters keep flat colours and the frames' holes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gif_builder.h"
#include "op_fixtures.h"
#include "options.h"
#include "utilgif.h"
#include "xfile.h"

namespace {

using Util::GIF::Filter;
using Util::GIF::Options;

// 12x8 pixel art of four colours and a transparent one, two frames.
const std::vector<gifb::Colour> kArtPalette = {{0, 0, 0}, {230, 40, 40}, {40, 200, 60}, {30, 60, 220}, {250, 240, 90}};
uint8_t ArtAt(int x, int y, int k) { return uint8_t((x * 7 + y * 3 + k + x * y) % 5); }

std::vector<uint8_t> Art() {
    gifb::Gif gif;
    gif.width = 12;
    gif.height = 8;
    gif.globalPalette = kArtPalette;
    for (int k = 0; k < 2; ++k) {
        gifb::Frame f = gifb::Solid(0, 0, 12, 8, 0, 4, 2, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) f.indices[size_t(y * 12 + x)] = ArtAt(x, y, k);
        gif.frames.push_back(f);
    }
    return gifb::Build(gif);
}

std::vector<uint8_t> Scaled(const std::vector<uint8_t>& input, long width, long height, bool square, Filter filter) {
    CxMemFile source(const_cast<uint8_t*>(input.data()), input.size()), out;
    Util::GIF::SizeRequest size;
    size.width = width;
    size.height = height;
    size.square = square;
    Options options;
    options.filter = filter;
    reason::Failure why;
    EXPECT_EQ(Util::GIF::ScaleWith(&source, &out, size, options, &why), 0) << reason::Describe(why);
    return out.Release();
}

// 2x and 3x of pixel art with nearest: every output pixel is its source
// pixel exactly (holes as holes), whole and as the centred square.
TEST(ScaleFilters, NearestAtIntegerFactorsGivesExactBlocks) {
    const std::vector<uint8_t> art = Art();
    for (const int factor : {2, 3}) {
        for (const bool square : {false, true}) {
            SCOPED_TRACE(testing::Message() << factor << "x" << (square ? ", square" : ""));
            const int left = square ? 2 : 0, w = square ? 8 : 12;
            const auto frames = opfix::DecodeGif(Scaled(art, w * factor, 8 * factor, square, Filter::kNearest));
            ASSERT_EQ(frames.size(), 2u);
            for (int k = 0; k < 2; ++k)
                for (long y = 0; y < 8 * factor; ++y)
                    for (long x = 0; x < w * factor; ++x) {
                        const uint8_t index = ArtAt(left + int(x) / factor, int(y) / factor, k);
                        const RGBQUAD c = frames[size_t(k)].GetPixelColor(x, y, true);
                        if (index == 0) {
                            ASSERT_EQ(c.rgbReserved, 0) << "frame " << k << " at " << x << "," << y;
                            continue;
                        }
                        const gifb::Colour want = kArtPalette[index];
                        ASSERT_TRUE(c.rgbReserved == 255 && c.rgbRed == want.r && c.rgbGreen == want.g &&
                                    c.rgbBlue == want.b)
                            << "frame " << k << " at " << x << "," << y;
                    }
        }
    }
}

// A still (BMP) goes through the same filters: nearest gives blocks, the
// others keep a flat area flat; the area filter is the export's, to the byte.
TEST(ScaleFilters, StillsTakeEveryFilter) {
    CxImage picture;
    ASSERT_NE(picture.Create(12, 6, 24), nullptr);
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 12; ++x)
            picture.SetPixelColor(x, y, x < 7 ? RGBQUAD{200, 100, 10, 255} : RGBQUAD{uint8_t(x * 20), 250, uint8_t(y * 40), 255});
    CxMemFile bmp;
    ASSERT_TRUE(picture.Encode(&bmp, CXIMAGE_FORMAT_BMP));
    const std::vector<uint8_t> still = bmp.Release();

    for (const Filter filter : {Filter::kArea, Filter::kNearest, Filter::kCatrom, Filter::kLanczos3}) {
        SCOPED_TRACE(testing::Message() << "filter " << int(filter));
        const std::vector<uint8_t> out = Scaled(still, 36, 18, false, filter);
        CxImage result;
        CxMemFile in(const_cast<uint8_t*>(out.data()), out.size());
        ASSERT_TRUE(result.Decode(&in, CXIMAGE_FORMAT_BMP));
        ASSERT_EQ(result.GetWidth(), 36u);
        const RGBQUAD flat = result.GetPixelColor(10, 8);  // every tap in the flat left part
        EXPECT_TRUE(flat.rgbBlue == 200 && flat.rgbGreen == 100 && flat.rgbRed == 10);
        if (filter == Filter::kNearest)
            for (long y = 0; y < 18; ++y)
                for (long x = 0; x < 36; ++x) {
                    const RGBQUAD a = result.GetPixelColor(x, y), b = picture.GetPixelColor(x / 3, y / 3);
                    ASSERT_TRUE(a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue) << x << "," << y;
                }
    }
    CxMemFile source(const_cast<uint8_t*>(still.data()), still.size()), exported;
    ASSERT_EQ(Util::GIF::GIFScale(&source, &exported, 36, 18, 1), 0);
    EXPECT_EQ(exported.Release(), Scaled(still, 36, 18, false, Filter::kArea));
}

}  // namespace
