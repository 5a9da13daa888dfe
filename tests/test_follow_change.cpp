// Work that follows change: the rectangle the GIF loader gives each frame
// (where it may differ from the frame before), and resampling a frame from
// the one before, which must give exactly the pixels of resampling it whole.
#include <gtest/gtest.h>

#include <cstring>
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

constexpr int kW = 48, kH = 40;

// The background's index at a point: bands of 12 colours.
uint8_t Background(int x, int y) { return uint8_t((x / 3 + y / 2) % 12); }

// A frame storing the rectangle [x0, x1) x [y0, y1), its pixels to come.
Frame Stored(int x0, int y0, int x1, int y1) {
    Frame f;
    f.left = x0;
    f.top = y0;
    f.width = x1 - x0;
    f.height = y1 - y0;
    return f;
}

// The stored rectangle [x0, x1) x [y0, y1) of the screen: background, with a
// 7x5 sprite (index 12, its corners index `hole` when hole >= 0) at sx, sy.
Frame Patch(int x0, int y0, int x1, int y1, int sx, int sy, int hole = -1) {
    Frame f = Stored(x0, y0, x1, y1);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const bool sprite = x >= sx && x < sx + 7 && y >= sy && y < sy + 5;
            const bool corner = (x == sx || x == sx + 6) && (y == sy || y == sy + 4);
            f.indices.push_back(!sprite ? Background(x, y) : corner && hole >= 0 ? uint8_t(hole) : 12);
        }
    if (hole >= 0) {
        f.gce = true;
        f.transparent = hole;
    }
    return f;
}

// A frame-optimized animation: a sprite moving over a static background,
// each frame storing only the rectangle where it moved, with transparent
// holes, a frame cleared to nothing (disposal 2), one restored (3), and two
// on a table of their own (composites in colour).
Gif MovingSprite() {
    Gif g;
    g.width = kW;
    g.height = kH;
    for (int i = 0; i < 16; ++i) g.globalPalette.push_back(Colour{uint8_t(i * 15), uint8_t(255 - i * 13), uint8_t(i * 7 % 256)});
    g.frames.push_back(Patch(0, 0, kW, kH, 2, 3));
    int sx = 2, sy = 3;
    for (int step = 1; step <= 9; ++step) {
        const int nx = sx + 4, ny = sy + (step % 2 ? 2 : -1);
        // The old and the new place of the sprite, redrawn.
        Frame f = Patch(std::min(sx, nx), std::min(sy, ny), std::max(sx, nx) + 7, std::max(sy, ny) + 5, nx, ny,
                        step % 3 == 0 ? 15 : -1);
        if (step == 4) {
            f.gce = true;
            f.disposal = 2;  // the next frame shows a hole where this one was
        }
        if (step == 6) {
            f.gce = true;
            f.disposal = 3;
        }
        if (step == 7 || step == 8) {
            for (int i = 0; i < 16; ++i) f.localPalette.push_back(Colour{uint8_t(255 - i * 11), uint8_t(i * 9), 200});
        }
        g.frames.push_back(f);
        sx = nx;
        sy = ny;
    }
    return g;
}

Colour BlobColour(int c) { return Colour{uint8_t(c * 16), 90, uint8_t(200 - c)}; }

// Index of global colour c in the table of frame k: every table holds the
// same 16 colours, turned by k places.
uint8_t Turned(int c, int k) { return uint8_t((c + k) % 16); }

// The screen, its global table the 16 colours in order.
Gif BlobScreen() {
    Gif g;
    g.width = kW;
    g.height = kH;
    for (int i = 0; i < 16; ++i) g.globalPalette.push_back(BlobColour(i));
    return g;
}

// The stored rectangle [x0, x1) x [y0, y1) of a frame on the table turned by
// k: a blob (colours 1 to 4 by distance from cx, cy) on the transparent field
// (colour 15).
Frame Blob(int x0, int y0, int x1, int y1, int cx, int cy, int k) {
    Frame f = Stored(x0, y0, x1, y1);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int d = (x - cx) * (x - cx) * 4 + (y - cy) * (y - cy) * 9;
            f.indices.push_back(Turned(d < 100 ? 1 : d < 200 ? 2 : d < 300 ? 3 : d < 400 ? 4 : 15, k));
        }
    f.gce = true;
    f.transparent = Turned(15, k);
    f.disposal = 2;
    if (k > 0)
        for (int i = 0; i < 16; ++i) f.localPalette.push_back(BlobColour(Turned(i, 16 - k)));
    return f;
}

