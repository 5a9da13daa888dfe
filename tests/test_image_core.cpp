// Image core: storage and limits, pixel access, copying, cutting, palette,
// format detection in Decode, and the memory stream.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "xfile.h"
#include "ximage.h"

namespace {

// Checks CxImage and CxMemFile against small inputs whose right answers can be worked out by hand.
// Gradient and Indexed build the 24-bit and 8-bit pictures, and colours are compared through Is,
// so that a mismatch prints its channels. Bgra leaves the reserved byte 0 unless told otherwise,
// while GetPixelColor reports 255 for an opaque pixel, so expected values spell out the alpha. The
// tests share no state, but within a test the order counts: later checks rest on the writes, seeks
// and alpha planes made before them.
RGBQUAD Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 0) { return RGBQUAD{b, g, r, a}; }

// The reserved byte takes part, so two colours that differ only in alpha are not the same.
bool Same(RGBQUAD x, RGBQUAD y) {
    return x.rgbBlue == y.rgbBlue && x.rgbGreen == y.rgbGreen && x.rgbRed == y.rgbRed && x.rgbReserved == y.rgbReserved;
}

::testing::AssertionResult Is(RGBQUAD actual, RGBQUAD expected) {
    if (Same(actual, expected)) return ::testing::AssertionSuccess();
    // The casts to int make the stream print numbers; a uint8_t would come out as a character.
    return ::testing::AssertionFailure() << "got (b" << int(actual.rgbBlue) << " g" << int(actual.rgbGreen) << " r"
                                         << int(actual.rgbRed) << " a" << int(actual.rgbReserved) << "), want (b"
                                         << int(expected.rgbBlue) << " g" << int(expected.rgbGreen) << " r"
                                         << int(expected.rgbRed) << " a" << int(expected.rgbReserved) << ")";
}

// A 24-bit picture whose pixel (x, y) has blue x, green y, red x + 10 * y.
CxImage Gradient(unsigned long w, unsigned long h) {
    CxImage img;
    img.Create(w, h, 24);
    // Blue and green alone give the position of a pixel up to 256 x 256, so a shifted or
    // transposed result cannot match by chance.
    for (unsigned long y = 0; y < h; ++y)
        for (unsigned long x = 0; x < w; ++x) img.SetPixelColor(long(x), long(y), Bgra(uint8_t(x), uint8_t(y), uint8_t(x + 10 * y)));
    return img;
}

// A 4-colour indexed picture: index (x + y) % 4 on red, green, blue, white.
CxImage Indexed(unsigned long w, unsigned long h) {
    CxImage img;
    // Create gives an 8-bit image 256 palette entries. Only the first four are set below; the rest
    // stay black and still count until the palette size is reduced.
    img.Create(w, h, 8);
    img.SetPaletteColor(0, 0x000000FFul);  // red (COLORREF 0x00BBGGRR)
    img.SetPaletteColor(1, 0x0000FF00ul);  // green
    img.SetPaletteColor(2, 0x00FF0000ul);  // blue
    img.SetPaletteColor(3, 0x00FFFFFFul);  // white
    // Indices are stored straight into the rows, so the fixture does not depend on the
    // nearest-colour search that SetPixelColor does on indexed images.
    for (unsigned long y = 0; y < h; ++y)
        for (unsigned long x = 0; x < w; ++x) img.GetBits(y)[x] = uint8_t((x + y) % 4);
    return img;
}

