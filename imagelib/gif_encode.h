// gif_encode.h - the GIF encoder's pieces (internal), in the order a frame
// goes through them:
//   gif_prepare.cpp     a frame to 8-bit indices (colour frames quantized);
//   gif_frame_code.cpp  what of it a decoder needs, and the smallest of the
//                       ways to code that;
//   gif_encode.cpp      the colour tables planned, the header and each
//                       frame's records written (WriteFrames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

    const uint8_t* Pixels() const { return indices.empty() ? image->GetBits() : indices.data(); }
};

// A colour frame quantized for the encoder, with what the next frame needs
// to keep to its palette.
struct Quantized {
    const CxImage* source = nullptr;  // the caller's colour frame
    const CxImage* image = nullptr;   // its 8-bit version
    unsigned colours = 0;             // palette entries up to the last it uses
};

// Brings a frame to 8-bit indices: a colour frame through error diffusion
// (on the previous colour frame's palette where that serves nearly as well;
// `previous` null when there is none), with matchers from `matchers`.
// Pixels that an alpha plane makes less than half opaque take the
// transparent index, a free one being picked when the frame has none.
bool Prepare(const CxImage& src, const Quantized* previous, MatcherCache& matchers, PreparedFrame& out);

// Bits of the smallest colour table (2..256 entries) holding `entries`.
inline int TableBits(unsigned entries) {
    int bits = 1;
    while ((1u << bits) < entries) ++bits;
    return bits;
}

struct Rect {
    unsigned left = 0, top = 0, width = 0, height = 0;
};

// One way of writing a frame: its rectangle, transparent index and code.
struct FrameCode {
    Rect rect;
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

// A pixel as a decoder shows it: 0 transparent, else 0xFF000000 | RGB.
using Shown = uint32_t;

// What a decoder shows after each frame, as far as the encoder needs it to
// write only what a frame changes (gif_frame_code.cpp says what that is for
// each disposal). One model per animation, fed the frames in order.
class ScreenModel {
public:
    // For `frames` frames on a screen of width x height, all written with
    // `disposal`.
    ScreenModel(int disposal, size_t frames, unsigned width, unsigned height);
    // Marks in `changed` (resized to the frame) the pixels of the next frame
    // that change what a decoder shows, and takes the frame in. False, and
    // `changed` untouched, when the frame is to be written whole.
    bool Mark(const PreparedFrame& frame, bool first, std::vector<uint8_t>& changed);
    // True when the screen is kept, so that unchanged pixels may be written
    // as the transparent index.
    bool Keeps() const { return !m_screen.empty(); }

private:
    bool m_clears;
    unsigned m_width;
    std::vector<Shown> m_screen;  // what a decoder shows so far, for disposal 0 and 1
};

// The coding of a frame to write: the whole frame, or, given `changed` (the
// pixels that change what a decoder shows; null: the frame is written
// whole), the rectangle around them, and where `blankUnchanged` the same
// rectangle with its unchanged pixels as a transparent index, whichever
// codes smallest on its table.
FrameCode ChooseCode(const PreparedFrame& frame, const uint8_t* changed, bool blankUnchanged, const FrameTable& table);

}  // namespace ximage