// A transparent sprite drifting over nothing, as optimizers write it: each
// frame stores the blob's rectangle on a table of its own (the same colours
// at other indices) with its own transparent index, and is cleared after it
// shows (disposal 2). Frame 3 draws at the index that is transparent before
// it; frame 5 stays, so frame 6 is drawn over it from another table (a
// composite in colour); frame 8 is opaque where it is.
Gif DriftingBlob() {
    Gif g = BlobScreen();
    g.frames.push_back(Blob(0, 0, kW, kH, 10, 14, 0));
    for (int k = 1; k <= 9; ++k) {
        const int cx = 10 + 3 * k, cy = 14 + k % 3;
        Frame f = Blob(cx - 11, cy - 8, cx + 11, cy + 8, cx, cy, k == 3 ? 14 : k);
        if (k == 5) f.disposal = 1;
        if (k == 8) f.transparent = -1;
        g.frames.push_back(f);
    }
    return g;
}

// Frames at the screen's edges: partly off it (clipped), put back from the
// first frame on (disposal 3, and 4 as browsers take it), interlaced, on a
// table of their own, cleared where they stick out.
Gif Edges() {
    Gif g = BlobScreen();
    auto patch = [](int x0, int y0, int x1, int y1, int seed, int transparent, int disposal) {
        Frame f = Stored(x0, y0, x1, y1);
        f.gce = true;
        f.transparent = transparent;
        f.disposal = disposal;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) f.indices.push_back(uint8_t((x * 3 + y * 5 + seed) % 11));
        return f;
    };
    g.frames.push_back(patch(36, 28, 60, 50, 0, -1, 3));
    g.frames.push_back(patch(0, 0, kW, kH, 1, 9, 4));
    Frame interlaced = patch(30, 5, 70, 30, 2, 10, 2);
    interlaced.interlaced = true;
    g.frames.push_back(interlaced);
    Frame local = patch(5, 20, 25, 45, 3, 4, 0);
    for (int i = 0; i < 16; ++i) local.localPalette.push_back(BlobColour(15 - i));
    g.frames.push_back(local);
    g.frames.push_back(patch(44, 36, 60, 50, 4, -1, 2));
    g.frames.push_back(patch(10, 10, 14, 13, 5, 2, 3));
    g.frames.push_back(patch(0, 0, 3, 2, 6, -1, 0));
    return g;
}

// As optimizers write a transparent animation on one table: the field is
// never drawn, each frame stores a patch whose unchanged pixels are holes
// (most of its middle rows),
// at a transparent index of its own (9, 10, ..., 15, 8); frame 4 is put back
// (disposal 3) and frame 6 cleared (disposal 2).
Gif Optimized() {
    Gif g = BlobScreen();
    Frame first = Stored(8, 6, 30, 24);
    for (int y = 6; y < 24; ++y)
        for (int x = 8; x < 30; ++x) first.indices.push_back(uint8_t((x + y) % 8));
    g.frames.push_back(first);
    for (int k = 1; k <= 8; ++k) {
        // Rows y0 + 4 to y0 + 25 stored as holes: the frame changes near its
        // top and bottom only.
        const int x0 = 4 + 3 * k, y0 = 2 + k % 4;
        Frame f = Stored(x0, y0, x0 + 12, y0 + 30);
        f.gce = true;
        f.transparent = 8 + k % 8;
        for (int y = y0; y < y0 + 30; ++y)
            for (int x = x0; x < x0 + 12; ++x) {
                const bool hole = (x * y + k) % 3 == 0 || (y >= y0 + 4 && y < y0 + 26);
                f.indices.push_back(uint8_t(hole ? f.transparent : (x + k) % 8));
            }
        if (k == 4) f.disposal = 3;
        if (k == 6) f.disposal = 2;
        g.frames.push_back(f);
    }
    return g;
}