TEST(ImageCreate, DepthsAndLimits) {
    // Accepted depths are 1, 4, 8 and 24; the indexed ones get 2^bpp palette entries, for example
    // 16 at 4 bits, and 24 bits gets none. A side may be 16384 long but not 16385, and zero is
    // refused for either side.
    struct Case {
        unsigned long w, h, bpp;
        bool ok;
        unsigned long paletteSize;
    } cases[] = {
        {3, 2, 1, true, 2},       {3, 2, 4, true, 16},     {3, 2, 8, true, 256},  {3, 2, 24, true, 0},
        {3, 2, 0, false, 0},      {3, 2, 2, false, 0},     {3, 2, 16, false, 0},  {3, 2, 32, false, 0},
        {0, 2, 24, false, 0},     {3, 0, 24, false, 0},    {16384, 1, 8, true, 256}, {16385, 1, 8, false, 0},
        {1, 16385, 8, false, 0},  {65535, 65535, 24, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.bpp);
        CxImage img = Gradient(2, 2);  // a failed Create must also empty what was there
        void* dib = img.Create(c.w, c.h, c.bpp, CXIMAGE_FORMAT_BMP);
        EXPECT_EQ(dib != nullptr, c.ok);
        // Holds for refused sizes too: Create returns null and GetDIB must then be null as well,
        // not the old 2x2 buffer.
        EXPECT_EQ(img.GetDIB(), dib);
        EXPECT_EQ(img.IsValid(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(img.GetWidth(), 0u);
            continue;
        }
        EXPECT_EQ(img.GetWidth(), c.w);
        EXPECT_EQ(img.GetHeight(), c.h);
        EXPECT_EQ(img.GetBpp(), c.bpp);
        EXPECT_EQ(img.GetType(), CXIMAGE_FORMAT_BMP);
        EXPECT_EQ(img.GetPaletteSize(), c.paletteSize);
        EXPECT_EQ(img.GetPalette() != nullptr, c.bpp <= 8);
        EXPECT_EQ(img.GetTransIndex(), -1);
        EXPECT_FALSE(img.AlphaIsValid());
        // The far corner is read, so the whole extent must be reachable. On indexed images the
        // black comes from palette entry 0, and alpha is 255 because there is neither a plane nor
        // a transparent index.
        EXPECT_TRUE(Is(img.GetPixelColor(long(c.w) - 1, long(c.h) - 1), Bgra(0, 0, 0, 255)));  // zeroed
    }
    // The pixel-count limit itself, without allocating a quarter gigabyte.
    EXPECT_TRUE(ximage::SizeAllowed(16384, 16384));
    // 16384 x 16384 is 268,435,456 pixels and just passes; one more row is too many.
    EXPECT_FALSE(ximage::SizeAllowed(16384, 16385));
    // The cast has to come before the shift, since 1 << 32 does not fit a 32-bit int.
    EXPECT_FALSE(ximage::SizeAllowed(uint64_t(1) << 32, 1));
}

TEST(ImageDestroy, EmptiesPixelsKeepsType) {
    CxImage img = Gradient(4, 4);
    img.SetType(CXIMAGE_FORMAT_PNG);
    // The plane is made first so that the check after Destroy shows it was dropped together with
    // the pixels.
    img.AlphaCreate();
    EXPECT_TRUE(img.Destroy());
    EXPECT_EQ(img.GetDIB(), nullptr);
    EXPECT_FALSE(img.AlphaIsValid());
    EXPECT_EQ(img.GetWidth(), 0u);
    EXPECT_EQ(img.GetType(), CXIMAGE_FORMAT_PNG);
    // An empty image reads as alpha 0, unlike a black pixel of a real image, which reads as 255.
    EXPECT_TRUE(Is(img.GetPixelColor(0, 0), Bgra(0, 0, 0, 0)));
    img.SetPixelColor(0, 0, Bgra(1, 2, 3, 4), true);  // no pixels: ignored
    EXPECT_EQ(img.GetDIB(), nullptr);
}

TEST(ImagePixels, ColourReadWriteAndOutside) {
    CxImage img = Gradient(5, 3);
    // Red is 4 + 10 * 2 = 24. With no alpha plane the default read fills in 255; passing false, as
    // in the next check, leaves the reserved byte 0.
    EXPECT_TRUE(Is(img.GetPixelColor(4, 2), Bgra(4, 2, 24, 255)));
    EXPECT_TRUE(Is(img.GetPixelColor(4, 2, false), Bgra(4, 2, 24, 0)));
    // Row 0 is the top row and rows sit top-down in memory, three bytes per pixel.
    EXPECT_EQ(img.GetBits(2)[3 * 4 + 2], 24);
    // Rows are packed: 5 pixels of 3 bytes make 15, not rounded up to 16. The buffer below is
    // therefore 3 rows of 15, or 45 bytes.
    EXPECT_EQ(img.GetEffWidth(), 15u);

    // Since rows are packed, an unchecked x of 5 in row 0 would land on pixel (0, 1) and show up
    // in the comparison below. The LONG_MIN and LONG_MAX pairs are coordinates whose byte offsets
    // would overflow if computed before the range check.
    const long outside[][2] = {{-1, 0}, {0, -1}, {5, 0}, {0, 3}, {LONG_MIN, LONG_MIN}, {LONG_MAX, 1}};
    const std::vector<uint8_t> before(static_cast<uint8_t*>(img.GetDIB()), static_cast<uint8_t*>(img.GetDIB()) + 45);
    for (const auto& p : outside) {
        SCOPED_TRACE(::testing::Message() << p[0] << "," << p[1]);
        EXPECT_TRUE(Is(img.GetPixelColor(p[0], p[1], true), Bgra(0, 0, 0, 0)));
        // Alpha 0 with the flag set would create a plane if the pixel were inside, which is what
        // the last check of this test relies on.
        img.SetPixelColor(p[0], p[1], Bgra(9, 9, 9, 0), true);
        EXPECT_EQ(img.GetPixelIndex(p[0], p[1]), 0);
    }
    EXPECT_EQ(std::memcmp(before.data(), img.GetDIB(), 45), 0);
    EXPECT_FALSE(img.AlphaIsValid());  // ignored writes made no alpha plane either
}

TEST(ImagePixels, AlphaSemantics) {
    CxImage img = Gradient(4, 1);
    // Without setAlpha nothing about alpha changes; an opaque write makes no plane.
    img.SetPixelColor(0, 0, Bgra(1, 2, 3, 0), false);
    img.SetPixelColor(1, 0, Bgra(1, 2, 3, 255), true);
    EXPECT_FALSE(img.AlphaIsValid());
    // The write passed alpha 0 but did not ask to set it, so the pixel still reads as opaque.
    EXPECT_TRUE(Is(img.GetPixelColor(0, 0), Bgra(1, 2, 3, 255)));
    // A translucent write makes the plane; the others stay opaque.
    img.SetPixelColor(2, 0, Bgra(5, 6, 7, 100), true);
    // An ASSERT, because the plane's pointer is dereferenced further down.
    ASSERT_TRUE(img.AlphaIsValid());
    EXPECT_TRUE(Is(img.GetPixelColor(2, 0), Bgra(5, 6, 7, 100)));
    EXPECT_TRUE(Is(img.GetPixelColor(3, 0), Bgra(3, 0, 3, 255)));
    EXPECT_TRUE(img.HasTransparency());
    // Colour-only writes keep the pixel's alpha.
    img.SetPixelColor(2, 0, Bgra(8, 8, 8, 255), false);
    // The colour came with alpha 255, yet the 100 stored earlier stays.
    EXPECT_TRUE(Is(img.GetPixelColor(2, 0), Bgra(8, 8, 8, 100)));
    EXPECT_EQ(img.AlphaGetPointer()[2], 100);

    // Indexed: the transparent index reads alpha 0, and multiplies with the plane.
    CxImage pal = Indexed(4, 1);  // indices 0 1 2 3
    pal.SetTransIndex(1);
    EXPECT_TRUE(Is(pal.GetPixelColor(0, 0), Bgra(0, 0, 255, 255)));
    EXPECT_TRUE(Is(pal.GetPixelColor(1, 0), Bgra(0, 255, 0, 0)));
    EXPECT_TRUE(pal.HasTransparency());
    // A new plane starts opaque. Setting 128 on pixels 0 and 1 gives 128 for the ordinary index 0,
    // but 0 for pixel 1, whose transparent index contributes a factor of 0.
    pal.AlphaCreate();
    pal.AlphaGetPointer()[0] = 128;
    pal.AlphaGetPointer()[1] = 128;
    EXPECT_EQ(pal.GetPixelColor(0, 0).rgbReserved, 128);
    EXPECT_EQ(pal.GetPixelColor(1, 0).rgbReserved, 0);
    // Negative values are stored as -1, meaning no transparent index. Pixel 1 is then governed by
    // the plane alone and reads 128.
    pal.SetTransIndex(-5);
    EXPECT_EQ(pal.GetTransIndex(), -1);
    EXPECT_EQ(pal.GetPixelColor(1, 0).rgbReserved, 128);
}

TEST(ImagePixels, IndexedWriteStoresNearestEntry) {
    CxImage img = Indexed(2, 2);
    // By squared distance this is 25 + 100 + 25 = 150 from entry 2. The exact colour is lost:
    // reading it back gives the palette's pure blue.
    img.SetPixelColor(0, 0, Bgra(250, 10, 5));   // nearly blue
    img.SetPixelColor(1, 1, Bgra(200, 210, 220));  // nearest to white
    EXPECT_EQ(img.GetPixelIndex(0, 0), 2);
    EXPECT_EQ(img.GetPixelIndex(1, 1), 3);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 1);  // untouched
    EXPECT_TRUE(Is(img.GetPixelColor(0, 0), Bgra(255, 0, 0, 255)));
    EXPECT_EQ(Gradient(2, 2).GetPixelIndex(0, 0), 0);  // colour image: no index
}

