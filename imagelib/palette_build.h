// palette_build.h - palette building (internal): the pixels gathered as
// bins or as exact colours, and the cuts that make a first palette of them
// (BuildPalette, quantize.h, puts them together and refines); the sample of
// a frame and of the parts later frames change, that one palette is made
// for; and colours lent to a palette kept from frame to frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quantize.h"
#include "ximage.h"

namespace ximage {

// A first palette: each entry's red, green and blue, not yet rounded.
using PaletteMeans = std::vector<std::array<double, 3>>;

// The pixels gathered by colour on a 64^3 grid. Each bin holds the exact sums
// of its pixels' colours (and of their squares), so means and variances
// computed from bins are those of the pixels.
struct Bin {
    uint32_t key;  // red, green, blue in 6 bits each
    uint32_t count;
    int64_t r, g, b, squares;
    float meanR, meanG, meanB;
};

// The n pixels of bgr (blue, green, red each) gathered into bins, leaving out
// those where skip is non-zero (skip may be null); bins in the order their
// first pixel appears, with their means.
std::vector<Bin> GatherBins(const uint8_t* bgr, const uint8_t* skip, size_t n);

// An exact colour of the image (red, green, blue in 8 bits each) and its
// pixel count: what the cuts and k-means need of it follows from the two.
struct Colour {
    uint32_t key;
    uint32_t count;
    int R() const { return int(key >> 16); }
    int G() const { return int(key >> 8 & 0xff); }
    int B() const { return int(key & 0xff); }
};

// The image's colours, in the order they first appear; empty when there are
// more than `limit`.
std::vector<Colour> GatherColours(const uint8_t* bgr, const uint8_t* skip, size_t n, size_t limit);

// The exact colours of a set of pixels (none: more than a palette is cut
// from as they are), gathered once for palettes of several sizes.
struct GatheredColours {
    bool done = false;
    std::vector<Colour> colours;
};

// BuildPaletteAround (quantize.h) for the same pixels again and again:
// their colours gathered the first time, into `gathered`.
int BuildPaletteAround(const ColourPixels& pixels, int slots, long trans, RGBQUAD transColour, RGBQUAD* out,
                       GatheredColours& gathered);

// Whether BuildPaletteAround's palette of `slots` for those colours (and
// transparent entry `trans`) holds each of them exactly.
bool HoldsEvery(const GatheredColours& gathered, int slots, long trans);

// A first palette of up to k entries from the exact colours (greedy
// variance-minimising cuts).
PaletteMeans SplitPalette(const std::vector<Colour>& colours, int k);

// A first palette of up to k entries from the bins (Wu's cuts on a 32^3
// histogram).
PaletteMeans WuPalette(const std::vector<Bin>& bins, int k);

// A part of a colour frame: the pixels of `rect` in `frame`.
struct FramePart {
    const CxImage* frame;
    PixelRect rect;
};

// The pixels a palette for a colour frame and for parts of other colour
// frames is built from: all of the frame's, then of the parts' pixels, taken
// evenly, at most about as many as the frame has, so that the frame keeps
// the greater weight. Each pixel carries whether it is clear (IsClearAlpha).
class PaletteSample {
public:
    PaletteSample(const CxImage& frame, const std::vector<FramePart>& parts);

    // The pixels; with `clear` false, none of them stands for transparency.
    ColourPixels Pixels(bool clear) const {
        return ColourPixels{m_bgr.data(), clear ? m_clear.data() : nullptr, m_clear.size(), 1};
    }

private:
    std::vector<uint8_t> m_bgr, m_clear;
};

// Lends colours for a frame's changed part to the palette `pal` that the
// frame keeps from the frame before (entries 0..defined-1 hold colours;
// trans excepted). The entries that no pixel the frame keeps uses (`keeps`
// false) are free, and so are those past `defined`. The colours for the
// part are those of its own palette (`own`, the part reduced on it) and the
// free entries' own colours (`first`, the part reduced on `pal`), each worth
// the pixels it takes there times its squared distance to the nearest colour
// chosen so far, the kept entries' first. The worthiest is chosen next: a
// free entry's colour stays where it is, one of the part's own takes the
// next free entry, those past `defined` first; no entry from `slots` on is
// taken. Returns the entries the palette then holds.
unsigned LendColours(const CxImage& own, const CxImage& first, const bool keeps[256], unsigned defined, long trans,
                     RGBQUAD pal[256], unsigned slots = 256);

}  // namespace ximage
