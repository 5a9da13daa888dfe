// fuzz_loadgif - CxImageHelper::LoadGif on any input: every row of every
// frame that comes back is read at both ends, and the array is released as
// callers release it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "xfile.h"
#include "ximage.h"
#include "ximagif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CxMemFile in(data, size);
    int count = -1;
    CxImage* frames = CxImageHelper::LoadGif(&in, count);
    if (!frames) {
        if (count != 0) std::abort();
        return 0;
    }
    if (count <= 0) std::abort();
    unsigned sum = 0;
    for (int f = 0; f < count; ++f) {
        const CxImage& img = frames[f];
        if (!img.IsValid()) continue;
        if (!ximage::GifSizeAllowed(img.GetWidth(), img.GetHeight())) std::abort();
        // The first and last byte of every row, pixels and alpha: enough for
        // the sanitizer to see a buffer shorter than the image claims, at a
        // cost that stays small beside the decoding of a large animation.
        const size_t row = img.GetEffWidth();
        for (unsigned long y = 0; y < img.GetHeight(); ++y) {
            const uint8_t* p = img.GetBits(y);
            sum += p[0] + p[row - 1];
            if (const uint8_t* a = img.AlphaGetPointer(y)) sum += a[0] + a[img.GetWidth() - 1];
        }
        sum += unsigned(img.GetFrameDelay()) + unsigned(img.GetTransIndex());
    }
    volatile unsigned sink = sum;
    (void)sink;
    delete[] frames;
    return 0;
}
