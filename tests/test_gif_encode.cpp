// GIF encoding: animations and single pictures read back identically (in our
// decoder and in Pillow), colour tables, encoder settings, skipped frames,
// failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "xfile.h"
#include "ximage.h"
#include "ximagif.h"

namespace {

// Every pixel as 0xRRGGBBAA, fully transparent ones as 0: what a viewer sees.
std::vector<uint32_t> Seen(const CxImage& image) {
    std::vector<uint32_t> out;
    for (long y = 0; y < long(image.GetHeight()); ++y)
        for (long x = 0; x < long(image.GetWidth()); ++x) {
            const RGBQUAD c = image.GetPixelColor(x, y, true);
            out.push_back(c.rgbReserved == 0 ? 0
                                             : uint32_t(c.rgbRed) << 24 | uint32_t(c.rgbGreen) << 16 |
                                                   uint32_t(c.rgbBlue) << 8 | c.rgbReserved);
        }
    return out;
}

// The same view of a frame as Pillow decoded it.
std::vector<uint32_t> Seen(const gifb::RgbaFrame& frame) {
    std::vector<uint32_t> out(frame.rgba.size() / 4);
    for (size_t p = 0; p < out.size(); ++p) {
        const uint8_t* c = &frame.rgba[p * 4];
        out[p] = c[3] == 0 ? 0 : uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
    }
    return out;
}

// An 8-bit frame on a palette of `colours` entries (entry i: red 10 i, green
// 255 - 3 i, blue seed), pixel (x, y) at index at(x, y).
template <typename F>
std::unique_ptr<CxImage> Indexed(unsigned long w, unsigned long h, int colours, uint8_t seed, F at, long trans = -1,
                                 unsigned long delay = 0) {
    std::unique_ptr<CxImage> f(new CxImage(CXIMAGE_FORMAT_GIF));
    f->Create(w, h, 8, CXIMAGE_FORMAT_GIF);
    for (int i = 0; i < colours; ++i)
        f->SetPaletteColor(uint8_t(i), RGBQUAD{seed, uint8_t(255 - 3 * i), uint8_t(10 * i), 0});
    f->SetPaletteSize(unsigned(colours));
    for (unsigned long y = 0; y < h; ++y)
        for (unsigned long x = 0; x < w; ++x) f->GetBits(y)[x] = uint8_t(at(long(x), long(y)));
    f->SetTransIndex(trans);
    f->SetFrameDelay(delay);
    return f;
}

std::vector<uint8_t> Encode(const std::vector<CxImage*>& frames, bool local = false, CxImageGIF* encoder = nullptr) {
    CxImageGIF own;
    CxImageGIF& gif = encoder ? *encoder : own;
    CxMemFile file;
    std::vector<CxImage*> array(frames);
    EXPECT_TRUE(gif.Encode(&file, array.data(), int(array.size()), local));
    return file.Release();
}

// What a viewer shows of each input frame, placed at the top-left of a
// screen as large as the largest frame, each over the one before.
std::vector<std::vector<uint32_t>> Expected(const std::vector<CxImage*>& frames) {
    unsigned long w = 0, h = 0;
    for (const CxImage* f : frames) {
        if (!f) continue;
        w = std::max(w, f->GetWidth());
        h = std::max(h, f->GetHeight());
    }
    std::vector<std::vector<uint32_t>> out;
    std::vector<uint32_t> screen(w * h, 0);
    for (const CxImage* f : frames) {
        if (!f) continue;
        const std::vector<uint32_t> seen = Seen(*f);
        for (unsigned long y = 0; y < f->GetHeight(); ++y)
            for (unsigned long x = 0; x < f->GetWidth(); ++x) {
                const uint32_t v = seen[y * f->GetWidth() + x];
                if (v != 0) screen[y * w + x] = v;
            }
        out.push_back(screen);
    }
    return out;
}

// Pixels that differ between two views.
size_t Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

struct FrameSet {
    const char* what;
    std::vector<std::shared_ptr<CxImage>> frames;
    bool local;
};

std::vector<FrameSet> FrameSets() {
    std::vector<FrameSet> sets;
    auto own = [](std::unique_ptr<CxImage> p) { return std::shared_ptr<CxImage>(std::move(p)); };
    sets.push_back({"one palette, transparency and delays",
                    {own(Indexed(7, 5, 4, 9, [](long x, long y) { return (x + y) % 4; }, -1, 10)),
                     own(Indexed(7, 5, 4, 9, [](long x, long y) { return x % 3 == 0 ? 3 : (x * y) % 3; }, 3, 20)),
                     own(Indexed(7, 5, 4, 9, [](long x, long) { return x % 4; }, 0, 0))},
                    false});
    sets.push_back({"a palette per frame",
                    {own(Indexed(6, 6, 3, 1, [](long x, long y) { return (x ^ y) % 3; })),
                     own(Indexed(6, 6, 200, 2, [](long x, long y) { return (x * 37 + y * 11) % 200; })),
                     own(Indexed(6, 6, 3, 1, [](long x, long) { return x % 3; }))},
                    false});
    sets.push_back({"local tables asked for",
                    {own(Indexed(5, 3, 16, 4, [](long x, long y) { return (x + 5 * y) % 16; })),
                     own(Indexed(5, 3, 16, 4, [](long x, long y) { return (x + y) % 16; }, 2))},
                    true});
    sets.push_back({"frames of different sizes",
                    {own(Indexed(9, 4, 5, 5, [](long x, long) { return x % 5; })),
                     own(Indexed(3, 7, 5, 5, [](long, long y) { return y % 5; })),
                     own(Indexed(2, 2, 5, 5, [](long, long) { return 4; }))},
                    false});
    // 256 colours in a pseudo-random order: the code table fills and starts over.
    sets.push_back({"noise in 256 colours",
                    {own(Indexed(300, 200, 256, 6,
                                 [](long x, long y) { return uint8_t((x * 7919 + y * 104729 + x * y * 31) >> 3); })),
                     own(Indexed(300, 200, 256, 6, [](long x, long y) { return uint8_t(x + y); }))},
                    false});
    sets.push_back({"one pixel", {own(Indexed(1, 1, 1, 7, [](long, long) { return 0; }))}, false});
    // Frames that repeat much of the one before: only what changes is written.
    auto background = [](long x, long y) { return (x * 7 + y * 13) % 50; };
    auto sprite = [background](long left, long top) {
        return [=](long x, long y) { return x >= left && x < left + 6 && y >= top && y < top + 5 ? 60 : background(x, y); };
    };
    sets.push_back({"a sprite moving over a still background",
                    {own(Indexed(60, 40, 64, 3, sprite(2, 3))), own(Indexed(60, 40, 64, 3, sprite(5, 4))),
                     own(Indexed(60, 40, 64, 3, sprite(40, 30))), own(Indexed(60, 40, 64, 3, background))},
                    false});
    sets.push_back({"identical frames, then one pixel changed",
                    {own(Indexed(30, 20, 64, 3, background)), own(Indexed(30, 20, 64, 3, background)),
                     own(Indexed(30, 20, 64, 3, [background](long x, long y) { return x == 17 && y == 9 ? 63 : background(x, y); }))},
                    false});
    // The same colours at other indices: what counts is the colour shown.
    auto reversed = [](std::unique_ptr<CxImage> f) {
        RGBQUAD* pal = f->GetPalette();
        std::reverse(pal, pal + 256);
        for (unsigned long y = 0; y < f->GetHeight(); ++y)
            for (unsigned long x = 0; x < f->GetWidth(); ++x) f->GetBits(y)[x] = uint8_t(255 - f->GetBits(y)[x]);
        f->SetPaletteSize(256);
        return f;
    };
    sets.push_back({"a palette per frame, most colours unchanged",
                    {own(Indexed(40, 30, 64, 3, sprite(1, 1))), own(reversed(Indexed(40, 30, 64, 3, sprite(9, 2)))),
                     own(Indexed(40, 30, 64, 3, sprite(20, 20)))},
                    false});
    // A frame's own transparent pixels keep what was drawn before; the second
    // frame's top half is transparent over an opaque first frame.
    sets.push_back({"transparent pixels over drawn ones",
                    {own(Indexed(20, 16, 8, 5, [](long x, long y) { return (x + y) % 7; })),
                     own(Indexed(20, 16, 8, 5, [](long x, long y) { return y < 8 ? 7 : (x * y) % 7; }, 7)),
                     own(Indexed(20, 16, 8, 5, [](long x, long y) { return x < 10 ? 7 : (x + y) % 7; }, 7))},
                    false});
    // Every index in use by changed pixels: no index is free to stand for the
    // unchanged ones.
    sets.push_back({"all 256 colours in use",
                    {own(Indexed(64, 32, 256, 4, [](long x, long y) { return (x + 64 * y) % 256; })),
                     own(Indexed(64, 32, 256, 4, [](long x, long y) { return y < 4 ? (x + 64 * y + 1) % 256 : (x + 64 * y) % 256; }))},
                    false});
    sets.push_back({"one long row", {own(Indexed(16384, 1, 256, 8, [](long x, long) { return x % 251; }))}, false});
    // Colour frames, quantized by the encoder: the second hides its left
    // half (alpha 0 over drawn pixels) and recolours a square.
    auto colour = [](bool second) {
        std::unique_ptr<CxImage> f(new CxImage(CXIMAGE_FORMAT_GIF));
        f->Create(24, 18, 24);
        f->AlphaCreate();
        for (long y = 0; y < 18; ++y)
            for (long x = 0; x < 24; ++x) {
                const bool square = second && x >= 15 && x < 20 && y >= 3 && y < 9;
                const uint8_t v = uint8_t(square ? 250 : ((x / 3 + y / 2) % 5) * 40);
                f->SetPixelColor(x, y, RGBQUAD{v, uint8_t(255 - v), 30, uint8_t(second && x < 12 ? 0 : 255)}, true);
            }
        return f;
    };
    sets.push_back({"colour frames with alpha", {own(colour(false)), own(colour(true))}, false});
    return sets;
}

std::vector<CxImage*> Pointers(const FrameSet& set) {
    std::vector<CxImage*> out;
    for (const auto& f : set.frames) out.push_back(f.get());
    return out;
}

TEST(GifEncode, RoundTripsIdentically) {
    for (const FrameSet& set : FrameSets()) {
        SCOPED_TRACE(set.what);
        const std::vector<CxImage*> frames = Pointers(set);
        const auto bytes = Encode(frames, set.local);
        const auto back = gifb::LoadFrames(bytes);
        const auto want = Expected(frames);
        ASSERT_EQ(back.size(), frames.size());
        for (size_t i = 0; i < back.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Differences(Seen(back[i]), want[i]), 0u);
            EXPECT_EQ(back[i].GetFrameDelay(), frames[i]->GetFrameDelay());
            EXPECT_EQ(back[i].GetDisposalMethod(), 1);
        }
    }
}