// A still scene with noise, as video-to-GIF tools write it: a sprite moves
// over a background of 16 bands, and each frame stores a patch of its own
// place in which the background comes out a level off here and there (each
// band's colour and the one a level above at neighbouring indices), so that
// noise a frame left stays where the next frames store nothing.
Gif NoisyScene() {
    Gif g;
    g.width = kW;
    g.height = kH;
    for (int i = 0; i < 32; ++i) g.globalPalette.push_back(Colour{uint8_t(i / 2 * 16 + i % 2), 100, 50});
    g.globalPalette.push_back(Colour{0, 0, 255});
    for (int k = 0; k <= 8; ++k) {
        const int x0 = k ? (k * 11) % 30 : 0, y0 = k ? (k * 7) % 24 : 0;
        Frame f = k ? Stored(x0, y0, x0 + 18, y0 + 16) : Stored(0, 0, kW, kH);
        const int sx = 4 + 4 * k, sy = 6 + k % 3;
        for (int y = f.top; y < f.top + f.height; ++y)
            for (int x = f.left; x < f.left + f.width; ++x) {
                const bool sprite = x >= sx && x < sx + 5 && y >= sy && y < sy + 4;
                const int band = 2 * ((x / 3 + y / 2) % 16);
                f.indices.push_back(uint8_t(sprite ? 32 : band + ((x * 7 + y * 3 + k) % 4 == 0 ? 1 : 0)));
            }
        g.frames.push_back(f);
    }
    return g;
}

// What a frame shows, as 32-bit RGBA (0 where transparent).
using Shown = std::vector<uint32_t>;

// The frames of the description as a browser composites them, worked out
// plainly on colours.
std::vector<Shown> Composite(const Gif& g) {
    std::vector<Shown> out;
    Shown screen(size_t(g.width) * g.height, 0), saved;
    const Frame* last = nullptr;
    for (const Frame& f : g.frames) {
        if (last && last->disposal == 2) {
            for (int y = last->top; y < last->top + last->height && y < g.height; ++y)
                for (int x = last->left; x < last->left + last->width && x < g.width; ++x) screen[size_t(y) * g.width + x] = 0;
        } else if (last && (last->disposal == 3 || last->disposal == 4)) {  // 4 as browsers take it
            screen = saved;
        }
        saved = screen;
        const std::vector<Colour>& table = f.localPalette.empty() ? g.globalPalette : f.localPalette;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const uint8_t i = f.indices[size_t(y) * f.width + x];
                if (int(i) == f.transparent || f.left + x >= g.width || f.top + y >= g.height) continue;
                const Colour c = table[i];
                screen[size_t(f.top + y) * g.width + f.left + x] = uint32_t(c.r) << 24 | c.g << 16 | c.b << 8 | 255;
            }
        out.push_back(screen);
        last = &f;
    }
    return out;
}

Shown ShownBy(const CxImage& image) {
    Shown s;
    for (long y = 0; y < long(image.GetHeight()); ++y)
        for (long x = 0; x < long(image.GetWidth()); ++x) {
            const RGBQUAD c = image.GetPixelColor(x, y, true);
            s.push_back(c.rgbReserved ? uint32_t(c.rgbRed) << 24 | c.rgbGreen << 16 | c.rgbBlue << 8 | c.rgbReserved : 0);
        }
    return s;
}

bool Inside(const PixelRect& r, long x, long y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool SamePixels(const CxImage& a, const CxImage& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBpp() != b.GetBpp() ||
        a.AlphaIsValid() != b.AlphaIsValid())
        return false;
    const size_t n = a.GetWidth() * a.GetHeight();
    if (std::memcmp(a.GetBits(), b.GetBits(), n * (a.GetBpp() == 24 ? 3 : 1)) != 0) return false;
    return !a.AlphaIsValid() || std::memcmp(a.AlphaGetPointer(), b.AlphaGetPointer(), n) == 0;
}

