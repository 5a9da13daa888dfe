// frame_progress.h - how far an operation has come, for programs built with the
// library that show it (the command-line tool's progress line). The
// exported operations are these with no one to tell.
#pragma once

#include <functional>
#include <vector>

#include "failure_reasons.h"
#include "ximage.h"

namespace Util {
namespace GIF {

// Called after each output frame is made: frames done and frames in all.
// The encoding of all of them follows the last call.
using FrameProgress = std::function<void(int done, int total)>;

// Overlap and Merge of utilgif_reasons.h, telling progress (may be empty).
long OverlapWithProgress(CxFile* first, CxFile* second, CxFile* destination, unsigned long delay,
                         reason::Failure* why, const FrameProgress& progress);
long OverlapWithProgress(wchar_t const* first, wchar_t const* second, wchar_t const* destination,
                         unsigned long delay, reason::Failure* why, const FrameProgress& progress);
long MergeWithProgress(std::vector<CxFile*>& inputs, std::vector<int>& startFrames, CxFile* destination,
                       unsigned long delay, reason::Failure* why, const FrameProgress& progress);
long MergeWithProgress(std::vector<wchar_t const*>& inputs, std::vector<int>& startFrames,
                       wchar_t const* destination, unsigned long delay, reason::Failure* why,
                       const FrameProgress& progress);

}  // namespace GIF
}  // namespace Util
