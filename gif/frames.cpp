// frames.cpp - the bound on the frames that an operation builds, and the
// reduction of the frames that Overlap and Merge compose.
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

bool ReduceOutputFrame(CxImage& frame, bool keepTransparency, const ximage::ReduceStyle& style) {
    // A composed frame is colour with an alpha plane where its layers had
    // holes, or still indexed on a layer's palette (nothing was laid on it):
    // then its own transparent index marks the holes.
    const bool holes = keepTransparency && frame.HasTransparency();
    if (!holes)
        frame.SetTransIndex(-1);
    else if (frame.GetTransIndex() < 0)
        frame.SetTransIndex(0);
    frame.DecreaseBpp(8, style, nullptr, 0, nullptr);
    return holes;
}

}  // namespace GIF
}  // namespace Util