// Every loaded frame shows what the file shows, whichever transparent index
// and table it is stored on; on one table the transparent index stays that
// of the frame before while no drawn pixel takes it, whatever index each
// frame of the file uses (there: from frame 1 on, the transparent index of
// the first composite). Each frame is also the very image that decoding it
// alone gives, where nothing of a frame before is at hand.
TEST(FollowChange, LoadedFramesShowTheFileAndAreMadeAlike) {
    struct Input {
        const char* name;
        Gif gif;
    };
    for (const Input& input : {Input{"moving sprite", MovingSprite()}, Input{"drifting blob", DriftingBlob()},
                               Input{"optimized", Optimized()}, Input{"edges", Edges()}}) {
        SCOPED_TRACE(input.name);
        const std::vector<uint8_t> bytes = gifb::Build(input.gif);
        const std::vector<CxImage> frames = gifb::LoadFrames(bytes);
        const std::vector<Shown> want = Composite(input.gif);
        ASSERT_EQ(frames.size(), want.size());
        for (size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "frame " << k);
            EXPECT_TRUE(ShownBy(frames[k]) == want[k]);
            CxImage alone;
            CxMemFile file(bytes.data(), bytes.size());
            alone.SetFrame(long(k));
            ASSERT_TRUE(alone.Decode(&file, CXIMAGE_FORMAT_GIF));
            EXPECT_TRUE(SamePixels(alone, frames[k]));
            EXPECT_EQ(alone.GetTransIndex(), frames[k].GetTransIndex());
            EXPECT_EQ(alone.GetPaletteSize(), frames[k].GetPaletteSize());
            EXPECT_EQ(alone.GetFrameDelay(), frames[k].GetFrameDelay());
            EXPECT_EQ(alone.GetDisposalMethod(), frames[k].GetDisposalMethod());
            const RGBQUAD a = alone.GetTransColor(), b = frames[k].GetTransColor();
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
            if (alone.IsIndexed()) {
                EXPECT_EQ(std::memcmp(alone.GetPalette(), frames[k].GetPalette(), 256 * sizeof(RGBQUAD)), 0);
            }
        }
        if (std::string(input.name) == "optimized")
            for (size_t k = 1; k < frames.size(); ++k) {
                ASSERT_TRUE(frames[k].IsIndexed());
                EXPECT_EQ(frames[k].GetTransIndex(), frames[0].GetTransIndex()) << "frame " << k;
            }
    }
}

// Outside its changed parts every frame shows what the frame before shows;
// the parts lie in the changed rectangle, which is small after the first
// frame (whose rectangle holds the whole screen).
TEST(FollowChange, LoaderGivesWhereEachFrameChanged) {
    for (const Gif& gif : {MovingSprite(), Optimized()}) {
        const std::vector<CxImage> frames = gifb::LoadFrames(gifb::Build(gif));
        ASSERT_EQ(frames.size(), gif.frames.size());
        const PixelRect first = frames[0].GetChangedRect();
        EXPECT_TRUE(first.left <= 0 && first.top <= 0 && first.right >= kW && first.bottom >= kH);
        for (size_t i = 1; i < frames.size(); ++i) {
            const PixelRect r = frames[i].GetChangedRect();
            const std::vector<PixelRect> parts = frames[i].GetChangedParts();
            EXPECT_LT((r.right - r.left) * (r.bottom - r.top), kW * kH / 3) << "frame " << i;
            for (const PixelRect& p : parts)
                EXPECT_TRUE(p.left >= r.left && p.right <= r.right && p.top >= r.top && p.bottom <= r.bottom);
            for (long y = 0; y < kH; ++y)
                for (long x = 0; x < kW; ++x) {
                    bool inside = false;
                    for (const PixelRect& p : parts) inside = inside || Inside(p, x, y);
                    if (inside) continue;
                    // A transparent pixel's colour is whatever its index holds.
                    const RGBQUAD a = frames[i - 1].GetPixelColor(x, y, true), b = frames[i].GetPixelColor(x, y, true);
                    const bool same = a.rgbReserved == b.rgbReserved &&
                                      (a.rgbReserved == 0 || std::memcmp(&a, &b, sizeof a) == 0);
                    ASSERT_TRUE(same) << "frame " << i << " at " << x << "," << y;
                }
        }
    }
}

