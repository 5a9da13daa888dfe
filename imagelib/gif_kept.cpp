// gif_kept.cpp - a colour frame on the palette of the colour frame before,
// and whether that palette serves it nearly as well as one of its own.
#include "gif_prepare.h"

namespace ximage {

namespace {

// A frame quantized on the palette of the frame before may come out this
// much worse (in squared error) than on a palette of its own, about 0.09 dB: a
// palette kept from frame to frame lets a still background keep its indices,
// so that it needs no rewriting and does not shimmer, and frames share one
// colour table. A larger slack loses PSNR (bench/notes-colour.md).
constexpr double kKeptPaletteSlack = 1.02;

}  // namespace

bool OnKeptPalette(const CxImage& src, const Quantized& previous, MatcherCache* matchers, CxImage& kept,
                   ErrorSum& errors, const ReduceStyle& style) {
    const CxImage& before = *previous.image;
    const long beforeTrans = before.GetTransIndex();
    if (src.HasTransparency() && beforeTrans < 0) return false;
    kept.Copy(src);
    kept.SetTransIndex(beforeTrans);
    kept.SetTransColor(before.GetTransColor());
    if (!kept.DecreaseBpp(8, style, before.GetPalette(), previous.defined, matchers)) return false;
    errors = SquaredErrors(src, kept, Whole(src));
    return true;
}

ErrorSum KeptFloor(const CxImage& src, const Quantized& previous, MatcherCache& matchers, const ErrorSum& own,
                   bool& cut) {
    const CxImage& before = *previous.image;
    return NearestFloor(src, before.GetPalette(), previous.defined, before.GetTransIndex(), matchers, NearlyBound(own),
                        &cut);
}

// Error diffusion puts every opaque pixel on one of the entries searched,
// none nearer to its colour than that.
// Errors only add up: once the rows so far pass `stopAbove`, the whole
// frame's do too, and the rest need not be looked at.
ErrorSum NearestFloor(const CxImage& src, const RGBQUAD* pal, unsigned defined, long transIndex,
                      MatcherCache& matchers, double stopAbove, bool* cut) {
    const long trans = transIndex >= 0 && transIndex < 256 ? transIndex : -1;
    const int search = defined > 0 && defined <= 256 ? int(defined) : 256;
    PaletteMatcher& matcher = matchers.For(pal, search, trans, size_t(src.GetWidth()) * src.GetHeight());
    const uint8_t* alpha = src.AlphaGetPointer();
    const size_t w = src.GetWidth(), n = w * src.GetHeight();
    ErrorSum e;
    e.counted = alpha ? 0 : n;
    for (size_t p = 0; alpha && p < n; ++p) e.counted += size_t(!IsClearAlpha(alpha[p]));
    if (cut) *cut = false;
    for (unsigned y = 0; y < src.GetHeight(); ++y) {
        const uint8_t* bgr = src.GetBits(y);
        for (size_t x = 0; x < w; ++x, bgr += 3) {
            if (alpha && IsClearAlpha(alpha[y * w + x])) continue;
            e.sum += PixelError(bgr, pal, trans, matcher.Nearest(bgr[2], bgr[1], bgr[0]));
        }
        if (e.Mean() > stopAbove && y + 1 < src.GetHeight()) {
            if (cut) *cut = true;
            break;
        }
    }
    matchers.Trim();
    return e;
}

double NearlyBound(const ErrorSum& own) { return own.Mean() * kKeptPaletteSlack + 1e-9; }

bool ServesNearly(const ErrorSum& kept, const ErrorSum& own) { return kept.Mean() <= NearlyBound(own); }

void KeepUnchanged(const CxImage& src, const Quantized& previous, CxImage& kept, ErrorSum& errors) {
    const RGBQUAD* pal = kept.GetPalette();
    const long trans = kept.GetTransIndex();
    ForUnchanged(src, previous, Whole(src), [&](unsigned x, unsigned y, uint8_t index) {
        uint8_t& now = kept.GetBits(y)[x];
        if (now == index) return;
        const uint8_t* bgr = src.GetBits(y) + 3 * size_t(x);
        errors.sum = errors.sum - PixelError(bgr, pal, trans, now) + PixelError(bgr, pal, trans, index);
        now = index;
    });
}

}  // namespace ximage