TEST(ImagePalette, ColorRefAndNearest) {
    CxImage img;
    img.Create(2, 2, 4);
    img.SetPaletteColor(3, 0x00332211ul);  // COLORREF: red 0x11, green 0x22, blue 0x33
    EXPECT_TRUE(Is(img.GetPaletteColor(3), Bgra(0x33, 0x22, 0x11, 0)));
    // This overload takes an RGBQUAD and keeps its reserved byte, while the COLORREF one above
    // leaves it 0. Writing entry 20 makes the size 20 + 1 = 21.
    img.SetPaletteColor(20, Bgra(1, 2, 3, 4));  // past the 16 of a 4-bit image: the size grows
    EXPECT_EQ(img.GetPaletteSize(), 21u);
    EXPECT_TRUE(Is(img.GetPalette()[20], Bgra(1, 2, 3, 4)));

    CxImage pal = Indexed(1, 1);
    // Without this the 252 unset black entries would be candidates as well, and dark colours would
    // match one of them.
    pal.SetPaletteSize(4);
    struct Case {
        RGBQUAD colour;
        int index;
    } cases[] = {
        {Bgra(0, 0, 255), 0},  {Bgra(0, 255, 0), 1},    {Bgra(255, 0, 0), 2},     {Bgra(255, 255, 255), 3},
        {Bgra(0, 0, 255, 77), 0},  // the reserved byte plays no part
        {Bgra(40, 30, 200), 0},    {Bgra(90, 200, 60), 1},   {Bgra(180, 170, 190), 3},
    };
    for (const Case& c : cases) EXPECT_EQ(pal.GetNearestIndex(c.colour), c.index);
    // Only the palette's own entries are candidates: entry 4 (black) is past its size.
    EXPECT_EQ(pal.GetNearestIndex(Bgra(0, 0, 0)), 0);

    CxImage colour = Gradient(1, 1);
    // With no palette to search, the answer is 0 and not an error value, so callers cannot tell it
    // from a match on entry 0.
    EXPECT_EQ(colour.GetNearestIndex(Bgra(1, 1, 1)), 0);
    EXPECT_EQ(colour.GetPalette(), nullptr);
    EXPECT_TRUE(Is(colour.GetPaletteColor(0), Bgra(0, 0, 0, 0)));
    colour.SetPaletteColor(0, 0x00FFFFFFul);  // no palette on colour images
    EXPECT_EQ(colour.GetPaletteSize(), 0u);

    std::vector<RGBQUAD> grey(256);
    for (int i = 0; i < 256; ++i) grey[size_t(i)] = Bgra(uint8_t(i), uint8_t(i), uint8_t(i));
    pal.SetPalette(grey.data(), 256);
    EXPECT_EQ(pal.GetPaletteSize(), 256u);
    // By squared distance grey 101 is 1 + 0 + 1 = 2 away, while 100 and 102 are both 5 away.
    EXPECT_EQ(pal.GetNearestIndex(Bgra(100, 101, 102)), 101);
}

