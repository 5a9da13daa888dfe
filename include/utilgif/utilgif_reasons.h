// utilgif_reasons.h - the operations of utilgif.h, each also telling why it
// failed. Same steps and same results as the exported functions there; in
// addition, when the result is a failure, *why (may be null) holds its
// reason (failure_reasons.h), with the file it is about. Nothing is kept between
// calls: the reason lives in the caller's Failure. The command-line tool and
// the C interface read failures through these.
#pragma once

#include <vector>

#include "failure_reasons.h"
#include "utilgif.h"

namespace Util {
namespace GIF {

UTILGIF_API long GIFScale(wchar_t const* source, wchar_t const* destination, int width, int height, int wholePicture,
                          reason::Failure* why);
UTILGIF_API long GIFScale(CxFile* source, CxFile* destination, int width, int height, int wholePicture,
                          reason::Failure* why);
UTILGIF_API long Overlap(wchar_t const* first, wchar_t const* second, wchar_t const* destination, unsigned long delay,
                         reason::Failure* why);
UTILGIF_API long Overlap(CxFile* first, CxFile* second, CxFile* destination, unsigned long delay,
                         reason::Failure* why);
UTILGIF_API long Merge(std::vector<wchar_t const*>& inputs, std::vector<int>& startFrames, wchar_t const* destination,
                       unsigned long delay, reason::Failure* why);
UTILGIF_API long Merge(std::vector<CxFile*>& inputs, std::vector<int>& startFrames, CxFile* destination,
                       unsigned long delay, reason::Failure* why);
UTILGIF_API long Merge(const std::vector<wchar_t const*>& inputs, const std::vector<int>& startFrames,
                       wchar_t const* destination, unsigned long delay, reason::Failure* why);
UTILGIF_API long Merge(const std::vector<CxFile*>& inputs, const std::vector<int>& startFrames, CxFile* destination,
                       unsigned long delay, reason::Failure* why);
// CreatexFile; when no stream comes out, *why says why (the host's reason:
// "cannot open (No such file or directory)", "not a regular file", ...).
UTILGIF_API void CreatexFile(CxFile** file, CQZStringW path, unsigned long mode, reason::Failure* why);

}  // namespace GIF
}  // namespace Util
