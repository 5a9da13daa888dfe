// BMP, PNG and JPEG: round trips through our encoders and decoders, files
// made by ImageMagick (when installed) decoded to the right pixels, our files
// read back by ImageMagick, hand-built bitmaps of every layout, and hostile
// input (cut short, malformed, oversized) refused cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "posix_compat.h"
#include "xfile.h"
#include "ximage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The arguments follow RGBQUAD's memory order, blue first. The default alpha of 255 suits pixels;
// palette entries in these tests pass 0 instead.
RGBQUAD Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) { return RGBQUAD{b, g, r, a}; }

// The helper returns a value, so it can use EXPECT but not ASSERT: a failed encode is recorded and
// the test goes on with whatever bytes were written.
Bytes Encode(CxImage& img, unsigned long type) {
    CxMemFile out;
    EXPECT_TRUE(img.Encode(&out, type));
    return out.Release();
}

// Each decode in these tests also checks here that the result and the image agree: true comes with
// a bitmap, false with none. The default type leaves it to the decoder to recognise the format
// from the bytes.
bool Decode(const Bytes& bytes, CxImage& img, unsigned long type = CXIMAGE_FORMAT_UNKNOWN) {
    CxMemFile in(bytes.data(), bytes.size());
    const bool ok = img.Decode(&in, type);
    EXPECT_EQ(ok, img.GetDIB() != nullptr);
    return ok;
}

// Pixels as RGBA rows (the layout ImageMagick's RGBA: format uses).
struct Rgba {
    unsigned long w = 0, h = 0;
    Bytes px;
    // Rows run from the top without padding, so pixel (2, 1) of a 37-wide picture starts at byte
    // (37 + 2) * 4 = 156.
    const uint8_t* At(unsigned long x, unsigned long y) const { return &px[(size_t(y) * w + x) * 4]; }
};

enum class Kind { Colour, Alpha, Grey, Bilevel, Four, Forty, CutOut };

// Test pictures: smooth colour, colour with graded alpha, grey, two, four or
// forty flat colours, and four colours with a fully transparent hole.
Rgba Pattern(Kind kind, unsigned long w = 37, unsigned long h = 23) {
    Rgba p{w, h, Bytes(size_t(w) * h * 4)};
    for (unsigned long y = 0; y < h; ++y)
        for (unsigned long x = 0; x < w; ++x) {
            uint8_t* d = &p.px[(size_t(y) * w + x) * 4];
            // Drives the flat-colour patterns. A step to the right adds 3 and a step down adds 1,
            // so neighbours differ; pixel (2, 1) gives 7, which picks four[3], the near-white.
            const unsigned i = unsigned(x * 3 + y);
            d[3] = 255;
            switch (kind) {
                case Kind::Colour:
                case Kind::Alpha:
                    // The scaling keeps the channels below 256 at any size: the third is at most
                    // 40 + 99 + 89 = 228 even at 300 x 200, so the casts do not wrap and the
                    // picture stays smooth, which the JPEG tolerances rely on.
                    d[0] = uint8_t(x * 250 / w), d[1] = uint8_t(y * 250 / h), d[2] = uint8_t(40 + x * 100 / w + y * 90 / h);
                    // Alpha climbs from 0 in the left column to 255 in the right one, so both
                    // extremes are present. The test for x == 0 also keeps a picture of width 1
                    // from dividing by zero.
                    if (kind == Kind::Alpha) d[3] = uint8_t(x == 0 ? 0 : x * 255 / (w - 1));
                    break;
                // At 37 x 23 the largest value is 36 * 5 + 22 * 3 = 246. At 64 x 48 it would be
                // 456, so the cast wraps and puts hard edges in the ramp.
                case Kind::Grey: d[0] = d[1] = d[2] = uint8_t(x * 5 + y * 3); break;
                case Kind::Bilevel: d[0] = d[1] = d[2] = (i % 2) ? 255 : 0; break;
                case Kind::Four:
                case Kind::CutOut: {
                    static const uint8_t four[4][3] = {{255, 0, 0}, {0, 128, 0}, {20, 40, 200}, {250, 250, 250}};
                    std::memcpy(d, four[i % 4], 3);
                    // The hole covers x 6 to 11 and y 4 to 8, 30 pixels. They keep their colour
                    // bytes, and Matches ignores those where alpha is 0.
                    if (kind == Kind::CutOut && x > 5 && x < 12 && y > 3 && y < 9) d[3] = 0;
                    break;
                }
                case Kind::Forty:
                    // The first channel alone, 0 to 234 in steps of 6, makes the forty colours
                    // distinct, so an indexed copy needs exactly forty palette entries.
                    d[0] = uint8_t((i % 40) * 6), d[1] = uint8_t(255 - (i % 40) * 5), d[2] = uint8_t((i % 8) * 30);
                    break;
            }
        }
    return p;
}

// Compares an image with expected RGBA pixels: colour within `tolerance`
// (and on average within `meanTolerance`), alpha exact; pixels expected fully
// transparent are compared by alpha only.
::testing::AssertionResult Matches(const CxImage& img, const Rgba& want, int tolerance, double meanTolerance = 256) {
    // The size has to be settled first, because the loops below walk the expected picture's width
    // and height.
    if (img.GetWidth() != want.w || img.GetHeight() != want.h)
        return ::testing::AssertionFailure() << "size " << img.GetWidth() << "x" << img.GetHeight() << ", want "
                                             << want.w << "x" << want.h;
    double total = 0;
    for (unsigned long y = 0; y < want.h; ++y)
        for (unsigned long x = 0; x < want.w; ++x) {
            const RGBQUAD c = img.GetPixelColor(long(x), long(y), true);
            const uint8_t* e = want.At(x, y);
            if (c.rgbReserved != e[3])
                return ::testing::AssertionFailure() << "alpha at " << x << "," << y << ": " << int(c.rgbReserved)
                                                     << ", want " << int(e[3]);
            // A fully transparent pixel may hold any colour. It adds nothing to the total but
            // still counts in the divisor of the mean below.
            if (e[3] == 0) continue;
            const int got[3] = {c.rgbRed, c.rgbGreen, c.rgbBlue};
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(got[k] - int(e[k]));
                total += d;
                if (d > tolerance)
                    return ::testing::AssertionFailure() << "channel " << k << " at " << x << "," << y << ": " << got[k]
                                                         << ", want " << int(e[k]);
            }
        }
    const double mean = total / (3.0 * want.w * want.h);
    // The default limit of 256 is above the largest possible difference, 255, so callers that give
    // no mean tolerance are bound by the per-channel one alone.
    if (mean > meanTolerance) return ::testing::AssertionFailure() << "mean error " << mean;
    return ::testing::AssertionSuccess();
}