// GetNearestIndex answers as a walk over the palette's entries would: the
// first of the nearest by squared distance, among entries 0..size-1 only
// (entry 0 when the size is 0). Palettes of few levels, so that ties are
// common, and of each size from 0 to 256.
TEST(ImagePalette, NearestIsTheFirstOfTheNearest) {
    std::mt19937 random(20);
    for (unsigned size : {0u, 1u, 2u, 3u, 5u, 16u, 17u, 100u, 255u, 256u}) {
        SCOPED_TRACE(size);
        CxImage img = Indexed(1, 1);
        std::vector<RGBQUAD> palette(256);
        for (RGBQUAD& c : palette) c = Bgra(uint8_t(random() % 4 * 85), uint8_t(random() % 4 * 85), uint8_t(random() % 4 * 85));
        img.SetPalette(palette.data(), 256);
        img.SetPaletteSize(size);
        const unsigned n = size == 0 ? 1 : size;
        for (int q = 0; q < 300; ++q) {
            const RGBQUAD c = Bgra(uint8_t(random()), uint8_t(random()), uint8_t(random()));
            unsigned first = 0;
            long best = LONG_MAX;
            for (unsigned i = 0; i < n; ++i) {
                const long db = palette[i].rgbBlue - c.rgbBlue, dg = palette[i].rgbGreen - c.rgbGreen,
                           dr = palette[i].rgbRed - c.rgbRed;
                if (db * db + dg * dg + dr * dr < best) best = db * db + dg * dg + dr * dr, first = i;
            }
            ASSERT_EQ(img.GetNearestIndex(c), first) << int(c.rgbRed) << "," << int(c.rgbGreen) << "," << int(c.rgbBlue);
        }
    }
}