// Every frame resampled from the one before equals it resampled whole,
// shrinking and enlarging, whole and cut to a square. Frames follow the one
// before also when stored otherwise (indexed after colour, another table,
// another transparent index); one with transparency after one without (or
// the other way round) is refused and resampled whole. Every filter of the
// quality filter's form follows alike.
TEST(FollowChange, ResamplingFromTheFrameBeforeEqualsResamplingWhole) {
    struct Input {
        const char* name;
        std::vector<uint8_t> gif;
        int followsAtLeast, refusedAtLeast;  // of the frames after the first
    };
    struct Case {
        long cut;  // 0: the whole screen; else the centred square of that side
        long width, height;
    };
    for (const Input& input : {Input{"moving sprite", gifb::Build(MovingSprite()), 6, 1},
                               Input{"drifting blob", gifb::Build(DriftingBlob()), 9, 0},
                               Input{"optimized", gifb::Build(Optimized()), 8, 0},
                               Input{"edges", gifb::Build(Edges()), 2, 0}}) {
        const std::vector<CxImage> frames = gifb::LoadFrames(input.gif);
        ASSERT_GE(frames.size(), 7u);
        int otherDepth = 0, otherPalette = 0, otherTransparent = 0;
        for (const Case& c : {Case{0, 24, 20}, Case{0, 17, 13}, Case{0, 100, 83}, Case{40, 20, 20}, Case{40, 57, 57}})
        for (const int mode : {ximage::kResampleQuality, ximage::kResampleNearestColour, ximage::kResampleCatrom,
                               ximage::kResampleLanczos3}) {
            SCOPED_TRACE(testing::Message() << input.name << ": cut " << c.cut << " to " << c.width << "x" << c.height
                                            << " mode " << mode);
            const long left = c.cut ? (kW - c.cut) / 2 : 0, top = c.cut ? (kH - c.cut) / 2 : 0;
            CxImage before, scaledBefore;
            int followed = 0, refused = 0;
            for (size_t i = 0; i < frames.size(); ++i) {
                CxImage source(frames[i]);
                // The change told as one rectangle and as its parts, taken
                // along by the cut.
                if (c.cut) {
                    ASSERT_TRUE(source.Crop(left, top, left + c.cut, top + c.cut, nullptr));
                }
                const std::vector<PixelRect> changed = source.GetChangedParts();
                const PixelRect rect = source.GetChangedRect();
                CxImage whole, following(source), byRect(source);
                ASSERT_TRUE(source.Resample(c.width, c.height, mode, &whole));
                if (i > 0) {
                    if (byRect.ResampleFollowing(before, scaledBefore, rect, c.width, c.height, mode)) {
                        EXPECT_TRUE(SamePixels(byRect, whole)) << "frame " << i << " by its rectangle";
                    }
                    // Into another image: the same result there, the source untouched.
                    CxImage into;
                    const bool intoFollowed =
                        source.ResampleFollowing(before, scaledBefore, changed, c.width, c.height, mode, &into);
                    EXPECT_EQ(source.GetWidth(), c.cut ? c.cut : kW);
                    if (following.ResampleFollowing(before, scaledBefore, changed, c.width, c.height, mode)) {
                        ++followed;
                        EXPECT_TRUE(SamePixels(following, whole)) << "frame " << i;
                        EXPECT_TRUE(following.GetChangedParts() == whole.GetChangedParts()) << "frame " << i;
                        EXPECT_TRUE(intoFollowed && SamePixels(into, whole)) << "frame " << i << " into another";
                        EXPECT_TRUE(into.GetChangedParts() == whole.GetChangedParts()) << "frame " << i;
                        EXPECT_EQ(into.GetFrameDelay(), whole.GetFrameDelay()) << "frame " << i;
                        otherDepth += before.GetBpp() != source.GetBpp();
                        otherPalette += source.IsIndexed() && before.IsIndexed() &&
                                        std::memcmp(before.GetPalette(), source.GetPalette(), 256 * sizeof(RGBQUAD));
                        otherTransparent += source.IsIndexed() && before.IsIndexed() &&
                                            before.GetTransIndex() != source.GetTransIndex();
                    } else {
                        ++refused;
                        EXPECT_FALSE(intoFollowed) << "frame " << i;
                        EXPECT_TRUE(SamePixels(following, source)) << "a refusal leaves frame " << i << " alone";
                    }
                }
                before = source;
                scaledBefore = whole;
            }
            EXPECT_GE(followed, input.followsAtLeast);
            EXPECT_GE(refused, input.refusedAtLeast);
        }
        if (std::string(input.name) != "optimized" && std::string(input.name) != "edges") {
            EXPECT_GT(otherDepth, 0);
        }
        if (std::string(input.name) == "drifting blob") {
            EXPECT_GT(otherPalette, 0);
            EXPECT_GT(otherTransparent, 0);
        }
    }
}

