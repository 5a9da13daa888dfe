// palette_build.h - the pieces of palette building (internal): the pixels
// gathered as bins or as exact colours, and the cuts that make a first
// palette of them. BuildPalette (quantize.h) puts them together and refines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// A first palette of up to k entries from the exact colours (greedy
// variance-minimising cuts; reorders `colours`).
PaletteMeans SplitPalette(std::vector<Colour>& colours, int k);

// A first palette of up to k entries from the bins (Wu's cuts on a 32^3
// histogram).
PaletteMeans WuPalette(const std::vector<Bin>& bins, int k);

}  // namespace ximage