TEST(ImageCopy, FullAndPartial) {
    CxImage src = Indexed(3, 2);
    src.SetTransIndex(2);
    src.SetTransColor(Bgra(255, 0, 0, 0));
    src.SetFrameDelay(7);
    src.SetDisposalMethod(2);
    src.SetNumFrames(5);
    src.AlphaCreate();
    src.AlphaGetPointer()[1] = 10;

    // Built with a different type on purpose: the copy has to take over the source's type, as
    // checked below.
    CxImage full(CXIMAGE_FORMAT_GIF);
    // The source is altered right after this, in pixels, alpha and palette, so any buffer shared
    // between the two would show in the checks that follow.
    ASSERT_TRUE(full.Copy(src, true, true, true));
    src.GetBits()[0] = 3;  // the copy owns its pixels
    src.AlphaGetPointer()[1] = 20;
    src.SetPaletteColor(0, 0ul);
    EXPECT_EQ(full.GetWidth(), 3u);
    EXPECT_EQ(full.GetBpp(), 8);
    EXPECT_EQ(full.GetPixelIndex(0, 0), 0);
    EXPECT_EQ(full.AlphaGetPointer()[1], 10);
    EXPECT_TRUE(Is(full.GetPaletteColor(0), Bgra(0, 0, 255, 0)));
    EXPECT_EQ(full.GetTransIndex(), 2);
    EXPECT_TRUE(Is(full.GetTransColor(), Bgra(255, 0, 0, 0)));
    EXPECT_EQ(full.GetFrameDelay(), 7u);
    EXPECT_EQ(full.GetDisposalMethod(), 2);
    EXPECT_EQ(full.GetNumFrames(), 5);
    EXPECT_EQ(full.GetType(), src.GetType());

    CxImage shape;
    shape.Copy(src, false, true, false);  // same shape, zero pixels, no alpha
    EXPECT_EQ(shape.GetWidth(), 3u);
    EXPECT_EQ(shape.GetHeight(), 2u);
    EXPECT_NE(shape.GetDIB(), nullptr);
    // The source holds index (1 + 1) % 4 = 2 here, so a 0 shows that the pixels were not copied.
    EXPECT_EQ(shape.GetPixelIndex(1, 1), 0);
    EXPECT_FALSE(shape.AlphaIsValid());

    CxImage empty;
    // Copying from an empty image empties the destination; the old picture does not survive.
    full.Copy(empty);
    EXPECT_EQ(full.GetDIB(), nullptr);
    EXPECT_TRUE(full.Copy(full));  // onto itself: unchanged
}

