// Work that follows change: the rectangle the GIF loader gives each frame
// (where it may differ from the frame before), and resampling a frame from
// the one before, which must give exactly the pixels of resampling it whole.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gif_builder.h"
#include "ximage.h"

namespace {

using gifb::Colour;
using gifb::Frame;
using gifb::Gif;

constexpr int kW = 48, kH = 40;

// The background's index at a point: bands of 12 colours.
uint8_t Background(int x, int y) { return uint8_t((x / 3 + y / 2) % 12); }

// The stored rectangle [x0, x1) x [y0, y1) of the screen: background, with a
// 7x5 sprite (index 12, its corners index `hole` when hole >= 0) at sx, sy.
Frame Patch(int x0, int y0, int x1, int y1, int sx, int sy, int hole = -1) {
    Frame f;
    f.left = x0;
    f.top = y0;
    f.width = x1 - x0;
    f.height = y1 - y0;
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
std::vector<uint8_t> MovingSprite() {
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
    return gifb::Build(g);
}

bool Inside(const ChangedRect& r, long x, long y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool SamePixels(const CxImage& a, const CxImage& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBpp() != b.GetBpp() ||
        a.AlphaIsValid() != b.AlphaIsValid())
        return false;
    const size_t n = a.GetWidth() * a.GetHeight();
    if (std::memcmp(a.GetBits(), b.GetBits(), n * (a.GetBpp() == 24 ? 3 : 1)) != 0) return false;
    return !a.AlphaIsValid() || std::memcmp(a.AlphaGetPointer(), b.AlphaGetPointer(), n) == 0;
}

// Outside its changed rectangle every frame shows what the frame before
// shows; the first frame's rectangle holds the whole screen.
TEST(FollowChange, LoaderGivesWhereEachFrameChanged) {
    const std::vector<CxImage> frames = gifb::LoadFrames(MovingSprite());
    ASSERT_EQ(frames.size(), 10u);
    const ChangedRect first = frames[0].GetChangedRect();
    EXPECT_TRUE(first.left <= 0 && first.top <= 0 && first.right >= kW && first.bottom >= kH);
    for (size_t i = 1; i < frames.size(); ++i) {
        const ChangedRect r = frames[i].GetChangedRect();
        EXPECT_LT((r.right - r.left) * (r.bottom - r.top), kW * kH / 4) << "frame " << i;
        for (long y = 0; y < kH; ++y)
            for (long x = 0; x < kW; ++x) {
                if (Inside(r, x, y)) continue;
                // A transparent pixel's colour is whatever its index holds.
                const RGBQUAD a = frames[i - 1].GetPixelColor(x, y, true), b = frames[i].GetPixelColor(x, y, true);
                const bool same = a.rgbReserved == b.rgbReserved &&
                                  (a.rgbReserved == 0 || std::memcmp(&a, &b, sizeof a) == 0);
                ASSERT_TRUE(same) << "frame " << i << " at " << x << "," << y;
            }
    }
}

// Every frame resampled from the one before equals it resampled whole,
// shrinking and enlarging, whole and cut to a square; frames of another kind
// than the one before (indexed after colour) are refused and resampled whole.
TEST(FollowChange, ResamplingFromTheFrameBeforeEqualsResamplingWhole) {
    const std::vector<CxImage> frames = gifb::LoadFrames(MovingSprite());
    ASSERT_EQ(frames.size(), 10u);
    struct Case {
        long cut;  // 0: the whole screen; else the centred square of that side
        long width, height;
    };
    for (const Case& c : {Case{0, 24, 20}, Case{0, 17, 13}, Case{0, 100, 83}, Case{40, 20, 20}, Case{40, 57, 57}}) {
        SCOPED_TRACE(testing::Message() << "cut " << c.cut << " to " << c.width << "x" << c.height);
        const long left = c.cut ? (kW - c.cut) / 2 : 0, top = c.cut ? (kH - c.cut) / 2 : 0;
        CxImage before, scaledBefore;
        int followed = 0, refused = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            CxImage source(frames[i]);
            ChangedRect changed = source.GetChangedRect();
            if (c.cut) {
                ASSERT_TRUE(source.Crop(left, top, left + c.cut, top + c.cut, nullptr));
                changed.left -= left;
                changed.right -= left;
                changed.top -= top;
                changed.bottom -= top;
            }
            CxImage whole, following(source);
            ASSERT_TRUE(source.Resample(c.width, c.height, 0, &whole));
            if (i > 0) {
                if (following.ResampleFollowing(before, scaledBefore, changed, c.width, c.height)) {
                    ++followed;
                    EXPECT_TRUE(SamePixels(following, whole)) << "frame " << i;
                } else {
                    ++refused;
                    EXPECT_TRUE(SamePixels(following, source)) << "a refusal leaves frame " << i << " alone";
                }
            }
            before = source;
            scaledBefore = whole;
        }
        // Frame 7 is the first in colour; most frames follow the one before.
        EXPECT_GE(followed, 6);
        EXPECT_GE(refused, 1);
    }
}

}  // namespace