CxImage FromRgba(const Rgba& p, bool withAlpha) {
    CxImage img;
    img.Create(p.w, p.h, 24);
    for (unsigned long y = 0; y < p.h; ++y)
        for (unsigned long x = 0; x < p.w; ++x) {
            const uint8_t* s = p.At(x, y);
            // Source bytes are in R, G, B, A order and Bgra wants blue first, hence s[2], s[1],
            // s[0]. The last argument decides whether the alpha is stored too.
            img.SetPixelColor(long(x), long(y), Bgra(s[2], s[1], s[0], withAlpha ? s[3] : 255), withAlpha);
        }
    return img;
}

// An 8-bit image on the colours of a flat-coloured pattern.
CxImage IndexedFrom(const Rgba& p) {
    CxImage img;
    img.Create(p.w, p.h, 8);
    unsigned long used = 0;
    for (unsigned long y = 0; y < p.h; ++y)
        for (unsigned long x = 0; x < p.w; ++x) {
            const uint8_t* s = p.At(x, y);
            // The reserved byte is fixed at 0 in both the key and the stored entries, because the
            // search below compares all four bytes.
            const RGBQUAD c = Bgra(s[2], s[1], s[0], 0);
            unsigned long i = 0;
            const RGBQUAD* pal = img.GetPalette();
            while (i < used && std::memcmp(&pal[i], &c, 4) != 0) ++i;
            // Entries are added in order of first appearance. In the four-colour pattern the top
            // row meets four[0], four[3], four[2], four[1], so palette index 2 is the blue one.
            // Indices are one byte, so the pattern may have 256 colours at most.
            if (i == used) img.SetPaletteColor(uint8_t(used++), c);
            img.GetBits(y)[x] = uint8_t(i);
        }
    // Cuts the palette down to the entries in use, so that unused ones do not count as colours of
    // the image.
    img.SetPaletteSize(used);
    return img;
}

// --- round trips through our own codecs -------------------------------------

TEST(StillRoundTrip, LosslessFormats) {
    // The cases keep pointers to these pictures, so they have to outlive the table.
    const Rgba colour = Pattern(Kind::Colour), alpha = Pattern(Kind::Alpha), forty = Pattern(Kind::Forty);
    struct Case {
        const char* name;
        CxImage image;
        unsigned long type;
        const Rgba* want;
        int bpp;  // depth decoded
    } cases[] = {
        {"BMP 24-bit", FromRgba(colour, false), CXIMAGE_FORMAT_BMP, &colour, 24},
        {"BMP indexed", IndexedFrom(forty), CXIMAGE_FORMAT_BMP, &forty, 8},
        {"PNG colour", FromRgba(colour, false), CXIMAGE_FORMAT_PNG, &colour, 24},
        {"PNG with alpha", FromRgba(alpha, true), CXIMAGE_FORMAT_PNG, &alpha, 24},
        {"PNG indexed", IndexedFrom(forty), CXIMAGE_FORMAT_PNG, &forty, 8},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage back;
        ASSERT_TRUE(Decode(Encode(c.image, c.type), back));
        EXPECT_EQ(back.GetType(), c.type);
        EXPECT_EQ(back.GetBpp(), c.bpp);
        EXPECT_TRUE(Matches(back, *c.want, 0));
        if (c.bpp == 8) {
            // At least 40 rather than exactly 40 leaves room for a palette that comes back padded.
            EXPECT_GE(back.GetPaletteSize(), 40u);
        }
    }
}

TEST(StillRoundTrip, IndexedTransparencyInPng) {
    // The transparent index travels as the palette's tRNS entry.
    const Rgba four = Pattern(Kind::Four);
    CxImage img = IndexedFrom(four);
    // Index 2 belongs to a colour that the pattern really uses, so many pixels turn transparent.
    // Index and pixels must survive as they are, not be turned into an alpha plane, which the
    // AlphaIsValid check rules out.
    img.SetTransIndex(2);
    CxImage back;
    ASSERT_TRUE(Decode(Encode(img, CXIMAGE_FORMAT_PNG), back));
    ASSERT_TRUE(back.IsIndexed());
    EXPECT_EQ(back.GetTransIndex(), 2);
    EXPECT_FALSE(back.AlphaIsValid());
    for (unsigned long y = 0; y < four.h; ++y)
        for (unsigned long x = 0; x < four.w; ++x) ASSERT_EQ(back.GetPixelIndex(long(x), long(y)), img.GetPixelIndex(long(x), long(y)));

    // An indexed image with graded alpha is written with each pixel's effective alpha.
    img.AlphaCreate();
    img.AlphaGetPointer()[0] = 90;
    ASSERT_TRUE(Decode(Encode(img, CXIMAGE_FORMAT_PNG), back));
    // The expectation is what the source image itself reports for the pixel, not the literal 90,
    // so the test does not depend on how the alpha plane and the transparent index combine.
    EXPECT_EQ(back.GetPixelColor(0, 0).rgbReserved, img.GetPixelColor(0, 0).rgbReserved);
    for (unsigned long y = 0; y < four.h; ++y)
        for (unsigned long x = 0; x < four.w; ++x) {
            const RGBQUAD a = back.GetPixelColor(long(x), long(y)), b = img.GetPixelColor(long(x), long(y));
            ASSERT_EQ(a.rgbReserved, b.rgbReserved);
            // Where alpha is 0 the colour may change on the way. Elsewhere three bytes are
            // compared, since the fourth was checked just above.
            if (b.rgbReserved) {
                ASSERT_EQ(std::memcmp(&a, &b, 3), 0);
            }
        }
}