// The second decoder sees the same pictures.
TEST(GifEncode, PillowReadsTheSamePictures) {
    if (!gifb::PillowAvailable()) GTEST_SKIP() << "Pillow (/usr/bin/python3 -c 'import PIL') is not available";
    for (const FrameSet& set : FrameSets()) {
        SCOPED_TRACE(set.what);
        const std::vector<CxImage*> frames = Pointers(set);
        const auto bytes = Encode(frames, set.local);
        const auto theirs = gifb::PillowDecode(bytes);
        const auto want = Expected(frames);
        ASSERT_EQ(theirs.size(), frames.size());
        std::vector<bool> drawn(want[0].size(), false);  // by an opaque pixel of some frame so far
        for (size_t i = 0; i < theirs.size(); ++i) {
            SCOPED_TRACE(i);
            const unsigned long w = frames[i]->GetWidth(), screenW = theirs[i].width;
            const std::vector<uint32_t> own = Seen(*frames[i]);
            for (size_t p = 0; p < own.size(); ++p)
                if (own[p] != 0) drawn[(p / w) * screenW + p % w] = true;
            // Pillow paints pixels that no frame has drawn in the background
            // colour, where a browser leaves them transparent: those are not compared.
            ASSERT_EQ(theirs[i].rgba.size(), want[i].size() * 4);
            std::vector<uint32_t> seen = Seen(theirs[i]);
            for (size_t p = 0; p < want[i].size(); ++p)
                if (want[i][p] == 0 && !drawn[p]) seen[p] = 0;
            EXPECT_EQ(Differences(seen, want[i]), 0u);
            // Pillow gives no duration for a frame of delay 0.
            if (frames[i]->GetFrameDelay() > 0) {
                EXPECT_EQ(theirs[i].duration, int(frames[i]->GetFrameDelay()) * 10);
            }
        }
    }
}

// Each image of a GIF as written: rectangle and transparent index.
struct Written {
    unsigned left, top, width, height;
    int trans;
    bool local = false;  // has a local colour table
};
std::vector<Written> WrittenImages(const std::vector<uint8_t>& gif) {
    std::vector<Written> out;
    if (gif.size() < 13) return out;
    size_t pos = 13;
    if (gif[10] & 0x80) pos += 3u * (2u << (gif[10] & 7));
    auto skipBlocks = [&] {
        while (pos < gif.size() && gif[pos] != 0) pos += gif[pos] + 1u;
        ++pos;
    };
    int trans = -1;
    while (pos + 10 < gif.size() && gif[pos] != 0x3B) {
        if (gif[pos] == 0x21) {
            if (gif[pos + 1] == 0xF9) trans = (gif[pos + 3] & 1) ? gif[pos + 6] : -1;
            pos += 2;
            skipBlocks();
        } else if (gif[pos] == 0x2C) {
            auto u16 = [&](size_t at) { return unsigned(gif[at]) | unsigned(gif[at + 1]) << 8; };
            const uint8_t flags = gif[pos + 9];
            out.push_back({u16(pos + 1), u16(pos + 3), u16(pos + 5), u16(pos + 7), trans, (flags & 0x80) != 0});
            pos += 10;
            if (flags & 0x80) pos += 3u * (2u << (flags & 7));
            ++pos;  // minimum code size
            skipBlocks();
            trans = -1;
        } else {
            break;
        }
    }
    return out;
}

