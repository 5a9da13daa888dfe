// frames.cpp - the bound on the frames that an operation builds.
#include "frames.h"

namespace Util {
namespace GIF {

uint64_t OutputBytes(uint64_t frames, uint64_t width, uint64_t height, OutputCost cost) {
    const uint64_t pixels = width * height;  // at most 2^28 where it counts
    return kOutputWriteBytes + frames * (kOutputFrameBytes + pixels * cost.held) + pixels * cost.work;
}

bool OutputWithinLimits(int64_t frames, uint64_t width, uint64_t height, unsigned decodedBytesPerPixel,
                        OutputCost cost) {
    if (frames <= 0) return true;
    if (!ximage::SizeAllowed(width, height)) return false;
    const uint64_t budget = ximage::kMaxAnimationBytes;
    // Checked per frame first, so that the product below cannot wrap.
    if (uint64_t(frames) > budget / kOutputFrameBytes) return false;
    if (OutputBytes(uint64_t(frames), width, height, cost) > budget) return false;
    const uint64_t pixels = width * height;  // at most 2^28 here
    const uint64_t canvas = pixels * sizeof(uint32_t);
    if (canvas >= budget) return false;
    const uint64_t perFrame = sizeof(CxImage) + 256 * sizeof(RGBQUAD) + pixels * decodedBytesPerPixel;
    return uint64_t(frames) <= (budget - canvas) / perFrame;
}

}  // namespace GIF
}  // namespace Util
