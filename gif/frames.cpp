// frames.cpp - the bound on the frames that an operation builds.
#include "frames.h"

namespace Util {
namespace GIF {

bool OutputWithinLimits(int64_t frames, uint64_t width, uint64_t height) {
    const uint64_t budget = ximage::kMaxAnimationBytes;
    if (frames <= 0) return true;
    if (width != 0 && height > budget / width) return false;
    const uint64_t perFrame = width * height + sizeof(CxImage);
    return uint64_t(frames) <= budget / perFrame;
}

}  // namespace GIF
}  // namespace Util