TEST(StillRoundTrip, SmallDepthsAndOddWidths) {
    // 1- and 4-bit images and widths whose rows need padding come back unchanged.
    for (unsigned long bpp : {1ul, 4ul, 8ul})
        for (unsigned long w : {1ul, 2ul, 3ul, 5ul, 33ul}) {
            SCOPED_TRACE(::testing::Message() << bpp << "-bit, width " << w);
            CxImage img;
            ASSERT_NE(img.Create(w, 3, bpp), nullptr);
            const unsigned long colours = 1ul << bpp;
            // The green value 255 - i differs for each index, so the colours stay distinct even at
            // 256 entries, where the other two channels wrap.
            for (unsigned long i = 0; i < colours; ++i) img.SetPaletteColor(uint8_t(i), Bgra(uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7), 0));
            // GetBits rows hold one index per byte, even for images of 1 and 4 bits, so packing is
            // the encoder's work. A 1-bit row of 33 pixels takes 5 bytes when packed, and BMP pads
            // that to 8.
            for (unsigned long y = 0; y < 3; ++y)
                for (unsigned long x = 0; x < w; ++x) img.GetBits(y)[x] = uint8_t((x * 5 + y) % colours);
            for (unsigned long type : {CXIMAGE_FORMAT_BMP, CXIMAGE_FORMAT_PNG}) {
                CxImage back;
                ASSERT_TRUE(Decode(Encode(img, type), back));
                for (unsigned long y = 0; y < 3; ++y)
                    for (unsigned long x = 0; x < w; ++x) {
                        const RGBQUAD a = back.GetPixelColor(long(x), long(y)), b = img.GetPixelColor(long(x), long(y));
                        ASSERT_EQ(std::memcmp(&a, &b, 4), 0) << "type " << type << " at " << x << "," << y;
                    }
            }
        }
}

TEST(StillRoundTrip, JpegWithinTolerance) {
    // 64 and 48 are multiples of 16, so the pictures divide into whole JPEG blocks and no edge
    // padding affects the error.
    const Rgba colour = Pattern(Kind::Colour, 64, 48), grey = Pattern(Kind::Grey, 64, 48);
    CxImage img = FromRgba(colour, false), back;
    const Bytes jpeg = Encode(img, CXIMAGE_FORMAT_JPG);
    ASSERT_TRUE(Decode(jpeg, back));
    EXPECT_EQ(back.GetBpp(), 24);
    EXPECT_TRUE(Matches(back, colour, 40, 3.0));

    // A picture on a grey palette is written as a greyscale JPEG and comes back on a grey palette.
    CxImage g = FromRgba(grey, false);
    CxImage gi;
    gi.Create(64, 48, 8);
    // Entry i is grey level i, so the loop below can store the grey values directly as indices.
    for (int i = 0; i < 256; ++i) gi.SetPaletteColor(uint8_t(i), Bgra(uint8_t(i), uint8_t(i), uint8_t(i), 0));
    for (unsigned long y = 0; y < 48; ++y)
        for (unsigned long x = 0; x < 64; ++x) gi.GetBits(y)[x] = grey.At(x, y)[0];
    const Bytes greyJpeg = Encode(gi, CXIMAGE_FORMAT_JPG);
    ASSERT_TRUE(Decode(greyJpeg, back));
    EXPECT_EQ(back.GetBpp(), 8);
    EXPECT_TRUE(back.IsIndexed());
    EXPECT_TRUE(Matches(back, grey, 12, 1.5));
    EXPECT_LT(greyJpeg.size(), Encode(g, CXIMAGE_FORMAT_JPG).size());  // one channel, not three
}

TEST(StillRoundTrip, AlphaIsDroppedWhereTheFormatHasNone) {
    const Rgba alpha = Pattern(Kind::Alpha);
    CxImage img = FromRgba(alpha, true), back;
    ASSERT_TRUE(Decode(Encode(img, CXIMAGE_FORMAT_BMP), back));
    EXPECT_FALSE(back.HasTransparency());
    // The colour and alpha patterns share their colour formula, and the former is opaque. One
    // exact comparison thus shows that alpha went and the colours did not change with it. JPEG is
    // lossy, so below just the missing transparency is checked.
    EXPECT_TRUE(Matches(back, Pattern(Kind::Colour), 0));
    ASSERT_TRUE(Decode(Encode(img, CXIMAGE_FORMAT_JPG), back));
    EXPECT_FALSE(back.HasTransparency());
    // An alpha plane that is opaque everywhere gives a PNG without an alpha channel.
    CxImage opaque = FromRgba(Pattern(Kind::Colour), false);
    opaque.AlphaCreate();
    ASSERT_TRUE(Decode(Encode(opaque, CXIMAGE_FORMAT_PNG), back));
    EXPECT_FALSE(back.AlphaIsValid());
}

// A stream that takes only `room` bytes.
class ShortFile : public CxMemFile {
public:
    explicit ShortFile(size_t room) : m_room(room) {}
    // A write that does not fit is refused whole: it stores nothing, returns 0 and uses up no
    // room. With 10 bytes of room a 14-byte write fails and a later 4-byte one succeeds, so an
    // encoder has to remember the first failure and not judge by its last write.
    size_t Write(const void* buffer, size_t size, size_t count) override {
        if (size * count > m_room) return 0;
        m_room -= size * count;
        return CxMemFile::Write(buffer, size, count);
    }

private:
    size_t m_room;
};

