// gif_prepare.cpp - frames brought to 8-bit indices for the GIF encoder:
// colour frames quantized, frame to frame on one palette where it serves.
#include <cstring>

#include "gif_encode.h"

namespace ximage {

namespace {

// Mean squared error of a quantized frame against its colour source, over
// the pixels that stay opaque.
double QuantizationError(const CxImage& source, const CxImage& quantized) {
    const size_t n = size_t(source.GetWidth()) * source.GetHeight();
    const uint8_t* bgr = source.GetBits();
    const uint8_t* alpha = source.AlphaGetPointer();
    const uint8_t* index = quantized.GetBits();
    const RGBQUAD* pal = quantized.GetPalette();
    const long trans = quantized.GetTransIndex();
    uint64_t sum = 0;
    size_t counted = 0;
    for (size_t p = 0; p < n; ++p, bgr += 3) {
        if ((alpha && ximage::IsClearAlpha(alpha[p])) || long(index[p]) == trans) continue;
        const RGBQUAD& c = pal[index[p]];
        const int db = int(bgr[0]) - c.rgbBlue, dg = int(bgr[1]) - c.rgbGreen, dr = int(bgr[2]) - c.rgbRed;
        sum += uint64_t(db * db + dg * dg + dr * dr);
        ++counted;
    }
    return counted ? double(sum) / double(counted) : 0.0;
}

// A frame quantized on the palette of the frame before may come out this
// much worse (in squared error) than on a palette of its own, about 0.09 dB: a
// palette kept from frame to frame lets a still background keep its indices,
// so that it needs no rewriting and does not shimmer, and frames share one
// colour table. A larger slack loses PSNR (bench/notes-colour.md).
constexpr double kKeptPaletteSlack = 1.02;

// Quantizes a colour frame into `out` (error diffusion), keeping pixels of
// alpha below one half transparent: on the previous colour frame's palette
// when that serves nearly as well as a palette of its own, in which case
// pixels whose colour is the same as in the previous frame take its index
// there too (error diffusion elsewhere would dither them differently).
bool QuantizeColourFrame(const CxImage& src, const Quantized* previous, MatcherCache& matchers, CxImage& out) {
    const bool clear = src.HasTransparency();
    out.Copy(src);
    if (out.GetTransIndex() < 0 && clear) out.SetTransIndex(0);
    if (!out.DecreaseBpp(8, true, nullptr, 0, &matchers)) return false;
    if (!previous) return true;
    const CxImage& before = *previous->image;
    const long beforeTrans = before.GetTransIndex();
    if (clear && beforeTrans < 0) return true;  // no entry to stand for transparency

    CxImage kept;
    kept.Copy(src);
    kept.SetTransIndex(beforeTrans);
    kept.SetTransColor(before.GetTransColor());
    if (!kept.DecreaseBpp(8, true, before.GetPalette(), previous->colours, &matchers)) return true;
    if (QuantizationError(src, kept) > QuantizationError(src, out) * kKeptPaletteSlack + 1e-9) return true;

    const CxImage& last = *previous->source;
    if (last.GetWidth() == src.GetWidth() && last.GetHeight() == src.GetHeight()) {
        const size_t n = size_t(src.GetWidth()) * src.GetHeight();
        const uint8_t *a = src.GetBits(), *b = last.GetBits();
        const uint8_t *alphaA = src.AlphaGetPointer(), *alphaB = last.AlphaGetPointer();
        const uint8_t* lastIndex = before.GetBits();
        uint8_t* index = kept.GetBits();
        for (size_t p = 0; p < n; ++p) {
            const bool clearA = alphaA && ximage::IsClearAlpha(alphaA[p]),
                       clearB = alphaB && ximage::IsClearAlpha(alphaB[p]);
            if (clearA || clearB) continue;
            if (std::memcmp(a + 3 * p, b + 3 * p, 3) == 0) index[p] = lastIndex[p];
        }
    }
    out = kept;
    return true;
}

}  // namespace

bool Prepare(const CxImage& src, const Quantized* previous, MatcherCache& matchers, PreparedFrame& out) {
    out.image = &src;
    if (!src.IsIndexed()) {
        if (!QuantizeColourFrame(src, previous, matchers, out.own)) return false;
        out.image = &out.own;
    }
    const CxImage& img = *out.image;
    const size_t n = size_t(img.GetWidth()) * img.GetHeight();
    const uint8_t* bits = img.GetBits();
    long trans = img.GetTransIndex() >= 0 && img.GetTransIndex() < 256 ? img.GetTransIndex() : -1;

    bool used[256] = {};
    const uint8_t* alpha = img.AlphaGetPointer();
    bool clear = false;
    if (alpha) {
        for (size_t i = 0; i < n; ++i) {
            if (ximage::IsClearAlpha(alpha[i])) clear = true;
            else used[bits[i]] = true;
        }
    } else {
        for (size_t i = 0; i < n; ++i) used[bits[i]] = true;
    }
    if (clear) {
        if (trans < 0)
            for (int i = 0; i < 256 && trans < 0; ++i)
                if (!used[i]) trans = i;
        if (trans >= 0) {
            out.indices.assign(bits, bits + n);
            for (size_t i = 0; i < n; ++i)
                if (ximage::IsClearAlpha(alpha[i])) out.indices[i] = uint8_t(trans);
            used[trans] = true;
        }
    }
    out.trans = trans;
    unsigned entries = 1;
    for (unsigned i = 0; i < 256; ++i)
        if (used[i]) entries = i + 1;
    if (trans >= 0) entries = std::max(entries, unsigned(trans) + 1);
    out.entries = entries;
    return true;
}

}  // namespace ximage