TEST(ImageCrop, ClipsAndRefusesEmpty) {
    // Right and bottom are exclusive: 1,1,3,4 gives 2 x 3 pixels. The rectangle is clipped to the
    // 6 x 5 source and refused if nothing is left. In the LONG_MIN to LONG_MAX row, right minus
    // left does not fit a long, so sizes can only be computed after clipping.
    struct Case {
        long l, t, r, b;
        bool ok;
        unsigned long x0, y0, w, h;  // the source rectangle expected
    } cases[] = {
        {1, 1, 3, 4, true, 1, 1, 2, 3},        // inside
        {0, 0, 6, 5, true, 0, 0, 6, 5},        // whole
        {-3, -2, 2, 2, true, 0, 0, 2, 2},      // clipped left and top
        {4, 3, 100, 100, true, 4, 3, 2, 2},    // clipped right and bottom
        {LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX, true, 0, 0, 6, 5},
        {5, 4, 6, 5, true, 5, 4, 1, 1},        // the last pixel
        {2, 2, 2, 4, false, 0, 0, 0, 0},       // zero width
        {2, 3, 4, 3, false, 0, 0, 0, 0},       // zero height
        {4, 1, 2, 3, false, 0, 0, 0, 0},       // reversed
        {6, 0, 9, 5, false, 0, 0, 0, 0},       // right of the image
        {-5, -5, 0, 0, false, 0, 0, 0, 0},     // above and left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.l << "," << c.t << "," << c.r << "," << c.b);
        CxImage src = Gradient(6, 5);
        src.AlphaCreate();
        // Every pixel gets its own alpha, 100 + 6 * y + x, so the pixel comparison below also
        // catches a plane that was cropped at the wrong offset. Pixel (1, 1) has 107.
        for (unsigned long i = 0; i < 30; ++i) src.AlphaGetPointer()[i] = uint8_t(100 + i);
        // Starts as an 8-bit 2x2 picture: a refused crop must leave exactly that, and a successful
        // one must replace even the depth.
        CxImage dest = Indexed(2, 2);
        EXPECT_EQ(src.Crop(c.l, c.t, c.r, c.b, &dest), c.ok);
        EXPECT_EQ(src.GetWidth(), 6u);  // with a destination the source stays as it is
        // A null destination crops in place, so this runs on a copy and src stays available for
        // comparing.
        CxImage self = src;
        EXPECT_EQ(self.Crop(c.l, c.t, c.r, c.b, nullptr), c.ok);
        if (!c.ok) {
            EXPECT_EQ(dest.GetWidth(), 2u);  // nothing changed on failure
            EXPECT_EQ(dest.GetBpp(), 8);
            EXPECT_EQ(self.GetWidth(), 6u);
            continue;
        }
        for (CxImage* out : {&dest, &self}) {
            // ASSERT ends the test on a wrong size, before the loops compare pixels that do not
            // exist.
            ASSERT_EQ(out->GetWidth(), c.w);
            ASSERT_EQ(out->GetHeight(), c.h);
            EXPECT_EQ(out->GetBpp(), 24);
            for (unsigned long y = 0; y < c.h; ++y)
                for (unsigned long x = 0; x < c.w; ++x)
                    ASSERT_TRUE(Is(out->GetPixelColor(long(x), long(y)),
                                   src.GetPixelColor(long(c.x0 + x), long(c.y0 + y))));
        }
    }
    CxImage nothing;
    EXPECT_FALSE(nothing.Crop(0, 0, 1, 1));
}

TEST(ImageCrop, IndexedKeepsPaletteAndTransparency) {
    CxImage src = Indexed(4, 4);
    src.SetTransIndex(3);
    CxImage dest;
    ASSERT_TRUE(src.Crop(1, 1, 3, 3, &dest));
    EXPECT_EQ(dest.GetBpp(), 8);
    EXPECT_EQ(dest.GetTransIndex(), 3);
    // Pixel (0, 0) comes from source (1, 1), index 2, and its right neighbour from (2, 1), index
    // 3. That one is the transparent index, so it must read alpha 0 in the crop.
    EXPECT_EQ(dest.GetPixelIndex(0, 0), 2);
    EXPECT_EQ(dest.GetPixelIndex(1, 0), 3);
    EXPECT_EQ(dest.GetPixelColor(1, 0).rgbReserved, 0);
    EXPECT_TRUE(Is(dest.GetPaletteColor(1), Bgra(0, 255, 0, 0)));
}

TEST(ImageDecode, FindsTypeFromSignature) {
    CxImage colour = Gradient(7, 5);
    for (unsigned long type : {CXIMAGE_FORMAT_BMP, CXIMAGE_FORMAT_PNG, CXIMAGE_FORMAT_JPG}) {
        SCOPED_TRACE(type);
        CxMemFile encoded;
        ASSERT_TRUE(colour.Encode(&encoded, type));
        // A new stream over the same bytes starts at the first of them, wherever encoding left the
        // position of the other.
        CxMemFile in(encoded.Data(), encoded.Length());
        CxImage decoded;
        ASSERT_TRUE(decoded.Decode(&in, CXIMAGE_FORMAT_UNKNOWN));
        EXPECT_EQ(decoded.GetType(), type);
        // Only type and size are compared, because JPEG does not give the exact colours back.
        EXPECT_EQ(decoded.GetWidth(), 7u);
        EXPECT_EQ(decoded.GetHeight(), 5u);
        // The wrong type given explicitly fails and empties the image.
        CxMemFile again(encoded.Data(), encoded.Length());
        EXPECT_FALSE(decoded.Decode(&again, type == CXIMAGE_FORMAT_BMP ? CXIMAGE_FORMAT_PNG : CXIMAGE_FORMAT_BMP));
        EXPECT_EQ(decoded.GetDIB(), nullptr);
    }
    // Most of these are signatures cut short, such as seven of PNG's eight bytes. The RIFF/WEBP
    // header is complete but must still be refused, as must an empty stream and a hundred zeros.
    const std::vector<std::vector<uint8_t>> unknown = {
        {},
        {'B'},
        {0xFF, 0xD8},
        {'G', 'I', 'F'},
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
        std::vector<uint8_t>(100, 0),
    };
    for (const auto& bytes : unknown) {
        SCOPED_TRACE(bytes.size());
        CxImage img = Gradient(2, 2);
        CxMemFile in(bytes.data(), bytes.size());
        EXPECT_FALSE(img.Decode(&in, CXIMAGE_FORMAT_UNKNOWN));
        EXPECT_EQ(img.GetDIB(), nullptr);
    }
    CxImage img;
    EXPECT_FALSE(img.Decode(nullptr, CXIMAGE_FORMAT_BMP));
    CxMemFile in;
    EXPECT_FALSE(img.Decode(&in, 17));
    EXPECT_FALSE(img.Encode(&in, CXIMAGE_FORMAT_BMP));  // no pixels to write
    // This image has pixels, so the refusal here comes from the type number alone.
    EXPECT_FALSE(colour.Encode(&in, 17));
    EXPECT_FALSE(colour.Encode(nullptr, CXIMAGE_FORMAT_BMP));
}

