// gif_errors.cpp - how far a quantized frame is from its colour source.
#include "gif_prepare.h"

namespace ximage {

ErrorSum SquaredErrors(const CxImage& source, const CxImage& quantized, const PixelRect& r) {
    const uint8_t* alpha = source.AlphaGetPointer();
    const RGBQUAD* pal = quantized.GetPalette();
    const long trans = quantized.GetTransIndex();
    const size_t w = source.GetWidth();
    ErrorSum e;
    for (unsigned y = unsigned(r.top); y < unsigned(r.bottom); ++y) {
        const uint8_t* bgr = source.GetBits(y) + 3 * size_t(r.left);
        const uint8_t* index = quantized.GetBits(y);
        for (unsigned x = unsigned(r.left); x < unsigned(r.right); ++x, bgr += 3) {
            if (alpha && IsClearAlpha(alpha[y * w + x])) continue;
            ++e.counted;
            e.sum += PixelError(bgr, pal, trans, index[x]);
        }
    }
    return e;
}

double QuantizationError(const CxImage& source, const CxImage& quantized) {
    return SquaredErrors(source, quantized, Whole(source)).Mean();
}

}  // namespace ximage
