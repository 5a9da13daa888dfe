// test_helpers.cpp - CreateCompatibleImage and GetPaletteIndex.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "op_fixtures.h"
#include "utilgif.h"

using namespace opfix;

namespace {

// An 8 x 4 indexed picture: left half index 1, right half index 3 (transparent).
std::unique_ptr<CxImage> Source() {
    // Columns 0 to 3 get index 1 and columns 4 to 7 index 3, so a test can tell from the index
    // which half a scaled pixel came from.
    auto image = IndexedFrame(8, 4, {Distinct(0), Distinct(1), Distinct(2), Distinct(3)},
                              [](long x, long) { return uint8_t(x < 4 ? 1 : 3); }, 3);
    // RGBQUAD starts with blue, so the 3 here is the red value that the scaling test reads back.
    image->SetTransColor(RGBQUAD{1, 2, 3, 0});
    return image;
}

// Empty sizes and sizes past the image library's limits (a side over 16384,
// values that wrap in 32 bits) are refused, the
// destination untouched.
TEST(CreateCompatibleImage, RefusesNullDestinationEmptySizesAndSizesPastTheLimits) {
    auto source = Source();
    CxImage destination;
    destination.Create(3, 3, 24);
    // A marker pixel: if a refused call recreated or cleared the destination, the blue value 9
    // would be lost.
    destination.SetPixelColor(1, 1, RGBQUAD{9, 8, 7, 0});
    const unsigned long huge = static_cast<unsigned long>(-1);
    // With a 64-bit unsigned long, 2^32 + 1 cut to 32 bits would be 1 and look like a valid width.
    // A 32-bit unsigned long cannot hold it, so huge stands in.
    const unsigned long wraps = sizeof(unsigned long) > 4 ? static_cast<unsigned long>((uint64_t(1) << 32) + 1) : huge;
    // A bad side is also paired with a good one, such as 16385 with 4, so width and height must
    // each be checked.
    const std::pair<unsigned long, unsigned long> sizes[] = {
        {0, 4}, {4, 0}, {16385, 4}, {4, 16385}, {16384, 16385}, {100000, 100000}, {wraps, 4}, {huge, huge},
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        EXPECT_EQ(Util::GIF::CreateCompatibleImage(*source, size.first, size.second, &destination), 1);
    }
    // The size is valid here, so only the null destination can cause the refusal.
    EXPECT_EQ(Util::GIF::CreateCompatibleImage(*source, 4, 4, nullptr), 1);
    EXPECT_EQ(destination.GetWidth(), 3u);
    EXPECT_EQ(destination.GetPixelColor(1, 1, false).rgbBlue, 9);
}

TEST(CreateCompatibleImage, ScalesAndCarriesPaletteAndTransparency) {
    auto source = Source();
    CxImage destination;
    // Doubling the width and halving the height maps column 2 to source column 1 and column 13 to
    // source column 6, one in each half.
    ASSERT_EQ(Util::GIF::CreateCompatibleImage(*source, 16, 2, &destination), 0);
    EXPECT_EQ(destination.GetWidth(), 16u);
    EXPECT_EQ(destination.GetHeight(), 2u);
    ASSERT_TRUE(destination.IsIndexed());
    EXPECT_EQ(std::memcmp(destination.GetPalette(), source->GetPalette(), 256 * sizeof(RGBQUAD)), 0);
    EXPECT_EQ(destination.GetTransIndex(), 3);
    EXPECT_EQ(destination.GetTransColor().rgbRed, 3);
    EXPECT_EQ(destination.GetPixelIndex(2, 1), 1);
    EXPECT_EQ(destination.GetPixelIndex(13, 1), 3);
    EXPECT_EQ(destination.GetPixelColor(13, 1, true).rgbReserved, 0);
}

TEST(GetPaletteIndex, FindsTheNearestEntryAndTellsAnExactMatch) {
    auto image = Source();
    image->SetPaletteColor(2, RGBQUAD{230, 30, 30, 99});  // reserved byte set: still an exact match
    struct Case {
        const char* what;
        Rgb colour;
        int index, exact;
    };
    const Case cases[] = {
        {"in the palette", Distinct(1), 1, 1},
        {"differs only in the reserved byte", Distinct(2), 2, 1},
        {"near entry 3", Rgb{230, 220, 40}, 3, 0},
        {"near entry 0", Rgb{200, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No case expects 77, so a call that never sets the index fails.
        unsigned char index = 77;
        EXPECT_EQ(Util::GIF::GetPaletteIndex(*image, c.colour.r, c.colour.g, c.colour.b, index), c.exact);
        EXPECT_EQ(index, c.index);
    }
}

TEST(GetPaletteIndex, ImageWithoutPaletteGivesIndexZero) {
    CxImage image;
    image.Create(2, 2, 24);
    unsigned char index = 77;
    EXPECT_EQ(Util::GIF::GetPaletteIndex(image, 1, 2, 3, index), 0);
    EXPECT_EQ(index, 0);
}

}  // namespace
