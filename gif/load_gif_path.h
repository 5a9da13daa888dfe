// load_gif_path.h - loading every frame of a GIF file through stdio.
#pragma once

#include "failure_reasons.h"
#include "parallel.h"
#include "ximage.h"
#include "ximagif.h"

namespace Util {
namespace GIF {

// Opens path with _wfopen ("rb") and loads all its frames with
// CxImageHelper::LoadGif through a CxStdFile that leaves the FILE open; the
// FILE is closed afterwards. count is set to 0 first, then to the loader's
// count. Returns the frame array (release with delete[]) or null, with the
// reason in *why (may be null). The frames decode on the threads of `budget`;
// `listener` (may be null) hears of each frame as it is made.
CxImage* LoadGifFromPath(const wchar_t* path, int& count, reason::Failure* why, const ximage::ThreadBudget& budget,
                         ximage::GifLoadListener* listener = nullptr);

}  // namespace GIF
}  // namespace Util