// After the first frame, a frame that stays (disposal 0 or 1) is written as
// the smallest rectangle holding every pixel whose colour it changes, or one
// pixel when it changes none.
TEST(GifEncode, WritesOnlyWhatChanges) {
    for (const FrameSet& set : FrameSets()) {
        SCOPED_TRACE(set.what);
        const std::vector<CxImage*> frames = Pointers(set);
        const auto want = Expected(frames);
        const auto written = WrittenImages(Encode(frames, set.local));
        ASSERT_EQ(written.size(), frames.size());
        unsigned screenW = 0;
        for (const CxImage* f : frames) screenW = std::max(screenW, unsigned(f->GetWidth()));
        EXPECT_EQ(written[0].width, frames[0]->GetWidth());
        EXPECT_EQ(written[0].height, frames[0]->GetHeight());
        for (size_t i = 1; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            unsigned x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
            for (size_t p = 0; p < want[i].size(); ++p)
                if (want[i][p] != want[i - 1][p]) {
                    const unsigned x = unsigned(p % screenW), y = unsigned(p / screenW);
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x + 1);
                    y1 = std::max(y1, y + 1);
                }
            if (x1 == 0) x0 = y0 = 0, x1 = y1 = 1;
            EXPECT_EQ(written[i].left, x0);
            EXPECT_EQ(written[i].top, y0);
            EXPECT_EQ(written[i].width, x1 - x0);
            EXPECT_EQ(written[i].height, y1 - y0);
        }
    }
}

// A frame on a table of its own that changes nearly everything is written
// whole, so that its composite stays on one table and decodes 8-bit; one
// that changes a small part is written as that part.
TEST(GifEncode, FramesOnTheirOwnTableWhole) {
    auto first = Indexed(40, 30, 16, 1, [](long x, long y) { return (x + y) % 16; });
    // Another palette (seed 2); the last row keeps the first frame's colours.
    auto most = Indexed(40, 30, 16, 2, [](long x, long y) { return y == 29 ? 0 : (x * y) % 16; });
    for (long x = 0; x < 40; ++x) most->GetBits(29)[x] = uint8_t(16 + (x + 29) % 16);
    for (int i = 0; i < 16; ++i) most->SetPaletteColor(uint8_t(16 + i), first->GetPaletteColor(uint8_t(i)));
    most->SetPaletteSize(32);
    auto corner = Indexed(40, 30, 16, 2, [](long x, long y) { return x < 8 && y < 6 ? 3 : 16 + (x + y) % 16; });
    for (int i = 0; i < 16; ++i) corner->SetPaletteColor(uint8_t(16 + i), first->GetPaletteColor(uint8_t(i)));
    corner->SetPaletteSize(32);
    struct Case {
        const char* what;
        CxImage* second;
        Written want;
        int bpp;  // of the decoded second frame
    } cases[] = {
        {"all but the last row changes", most.get(), {0, 0, 40, 30, -1}, 8},
        {"a corner changes", corner.get(), {0, 0, 8, 6, -1}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Encode({first.get(), c.second});
        const auto written = WrittenImages(bytes);
        ASSERT_EQ(written.size(), 2u);
        EXPECT_TRUE(written[1].local);
        EXPECT_EQ(written[1].left, c.want.left);
        EXPECT_EQ(written[1].top, c.want.top);
        EXPECT_EQ(written[1].width, c.want.width);
        EXPECT_EQ(written[1].height, c.want.height);
        const auto back = gifb::LoadFrames(bytes);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[1].GetBpp(), c.bpp);
        EXPECT_EQ(Differences(Seen(back[1]), Seen(*c.second)), 0u);
    }
}

// Random animations of every kind the encoder tells apart (frames repeating
// or partly repeating the one before, other sizes, palettes, transparent
// indices, alpha planes, colour frames, each disposal) decode to the
// pictures of the frames written whole: over the frames before for
// disposal 0 and 1, alone for 2 and 3.
TEST(GifEncode, RandomAnimationsDecodeAsWrittenWhole) {
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const unsigned long w = 1 + next(40), h = 1 + next(30);
        const int count = 1 + int(next(5));
        std::vector<std::unique_ptr<CxImage>> owned;
        for (int k = 0; k < count; ++k) {
            const int colours = 1 + int(next(256));
            const int kind = int(next(4));  // 0 fresh, 1 copy of the one before, 2 part of it, 3 colour
            const unsigned long fw = next(4) == 0 ? 1 + next(uint32_t(w)) : w;
            const unsigned long fh = next(4) == 0 ? 1 + next(uint32_t(h)) : h;
            std::unique_ptr<CxImage> f;
            if (kind == 3) {
                f.reset(new CxImage(CXIMAGE_FORMAT_GIF));
                f->Create(fw, fh, 24);
                if (next(2)) f->AlphaCreate();
                for (unsigned long y = 0; y < fh; ++y)
                    for (unsigned long x = 0; x < fw; ++x)
                        f->SetPixelColor(long(x), long(y),
                                         RGBQUAD{uint8_t(next(4) * 60), uint8_t(next(3) * 100), uint8_t(x % 8 * 30),
                                                 uint8_t(next(5) == 0 ? 0 : 255)},
                                         true);
            } else {
                const uint8_t pal = uint8_t(next(3));
                f = Indexed(fw, fh, colours, pal, [&](long, long) { return next(uint32_t(colours)); },
                            next(3) == 0 ? long(next(uint32_t(colours))) : -1, next(20));
                const CxImage* before = owned.empty() ? nullptr : owned.back().get();
                if (kind != 0 && before && before->IsIndexed() && before->GetWidth() == fw && before->GetHeight() == fh) {
                    f->Copy(*before);
                    const uint32_t entries = uint32_t(std::max<unsigned long>(1, f->GetPaletteSize()));
                    if (kind == 2)
                        for (unsigned long y = 0; y < fh; ++y)
                            for (unsigned long x = 0; x < fw; ++x)
                                if (x < fw / 3 && y < fh / 2) f->GetBits(y)[x] = uint8_t(next(entries));
                }
                if (next(6) == 0) {
                    f->AlphaCreate();
                    for (unsigned long y = 0; y < fh; ++y) f->AlphaGetPointer(y)[0] = 0;
                }
            }
            owned.push_back(std::move(f));
        }
        std::vector<CxImage*> frames;
        for (auto& f : owned) frames.push_back(f.get());
        const int disposal = int(next(5)) - 1;  // -1: not set
        CxImageGIF encoder;
        if (disposal >= 0) encoder.SetDisposalMethod(disposal);
        const auto bytes = Encode(frames, next(4) == 0, &encoder);
        const auto back = gifb::LoadFrames(bytes);
        ASSERT_EQ(back.size(), frames.size());
        // Colour frames have fewer than 256 colours, so they come back exactly.
        if (disposal == 2 || disposal == 3) {
            for (size_t k = 0; k < back.size(); ++k) {
                SCOPED_TRACE(k);
                std::vector<CxImage*> alone = {frames[k]};
                const auto want = Expected(alone);
                const std::vector<uint32_t> got = Seen(back[k]);
                size_t wrong = 0;
                const unsigned long sw = back[k].GetWidth();
                for (size_t p = 0; p < got.size(); ++p) {
                    const unsigned long x = p % sw, y = p / sw;
                    const uint32_t expect = x < frames[k]->GetWidth() && y < frames[k]->GetHeight()
                                                ? want[0][y * frames[k]->GetWidth() + x]
                                                : 0;
                    wrong += got[p] != expect;
                }
                EXPECT_EQ(wrong, 0u);
            }
        } else {
            const auto want = Expected(frames);
            for (size_t k = 0; k < back.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(Differences(Seen(back[k]), want[k]), 0u);
            }
        }
    }
}