TEST(StillEncode, FailedWritesReportFalse) {
    CxImage colour = FromRgba(Pattern(Kind::Colour, 300, 200), false);
    CxImage indexed = IndexedFrom(Pattern(Kind::Forty, 300, 200));
    for (unsigned long type : {CXIMAGE_FORMAT_BMP, CXIMAGE_FORMAT_PNG, CXIMAGE_FORMAT_JPG})
        for (CxImage* img : {&colour, &indexed}) {
            // The complete size is measured first, so that full - 1 fails at the very end of the
            // output and full / 2 somewhere in the middle.
            const size_t full = Encode(*img, type).size();
            for (size_t room : {size_t(0), size_t(10), size_t(100), full / 2, full - 1}) {
                SCOPED_TRACE(::testing::Message() << "type " << type << ", bpp " << img->GetBpp() << ", room " << room);
                ShortFile f(room);
                EXPECT_FALSE(img->Encode(&f, type));
            }
            // Exactly enough room must succeed. Bytes written twice use up room twice, so an
            // encoder that went back to patch its header would fail here.
            ShortFile enough(full);
            EXPECT_TRUE(img->Encode(&enough, type));
        }
}

// --- hand-built bitmaps --------------------------------------------------------

void Put16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
// Little-endian, as BMP fields are: Put16 keeps the low 16 bits of what it is given, so the first
// call writes the low half and the second the high half. 54 becomes the bytes 54, 0, 0, 0.
void Put32(Bytes& b, size_t at, uint32_t v) { Put16(b, at, v), Put16(b, at + 2, v >> 16); }

// A bitmap file: 14-byte file header, an info header of `infoSize` bytes,
// `extra` (masks, palette), then `pixels`.
Bytes Bitmap(uint32_t infoSize, int32_t w, int32_t h, unsigned bpp, uint32_t compression, const Bytes& extra,
             const Bytes& pixels, uint32_t colours = 0) {
    Bytes b(std::max<size_t>(14 + infoSize, 54), 0);  // fields past a short header are cut off below
    b[0] = 'B', b[1] = 'M';
    // The pixels start right after the headers and the extra bytes: with a 40-byte header and
    // three masks that is 14 + 40 + 12 = 66.
    const size_t offset = 14 + infoSize + extra.size();
    Put32(b, 2, uint32_t(offset + pixels.size()));
    Put32(b, 10, uint32_t(offset));
    Put32(b, 14, infoSize);
    if (infoSize == 12) {
        // The 12-byte core header has 16-bit width and height fields and no room for a compression
        // or a colour count, so those arguments are ignored here.
        Put16(b, 18, uint32_t(w)), Put16(b, 20, uint32_t(h)), Put16(b, 22, 1), Put16(b, 24, bpp);
    } else {
        // The cast keeps the two's complement bits, so a height of -2 is stored as 0xFFFFFFFE,
        // which marks a top-down bitmap.
        Put32(b, 18, uint32_t(w)), Put32(b, 22, uint32_t(h)), Put16(b, 26, 1), Put16(b, 28, bpp);
        Put32(b, 30, compression), Put32(b, 46, colours);
    }
    // The fields above were written at fixed offsets up to byte 49, beyond the end of a 20-byte
    // header at 34. Cutting back here, before the appends, puts the extra bytes where the header
    // really ends.
    b.resize(14 + infoSize);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes Le32s(std::initializer_list<uint32_t> values) {
    Bytes b;
    // Low byte first, so as a palette entry 0x0000FF becomes the bytes FF 00 00 00: blue at full
    // strength.
    for (uint32_t v : values) b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v >> 16)), b.push_back(uint8_t(v >> 24));
    return b;
}

struct Expect {
    // Counted from the top left corner, whatever the row order in the file: the first row of a
    // bottom-up file of two rows is y = 1.
    long x, y;
    RGBQUAD colour;  // with alpha in rgbReserved
};

