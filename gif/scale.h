// scale.h - the steps of GIFScale with the caller's cap on the number of GIF
// frames, for programs built with the library (the command-line tool scales
// animations of any length). The exported GIFScale is this with a cap of 40.
#pragma once

#include "failure_reasons.h"
#include "frame_progress.h"
#include "ximage.h"

namespace Util {
namespace GIF {

// Whether scaling takes pictures of `type` (CXIMAGE_FORMAT_*), each written
// again in its own type: GIF, BMP and JPEG.
inline bool ScalesType(unsigned long type) {
    return type == CXIMAGE_FORMAT_GIF || type == CXIMAGE_FORMAT_BMP || type == CXIMAGE_FORMAT_JPG;
}

// The frame cap of the exported GIFScale.
constexpr long kGifScaleMaxFrames = 40;
// No cap: any number of frames the decoder takes.
constexpr long kNoFrameCap = 0;

// Called after each output frame is made: frames done and frames in all.
using ScaleProgress = FrameProgress;

// GIFScale, refusing GIFs of more than maxFrames frames (kNoFrameCap: none);
// why a request is refused or fails goes to *why (may be null). `read`
// hears of a picture taken for scaling what its probe read (a GIF's frame
// count and first frame) and the output's size, before anything is made.
long ScaleWithFrameCap(wchar_t const* source, wchar_t const* destination, int width, int height, int wholePicture,
                       long maxFrames, const ScaleProgress& progress = nullptr, reason::Failure* why = nullptr,
                       const InputsRead& read = nullptr);
long ScaleWithFrameCap(CxFile* source, CxFile* destination, int width, int height, int wholePicture, long maxFrames,
                       const ScaleProgress& progress = nullptr, reason::Failure* why = nullptr,
                       const InputsRead& read = nullptr);

}  // namespace GIF
}  // namespace Util
