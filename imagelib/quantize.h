// quantize.h - colour reduction (internal to the image library): the pixels
// a picture is reduced from and the palette it is reduced onto, and the three
// units that do the work:
//   palette building (palette_build.cpp, with palette_gather.cpp,
//     palette_split.cpp and palette_wu.cpp): a palette for a picture;
//   palette matching (palette_match.h): the nearest entry of a colour;
//   diffusion (diffusion.cpp): every pixel onto a palette, with or without
//     error diffusion.
// CxImage::DecreaseBpp (quantize.cpp) puts them together for one image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "palette_match.h"
#include "ximadef.h"

namespace ximage {

// A pixel with alpha below one half counts as clear wherever colours are
// reduced to a palette with a transparent entry (more clear than not, it
// shows less wrong as clear than as opaque, whatever lies behind it).
constexpr bool IsClearAlpha(uint8_t alpha) { return alpha < 128; }

// The pixels to reduce: width x height colours, blue, green, red each, row
// after row; clear is non-zero for each pixel that stands for transparency
// (null when the palette has no transparent entry).
struct ColourPixels {
    const uint8_t* bgr;
    const uint8_t* clear;
    unsigned long width, height;

    size_t Count() const { return size_t(width) * height; }
};

// The palette pixels go to: opaque pixels to the nearest of entries
// 0..searched-1 except trans, clear pixels to trans (-1: no such entry).
struct TargetPalette {
    const RGBQUAD* colours;  // 256 entries
    int searched;
    long trans;
};

// Builds a palette of at most maxColours entries for the pixels, leaving out
// the clear ones. A picture of no more colours than that gets exactly its
// colours. Otherwise greedy variance-minimising cuts make the palette: on the
// exact colours when there are at most 65536 of them, else Wu's cuts on a
// 32^3 histogram, refined by a round of k-means. Deterministic.
// Returns the number of entries written to out (0 when every pixel is clear).
int BuildPalette(const ColourPixels& pixels, int maxColours, RGBQUAD* out);
// The same for a palette of `slots` entries with a transparent entry `trans`
// (-1: none): the built colours go to entries 0, 1, ... passing over trans,
// which takes transColour (its alpha left 0). Returns how many entries
// pixels may map to (the last built one and all before it; at least 1).
// `everyColour` (may be null) becomes whether the palette holds every
// colour of the pixels exactly.
int BuildPaletteAround(const ColourPixels& pixels, int slots, long trans, RGBQUAD transColour, RGBQUAD* out,
                       bool* everyColour = nullptr);

// Writes the palette index of every pixel to out (Count() bytes) as
// `mapping` says: Floyd-Steinberg error diffusion, the nearest entry, or an
// ordered pattern whose grid has the picture's first pixel at (originX,
// originY), so that parts of one frame, and frames of one scene, meet the
// same pattern where they show the same. `matcher` searches the palette's
// entries as the palette says. Where every opaque pixel's colour is an
// entry, each takes it, whatever the mapping.
void MapPixels(const ColourPixels& pixels, const TargetPalette& palette, PaletteMatcher& matcher,
               PixelMapping mapping, uint8_t* out, long originX = 0, long originY = 0);

}  // namespace ximage