TEST(BmpDecode, Layouts) {
    // In the RLE8 case, the run and the absolute block fill the bottom row with 1 1 3 2 and the
    // block's last pixel is dropped. End of line moves to x 0 of the middle row, and the delta of
    // 1, 1 from there reaches x 1 of the top row. Pixels passed over come out with alpha 0.
    const Bytes grey4 = Le32s({0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF});  // palette of four greys
    struct Case {
        const char* name;
        // Rows in a BMP are padded to 4 bytes: two 24-bit pixels take 6, hence the pairs of zeros
        // in the pixel data.
        Bytes file;
        unsigned long w, h;
        // Worked values: the 5-6-5 word 0x8410 splits into 16, 32, 16, which scale to 132, 130,
        // 132 out of 255. The 1-bit row A0 40 is read from the high bit down, so pixels 0, 2 and 9
        // are set and take palette entry 1, green.
        std::vector<Expect> pixels;
    } cases[] = {
        {"24-bit bottom-up: the first row in the file is the bottom row",
         Bitmap(40, 2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}), 2, 2,
         {{0, 1, Bgra(1, 2, 3)}, {1, 1, Bgra(4, 5, 6)}, {0, 0, Bgra(7, 8, 9)}, {1, 0, Bgra(10, 11, 12)}}},
        {"24-bit top-down (negative height)",
         Bitmap(40, 2, -2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}), 2, 2,
         {{0, 0, Bgra(1, 2, 3)}, {1, 1, Bgra(10, 11, 12)}}},
        {"16-bit default 5-5-5", Bitmap(40, 2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}), 2, 1,
         {{0, 0, Bgra(0, 0, 255)}, {1, 0, Bgra(255, 0, 0)}}},
        {"16-bit BITFIELDS 5-6-5, masks after a 40-byte header",
         Bitmap(40, 3, 1, 16, 3, Le32s({0xF800, 0x07E0, 0x001F}), {0x00, 0xF8, 0xE0, 0x07, 0x10, 0x84, 0, 0}), 3, 1,
         {{0, 0, Bgra(0, 0, 255)}, {1, 0, Bgra(0, 255, 0)}, {2, 0, Bgra(132, 130, 132)}}},
        {"32-bit BI_RGB, alpha bytes all zero: opaque", Bitmap(40, 1, 1, 32, 0, {}, {10, 20, 30, 0}), 1, 1,
         {{0, 0, Bgra(10, 20, 30, 255)}}},
        {"32-bit BI_RGB, alpha bytes set: alpha", Bitmap(40, 2, 1, 32, 0, {}, {10, 20, 30, 0, 40, 50, 60, 128}), 2, 1,
         {{0, 0, Bgra(10, 20, 30, 0)}, {1, 0, Bgra(40, 50, 60, 128)}}},
        {"32-bit V5 header with an alpha mask (BITFIELDS)",
         [] {
             Bytes b = Bitmap(124, 1, 1, 32, 3, {}, {1, 2, 3, 77});
             // Writes the red, green, blue and alpha masks, which such a header holds itself, from
             // offset 14 + 40 = 54. The shift gives FF0000, FF00 and FF, then 0 for i = 3, where
             // the alpha mask is put in instead.
             for (int i = 0; i < 4; ++i) Put32(b, 54 + 4 * i, uint32_t(0xFF0000) >> (8 * i) | (i == 3 ? 0xFF000000u : 0));
             return b;
         }(),
         1, 1, {{0, 0, Bgra(1, 2, 3, 77)}}},
        {"1-bit with a two-entry palette", Bitmap(40, 10, 1, 1, 0, Le32s({0x0000FF, 0x00FF00}), {0xA0, 0x40, 0, 0}), 10, 1,
         {{0, 0, Bgra(0, 255, 0)}, {1, 0, Bgra(255, 0, 0)}, {2, 0, Bgra(0, 255, 0)}, {9, 0, Bgra(0, 255, 0)}}},
        {"4-bit, palette of four (biClrUsed)", Bitmap(40, 3, 1, 4, 0, grey4, {0x12, 0x30, 0, 0}, 4), 3, 1,
         {{0, 0, Bgra(0x55, 0x55, 0x55)}, {1, 0, Bgra(0xAA, 0xAA, 0xAA)}, {2, 0, Bgra(0xFF, 0xFF, 0xFF)}}},
        {"8-bit OS/2 core header, three-byte palette entries",
         Bitmap(12, 2, 1, 8, 0, Bytes{0, 0, 0, 9, 8, 7} , {1, 0, 0, 0}), 2, 1,
         {{0, 0, Bgra(9, 8, 7)}, {1, 0, Bgra(0, 0, 0)}}},
        {"RLE8: runs, absolute run, end of line, delta; skipped pixels transparent",
         Bitmap(40, 4, 3, 8, 1, grey4,
                {2, 1, 0, 3, 3, 2, 1, 0,  // bottom row: 1 1 then absolute 3 2 1 (one fills the row, rest dropped)
                 0, 0,                    // end of line
                 0, 2, 1, 1,              // delta: right 1, up 1 (to the top row)
                 1, 3,                    // one pixel of 3 at (1, top)
                 0, 1}, 4),               // end of bitmap
         4, 3,
         {{0, 2, Bgra(0x55, 0x55, 0x55)}, {1, 2, Bgra(0x55, 0x55, 0x55)}, {2, 2, Bgra(0xFF, 0xFF, 0xFF)},
          {3, 2, Bgra(0xAA, 0xAA, 0xAA)}, {0, 1, Bgra(0, 0, 0, 0)}, {3, 1, Bgra(0, 0, 0, 0)},
          {1, 0, Bgra(0xFF, 0xFF, 0xFF)}, {0, 0, Bgra(0, 0, 0, 0)}}},
        {"RLE4: alternating run, absolute nibbles, no end-of-bitmap code",
         Bitmap(40, 6, 1, 4, 2, grey4, {3, 0x12, 0, 3, 0x30, 0x10}, 4), 6, 1,
         {{0, 0, Bgra(0x55, 0x55, 0x55)}, {1, 0, Bgra(0xAA, 0xAA, 0xAA)}, {2, 0, Bgra(0x55, 0x55, 0x55)},
          {3, 0, Bgra(0xFF, 0xFF, 0xFF)}, {4, 0, Bgra(0, 0, 0)}, {5, 0, Bgra(0x55, 0x55, 0x55)}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage img;
        ASSERT_TRUE(Decode(c.file, img));
        EXPECT_EQ(img.GetType(), CXIMAGE_FORMAT_BMP);
        ASSERT_EQ(img.GetWidth(), c.w);
        ASSERT_EQ(img.GetHeight(), c.h);
        for (const Expect& e : c.pixels) {
            const RGBQUAD got = img.GetPixelColor(e.x, e.y, true);
            // All four bytes are compared, so alpha has to match as well as colour.
            EXPECT_EQ(std::memcmp(&got, &e.colour, 4), 0)
                << "at " << e.x << "," << e.y << ": b" << int(got.rgbBlue) << " g" << int(got.rgbGreen) << " r"
                << int(got.rgbRed) << " a" << int(got.rgbReserved);
        }
    }
}

// --- hostile input ---------------------------------------------------------------

// Every prefix of a file, cut at the given lengths, decodes cleanly: refused,
// or (where the format allows it) a picture of the full size.
void ExpectCutsFailOrKeepSize(const Bytes& file, std::initializer_list<size_t> cuts, bool mustFail) {
    for (size_t cut : cuts) {
        SCOPED_TRACE(::testing::Message() << "cut at " << cut << " of " << file.size());
        // Has to stop the test and not just report: a cut beyond the file would make the iterator
        // below run past its end.
        ASSERT_LT(cut, file.size());
        const Bytes head(file.begin(), file.begin() + long(cut));
        CxImage img;
        const bool ok = Decode(head, img);
        if (mustFail) {
            EXPECT_FALSE(ok);
        }
        if (ok) {
            EXPECT_GT(img.GetWidth(), 0u);
        }
    }
}