// Crop and Resample take a frame's change into their result's coordinates:
// outside the parts so taken, the result shows what the frame before shows,
// cut and scaled alike, for every filter (results of one form: with an alpha
// plane, or both without); the parts lie within the result and, after the
// first frame, leave most of it out.
TEST(FollowChange, CropAndResampleTakeTheChangeAlong) {
    struct Case {
        long cut;  // 0: the whole screen; else the centred square of that side
        long width, height;
    };
    for (const Gif& gif : {MovingSprite(), DriftingBlob(), Optimized()}) {
        const std::vector<CxImage> frames = gifb::LoadFrames(gifb::Build(gif));
        for (const Case& c : {Case{0, 24, 20}, Case{0, 100, 83}, Case{30, 30, 30}, Case{40, 20, 20}, Case{40, 57, 57}})
            for (const int mode : {ximage::kResampleQuality, ximage::kResampleNearest, ximage::kResampleNearestColour,
                                   ximage::kResampleLanczos3}) {
                SCOPED_TRACE(testing::Message() << "cut " << c.cut << " to " << c.width << "x" << c.height << " mode "
                                                << mode);
                const long left = c.cut ? (kW - c.cut) / 2 : 0, top = c.cut ? (kH - c.cut) / 2 : 0;
                CxImage before;
                long compared = 0, small = 0;
                for (size_t i = 0; i < frames.size(); ++i) {
                    CxImage made;
                    if (c.cut) {
                        CxImage cut;
                        ASSERT_TRUE(CxImage(frames[i]).Crop(left, top, left + c.cut, top + c.cut, &cut));
                        ASSERT_TRUE(cut.Resample(c.width, c.height, mode, &made));
                    } else {
                        ASSERT_TRUE(CxImage(frames[i]).Resample(c.width, c.height, mode, &made));
                    }
                    const std::vector<PixelRect> parts = made.GetChangedParts();
                    long area = 0;
                    PixelRect hull;
                    for (const PixelRect& p : parts) {
                        EXPECT_TRUE(!p.Empty() && p.Within(PixelRect::Of(c.width, c.height)) == p) << "frame " << i;
                        area += p.Width() * p.Height();
                        hull.Widen(p);
                    }
                    if (parts.size() > 1) {
                        EXPECT_TRUE(hull == made.GetChangedRect()) << "frame " << i;
                    }
                    if (i > 0 && made.AlphaIsValid() == before.AlphaIsValid() && made.GetBpp() == before.GetBpp()) {
                        ++compared;
                        small += area * 2 < c.width * c.height;
                        const Shown a = ShownBy(before), b = ShownBy(made);
                        for (long y = 0; y < c.height; ++y)
                            for (long x = 0; x < c.width; ++x) {
                                bool inside = false;
                                for (const PixelRect& p : parts) inside = inside || p.Contains(x, y);
                                ASSERT_TRUE(inside || a[size_t(y * c.width + x)] == b[size_t(y * c.width + x)])
                                    << "frame " << i << " at " << x << "," << y;
                            }
                    }
                    before = made;
                }
                EXPECT_GT(compared, 3);
                EXPECT_GT(small, 0);
            }
    }
}