TEST(ImageDecode, ReadsFromTheStreamPosition) {
    CxMemFile file;
    file.Write("junk", 1, 4);
    ASSERT_TRUE(Gradient(3, 3).Encode(&file, CXIMAGE_FORMAT_PNG));
    // Detection has to look at the bytes from the current position; from the start it would see
    // the four bytes of junk. The pixel check afterwards expects red 2 + 10 * 1 = 12.
    file.Seek(4, SEEK_SET);
    CxImage img;
    img.SetFrame(0);
    ASSERT_TRUE(img.Decode(&file, CXIMAGE_FORMAT_UNKNOWN));
    EXPECT_TRUE(Is(img.GetPixelColor(2, 1), Bgra(2, 1, 12, 255)));
}

TEST(MemFile, ViewReadSeekEof) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
    CxMemFile f(bytes, sizeof bytes);
    EXPECT_EQ(f.Size(), 7);
    uint8_t buf[8] = {};
    EXPECT_EQ(f.Read(buf, 2, 2), 2u);  // items of two bytes
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(f.Tell(), 4);
    EXPECT_FALSE(f.Eof());
    // Three bytes remain at position 4, enough for one item of two. The odd byte is not consumed,
    // so the position is 6 and GetC still returns 7, although the short read has already set Eof.
    EXPECT_EQ(f.Read(buf, 2, 5), 1u);  // only whole items; one byte is left
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Tell(), 6);
    EXPECT_EQ(f.GetC(), 7);
    EXPECT_EQ(f.GetC(), -1);
    EXPECT_EQ(f.Read(buf, 1, 1), 0u);

    // 7 - 3 = 4, the position of the value 5. A successful seek also clears the end-of-file state.
    EXPECT_TRUE(f.Seek(-3, SEEK_END));
    EXPECT_FALSE(f.Eof());
    EXPECT_EQ(f.GetC(), 5);
    // After GetC the position is 5, so this goes back to 3, where the value is 4.
    EXPECT_TRUE(f.Seek(-2, SEEK_CUR));
    EXPECT_EQ(f.GetC(), 4);
    EXPECT_TRUE(f.Seek(1, SEEK_SET));
    EXPECT_EQ(f.GetC(), 2);
    EXPECT_FALSE(f.Seek(-1, SEEK_SET));
    EXPECT_FALSE(f.Seek(0, 7));
    EXPECT_EQ(f.Tell(), 2);  // refused seeks leave the position
    // Size plus offset would overflow a long, so the seek is refused rather than wrapping to a
    // negative position.
    EXPECT_FALSE(f.Seek(LONG_MAX, SEEK_END));
    EXPECT_TRUE(f.Seek(100, SEEK_SET));  // past the end: reads give nothing
    EXPECT_EQ(f.Read(buf, 1, 4), 0u);
    EXPECT_EQ(f.GetC(), -1);

    EXPECT_EQ(f.Write(buf, 1, 1), 0u);  // a view is read-only
    EXPECT_FALSE(f.PutC(1));
    EXPECT_EQ(f.Read(nullptr, 1, 1), 0u);
    EXPECT_EQ(f.Read(buf, 0, 1), 0u);

    // A null buffer counts as empty whatever length is given with it.
    CxMemFile none(nullptr, 5);
    EXPECT_EQ(none.Size(), 0);
    EXPECT_EQ(none.Read(buf, 1, 1), 0u);
}

