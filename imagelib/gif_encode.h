// gif_encode.h - the GIF encoder's pieces (internal), in the order a frame
// goes through them:
//   gif_prepare.cpp     a frame to 8-bit indices (colour frames quantized;
//                       its pieces in gif_prepare.h);
//   gif_plan.cpp        what of it a decoder needs, and the disposal written;
//   gif_frame_code.cpp  the smallest of the ways to code that;
//   gif_encode.cpp      the colour tables planned, the header and each
//                       frame's records written (WriteFrames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gif_plan.h"
#include "lzw.h"
#include "parallel.h"
#include "quantize.h"
#include "ximage.h"

namespace ximage {

// One frame as it will be written: 8-bit indices on a palette, with its
// transparent index (or -1) and the number of palette entries it needs.
struct PreparedFrame {
    const CxImage* image = nullptr;  // the caller's frame, or `own`
    CxImage own;                     // a quantized copy, when one was needed
    std::vector<uint8_t> indices;    // replaces the image's pixels when alpha made some transparent
    long trans = -1;
    unsigned entries = 1;
    // Set when the frame shows what the frame before it shows outside the
    // `changed` parts (in row order, apart).
    bool follows = false;
    std::vector<PixelRect> changed;

    const uint8_t* Pixels() const { return indices.empty() ? image->GetBits() : indices.data(); }
};

using PreparedFrames = std::vector<std::unique_ptr<PreparedFrame>>;

// Brings every frame to 8-bit indices. Colour frames are quantized with
// error diffusion. In a scene that stands still, pixels that barely change
// from the colour frame before keep its colour first. Those that change much
// from the colour frame before, and the first, are quantized on palettes of
// their own, made also for the parts that the frames after them change, on
// worker threads (they depend on no other frame); then, in order, each keeps
// the previous colour frame's palette where that serves nearly as well, and
// one that changes little is reduced only where it changes, the rest keeping
// the previous frame's indices. Pixels that an alpha plane makes less than
// half opaque take the transparent index, a free one being picked when the
// frame has none. Worker threads come from `budget`; `style` caps each
// palette's colours and says how colour frames are mapped onto their
// palettes. False when a frame cannot be made.
bool PrepareFrames(const std::vector<const CxImage*>& inputs, MatcherCache& matchers, PreparedFrames& prepared,
                   ThreadBudget budget, const ReduceStyle& style = ReduceStyle());

// Bits of the smallest colour table (2..256 entries) holding `entries`.
inline int TableBits(unsigned entries) {
    int bits = 1;
    while ((1u << bits) < entries) ++bits;
    return bits;
}

// One way of writing a frame: its rectangle, transparent index and code.
struct FrameCode {
    PixelRect rect;
    long trans = -1;
    unsigned entries = 1;  // colour table entries the written pixels need
    std::vector<uint8_t> lzw;
};

// The colour table a frame is written on: the global one (of globalBits
// bits), or one of its own.
struct FrameTable {
    bool shared = false;
    int globalBits = 0;
};

// The coding of a frame to write, within what its plan allows: the
// rectangle as it is, the same with the pixels that need not be written as
// a transparent index, or the whole frame, whichever codes smallest on its
// table; lossy (0: exact, up to 200) as in CxGifSettings. `lzw` codes it
// exactly (one encoder serves frame after frame on a thread).
FrameCode ChooseCode(const PreparedFrame& frame, const FramePlan& plan, const FrameTable& table, LzwEncoder& lzw,
                     int lossy = 0);

}  // namespace ximage