TEST(StillHostile, TruncatedFiles) {
    CxImage colour = FromRgba(Pattern(Kind::Colour, 64, 64), false);
    CxImage indexed = IndexedFrom(Pattern(Kind::Forty, 64, 64));
    const Bytes bmp = Encode(colour, CXIMAGE_FORMAT_BMP), bmp8 = Encode(indexed, CXIMAGE_FORMAT_BMP);
    const Bytes png = Encode(colour, CXIMAGE_FORMAT_PNG), png8 = Encode(indexed, CXIMAGE_FORMAT_PNG);
    const Bytes jpeg = Encode(colour, CXIMAGE_FORMAT_JPG);
    // Headers, palette and pixel rows cut short are refused.
    ExpectCutsFailOrKeepSize(bmp, {0, 1, 2, 13, 14, 30, 53, 54, 55, bmp.size() / 2, bmp.size() - 1}, true);
    // The first two cuts fall inside the palette, which starts at 54: byte 60 is in the middle of
    // the second entry, and 54 + 4 * 20 comes after twenty of the forty.
    ExpectCutsFailOrKeepSize(bmp8, {60, 54 + 4 * 20, bmp8.size() - 1}, true);
    // 8 is the bare signature and 33 the end of the IHDR chunk (8 + 4 + 4 + 13 + 4). Taking 20
    // bytes off the end removes the 12-byte IEND and cuts into the chunk before it.
    ExpectCutsFailOrKeepSize(png, {1, 7, 8, 20, 33, 40, png.size() / 2, png.size() - 20}, true);
    ExpectCutsFailOrKeepSize(png8, {40, 60, png8.size() / 2}, true);
    // JPEG: cut in its headers, or before its first row of blocks, refused;
    // cut later, the rows that decoded are kept.
    ExpectCutsFailOrKeepSize(jpeg, {1, 2, 3, 20, 100, 200}, true);
    // The last cut takes off just the two-byte end marker. Decode may say yes or no here; if it
    // says yes, there has to be a picture.
    ExpectCutsFailOrKeepSize(jpeg, {jpeg.size() / 2, jpeg.size() - 2}, false);
    CxImage half;
    ASSERT_TRUE(Decode(Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 3 / 4)), half));
    EXPECT_EQ(half.GetWidth(), 64u);
    ASSERT_TRUE(half.Crop(0, 0, 64, 16));
    // Built at the full height and then shortened, because the gradient depends on the height: a
    // 64 x 16 pattern would be steeper. Rows are stored from the top, so the resize keeps the
    // first sixteen.
    Rgba top = Pattern(Kind::Colour, 64, 64);
    top.h = 16;
    top.px.resize(64 * 16 * 4);
    EXPECT_TRUE(Matches(half, top, 40));  // the top rows are the picture's
}

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in exactly when a 1 is shifted out. With the all-ones start and the final
        // inversion this is the checksum PNG uses.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A PNG with its IHDR size changed, and the chunk's CRC made right again.
