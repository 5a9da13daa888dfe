// gif_prepare.h - the pieces of the GIF encoder's preparation (internal),
// which PrepareFrames (gif_prepare.cpp) puts together frame by frame:
//   gif_errors.cpp  how far a quantized frame is from its colours;
//   gif_still.cpp   a scene meant to stand still made still;
//   gif_kept.cpp    a frame on the palette of the colour frame before;
//   gif_change.cpp  a frame reduced only where it changes.
// A frame's palette of its own and the transparent index are chosen in
// gif_prepare.cpp; the palettes themselves are built in palette_build.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gif_plan.h"
#include "quantize.h"
#include "ximage.h"

namespace ximage {

// --- error measures (gif_errors.cpp) -----------------------------------------

// Squared colour errors summed over `counted` pixels.
struct ErrorSum {
    uint64_t sum = 0;
    size_t counted = 0;

    double Mean() const { return counted ? double(sum) / double(counted) : 0.0; }
};

// Squared error of an opaque pixel of colour bgr shown as entry `index`;
// shown clear, it is as wrong as a colour can be.
inline uint64_t PixelError(const uint8_t* bgr, const RGBQUAD* pal, long trans, uint8_t index) {
    if (long(index) == trans) return 3 * 255 * 255;
    return uint64_t(SquaredDistance(bgr, pal[index]));
}

inline PixelRect Whole(const CxImage& image) { return PixelRect::Of(image.GetWidth(), image.GetHeight()); }

// Squared errors of a quantized frame against its colour source within r,
// over the pixels that stay opaque (one on the transparent index counts as
// far off as any can be).
ErrorSum SquaredErrors(const CxImage& source, const CxImage& quantized, const PixelRect& r);

// Mean squared error of a quantized frame against its colour source, over
// the pixels that stay opaque (SquaredErrors).
double QuantizationError(const CxImage& source, const CxImage& quantized);

// --- a frame's palette of its own (gif_prepare.cpp) --------------------------

// A colour frame quantized for the encoder, with what the next frame needs
// to keep to its palette.
struct Quantized {
    const CxImage* source = nullptr;  // the caller's colour frame
    const CxImage* image = nullptr;   // its 8-bit version
    unsigned colours = 0;             // palette entries up to the last it uses
    ErrorSum errors;                  // against the source
    unsigned defined = 0;             // palette entries that hold colours a later frame may use
};

// A colour frame on a palette of its own, mapped as `style` says (at most
// its colours, the transparent entry among them); pixels of alpha below one
// half transparent. Independent of every other frame.
bool QuantizeOwn(const CxImage& src, MatcherCache* matchers, CxImage& out, const ReduceStyle& style);

// The slots a palette may have under the style's cap of colours (256 without one).
inline int Slots(const ReduceStyle& style) {
    return style.colours >= 2 && style.colours < 256 ? int(style.colours) : 256;
}

// The style for the part of a frame whose first pixel is at (x, y).
inline ReduceStyle At(const ReduceStyle& style, long x, long y) {
    ReduceStyle s = style;
    s.originX += x;
    s.originY += y;
    return s;
}

// --- still scenes (gif_still.cpp) ---------------------------------------------

// `now` with its still pixels given the colours of `before` (the colour
// frame before, as made still itself) in `out`, and the rectangle of those
// pixels in `made`: in a scene meant to stand still, pixels that barely
// change are noise. The frames may differ only within `within` (rectangles
// that may overlap, outside all of which they show the same). False, with
// `out` and `made` left alone, when the frames are of other sizes or kinds,
// do not stand still, or have no still pixel that differs.
bool Steady(const CxImage& before, const CxImage& now, const std::vector<PixelRect>& within, CxImage& out,
            PixelRect& made);

// --- the kept palette (gif_kept.cpp) -------------------------------------------

// Calls keep(x, y, index) for each pixel of r whose colour is the same as
// in the previous colour frame (both opaque), with its index there.
template <typename Keep>
void ForUnchanged(const CxImage& src, const Quantized& previous, const PixelRect& r, Keep keep) {
    const CxImage& last = *previous.source;
    if (last.GetWidth() != src.GetWidth() || last.GetHeight() != src.GetHeight()) return;
    const unsigned w = unsigned(src.GetWidth());
    const uint8_t *alphaA = src.AlphaGetPointer(), *alphaB = last.AlphaGetPointer();
    const unsigned x0 = unsigned(r.left), x1 = unsigned(r.right);
    for (unsigned y = unsigned(r.top); y < unsigned(r.bottom); ++y) {
        const uint8_t *a = src.GetBits(y), *b = last.GetBits(y);
        const uint8_t* lastIndex = previous.image->GetBits(y);
        if (!alphaA && !alphaB) {  // every pixel opaque in both
            for (unsigned x = x0; x < x1; ++x) {
                const uint8_t *p = a + 3 * x, *q = b + 3 * x;
                if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) keep(x, y, lastIndex[x]);
            }
            continue;
        }
        const uint8_t *ra = alphaA ? alphaA + size_t(y) * w : nullptr, *rb = alphaB ? alphaB + size_t(y) * w : nullptr;
        for (unsigned x = x0; x < x1; ++x) {
            if ((ra && IsClearAlpha(ra[x])) || (rb && IsClearAlpha(rb[x]))) continue;
            const uint8_t *p = a + 3 * x, *q = b + 3 * x;
            if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) keep(x, y, lastIndex[x]);
        }
    }
}