// Making an image anew or changing how its pixels show says nothing of what
// stayed: the change is then everywhere.
TEST(FollowChange, WritingOverAFrameChangesItEverywhere) {
    const std::vector<CxImage> frames = gifb::LoadFrames(gifb::Build(MovingSprite()));
    const auto everywhere = [](const CxImage& image) {
        const std::vector<PixelRect> parts = image.GetChangedParts();
        const PixelRect whole = PixelRect::Of(image.GetWidth(), image.GetHeight());
        return parts.size() == 1 && parts[0].Within(whole) == whole;
    };
    enum Needs { kAny, kIndexed, kAlpha };
    struct Write {
        const char* name;
        Needs needs;
        void (*write)(CxImage& image, const CxImage& other);
    };
    RGBQUAD grey[256];
    for (int i = 0; i < 256; ++i) grey[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    static const RGBQUAD* const kGrey = grey;
    for (const Write& w : {
             Write{"Create", kAny, [](CxImage& i, const CxImage&) { i.Create(kW, kH, 24); }},
             Write{"SetPixelColor", kAny, [](CxImage& i, const CxImage&) { i.SetPixelColor(1, 1, RGBQUAD{1, 2, 3, 255}); }},
             Write{"MixFrom", kAny, [](CxImage& i, const CxImage& o) { i.MixFrom(const_cast<CxImage&>(o), 1, 1); }},
             Write{"PasteFrom", kAny, [](CxImage& i, const CxImage& o) { i.PasteFrom(o, 1, 1); }},
             Write{"PasteAlphaFrom", kAny, [](CxImage& i, const CxImage& o) { i.PasteAlphaFrom(o, 1, 1); }},
             Write{"DecreaseBpp", kAny, [](CxImage& i, const CxImage&) { i.DecreaseBpp(8, true, nullptr, 0); }},
             Write{"AlphaDelete", kAlpha, [](CxImage& i, const CxImage&) { i.AlphaDelete(); }},
             Write{"SetPalette", kIndexed,
                   [](CxImage& i, const CxImage&) { i.SetPalette(const_cast<RGBQUAD*>(kGrey), 256); }},
             Write{"SetPaletteColor", kIndexed,
                   [](CxImage& i, const CxImage&) { i.SetPaletteColor(3, RGBQUAD{9, 9, 9, 0}); }},
             Write{"SetTransIndex", kIndexed,
                   [](CxImage& i, const CxImage&) { i.SetTransIndex(i.GetTransIndex() == 5 ? 6 : 5); }}}) {
        bool tried = false;
        for (size_t k = 1; k < frames.size() && !tried; ++k) {
            const CxImage& loaded = frames[k];
            if (everywhere(loaded) || (w.needs == kIndexed && !loaded.IsIndexed()) ||
                (w.needs == kAlpha && !loaded.AlphaIsValid()))
                continue;
            tried = true;
            CxImage image(loaded);
            w.write(image, frames[k - 1]);
            EXPECT_TRUE(everywhere(image)) << w.name;
        }
        EXPECT_TRUE(tried) << w.name;
    }
    // Reduced to its own table without diffusion, or given another
    // transparent index while in colour, each pixel shows as it did.
    for (size_t k = 1; k < frames.size(); ++k) {
        if (everywhere(frames[k]) || frames[k].IsIndexed()) continue;
        CxImage nearest(frames[k]), marked(frames[k]);
        nearest.AlphaDelete();
        nearest.SetChangedParts(frames[k].GetChangedParts());
        ASSERT_TRUE(nearest.DecreaseBpp(8, false, nullptr, 0));
        EXPECT_TRUE(nearest.GetChangedParts() == frames[k].GetChangedParts());
        marked.SetTransIndex(7);
        EXPECT_TRUE(marked.GetChangedParts() == frames[k].GetChangedParts());
        break;
    }
}

// The encoder looks for what changed only where each frame says it may
// have, and writes every byte as it would looking everywhere: frames cut and
// scaled as scale makes them, with each disposal; frames that do not follow
// one another straight (one left out between) and so say nothing of the
// frame before them; in a still scene, noise made still where it barely
// changed.
TEST(FollowChange, EncoderTrustsTheChangeOnlyWhereItHolds) {
    struct Case {
        long cut;
        long width, height;
    };
    const auto encode = [](const std::vector<CxImage>& frames, int disposal, bool forget) {
        std::vector<CxImage> copies(frames);
        std::vector<CxImage*> array;
        for (CxImage& f : copies) {
            if (forget) {
                f.SetChangedRect(PixelRect::All());
                f.SetChangedParts({});
            }
            array.push_back(&f);
        }
        CxImageGIF gif;
        gif.SetDisposalMethod(disposal);
        CxMemFile file;
        EXPECT_TRUE(gif.Encode(&file, array.data(), int(array.size()), false));
        return file.Release();
    };
    for (const Gif& gif : {MovingSprite(), DriftingBlob(), Optimized(), NoisyScene()}) {
        const std::vector<CxImage> loaded = gifb::LoadFrames(gifb::Build(gif));
        for (const Case& c : {Case{0, 24, 20}, Case{0, 96, 80}, Case{40, 57, 57}}) {
            const long left = c.cut ? (kW - c.cut) / 2 : 0, top = c.cut ? (kH - c.cut) / 2 : 0;
            std::vector<CxImage> frames, skipping;
            for (size_t i = 0; i < loaded.size(); ++i) {
                CxImage made(loaded[i]);
                if (c.cut) {
                    ASSERT_TRUE(made.Crop(left, top, left + c.cut, top + c.cut, nullptr));
                }
                ASSERT_TRUE(made.Resample(c.width, c.height, ximage::kResampleQuality, nullptr));
                frames.push_back(made);
                if (i != 1) skipping.push_back(made);
            }
            for (const int disposal : {0, 2}) {
                SCOPED_TRACE(testing::Message() << "cut " << c.cut << " to " << c.width << "x" << c.height
                                                << ", disposal " << disposal);
                EXPECT_TRUE(encode(frames, disposal, false) == encode(frames, disposal, true));
                EXPECT_TRUE(encode(skipping, disposal, false) == encode(skipping, disposal, true)) << "one left out";
            }
        }
    }
}

}  // namespace
