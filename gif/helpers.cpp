// helpers.cpp - CreateCompatibleImage and GetPaletteIndex, on single images.
#include "utilgif.h"

namespace Util {
namespace GIF {

long CreateCompatibleImage(CxImage& source, unsigned long width, unsigned long height, CxImage* destination) {
    // A size the image library cannot make is refused, the destination untouched.
    if (!destination || !ximage::SizeAllowed(width, height)) return 1;
    destination->Copy(source, true, true, true);
    destination->Resample(long(width), long(height), 1, nullptr);
    // Palette and transparency come from the source, whatever the resampling
    // did to those of the copy.
    destination->SetPalette(source.GetPalette(), 256);
    destination->SetTransIndex(source.GetTransIndex());
    destination->SetTransColor(source.GetTransColor());
    return 0;
}

int GetPaletteIndex(CxImage& image, unsigned char red, unsigned char green, unsigned char blue,
                    unsigned char& index) {
    if (!image.IsIndexed()) {
        index = 0;
        return 0;
    }
    const RGBQUAD colour{blue, green, red, 0};
    index = image.GetNearestIndex(colour);
    const RGBQUAD entry = image.GetPaletteColor(index);
    return entry.rgbRed == red && entry.rgbGreen == green && entry.rgbBlue == blue ? 1 : 0;
}

}  // namespace GIF
}  // namespace Util