Bytes PngClaiming(Bytes png, uint32_t w, uint32_t h) {
    auto be32 = [&](size_t at, uint32_t v) {
        // PNG numbers are big-endian: i = 0 shifts by 24 and so stores the highest byte first.
        for (int i = 0; i < 4; ++i) png[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    be32(16, w);
    be32(20, h);
    // The checksum covers the 4 type bytes and 13 data bytes from offset 12 and is stored at 12 +
    // 17 = 29. Left stale, it would get the file refused for its checksum, and the size limits
    // would go untested.
    be32(29, Crc32(&png[12], 17));
    return png;
}

// A JPEG with its frame header's size changed.
Bytes JpegClaiming(Bytes jpeg, uint16_t w, uint16_t h) {
    // Starts behind the two-byte start marker and takes the first baseline (C0) or progressive
    // (C2) frame marker. The bound keeps i + 8, the last byte written, inside the file.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // Two length bytes and one precision byte follow the marker, so the height is at i + 5
            // and the width after it, both high byte first.
            jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
            jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST(StillHostile, OversizedAndMalformedHeaders) {
    CxImage small = FromRgba(Pattern(Kind::Colour, 8, 8), false);
    const Bytes png = Encode(small, CXIMAGE_FORMAT_PNG), jpeg = Encode(small, CXIMAGE_FORMAT_JPG);
    // 64 bytes are enough for the small cases: 4 x 4 at 24 bits needs 48. Those are thus refused
    // for the header field they name and not for lack of pixels.
    const Bytes pixels(64, 0);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"BMP 65535 x 65535", Bitmap(40, 65535, 65535, 24, 0, {}, pixels)},
        {"BMP 16385 x 1", Bitmap(40, 16385, 1, 24, 0, {}, pixels)},
        {"BMP 16384 x 16384 with 64 bytes of pixels", Bitmap(40, 16384, 16384, 8, 0, {}, pixels)},
        {"BMP height INT_MIN", Bitmap(40, 1, INT32_MIN, 24, 0, {}, pixels)},
        {"BMP width negative", Bitmap(40, -4, 4, 24, 0, {}, pixels)},
        {"BMP width 0", Bitmap(40, 0, 4, 24, 0, {}, pixels)},
        {"BMP height 0", Bitmap(40, 4, 0, 24, 0, {}, pixels)},
        {"BMP 7 bits per pixel", Bitmap(40, 2, 2, 7, 0, {}, pixels)},
        {"BMP 0 bits per pixel", Bitmap(40, 2, 2, 0, 0, {}, pixels)},
        {"BMP RLE8 with 4 bits per pixel", Bitmap(40, 2, 2, 4, 1, {}, pixels)},
        {"BMP RLE top-down", Bitmap(40, 2, -2, 8, 1, {}, pixels)},
        {"BMP embedded JPEG", Bitmap(40, 2, 2, 0, 4, {}, pixels)},
        {"BMP BITFIELDS on 24 bits", Bitmap(40, 2, 2, 24, 3, Le32s({1, 2, 4}), pixels)},
        {"BMP info header of 20 bytes", Bitmap(20, 2, 2, 24, 0, {}, pixels)},
        {"BMP info header of 4000 bytes", Bitmap(4000, 2, 2, 24, 0, {}, pixels)},
        {"BMP pixel offset past the end",
         [&] {
             Bytes b = Bitmap(40, 2, 2, 24, 0, {}, pixels);
             // The whole file is 14 + 40 + 64 = 118 bytes long, so this offset points far beyond
             // it.
             Put32(b, 10, 100000);
             return b;
         }()},
        {"BMP pixel offset inside the headers",
         [&] {
             Bytes b = Bitmap(40, 2, 2, 24, 0, {}, pixels);
             // Offset 20 lies inside the info header, which takes up bytes 14 to 53.
             Put32(b, 10, 20);
             return b;
         }()},
        {"PNG 65535 x 65535", PngClaiming(png, 65535, 65535)},
        {"PNG 16385 x 1", PngClaiming(png, 16385, 1)},
        {"PNG 0 x 8", PngClaiming(png, 0, 8)},
        {"PNG 16384 x 16384 from a few hundred bytes", PngClaiming(png, 16384, 16384)},
        {"PNG IHDR with a wrong CRC",
         [&] {
             Bytes b = png;
             // Byte 29 is the first of the IHDR checksum; a single flipped bit is enough to make
             // it wrong.
             b[29] ^= 1;
             return b;
         }()},
        {"PNG with corrupt compressed data",
         [&] {
             Bytes b = png;
             // Signature and IHDR end at 33 and the next chunk's length and type at 41, so bytes
             // 45 to 59 lie in that chunk's data. The second bound spares the last 16 bytes of a
             // short file, among them the 12 of IEND.
             for (size_t i = 45; i < 60 && i + 16 < b.size(); ++i) b[i] ^= 0x5A;
             return b;
         }()},
        {"JPEG 65535 x 65535", JpegClaiming(jpeg, 65535, 65535)},
        {"JPEG 16385 x 8", JpegClaiming(jpeg, 16385, 8)},
        {"JPEG 0 x 8", JpegClaiming(jpeg, 0, 8)},
        {"JPEG start marker then noise", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xD9}},
        {"JPEG without a frame", Bytes{0xFF, 0xD8, 0xFF, 0xD9}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts out holding a picture, so the check for a null bitmap also proves that a failed
        // decode drops the old contents.
        CxImage img = small;
        EXPECT_FALSE(Decode(c.file, img));
        EXPECT_EQ(img.GetDIB(), nullptr);
    }
}

TEST(StillHostile, NoiseAfterValidSignatures) {
    // Deterministic noise behind each signature: never a crash, an image only with a sane size.
    const Bytes signatures[] = {{'B', 'M'}, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, {0xFF, 0xD8, 0xFF}};
    uint32_t state = 12345;
    for (const Bytes& sig : signatures)
        for (int round = 0; round < 200; ++round) {
            Bytes b = sig;
            // Lengths run from 16 to 16 + 199 * 7 = 1409 bytes, so the noise ends at many
            // different points of a header or its data.
            const size_t n = 16 + size_t(round) * 7;
            for (size_t i = 0; i < n; ++i) {
                // The unsigned product wraps by definition, so the sequence is the same on each
                // run. The state is not reset between signatures, which gives each of them
                // different noise.
                state = state * 1664525u + 1013904223u;
                // The top byte is used because the low bits of such a generator repeat after short
                // periods.
                b.push_back(uint8_t(state >> 24));
            }
            CxImage img;
            if (Decode(b, img)) {
                EXPECT_TRUE(ximage::SizeAllowed(img.GetWidth(), img.GetHeight()));
            }
        }
}

// --- a second opinion: ImageMagick ------------------------------------------------

class ImageMagick : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, with m_dir empty.
        if (std::system("command -v convert-im6.q16 >/dev/null 2>&1") != 0) GTEST_SKIP() << "convert-im6.q16 not installed";
        char dir[] = "/tmp/utilgif-still-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override {
        // The check for an empty name matters when SetUp skipped or failed before the directory
        // was made.
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    bool Run(const std::string& args) const {
        return std::system(("convert-im6.q16 " + args + " >/dev/null 2>&1").c_str()) == 0;
    }
    static void WriteFile(const std::string& path, const Bytes& b) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a command reads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    static Bytes ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // The streambuf iterators take bytes as they are, without skipping white space. A file
        // that cannot be opened gives an empty vector.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // ImageMagick turns raw RGBA pixels into a file, with the options given.
    Bytes Make(const Rgba& p, const std::string& options, const std::string& target) const {
        WriteFile(Path("in.rgba"), p.px);
        // The target joins a format prefix and a file extension: "BMP3:bmp" gives the name out.bmp
        // here, and the prefix "BMP3:" goes before the path on the command line to force the
        // format.
        const std::string out = Path("out." + target.substr(target.find(':') + 1));
        // Raw RGBA has no header, so size and depth have to be given, and before the input they
        // describe.
        if (!Run("-size " + std::to_string(p.w) + "x" + std::to_string(p.h) + " -depth 8 RGBA:" + Path("in.rgba") + " " +
                 options + " " + target.substr(0, target.find(':') + 1) + out))
            return {};
        return ReadFile(out);
    }
    // ImageMagick's reading of a file, as raw RGBA.
    Rgba Read(const Bytes& file, const std::string& ext, unsigned long w, unsigned long h) const {
        WriteFile(Path("ours." + ext), file);
        Rgba p{w, h, {}};
        // When the command fails px stays empty, and the caller notices this by comparing sizes.
        if (Run(Path("ours." + ext) + " -depth 8 RGBA:" + Path("back.rgba"))) p.px = ReadFile(Path("back.rgba"));
        return p;
    }
    std::string m_dir;
};

