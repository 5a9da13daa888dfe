// ximapng.h - writing RGBA pictures as PNG, fast, for callers that hold
// pixels rather than a CxImage (one picture per frame of an animation).
#pragma once

#include <cstdint>
#include <vector>

#include "ximadef.h"

namespace ximage {

// Writes a lossless RGBA PNG of width x height from rows of 4 bytes a pixel
// (red, green, blue, alpha) into `out`, which it replaces. Tuned for speed
// over the last few percent of size: one cheap row filter and a fast
// deflate level. False when the sizes do not fit the pixels or the PNG
// library fails.
XIMAGE_API bool EncodePngRgba(const uint8_t* rgba, unsigned long width, unsigned long height,
                              std::vector<uint8_t>& out);

}  // namespace ximage