// True, with the colour frame on the previous colour frame's palette in
// `kept` and its errors in `errors`, unless that palette has no entry to
// stand for transparency the frame needs. `matchers` may be null.
bool OnKeptPalette(const CxImage& src, const Quantized& previous, MatcherCache* matchers, CxImage& kept,
                   ErrorSum& errors, const ReduceStyle& style);

// A floor under the errors of the colour frame on the previous colour
// frame's palette (OnKeptPalette, with its preconditions met): each opaque
// pixel on its nearest entry. Where the floor comes out not serving nearly
// as well as `own` (ServesNearly), it may be of the first rows alone: `cut`
// says so.
ErrorSum KeptFloor(const CxImage& src, const Quantized& previous, MatcherCache& matchers, const ErrorSum& own,
                   bool& cut);

// A floor under the errors of the colour frame reduced on `pal` (its first
// `defined` entries searched, 0: all) for the transparent index `trans`, as
// DecreaseBpp reduces it: each opaque pixel on its nearest entry. Where its
// mean passes `stopAbove` it may be of the first rows alone (`cut`, may be
// null, says so), the pixels counted all the same.
ErrorSum NearestFloor(const CxImage& src, const RGBQUAD* pal, unsigned defined, long trans, MatcherCache& matchers,
                      double stopAbove, bool* cut = nullptr);

// The mean error within which a palette serves nearly as well as one that
// gives `own` (ServesNearly).
double NearlyBound(const ErrorSum& own);

// Whether the previous colour frame's palette, giving the frame `kept`
// errors, serves nearly as well as its own palette, giving `own`.
bool ServesNearly(const ErrorSum& kept, const ErrorSum& own);

// On the previous colour frame's palette (OnKeptPalette), pixels whose
// colour is the same as in the previous colour frame take its index (error
// diffusion would dither them differently); `errors` follows.
void KeepUnchanged(const CxImage& src, const Quantized& previous, CxImage& kept, ErrorSum& errors);

// --- change-only reduction (gif_change.cpp) ------------------------------------

// A colour frame that changes less than this share of its pixels from the
// previous colour frame is reduced only in the rectangle round them; the
// rest, and the pixels in it that did not change, keep the previous frame's
// indices.
constexpr double kChangedShare = 0.5;

// The frame reduced only in r, where it differs from the previous colour
// frame (of the same size), on that frame's palette; every other pixel, and
// each pixel in r of unchanged colour, takes the previous frame's index.
// False when the frame would come out clearly worse than the previous one
// (the caller then reduces the whole frame), or when the palette has no
// entry for transparency. `defined` becomes the entries the palette holds,
// `errors` those of r.
bool QuantizeChange(const CxImage& src, const Quantized& previous, const PixelRect& r, MatcherCache& matchers,
                    CxImage& out, unsigned& defined, ErrorSum& errors, const ReduceStyle& style);

}  // namespace ximage