// Frames that show alone (2) or are restored (3) after showing: each is seen
// alone on an empty screen, in our decoder and in Pillow, and after the first
// only the rectangle of its opaque pixels is written. Under 2 a frame keeps
// what it leaves when the next one needs nothing cleared.
TEST(GifEncode, DisposedFramesAreSeenAlone) {
    // Index 8 is transparent; the rest of the frame shows a ramp.
    auto framed = [](long left, long top, long right, long bottom) {
        return Indexed(30, 20, 9, 1, [=](long x, long y) {
            return x >= left && x < right && y >= top && y < bottom ? (x + y) % 8 : 8;
        }, 8);
    };
    std::vector<std::unique_ptr<CxImage>> owned;
    owned.push_back(framed(0, 0, 30, 20));
    owned.push_back(framed(3, 4, 10, 9));
    owned.push_back(framed(20, 2, 30, 20));
    owned.push_back(framed(0, 0, 0, 0));  // nothing opaque
    owned.push_back(Indexed(30, 20, 9, 1, [](long x, long y) { return (x * y) % 9; }));  // no transparency
    std::vector<CxImage*> frames;
    for (auto& f : owned) frames.push_back(f.get());
    const Written rects[] = {{0, 0, 30, 20, 8}, {3, 4, 7, 5, 8}, {20, 2, 10, 18, 8}, {0, 0, 1, 1, 8}, {0, 0, 30, 20, -1}};
    for (int disposal : {2, 3}) {
        SCOPED_TRACE(disposal);
        CxImageGIF encoder;
        encoder.SetDisposalMethod(disposal);
        const auto bytes = Encode(frames, false, &encoder);
        const auto written = WrittenImages(bytes);
        ASSERT_EQ(written.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(written[i].left, rects[i].left);
            EXPECT_EQ(written[i].top, rects[i].top);
            EXPECT_EQ(written[i].width, rects[i].width);
            EXPECT_EQ(written[i].height, rects[i].height);
            EXPECT_EQ(written[i].trans, rects[i].trans);
        }
        const auto back = gifb::LoadFrames(bytes);
        ASSERT_EQ(back.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Differences(Seen(back[i]), Seen(*frames[i])), 0u);
            const int shown[] = {2, 2, 2, 1, 1};
            EXPECT_EQ(back[i].GetDisposalMethod(), disposal == 2 ? shown[i] : disposal);
        }
        if (!gifb::PillowAvailable()) continue;
        const auto theirs = gifb::PillowDecode(bytes);
        ASSERT_EQ(theirs.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const std::vector<uint32_t> own = Seen(*frames[i]);
            ASSERT_EQ(theirs[i].rgba.size(), own.size() * 4);
            EXPECT_EQ(Differences(Seen(theirs[i]), own), 0u);
        }
    }
}

// The frames written whole, each on a table of its own with disposal 2: the
// plain stream of frames that show alone, built by the test's own writer.
std::vector<uint8_t> WrittenWholeAlone(const std::vector<CxImage*>& frames) {
    gifb::Gif gif;
    gif.loops = 0;
    for (const CxImage* f : frames) {
        gif.width = std::max(gif.width, int(f->GetWidth()));
        gif.height = std::max(gif.height, int(f->GetHeight()));
        gifb::Frame out;
        out.width = int(f->GetWidth());
        out.height = int(f->GetHeight());
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD c = f->GetPalette()[i];
            out.localPalette.push_back({c.rgbRed, c.rgbGreen, c.rgbBlue});
        }
        out.gce = true;
        out.disposal = 2;
        out.delay = int(f->GetFrameDelay());
        out.transparent = int(f->GetTransIndex());
        for (unsigned long y = 0; y < f->GetHeight(); ++y)
            out.indices.insert(out.indices.end(), f->GetBits(y), f->GetBits(y) + f->GetWidth());
        gif.frames.push_back(std::move(out));
    }
    return gifb::Build(gif);
}

// Every frame of a GIF as one decoder shows it, pixels fully transparent as 0.
using Decoded = std::vector<std::vector<uint32_t>>;
struct SecondDecoder {
    const char* name;
    bool (*available)();
    Decoded (*decode)(const std::vector<uint8_t>& gif, int width, int height);
};
Decoded Views(const std::vector<gifb::RgbaFrame>& frames) {
    Decoded out;
    for (const auto& f : frames) out.push_back(Seen(f));
    return out;
}
const SecondDecoder kDecoders[] = {
    {"ours", [] { return true; },
     [](const std::vector<uint8_t>& gif, int, int) {
         Decoded out;
         for (const CxImage& f : gifb::LoadFrames(gif)) out.push_back(Seen(f));
         return out;
     }},
    {"Pillow", gifb::PillowAvailable,
     [](const std::vector<uint8_t>& gif, int, int) { return Views(gifb::PillowDecode(gif)); }},
    {"ImageMagick", gifb::MagickAvailable,
     [](const std::vector<uint8_t>& gif, int w, int h) { return Views(gifb::MagickDecode(gif, w, h)); }},
};