TEST_F(ImageMagick, DecodesItsFiles) {
    struct Case {
        const char* name;
        Kind kind;
        const char* options;
        const char* target;
        // 0 means that the depth is not checked, for files whose decoded depth the test leaves
        // open.
        int bpp;
        int tolerance;
        // 0 means no limit on the mean; the call to Matches below then passes 256, which no mean
        // can exceed.
        double mean;
    } cases[] = {
        {"BMP3 24-bit", Kind::Colour, "-type TrueColor", "BMP3:bmp", 24, 0, 0},
        {"BMP 32-bit with alpha", Kind::Alpha, "-type TrueColorAlpha", "BMP:bmp", 24, 0, 0},
        {"BMP 1-bit", Kind::Bilevel, "-type Palette", "BMP3:bmp", 1, 0, 0},
        {"BMP 4-bit", Kind::Four, "-type Palette", "BMP3:bmp", 4, 0, 0},
        {"BMP 8-bit", Kind::Forty, "-type Palette", "BMP3:bmp", 8, 0, 0},
        {"BMP 8-bit RLE", Kind::Forty, "-type Palette -compress RLE", "BMP3:bmp", 8, 0, 0},
        {"BMP 16-bit 5-6-5", Kind::Colour, "-define bmp:subtype=RGB565", "BMP:bmp", 24, 8, 4},
        {"PNG 24-bit", Kind::Colour, "", "PNG24:png", 24, 0, 0},
        {"PNG 32-bit", Kind::Alpha, "", "PNG32:png", 24, 0, 0},
        {"PNG 64-bit (16 bits a sample)", Kind::Alpha, "-depth 16", "PNG64:png", 24, 0, 0},
        {"PNG interlaced with alpha", Kind::Alpha, "-interlace PNG", "PNG32:png", 24, 0, 0},
        {"PNG interlaced colour", Kind::Colour, "-interlace PNG", "PNG24:png", 24, 0, 0},
        {"PNG palette with a transparent entry", Kind::CutOut, "", "PNG8:png", 0, 0, 0},
        {"PNG grey", Kind::Grey, "-colorspace Gray -type Grayscale", "PNG:png", 24, 0, 0},
        {"PNG grey 1-bit", Kind::Bilevel, "-type Bilevel", "PNG:png", 0, 0, 0},
        {"PNG grey with alpha", Kind::Grey, "-type GrayscaleAlpha", "PNG:png", 24, 0, 0},
        {"JPEG colour", Kind::Colour, "-quality 95", "JPG:jpg", 24, 40, 3},
        {"JPEG progressive", Kind::Colour, "-quality 95 -interlace JPEG", "JPG:jpg", 24, 40, 3},
        {"JPEG grey", Kind::Grey, "-colorspace Gray -quality 95", "JPG:jpg", 8, 12, 1.5},
        {"JPEG CMYK", Kind::Colour, "-colorspace CMYK -quality 95", "JPG:jpg", 24, 48, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgba want = Pattern(c.kind);
        const Bytes file = Make(want, c.options, c.target);
        ASSERT_FALSE(file.empty()) << "ImageMagick made no file";
        CxImage img;
        ASSERT_TRUE(Decode(file, img));
        if (c.bpp) {
            EXPECT_EQ(img.GetBpp(), c.bpp);
        }
        EXPECT_TRUE(Matches(img, want, c.tolerance, c.mean ? c.mean : 256));
    }
}

TEST_F(ImageMagick, ReadsOurFiles) {
    const Rgba colour = Pattern(Kind::Colour), alpha = Pattern(Kind::Alpha), forty = Pattern(Kind::Forty);
    const Rgba cutOut = Pattern(Kind::CutOut);
    // The four colours, and a fifth entry as the transparent index filling the hole.
    CxImage cutIndexed = IndexedFrom(Pattern(Kind::Four));
    // The four colours fill entries 0 to 3, so 4 is the next free one. Its colour does not occur
    // in the pattern and is not compared, as the pixels using it are transparent.
    cutIndexed.SetPaletteColor(4, Bgra(255, 0, 255, 0));
    cutIndexed.SetTransIndex(4);
    for (unsigned long y = 0; y < cutOut.h; ++y)
        for (unsigned long x = 0; x < cutOut.w; ++x)
            if (cutOut.At(x, y)[3] == 0) cutIndexed.GetBits(y)[x] = 4;
    struct Case {
        const char* name;
        CxImage image;
        unsigned long type;
        const char* ext;
        const Rgba* want;
        int tolerance;
    } cases[] = {
        {"BMP 24-bit", FromRgba(colour, false), CXIMAGE_FORMAT_BMP, "bmp", &colour, 0},
        {"BMP 8-bit", IndexedFrom(forty), CXIMAGE_FORMAT_BMP, "bmp", &forty, 0},
        {"PNG RGBA", FromRgba(alpha, true), CXIMAGE_FORMAT_PNG, "png", &alpha, 0},
        {"PNG palette with transparent index", cutIndexed, CXIMAGE_FORMAT_PNG, "png", &cutOut, 0},
        {"JPEG", FromRgba(colour, false), CXIMAGE_FORMAT_JPG, "jpg", &colour, 40},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file read back is raw pixels without a header, so the expected size is passed in,
        // and a wrong size shows up as a wrong byte count: 37 x 23 has to give 3404.
        const Rgba got = Read(Encode(c.image, c.type), c.ext, c.want->w, c.want->h);
        ASSERT_EQ(got.px.size(), c.want->px.size()) << "ImageMagick could not read the file";
        double total = 0;
        for (size_t i = 0; i < got.px.size(); i += 4) {
            ASSERT_EQ(got.px[i + 3], c.want->px[i + 3]) << "alpha of pixel " << i / 4;
            if (c.want->px[i + 3] == 0) continue;
            for (size_t k = 0; k < 3; ++k) {
                const int d = std::abs(int(got.px[i + k]) - int(c.want->px[i + k]));
                total += d;
                ASSERT_LE(d, c.tolerance) << "pixel " << i / 4 << " channel " << k;
            }
        }
        // Three of the four bytes per pixel are colour, so 3404 bytes give a divisor of 2553
        // samples. The limit of 3.0 matters for JPEG; the other cases already demand exact
        // colours.
        EXPECT_LE(total / double(got.px.size() * 3 / 4), 3.0);
    }
}

}  // namespace
