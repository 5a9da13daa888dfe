// load_gif_path.cpp - LoadGifFromPath.
#include "load_gif_path.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "wfopen.h"
#include "ximagif.h"
#include "xstdfile.h"

namespace Util {
namespace GIF {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

CxImage* LoadGifFromPath(const wchar_t* path, int& count, reason::Failure* why, const ximage::ThreadBudget& budget,
                         ximage::GifLoadListener* listener) {
    FILE* opened = _wfopen(path, L"rb");
    count = 0;
    if (!opened) return reason::Note(why, reason::FromSystem(reason::Reason::kCannotOpen, errno)), nullptr;
    // Closes the FILE after the stream object is gone, also when the loader throws.
    std::unique_ptr<FILE, FileCloser> file(opened);
    CxImage* frames;
    {
        CxStdFile stream(file.get(), false);
        frames = CxImageHelper::LoadGif(&stream, count, why, budget, listener);
    }
    file.reset();
    return frames;
}

}  // namespace GIF
}  // namespace Util