// Under disposal 2 every frame shows alone, and the encoder writes the
// smallest stream that shows that: each frame stores what differs from what
// the frame before left, keeps what it leaves (disposal 1) when the next one
// covers it, and is cleared (disposal 2, over a rectangle grown to what must
// go) when the next one shows less. Every decoder sees the pictures of the
// frames written whole with disposal 2.
TEST(GifEncode, FramesThatShowAloneAreWrittenSmall) {
    // Index 8 is transparent; `opaque` says which pixels show the ramp.
    auto shape = [](auto opaque) {
        return std::shared_ptr<CxImage>(
            Indexed(30, 20, 9, 1, [=](long x, long y) { return opaque(x, y) ? (x * 3 + y) % 8 : 8; }, 8, 5));
    };
    auto box = [](long l, long t, long r, long b) {
        return [=](long x, long y) { return x >= l && x < r && y >= t && y < b; };
    };
    auto ring = [](long cx) {
        return [=](long x, long y) {
            const long d = (x - cx) * (x - cx) + (y - 10) * (y - 10);
            return d >= 9 && d < 49;
        };
    };
    auto still = [](long x, long y) { return (x * 7 + y * 13) % 50; };
    auto sprite = [still](long left) {
        return [=](long x, long y) { return x >= left && x < left + 4 && y >= 5 && y < 9 ? 60 : still(x, y); };
    };
    auto opaque = [](auto at) { return std::shared_ptr<CxImage>(Indexed(40, 30, 64, 3, at, -1, 4)); };
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<CxImage>> frames;
        std::vector<int> disposals;  // as written; empty: not checked
        std::vector<Written> rects;  // as written; empty: not checked
    };
    const Case cases[] = {
        {"opaque frames: a sprite moves over a still background",
         {opaque(sprite(2)), opaque(sprite(6)), opaque(sprite(30)), opaque(still)},
         {1, 1, 1, 1},
         {{0, 0, 40, 30, -1}, {2, 5, 8, 4, -1}, {6, 5, 28, 4, -1}, {30, 5, 4, 4, -1}}},
        {"a growing box: nothing to clear",
         {shape(box(5, 5, 8, 8)), shape(box(4, 4, 12, 9)), shape(box(0, 0, 30, 20))},
         {1, 1, 2},
         {{0, 0, 30, 20, 8}, {4, 4, 8, 5, 8}, {0, 0, 30, 20, 8}}},
        {"a shrinking box: the frame before is cleared",
         {shape(box(0, 0, 30, 20)), shape(box(4, 4, 12, 9)), shape(box(5, 5, 8, 8))},
         {2, 2, 1},
         {{0, 0, 30, 20, 8}, {4, 4, 8, 5, 8}, {5, 5, 3, 3, 8}}},
        {"a ring with a hole moving: clearing and repainting",
         {shape(ring(8)), shape(ring(10)), shape(ring(21)), shape(ring(21))},
         {}, {}},
        {"a frame with nothing opaque, then a full one",
         {shape(box(2, 2, 9, 9)), shape(box(0, 0, 0, 0)), shape(box(0, 0, 30, 20))},
         {2, 1, 2},
         {{0, 0, 30, 20, 8}, {0, 0, 1, 1, 8}, {0, 0, 30, 20, 8}}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const FrameSet& set : FrameSets()) {  // palettes, sizes, tables: pictures only
        bool indexed = true;
        for (const auto& f : set.frames) indexed = indexed && f->IsIndexed() && !f->AlphaIsValid();
        if (indexed) all.push_back({set.what, set.frames, {}, {}});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        std::vector<CxImage*> frames;
        for (const auto& f : c.frames) frames.push_back(f.get());
        CxImageGIF encoder;
        encoder.SetDisposalMethod(2);
        EXPECT_EQ(encoder.GetEncodeDisposal(), 2);
        const auto bytes = Encode(frames, false, &encoder);
        const auto whole = WrittenWholeAlone(frames);
        EXPECT_EQ(encoder.GetEncodeDisposal(), 2);
        if (!c.rects.empty()) {
            const auto written = WrittenImages(bytes);
            ASSERT_EQ(written.size(), c.rects.size());
            for (size_t i = 0; i < written.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(written[i].left, c.rects[i].left);
                EXPECT_EQ(written[i].top, c.rects[i].top);
                EXPECT_EQ(written[i].width, c.rects[i].width);
                EXPECT_EQ(written[i].height, c.rects[i].height);
            }
        }
        if (!c.disposals.empty()) {
            const auto back = gifb::LoadFrames(bytes);
            ASSERT_EQ(back.size(), c.disposals.size());
            for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].GetDisposalMethod(), c.disposals[i]) << i;
        }
        EXPECT_LE(bytes.size(), whole.size());
        int w = 0, h = 0;
        for (const CxImage* f : frames) w = std::max(w, int(f->GetWidth())), h = std::max(h, int(f->GetHeight()));
        // Each frame alone on the screen, as a browser shows it.
        Decoded alone;
        for (const CxImage* f : frames) {
            const std::vector<uint32_t> own = Seen(*f);
            std::vector<uint32_t> screen(size_t(w) * h, 0);
            for (size_t p = 0; p < own.size(); ++p) screen[(p / f->GetWidth()) * w + p % f->GetWidth()] = own[p];
            alone.push_back(screen);
        }
        // A decoder with a way of its own for some pixels (Pillow and
        // ImageMagick paint a background colour or an earlier transparent
        // entry where a browser leaves the screen clear) shows those wrong
        // in the frames written whole too: the pixels it shows right there
        // must be right here.
        for (const SecondDecoder& d : kDecoders) {
            if (!d.available()) continue;
            SCOPED_TRACE(d.name);
            const Decoded reference = d.decode(whole, w, h), got = d.decode(bytes, w, h);
            if (reference.empty()) continue;  // the decoder refuses the file (a size it does not take)
            ASSERT_EQ(reference.size(), frames.size());
            ASSERT_EQ(got.size(), frames.size());
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].size(), alone[i].size());
                size_t wrong = 0, right = 0;
                for (size_t p = 0; p < got[i].size(); ++p) {
                    if (reference[i][p] != alone[i][p]) continue;
                    ++right;
                    wrong += got[i][p] != alone[i][p];
                }
                EXPECT_EQ(wrong, 0u) << "frame " << i;
                if (std::string(d.name) == "ours") {
                    EXPECT_EQ(right, alone[i].size()) << "frame " << i;
                }
            }
        }
    }
}

// The screen descriptor's flags byte: global table present, and its size.
int GlobalTableEntries(const std::vector<uint8_t>& gif) {
    return gif.size() > 10 && (gif[10] & 0x80) ? 2 << (gif[10] & 7) : 0;
}

TEST(GifEncode, SmallestTablesAndSharedPalette) {
    // Three colours used: a table of four; frames on the same palette share it.
    auto a = Indexed(4, 4, 200, 3, [](long x, long) { return x % 3; });
    auto b = Indexed(4, 4, 200, 3, [](long, long y) { return y % 3; });
    const auto shared = Encode({a.get(), b.get()});
    EXPECT_EQ(GlobalTableEntries(shared), 4);
    const auto back = gifb::LoadFrames(shared);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].GetBpp(), 8);  // one table: the composite stays indexed
    // Every frame on its own table costs more bytes for the same pictures.
    const auto local = Encode({a.get(), b.get()}, true);
    EXPECT_GT(local.size(), shared.size());
    // A later frame using more entries of the shared palette widens the table.
    auto c = Indexed(4, 4, 200, 3, [](long x, long y) { return x * 4 + y + 100; });
    EXPECT_EQ(GlobalTableEntries(Encode({a.get(), c.get()})), 128);
}

TEST(GifEncode, ColourFramesAreQuantizedAndKeepTransparency) {
    // A 24-bit frame of few colours comes back exactly; alpha 0 stays transparent.
    CxImage colour(CXIMAGE_FORMAT_GIF);
    colour.Create(8, 6, 24);
    colour.AlphaCreate();
    const RGBQUAD palette[] = {{10, 20, 30, 255}, {200, 100, 50, 255}, {0, 255, 0, 255}, {9, 9, 9, 0}};
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 8; ++x) colour.SetPixelColor(x, y, palette[(x + 2 * y) % 4], true);
    // An 8-bit frame whose alpha plane hides half of it.
    auto indexed = Indexed(8, 6, 4, 2, [](long x, long) { return x % 4; });
    indexed->AlphaCreate();
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 4; ++x) indexed->AlphaGetPointer(unsigned(y))[x] = 0;
    for (CxImage* f : {&colour, indexed.get()}) {
        const auto back = gifb::LoadFrames(Encode({f}));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(Differences(Seen(back[0]), Seen(*f)), 0u);
        EXPECT_TRUE(back[0].HasTransparency());
    }
    EXPECT_EQ(colour.GetBpp(), 24);  // the caller's frame is left as it was
}

