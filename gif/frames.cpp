// frames.cpp - the bound on the frames that an operation builds.
#include "frames.h"

namespace Util {
namespace GIF {

bool OutputWithinLimits(int64_t frames, uint64_t width, uint64_t height, unsigned bytesPerPixel) {
    if (frames <= 0) return true;
    if (!ximage::SizeAllowed(width, height)) return false;
    const uint64_t budget = ximage::kMaxAnimationBytes;
    const uint64_t pixels = width * height;  // at most 2^28 here
    const uint64_t canvas = pixels * sizeof(uint32_t);
    if (canvas >= budget) return false;
    const uint64_t perFrame = sizeof(CxImage) + 256 * sizeof(RGBQUAD) + pixels * bytesPerPixel;
    return uint64_t(frames) <= (budget - canvas) / perFrame;
}

}  // namespace GIF
}  // namespace Util
