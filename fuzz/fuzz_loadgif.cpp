// fuzz_loadgif - CxImageHelper::LoadGif on any input: every frame that comes
// back is read through to its last pixel, and the array is released as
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
        if (!ximage::SizeAllowed(img.GetWidth(), img.GetHeight())) std::abort();
        for (unsigned long y = 0; y < img.GetHeight(); ++y) {
            const uint8_t* p = img.GetBits(y);
            for (size_t i = 0; i < img.GetEffWidth(); ++i) sum += p[i];
            if (const uint8_t* a = img.AlphaGetPointer(y))
                for (unsigned long x = 0; x < img.GetWidth(); ++x) sum += a[x];
        }
        sum += unsigned(img.GetFrameDelay()) + unsigned(img.GetTransIndex());
    }
    volatile unsigned sink = sum;
    (void)sink;
    delete[] frames;
    return 0;
}