// Colour frames quantized by the encoder keep the palette of the colour
// frame before while a palette of their own would do no better: a still
// background then decodes to the same colours in every frame (no shimmer),
// frames share a table and only what moves is rewritten. A frame of other
// colours gets a palette of its own.
TEST(GifEncode, ColourFramesKeepAPaletteThatServes) {
    // kind 0: a smooth scene of thousands of colours (dithered); kind 3: the
    // same with its top-left corner changed; kind 1: a scene of 240 colours
    // with a square at (sx, sy); kind 2: other colours.
    auto scene = [](int kind, long sx = 0, long sy = 0) {
        std::unique_ptr<CxImage> f(new CxImage(CXIMAGE_FORMAT_GIF));
        f->Create(160, 120, 24);
        for (long y = 0; y < 120; ++y)
            for (long x = 0; x < 160; ++x) {
                RGBQUAD c{uint8_t(x * 3 / 2), uint8_t(y * 2), uint8_t((x + y) * 3 / 4), 0};
                if (kind == 3 && x < 4 && y < 4) c = RGBQUAD{120, 120, 105, 0};  // a colour of the scene
                if (kind == 1) c = RGBQUAD{uint8_t(x / 10 * 16), uint8_t(y / 8 * 16), 90, 0};
                if (kind == 1 && x >= sx && x < sx + 4 && y >= sy && y < sy + 4) c = RGBQUAD{10, 240, 250, 0};
                if (kind == 2) c = RGBQUAD{uint8_t(x * y % 97), 20, uint8_t(255 - x), 0};
                f->SetPixelColor(x, y, c);
            }
        return f;
    };
    struct Step {
        int kind;
        long sx, sy;
        Written want;  // after the first frame: what is written
    };
    const Step steps[] = {
        {0, 0, 0, {0, 0, 160, 120, -1, false}},
        {0, 0, 0, {0, 0, 1, 1, -1, false}},  // the same dithered picture: nothing to rewrite
        // A corner changed: the rest keeps its dithered indices, though error
        // diffusion from the corner would have dithered it otherwise.
        {3, 0, 0, {0, 0, 4, 4, -1, false}},
        {1, 4, 4, {0, 0, 160, 120, -1, true}},  // other colours: a palette of its own
        // The square moves: only its old and new places (on the third frame's table).
        {1, 10, 6, {4, 4, 10, 6, -1, true}},
        {1, 100, 70, {10, 6, 94, 68, -1, true}},
    };
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> frames;
    for (const Step& st : steps) {
        owned.push_back(scene(st.kind, st.sx, st.sy));
        frames.push_back(owned.back().get());
    }
    const auto bytes = Encode(frames);
    const auto written = WrittenImages(bytes);
    const auto back = gifb::LoadFrames(bytes);
    ASSERT_EQ(written.size(), frames.size());
    ASSERT_EQ(back.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Written& want = steps[i].want;
        if (i > 0) {
            EXPECT_EQ(written[i].local, want.local);
            EXPECT_EQ(written[i].left, want.left);
            EXPECT_EQ(written[i].top, want.top);
            EXPECT_EQ(written[i].width, want.width);
            EXPECT_EQ(written[i].height, want.height);
        }
        // Each frame shows its own picture closely; the still dithered frame
        // shows exactly what the one before showed.
        double sum = 0;
        size_t same = 0;
        for (long y = 0; y < 120; ++y)
            for (long x = 0; x < 160; ++x) {
                const RGBQUAD p = back[i].GetPixelColor(x, y), q = frames[i]->GetPixelColor(x, y);
                const double d[] = {double(p.rgbRed) - q.rgbRed, double(p.rgbGreen) - q.rgbGreen,
                                    double(p.rgbBlue) - q.rgbBlue};
                sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                if (i > 0) {
                    const RGBQUAD r = back[i - 1].GetPixelColor(x, y);
                    same += p.rgbRed == r.rgbRed && p.rgbGreen == r.rgbGreen && p.rgbBlue == r.rgbBlue;
                }
            }
        EXPECT_LT(sum / (160 * 120 * 3), 30.0);  // above 33 dB
        if (i == 1) {
            EXPECT_EQ(same, size_t(160 * 120));
        }
    }
}

// A frame that changes every pixel but holds about the colours of the frame
// before (a picture turned round) keeps its palette and table; a frame of
// other colours does not.
TEST(GifEncode, ChangedFramesOfTheSameColoursKeepThePalette) {
    const auto scene = [](int kind) {
        std::unique_ptr<CxImage> f(new CxImage(CXIMAGE_FORMAT_GIF));
        f->Create(160, 120, 24);
        for (long y = 0; y < 120; ++y)
            for (long x = 0; x < 160; ++x) {
                const long u = kind == 1 ? 159 - x : x;  // 1: turned round left to right, a level bluer
                RGBQUAD c{uint8_t(u * 3 / 2 + (kind == 1)), uint8_t(y * 2), uint8_t((u + y) * 3 / 4), 0};
                if (kind == 2) c = RGBQUAD{uint8_t(x * y % 97), 20, uint8_t(255 - x), 0};
                f->SetPixelColor(x, y, c);
            }
        return f;
    };
    const int kinds[] = {0, 1, 0, 2};
    const bool local[] = {false, false, false, true};
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> frames;
    for (int kind : kinds) {
        owned.push_back(scene(kind));
        frames.push_back(owned.back().get());
    }
    const auto written = WrittenImages(Encode(frames));
    ASSERT_EQ(written.size(), frames.size());
    for (size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(written[i].local, local[i]);
        EXPECT_GT(size_t(written[i].width) * written[i].height, size_t(160 * 120 / 2));  // changed nearly whole
    }
}

// `count` colour frames of w x h, pixel (x, y) of frame k coloured at(k, x, y).
struct ColourAnimation {
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> frames;
};
// With `alpha`, each colour's rgbReserved is its alpha.
template <typename F>
ColourAnimation MakeColourAnimation(unsigned long w, unsigned long h, int count, F at, bool alpha = false) {
    ColourAnimation a;
    for (int k = 0; k < count; ++k) {
        a.owned.emplace_back(new CxImage(CXIMAGE_FORMAT_GIF));
        CxImage& f = *a.owned.back();
        f.Create(w, h, 24);
        if (alpha) f.AlphaCreate();
        for (long y = 0; y < long(h); ++y)
            for (long x = 0; x < long(w); ++x) f.SetPixelColor(x, y, at(k, x, y), alpha);
        a.frames.push_back(&f);
    }
    return a;
}

// A changed part whose colours the palette kept from frame to frame lacks
// gets them lent to that palette (to entries no frame has used, which the
// global table then holds, or, with all 256 in use, to entries only the
// changed part used), or finds them on the first frame's palette, made for
// the later parts too. Only the part is written; frames of few colours come
// back exactly, and no pixel that stays takes another's colour.
TEST(GifEncode, ChangedPartsGetTheColoursTheyNeed) {
    struct Case {
        const char* what;
        unsigned long w, h;
        RGBQUAD (*background)(long x, long y);
        int tolerance;  // per channel
    };
    const Case cases[] = {
        {"eight colours", 40, 30, [](long x, long y) { return RGBQUAD{uint8_t(x / 10 * 60), uint8_t(y / 15 * 90), 40, 0}; },
         0},
        {"256 colours, each once", 16, 16,
         [](long x, long y) { return RGBQUAD{uint8_t(x * 16), uint8_t(y * 16), uint8_t((x + y) * 8), 0}; }, 24},
    };
    const RGBQUAD squares[] = {{250, 10, 200, 0}, {5, 230, 250, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ColourAnimation a = MakeColourAnimation(c.w, c.h, 3, [&](int k, long x, long y) {
            const bool square = k > 0 && x >= 3 * k && x < 3 * k + 2 && y >= 4 && y < 6;
            return square ? squares[k - 1] : c.background(x, y);
        });
        const std::vector<CxImage*>& frames = a.frames;
        const auto bytes = Encode(frames);
        const auto written = WrittenImages(bytes);
        const auto back = gifb::LoadFrames(bytes);
        ASSERT_EQ(written.size(), 3u);
        ASSERT_EQ(back.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            int worst = 0;
            for (long y = 0; y < long(c.h); ++y)
                for (long x = 0; x < long(c.w); ++x) {
                    const RGBQUAD p = back[k].GetPixelColor(x, y), q = frames[k]->GetPixelColor(x, y);
                    worst = std::max({worst, std::abs(p.rgbRed - q.rgbRed), std::abs(p.rgbGreen - q.rgbGreen),
                                      std::abs(p.rgbBlue - q.rgbBlue)});
                }
            EXPECT_LE(worst, c.tolerance) << k;
        }
        // The square's old and new places only, on the global table.
        EXPECT_EQ(written[1].left, 3u);
        EXPECT_EQ(written[1].width * written[1].height, 4u);
        EXPECT_EQ(written[2].left, 3u);
        EXPECT_EQ(written[2].width, 5u);
        EXPECT_EQ(written[2].height, 2u);
        if (c.tolerance == 0) {
            EXPECT_FALSE(written[1].local);
            EXPECT_FALSE(written[2].local);
        }
    }
}

// Colour frames that show alone (disposal 2), each changing a part of the
// one before: a sprite moves over a clear field beside a still block,
// changes colour, then goes. Each frame decodes to exactly its own picture,
// and after the first only a part is written (round what changes and what
// the frame before clears).
TEST(GifEncode, ColourFramesThatShowAloneWriteWhatChanges) {
    const RGBQUAD clear{0, 0, 0, 0}, block{200, 40, 40, 255}, sprite{20, 180, 250, 255}, later{250, 250, 0, 255};
    const ColourAnimation a = MakeColourAnimation(40, 30, 5, [&](int k, long x, long y) {
        if (x >= 30 && x < 36 && y >= 20 && y < 26) return block;
        const bool on = k < 4 && x >= 4 * k && x < 4 * k + 6 && y >= 3 && y < 9;
        return on ? (k == 3 ? later : sprite) : clear;
    }, true);
    CxImageGIF encoder;
    encoder.SetDisposalMethod(2);
    const auto bytes = Encode(a.frames, false, &encoder);
    const auto back = gifb::LoadFrames(bytes);
    const auto written = WrittenImages(bytes);
    ASSERT_EQ(back.size(), a.frames.size());
    ASSERT_EQ(written.size(), a.frames.size());
    for (size_t k = 0; k < back.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Differences(Seen(back[k]), Seen(*a.frames[k])), 0u);
        if (k > 0) {
            EXPECT_LT(written[k].width * written[k].height, 40u * 30u);
        }
    }
}

