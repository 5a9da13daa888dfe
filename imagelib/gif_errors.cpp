// gif_errors.cpp - how far a quantized frame is from its colour source.
#include "gif_prepare.h"

namespace ximage {

ErrorSum SquaredErrors(const CxImage& source, const CxImage& quantized, const PixelRect& r) {
    const uint8_t* alpha = source.AlphaGetPointer();
    const RGBQUAD* pal = quantized.GetPalette();
    const long trans = quantized.GetTransIndex();
    const size_t w = source.GetWidth();
    // The entries' colours apart, and the error of each entry's place
    // taken as clear (PixelError's) chosen without a branch.
    int red[256], green[256], blue[256];
    for (int i = 0; i < 256; ++i) {
        red[i] = pal[i].rgbRed;
        green[i] = pal[i].rgbGreen;
        blue[i] = pal[i].rgbBlue;
    }
    constexpr uint64_t kClear = 3 * 255 * 255;
    const unsigned clearAt = trans >= 0 && trans < 256 ? unsigned(trans) : 256;
    ErrorSum e;
    for (unsigned y = unsigned(r.top); y < unsigned(r.bottom); ++y) {
        const uint8_t* bgr = source.GetBits(y) + 3 * size_t(r.left);
        const uint8_t* index = quantized.GetBits(y);
        const uint8_t* a = alpha ? alpha + size_t(y) * w : nullptr;
        uint64_t sum = 0;
        for (unsigned x = unsigned(r.left); x < unsigned(r.right); ++x, bgr += 3) {
            if (a && IsClearAlpha(a[x])) continue;
            ++e.counted;
            const unsigned i = index[x];
            const int db = bgr[0] - blue[i], dg = bgr[1] - green[i], dr = bgr[2] - red[i];
            const uint64_t d = uint64_t(db * db + dg * dg + dr * dr);
            sum += i == clearAt ? kClear : d;
        }
        e.sum += sum;
    }
    return e;
}

double QuantizationError(const CxImage& source, const CxImage& quantized) {
    return SquaredErrors(source, quantized, Whole(source)).Mean();
}

}  // namespace ximage
