// ximadef.h - shared definitions of the image library: export macro, colour
// record, format numbers and the decoding limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "failure_reasons.h"

#if defined(_WIN32)
#  if defined(XIMAGE_BUILD)
#    define XIMAGE_API __declspec(dllexport)
#  elif defined(XIMAGE_STATIC)
#    define XIMAGE_API
#  else
#    define XIMAGE_API __declspec(dllimport)
#  endif
#else
#  define XIMAGE_API __attribute__((visibility("default")))
#endif

#ifndef _WINDEF_
// A palette entry or a pixel colour: blue, green, red, then the reserved byte,
// which carries alpha where an operation says so.
struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
#endif

// Picture formats, as numbered by the image library.
enum : unsigned long {
    CXIMAGE_FORMAT_UNKNOWN = 0,
    CXIMAGE_FORMAT_BMP = 1,
    CXIMAGE_FORMAT_GIF = 2,
    CXIMAGE_FORMAT_JPG = 3,
    CXIMAGE_FORMAT_PNG = 4,
};

namespace ximage {

// The failure reasons, spelt reason:: here as in the operations.
namespace reason = ::Util::GIF::reason;

// The squared distance of two colours of blue, green and red levels: at
// most 3 * 255^2 = 195,075, so an int holds it (and a 64-bit sum any count).
inline int SquaredDistance(int b0, int g0, int r0, int b1, int g1, int r1) {
    const int db = b0 - b1, dg = g0 - g1, dr = r0 - r1;
    return db * db + dg * dg + dr * dr;
}
inline int SquaredDistance(const RGBQUAD& a, const RGBQUAD& b) {
    return SquaredDistance(a.rgbBlue, a.rgbGreen, a.rgbRed, b.rgbBlue, b.rgbGreen, b.rgbRed);
}
// A pixel's blue, green and red bytes against a colour, or another pixel's.
inline int SquaredDistance(const uint8_t* bgr, const RGBQUAD& c) {
    return SquaredDistance(bgr[0], bgr[1], bgr[2], c.rgbBlue, c.rgbGreen, c.rgbRed);
}
inline int SquaredDistance(const uint8_t* bgr, const uint8_t* other) {
    return SquaredDistance(bgr[0], bgr[1], bgr[2], other[0], other[1], other[2]);
}

// The format that a file's first bytes name, or CXIMAGE_FORMAT_UNKNOWN: the
// one place where formats are told apart by their signatures.
XIMAGE_API unsigned long DetectFormat(const uint8_t* data, size_t size);

// How the pixels of a colour picture go onto a palette.
enum class PixelMapping : uint8_t {
    kDiffusion,  // error diffusion (Floyd-Steinberg, serpentine)
    kOrdered,    // an 8x8 threshold pattern fixed to the picture's pixel grid: the same in every frame
    kNearest,    // each pixel on its nearest entry: flat areas stay flat
};

// How a picture is brought onto a palette, beyond the palette itself.
struct ReduceStyle {
    PixelMapping mapping = PixelMapping::kDiffusion;
    unsigned colours = 0;           // a palette built for the picture holds at most this many (0: as many as fit)
    long originX = 0, originY = 0;  // where the picture's first pixel lies on an ordered pattern's grid
    // The GIF encoder's preparation only: one palette for every colour frame
    // (null: a palette of its own each, kept from frame to frame where it
    // serves), of `entries` entries with the transparent entry `trans`.
    const RGBQUAD* palette = nullptr;
    int entries = 0;
    long trans = -1;
};

// Decoding limits. A picture past any of them is refused before anything is
// allocated for it, so hostile headers cannot make the library allocate
// without bound.
constexpr unsigned long kMaxDimension = 16384;              // width or height
constexpr unsigned long kMaxGifDimension = 65535;           // a GIF's side: the format's own bound
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;          // width * height
constexpr uint64_t kMaxAnimationBytes = uint64_t(1) << 30;  // all decoded frames of one GIF
constexpr uint64_t kMaxInputBytes = uint64_t(1) << 30;      // one encoded file read into memory

// True when a picture of w x h pixels is within the limits (and not empty).
inline bool SizeAllowed(uint64_t w, uint64_t h) {
    return w > 0 && h > 0 && w <= kMaxDimension && h <= kMaxDimension && w * h <= kMaxPixels;
}
// Notes in *why which limit a picture of w x h passes, with `side` the
// longest side allowed (nothing for an empty picture: that is damage).
inline void NoteSizeLimit(uint64_t w, uint64_t h, uint64_t side, reason::Failure* why) {
    using reason::Reason;
    if (w > side || h > side)
        reason::Note(why, reason::Make(Reason::kPastSideLimit, reason::kNoFile, int64_t(w), int64_t(h), int64_t(side)));
    else if (w > 0 && h > 0)
        reason::Note(why, reason::Make(Reason::kPastPixelLimit, reason::kNoFile, int64_t(w), int64_t(h), int64_t(kMaxPixels)));
}
// SizeAllowed, noting in *why which limit the picture passes.
inline bool SizeAllowed(uint64_t w, uint64_t h, reason::Failure* why) {
    if (SizeAllowed(w, h)) return true;
    NoteSizeLimit(w, h, kMaxDimension, why);
    return false;
}

// The same for a decoded GIF, whose sides may reach what the format can
// state (a 65535x1 strip, 10x63498), as browsers show them: the pixel limit
// and the decoded-frames budget are what bound its memory. Everything the
// library makes stays within SizeAllowed.
inline bool GifSizeAllowed(uint64_t w, uint64_t h) {
    return w > 0 && h > 0 && w <= kMaxGifDimension && h <= kMaxGifDimension && w * h <= kMaxPixels;
}
inline bool GifSizeAllowed(uint64_t w, uint64_t h, reason::Failure* why) {
    if (GifSizeAllowed(w, h)) return true;
    NoteSizeLimit(w, h, kMaxGifDimension, why);
    return false;
}

}  // namespace ximage