// Random colour animations of a few far-apart colours and clear pixels, each
// frame the one before with a rectangle repainted, as frame-optimized
// animations scale to: written to show alone (disposal 2) and to stay (the
// default), each decodes exactly to what its setting shows.
TEST(GifEncode, RandomColourChangesDecodeExactly) {
    const RGBQUAD colours[] = {{0, 0, 0, 255},     {0, 0, 255, 255},     {0, 255, 0, 255},   {255, 0, 0, 255},
                               {0, 255, 255, 255}, {255, 0, 255, 255},   {255, 255, 0, 255}, {255, 255, 255, 255},
                               {128, 128, 128, 255}, {0, 0, 128, 255},   {0, 128, 0, 255},   {128, 0, 0, 255},
                               {0, 0, 0, 0}};
    uint32_t seed = 777;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const unsigned long w = 2 + next(40), h = 2 + next(30);
        const int count = 2 + int(next(6));
        std::vector<std::unique_ptr<CxImage>> owned;
        for (int k = 0; k < count; ++k) {
            owned.emplace_back(new CxImage(CXIMAGE_FORMAT_GIF));
            CxImage& f = *owned.back();
            if (k == 0) {
                f.Create(w, h, 24);
                f.AlphaCreate();
            } else {
                f.Copy(*owned[size_t(k) - 1]);
            }
            const unsigned long x0 = k ? next(uint32_t(w)) : 0, y0 = k ? next(uint32_t(h)) : 0;
            const unsigned long x1 = k ? x0 + 1 + next(uint32_t(w - x0)) : w, y1 = k ? y0 + 1 + next(uint32_t(h - y0)) : h;
            const bool solid = next(2) == 0;
            const RGBQUAD fill = colours[next(13)];
            for (unsigned long y = y0; y < y1; ++y)
                for (unsigned long x = x0; x < x1; ++x)
                    f.SetPixelColor(long(x), long(y), solid ? fill : colours[next(13)], true);
        }
        std::vector<CxImage*> frames;
        for (const auto& f : owned) frames.push_back(f.get());
        for (const int disposal : {2, 1}) {
            SCOPED_TRACE(disposal);
            CxImageGIF encoder;
            encoder.SetDisposalMethod(disposal);
            const auto back = gifb::LoadFrames(Encode(frames, false, &encoder));
            ASSERT_EQ(back.size(), frames.size());
            const auto stacked = Expected(frames);
            for (size_t k = 0; k < frames.size(); ++k)
                EXPECT_EQ(Differences(Seen(back[k]), disposal == 2 ? Seen(*frames[k]) : stacked[k]), 0u) << "frame " << k;
        }
    }
}

// The first frame's palette is made for the parts the later frames change
// too: a square of colours the first frame lacks, moving over a scene of
// thousands of colours, is shown closely while every frame stays on the
// global table and only the square's old and new places are written.
TEST(GifEncode, FirstPaletteServesTheChangedParts) {
    const RGBQUAD squares[] = {{250, 10, 200, 0}, {5, 230, 250, 0}, {240, 240, 10, 0}};
    const ColourAnimation a = MakeColourAnimation(96, 64, 4, [&](int k, long x, long y) {
        const bool square = k > 0 && x >= 10 * k && x < 10 * k + 6 && y >= 20 && y < 26;
        return square ? squares[k - 1] : RGBQUAD{uint8_t(x * 2), uint8_t(y * 3), uint8_t(60 + (x ^ y)), 0};
    });
    const auto bytes = Encode(a.frames);
    const auto written = WrittenImages(bytes);
    const auto back = gifb::LoadFrames(bytes);
    ASSERT_EQ(written.size(), 4u);
    ASSERT_EQ(back.size(), 4u);
    for (int k = 1; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(written[size_t(k)].local);
        EXPECT_LE(written[size_t(k)].width * written[size_t(k)].height, 16u * 6u);
        const RGBQUAD c = back[size_t(k)].GetPixelColor(10 * k + 2, 22);
        EXPECT_NEAR(c.rgbRed, squares[k - 1].rgbRed, 8);
        EXPECT_NEAR(c.rgbGreen, squares[k - 1].rgbGreen, 8);
        EXPECT_NEAR(c.rgbBlue, squares[k - 1].rgbBlue, 8);
    }
}

// A first frame whose colours lie in tight groups takes a palette of fewer
// entries when that costs it no visible error: 64 groups of three blues a
// level apart go to a table of 64, each pixel shown within a level.
TEST(GifEncode, FirstPaletteIsNoLargerThanItsColoursNeed) {
    const ColourAnimation a = MakeColourAnimation(48, 32, 2, [](int k, long x, long y) {
        // 64 groups; the second frame gives a corner another group's colours.
        const long group = k == 1 && x < 3 && y < 2 ? 9 : (x / 6) + 8 * (y / 4);
        return RGBQUAD{uint8_t(40 + group * 3 + x % 3 - 1), uint8_t(group % 8 * 30), uint8_t(group / 8 * 30), 0};
    });
    const auto bytes = Encode(a.frames);
    EXPECT_EQ(GlobalTableEntries(bytes), 64);
    const auto back = gifb::LoadFrames(bytes);
    ASSERT_EQ(back.size(), 2u);
    for (long y = 0; y < 32; ++y)
        for (long x = 0; x < 48; ++x) {
            const RGBQUAD p = back[0].GetPixelColor(x, y), q = a.frames[0]->GetPixelColor(x, y);
            ASSERT_LE(std::abs(p.rgbBlue - q.rgbBlue) + std::abs(p.rgbGreen - q.rgbGreen) + std::abs(p.rgbRed - q.rgbRed), 1)
                << x << "," << y;
        }
}

