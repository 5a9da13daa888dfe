// fuzz_decode - CxImage::Decode on any input. The first byte picks the type
// asked for (its value mod 5: 0 finds the type from the signature, 1 BMP,
// 2 GIF, 3 JPEG, 4 PNG); the rest is the file. A picture that decodes is
// read at both ends of every row and, when small, written again as BMP and
// PNG and read back, so the encoders meet every shape the decoders make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "xfile.h"
#include "ximage.h"

namespace {

// Reads both ends of every row of the pixels and of the alpha plane (so the
// sanitizer sees any buffer shorter than the image claims, without a loop
// over every byte of a large picture) and checks the image invariants.
unsigned TouchPixels(const CxImage& img) {
    const bool gif = img.GetType() == CXIMAGE_FORMAT_GIF;
    if (!(gif ? ximage::GifSizeAllowed(img.GetWidth(), img.GetHeight()) : ximage::SizeAllowed(img.GetWidth(), img.GetHeight())))
        std::abort();
    unsigned sum = 0;
    const size_t row = img.GetEffWidth();
    for (unsigned long y = 0; y < img.GetHeight(); ++y) {
        const uint8_t* p = img.GetBits(y);
        sum += p[0] + p[row - 1];
        if (const uint8_t* a = img.AlphaGetPointer(y)) sum += a[0] + a[img.GetWidth() - 1];
    }
    if (img.IsIndexed() && img.GetPaletteSize() > 256) std::abort();
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned long type = data[0] % 5;
    CxMemFile in(data + 1, size - 1);
    CxImage img;
    if (!img.Decode(&in, type)) {
        if (img.GetDIB() != nullptr) std::abort();  // a failed decode leaves no pixels
        return 0;
    }
    volatile unsigned sink = TouchPixels(img);
    (void)sink;
    if (uint64_t(img.GetWidth()) * img.GetHeight() > 64 * 1024) return 0;
    // A still is written only within the still limits (a GIF's side may be larger).
    const bool still = ximage::SizeAllowed(img.GetWidth(), img.GetHeight());
    for (unsigned long format : {CXIMAGE_FORMAT_BMP, CXIMAGE_FORMAT_PNG}) {
        CxMemFile out;
        if (img.Encode(&out, format) != still) std::abort();
        if (!still) continue;
        CxMemFile back(out.Data(), out.Length());
        CxImage again;
        if (!again.Decode(&back, format) || again.GetWidth() != img.GetWidth() || again.GetHeight() != img.GetHeight())
            std::abort();
    }
    return 0;
}