TEST(MemFile, GrowingWriteOverwriteRelease) {
    CxMemFile f;
    uint8_t buf[8] = {};
    EXPECT_EQ(f.Read(buf, 1, 4), 0u);  // empty: nothing to read, and no fault
    EXPECT_TRUE(f.Eof());
    // Three items of two bytes; like Read, Write returns items, not bytes. PutC then brings the
    // size to 7.
    EXPECT_EQ(f.Write("abcdef", 2, 3), 3u);
    EXPECT_TRUE(f.PutC('g'));
    EXPECT_EQ(f.Size(), 7);
    EXPECT_TRUE(f.Seek(1, SEEK_SET));
    EXPECT_EQ(f.Write("XY", 1, 2), 2u);  // overwrites, does not insert
    EXPECT_EQ(f.Size(), 7);
    EXPECT_TRUE(f.Seek(9, SEEK_SET));
    EXPECT_EQ(f.Write("Z", 1, 1), 1u);  // past the end: the gap is zero-filled
    ASSERT_EQ(f.Length(), 10u);
    // Bytes 7 and 8 are the zero-filled gap. The length is passed explicitly because the expected
    // text contains zero bytes.
    EXPECT_EQ(std::memcmp(f.Data(), "aXYdefg\0\0Z", 10), 0);
    EXPECT_TRUE(f.Seek(0, SEEK_SET));
    EXPECT_EQ(f.Read(buf, 1, 3), 3u);
    EXPECT_EQ(std::memcmp(buf, "aXY", 3), 0);
    // SIZE_MAX * 2 would wrap to SIZE_MAX - 1; the call must return before touching the 8-byte
    // buffer.
    EXPECT_EQ(f.Write(buf, SIZE_MAX, 2), 0u);  // size * count overflows
    // Seeking alone allocates and writes nothing: the released data below is still 10 bytes long.
    EXPECT_TRUE(f.Seek(LONG_MAX - 1, SEEK_SET));
    EXPECT_EQ(f.Error(), 0);
    EXPECT_TRUE(f.Flush());
    // Release hands the bytes to the caller and leaves the stream empty.
    std::vector<uint8_t> out = f.Release();
    EXPECT_EQ(out.size(), 10u);
    EXPECT_EQ(f.Length(), 0u);
    EXPECT_TRUE(f.Close());
}

// A stream of zeros without end or size (a pipe that never closes), which
// counts the bytes it gives.
class Endless : public CxFile {
public:
    size_t given = 0;
    bool Close() override { return true; }
    size_t Read(void* buffer, size_t size, size_t count) override {
        std::memset(buffer, 0, size * count);
        given += size * count;
        return count;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    bool Seek(long, int) override { return false; }
    long Tell() override { return -1; }
    long Size() override { return -1; }
    bool Flush() override { return false; }
    bool Eof() override { return false; }
    long Error() override { return 0; }
    long GetC() override { return 0; }
};

// Whole streams are read within the limit: one that says it holds more is
// refused before a byte is read, one that does not say stops one byte past
// it, and one that says what it holds gets room for exactly that (a 900 MB
// file in 900 MB, not in a doubled buffer).
TEST(ReadAll, StopsAtTheLimit) {
    const uint64_t limit = 1 << 20;
    std::vector<uint8_t> out;
    reason::Failure why;
    Endless endless;
    EXPECT_FALSE(ximage::ReadAllUpTo(&endless, out, limit, &why));
    EXPECT_EQ(endless.given, limit + 1);
    EXPECT_EQ(why.reason, reason::Reason::kInputTooLarge);
    EXPECT_TRUE(out.empty());

    const std::vector<uint8_t> large(size_t(limit) + 1, 7);
    CxMemFile sized(large.data(), large.size());
    why = reason::Failure();
    EXPECT_FALSE(ximage::ReadAllUpTo(&sized, out, limit, &why));
    EXPECT_EQ(why.reason, reason::Reason::kInputTooLarge);
    EXPECT_EQ(sized.Tell(), 0) << "nothing is read";

    CxMemFile fits(large.data(), size_t(limit));
    EXPECT_TRUE(ximage::ReadAllUpTo(&fits, out, limit));
    EXPECT_EQ(out.size(), size_t(limit));
    EXPECT_EQ(out.capacity(), size_t(limit));
}

}  // namespace