// In a scene that stands still, pixels that change by a level or two (noise,
// or a picture dithered anew) keep the colour shown before and are not
// written again; a scene that changes everywhere (a pan, a fade) keeps every
// change.
TEST(GifEncode, StillScenesKeepWhatBarelyChanges) {
    struct Case {
        const char* what;
        int (*shift)(long x, long y);  // the second frame's change of green
        bool kept;                     // the second frame shows what the first did
    };
    const Case cases[] = {
        {"noise on one pixel in eight", [](long x, long y) { return (x * 7 + y * 3) % 8 == 0 ? 2 : 0; }, true},
        {"all a level brighter", [](long, long) { return 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ColourAnimation a = MakeColourAnimation(64, 48, 2, [&](int k, long x, long y) {
            return RGBQUAD{uint8_t(x * 3), uint8_t(40 + y * 4 + (k ? c.shift(x, y) : 0)), uint8_t(100 + (x * y) % 50), 0};
        });
        const auto bytes = Encode(a.frames);
        const auto written = WrittenImages(bytes);
        const auto back = gifb::LoadFrames(bytes);
        ASSERT_EQ(back.size(), 2u);
        ASSERT_EQ(written.size(), 2u);
        if (c.kept) {
            EXPECT_EQ(Differences(Seen(back[0]), Seen(back[1])), 0u);
            EXPECT_EQ(written[1].width * written[1].height, 1u);
        } else {  // the level shows, on average
            double green = 0;
            for (long y = 0; y < 48; ++y)
                for (long x = 0; x < 64; ++x)
                    green += double(back[1].GetPixelColor(x, y).rgbGreen) - back[0].GetPixelColor(x, y).rgbGreen;
            EXPECT_GT(green / (64 * 48), 0.5);
        }
    }
}

// A still scene of frames large enough to be compared with the frames
// before them on several threads: each frame after one made still is
// compared with what that one was made, as on one thread, so the bytes are
// the same on any number.
TEST(GifEncode, StillScenesEncodeTheSameOnEveryThreadCount) {
    const ColourAnimation a = MakeColourAnimation(400, 300, 8, [](int k, long x, long y) {
        const int noise = (x * 7 + y * 3 + k * 5) % 8 == 0 ? 2 : 0;
        return RGBQUAD{uint8_t(x * 3), uint8_t(40 + (y % 50) * 4 + noise), uint8_t(100 + (x * y) % 50), 0};
    });
    std::vector<std::vector<uint8_t>> written;
    for (const unsigned threads : {1u, 4u}) {
        CxImageGIF encoder;
        encoder.SetThreads(threads);
        written.push_back(Encode(a.frames, false, &encoder));
    }
    EXPECT_EQ(written[0], written[1]);
    // The scene was made still: the later frames write next to nothing.
    const auto images = WrittenImages(written[0]);
    ASSERT_EQ(images.size(), 8u);
    EXPECT_LT(images[7].width * images[7].height, 400u * 300u / 4);
}

TEST(GifEncode, LoopAndDisposalSettings) {
    struct Case {
        bool setLoops;
        int loops;
        int decodedLoops;
        bool setDisposal;
        int disposal;
        int decodedDisposal;
    } cases[] = {
        {false, 0, 0, false, 0, 1},  // defaults: loop forever, do not dispose
        // -1 loops forever too; opaque frames that show alone each cover the
        // one before, so nothing needs clearing.
        {true, -1, 0, true, 2, 1},
        {true, 3, 3, true, 0, 0},
        {true, 70000, 65535, true, 3, 3},
    };
    auto a = Indexed(3, 3, 4, 1, [](long x, long) { return x; });
    auto b = Indexed(3, 3, 4, 1, [](long, long y) { return y; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loops);
        CxImageGIF encoder;
        if (c.setLoops) encoder.SetLoops(c.loops);
        if (c.setDisposal) encoder.SetDisposalMethod(c.disposal);
        EXPECT_EQ(encoder.GetEncodeDisposal(), c.setDisposal ? c.disposal : 0);
        const auto back = gifb::LoadFrames(Encode({a.get(), b.get()}, false, &encoder));
        ASSERT_EQ(back.size(), 2u);
        for (const CxImage& f : back) {
            EXPECT_EQ(f.GetLoops(), c.decodedLoops);
            EXPECT_EQ(f.GetDisposalMethod(), c.decodedDisposal);
        }
    }
}

TEST(GifEncode, NoFramesAndSkippedEntries) {
    // No frames: a valid GIF without images, and true.
    const auto empty = Encode({});
    ASSERT_GE(empty.size(), 14u);
    EXPECT_EQ(std::string(empty.begin(), empty.begin() + 6), "GIF89a");
    EXPECT_EQ(empty.back(), 0x3B);
    EXPECT_TRUE(gifb::LoadFrames(empty).empty());
    // Null entries and images without pixels are passed over.
    auto a = Indexed(2, 2, 2, 1, [](long, long) { return 0; });
    auto b = Indexed(2, 2, 2, 1, [](long, long) { return 1; });
    CxImage nothing;
    const auto back = gifb::LoadFrames(Encode({nullptr, a.get(), nullptr, &nothing, b.get()}));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(Differences(Seen(back[1]), Seen(*b)), 0u);
}

// A stream that counts writes and can refuse them after some bytes.
class CountingFile : public CxMemFile {
public:
    explicit CountingFile(size_t failAfter = SIZE_MAX) : m_failAfter(failAfter) {}
    size_t Write(const void* buffer, size_t size, size_t count) override {
        ++writes;
        if (Length() + size * count > m_failAfter) return 0;
        return CxMemFile::Write(buffer, size, count);
    }
    size_t writes = 0;

private:
    size_t m_failAfter;
};

TEST(GifEncode, WritesInLargeChunksAndReportsFailedWrites) {
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> frames;
    for (int i = 0; i < 40; ++i) {  // past 1 MiB of output
        owned.push_back(Indexed(200, 150, 256, 1, [i](long x, long y) { return uint8_t((x * 31 + y * 17 + i) ^ (x * y)); }));
        frames.push_back(owned.back().get());
    }
    CountingFile ok;
    CxImageGIF gif;
    ASSERT_TRUE(gif.Encode(&ok, frames.data(), int(frames.size())));
    EXPECT_GT(ok.Length(), size_t(1) << 20);
    EXPECT_LE(ok.writes, ok.Length() / 65536 + 2);
    for (size_t cut : {size_t(0), size_t(100), ok.Length() - 1}) {
        SCOPED_TRACE(cut);
        CountingFile failing(cut);
        EXPECT_FALSE(gif.Encode(&failing, frames.data(), int(frames.size())));
    }
    EXPECT_FALSE(gif.Encode(nullptr, frames.data(), int(frames.size())));
}

TEST(GifEncode, SinglePicture) {
    auto picture = Indexed(9, 7, 6, 3, [](long x, long y) { return (x * y) % 6; }, 5, 12);
    CxMemFile file;
    ASSERT_TRUE(picture->Encode(&file, CXIMAGE_FORMAT_GIF));
    const auto bytes = file.Release();
    CxMemFile in(bytes.data(), bytes.size());
    CxImage back;
    ASSERT_TRUE(back.Decode(&in, CXIMAGE_FORMAT_UNKNOWN));
    EXPECT_EQ(back.GetType(), CXIMAGE_FORMAT_GIF);
    EXPECT_EQ(back.GetNumFrames(), 1);
    EXPECT_EQ(back.GetLoops(), -1);  // a still picture has no loop extension
    EXPECT_EQ(back.GetFrameDelay(), 12u);
    EXPECT_EQ(back.GetTransIndex(), 5);
    EXPECT_EQ(Differences(Seen(back), Seen(*picture)), 0u);
}

}  // namespace
