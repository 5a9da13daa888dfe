// gif_plan.h - which part of each frame the GIF encoder writes, and with
// which disposal, so that a decoder shows exactly the frames it was given.
//
// A decoder shows frame k over what frame k-1 left after its disposal.
// Written whole, every frame repaints its rectangle; usually far less is
// needed. The plan says, per frame, the rectangle to store, which of its
// pixels must be written as they are (the others show the same whether they
// are written or left transparent) and the disposal to write. Frames sit at
// the top left of the screen, as the encoder writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ximadef.h"
#include "ximage.h"

namespace ximage {

// A frame as the encoder will write it: w x h palette indices, the palette
// and the transparent index (or -1).
struct PlanFrame {
    const uint8_t* pixels = nullptr;
    unsigned width = 0, height = 0;
    const RGBQUAD* palette = nullptr;
    long trans = -1;
    // Outside these rectangles (in row order, apart) the frame shows exactly
    // what the frame before shows (both of one size); when `follows` is
    // false, nothing is known.
    bool follows = false;
    std::vector<PixelRect> changed;
};

struct FramePlan {
    PixelRect rect;                // the stored rectangle
    int disposal = 0;              // written for this frame
    bool mayWriteWhole = true;     // writing the whole frame instead shows the same
    // Per pixel of `rect`, row by row: 1 where the pixel must be written as
    // it is, 0 where the transparent index shows the same. Empty: every
    // pixel must be written as it is.
    std::vector<uint8_t> mustWrite;
};

// The rectangle's bytes of a picture of one byte a pixel and row width
// `stride` (palette indices, or a mask).
std::vector<uint8_t> CutRect(const uint8_t* pixels, unsigned stride, const PixelRect& r);

// The plan keeps what a decoder shows in colours, 4 bytes a pixel: one
// screen, or three for disposal 2 (what the first frame, the frame before
// and this frame show). Screens whose copies pass this many pixels (64 MiB)
// are written whole.
constexpr size_t kMaxScreenModelPixels = size_t(1) << 24;

// The plan for frames shown on a screen of width x height, by the
// encoder's disposal setting:
//   * 0 or 1, the frame stays: frame k shows over what the frames before it
//     left. Only the rectangle round the pixels whose colour it changes is
//     needed; unchanged pixels inside it may be transparent.
//   * 2, every frame shows alone (nothing of an earlier frame shows through
//     it). Each frame keeps what it leaves (disposal 1) when the next one
//     needs nothing of it cleared; otherwise it is written with disposal 2
//     over a rectangle that also holds what the next one needs cleared. The
//     next frame then stores what differs from what is left.
//   * 3: every frame starts from an empty screen; it needs only the
//     rectangle round its opaque pixels.
// Other settings, single frames and, for 0 to 2, screens past
// kMaxScreenModelPixels are written whole. The first frame is always written whole.
std::vector<FramePlan> PlanFrames(const std::vector<PlanFrame>& frames, unsigned width, unsigned height,
                                  int disposal);

// Per row of a w x h picture, the columns [from, to) that the rectangles
// over it span, within the picture (from >= to: none).
void RowSpans(const std::vector<PixelRect>& rects, unsigned w, unsigned h, std::vector<unsigned>& from,
              std::vector<unsigned>& to);

// Where two frames differ.
struct Change {
    PixelRect box;                 // the rectangle round every differing pixel; empty when none
    std::vector<PixelRect> parts;  // within it, bands of rows in row order, apart, holding every one
    size_t pixels = 0;             // how many differ
};

// The pixels where two colour (24-bit) frames of the same size differ in
// colour or in being clear (alpha below one half; a frame without alpha is
// opaque), looked for only within `within` (rectangles that may overlap,
// outside all of which the frames show the same). All of them when their
// sizes or kinds differ.
Change FindChange(const CxImage& before, const CxImage& now, const std::vector<PixelRect>& within);

}  // namespace ximage
