// fuzz_loadgif - CxImageHelper::LoadGif on any input: every row of every
// frame that comes back is read at both ends, and the array is released as
// callers release it. On small animations also what work that follows
// change relies on: outside a frame's changed parts it shows what the frame
// before shows, and resampling it from the frame before gives the very
// pixels of resampling it whole. The survey of the same bytes tells what the
// frames show: their count, delays, loop count and transparency.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xfile.h"
#include "ximage.h"
#include "ximagif.h"

namespace {

// Animations up to this many pixels in all are checked pixel by pixel.
constexpr uint64_t kCheckedPixels = uint64_t(1) << 20;

bool SameShown(RGBQUAD a, RGBQUAD b) {
    if (a.rgbReserved == 0 && b.rgbReserved == 0) return true;
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue && a.rgbReserved == b.rgbReserved;
}

bool Inside(const std::vector<PixelRect>& parts, long x, long y) {
    for (const PixelRect& r : parts)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

void CheckUnchangedShowsBefore(const CxImage& before, const CxImage& frame) {
    if (before.GetWidth() != frame.GetWidth() || before.GetHeight() != frame.GetHeight()) return;
    const std::vector<PixelRect> parts = frame.GetChangedParts();
    const PixelRect box = frame.GetChangedRect();
    for (const PixelRect& r : parts)
        if (r.left < box.left || r.top < box.top || r.right > box.right || r.bottom > box.bottom) std::abort();
    for (long y = 0; y < long(frame.GetHeight()); ++y)
        for (long x = 0; x < long(frame.GetWidth()); ++x)
            if (!Inside(parts, x, y) && !SameShown(before.GetPixelColor(x, y), frame.GetPixelColor(x, y))) std::abort();
}

bool SamePixels(const CxImage& a, const CxImage& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBpp() != b.GetBpp() ||
        a.AlphaIsValid() != b.AlphaIsValid())
        return false;
    for (unsigned long y = 0; y < a.GetHeight(); ++y) {
        if (std::memcmp(a.GetBits(y), b.GetBits(y), a.GetEffWidth()) != 0) return false;
        if (a.AlphaIsValid() && std::memcmp(a.AlphaGetPointer(y), b.AlphaGetPointer(y), a.GetWidth()) != 0) return false;
    }
    return true;
}

// Each frame resampled from the one before (to a size picked from the
// input, smaller or larger) is the frame resampled whole.
void CheckResampleFollowing(const CxImage* frames, int count, long width, long height) {
    CxImage before, scaledBefore;
    for (int f = 0; f < count; ++f) {
        if (!frames[f].IsValid()) return;
        CxImage source(frames[f]), whole, following(frames[f]);
        if (!source.Resample(width, height, 0, &whole)) return;
        if (f > 0 && following.ResampleFollowing(before, scaledBefore, frames[f].GetChangedParts(), width, height) &&
            !SamePixels(following, whole))
            std::abort();
        before = frames[f];
        scaledBefore = whole;
    }
}

// What SurveyGif tells of a file that loads is what its frames show; where
// it fails, so does Decode of the first frame (which, unlike the loader,
// needs room for the canvas and a composite of the screen beside it).
void CheckSurvey(const uint8_t* data, size_t size, const CxImage* frames, int count) {
    GifSurvey survey;
    if (!CxImageHelper::SurveyGif(data, size, survey)) {
        CxMemFile in(data, size);
        CxImage first;
        if (first.Decode(&in, CXIMAGE_FORMAT_GIF)) std::abort();
        return;
    }
    if (survey.Frames() != size_t(count)) std::abort();
    bool seeThrough = false;
    for (int f = 0; f < count; ++f) {
        if (survey.delays[size_t(f)] != frames[f].GetFrameDelay()) std::abort();
        seeThrough = seeThrough || frames[f].HasTransparency();
    }
    if (survey.width != frames[0].GetWidth() || survey.height != frames[0].GetHeight() ||
        survey.loops != frames[0].GetLoops() || survey.seeThrough != seeThrough)
        std::abort();
    if (seeThrough && survey.transIndex != frames[0].GetTransIndex()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CxMemFile in(data, size);
    int count = -1;
    CxImage* frames = CxImageHelper::LoadGif(&in, count);
    if (!frames) {
        if (count != 0) std::abort();
        return 0;
    }
    if (count <= 0) std::abort();
    unsigned sum = 0;
    for (int f = 0; f < count; ++f) {
        const CxImage& img = frames[f];
        if (!img.IsValid()) continue;
        if (!ximage::GifSizeAllowed(img.GetWidth(), img.GetHeight())) std::abort();
        // The first and last byte of every row, pixels and alpha: enough for
        // the sanitizer to see a buffer shorter than the image claims, at a
        // cost that stays small beside the decoding of a large animation.
        const size_t row = img.GetEffWidth();
        for (unsigned long y = 0; y < img.GetHeight(); ++y) {
            const uint8_t* p = img.GetBits(y);
            sum += p[0] + p[row - 1];
            if (const uint8_t* a = img.AlphaGetPointer(y)) sum += a[0] + a[img.GetWidth() - 1];
        }
        sum += unsigned(img.GetFrameDelay()) + unsigned(img.GetTransIndex());
    }
    CheckSurvey(data, size, frames, count);
    const CxImage& first = frames[0];
    if (first.IsValid() && uint64_t(first.GetWidth()) * first.GetHeight() * unsigned(count) <= kCheckedPixels) {
        for (int f = 1; f < count; ++f)
            if (frames[f - 1].IsValid() && frames[f].IsValid()) CheckUnchangedShowsBefore(frames[f - 1], frames[f]);
        const long width = 1 + long(size * 7 % (2 * first.GetWidth()));
        const long height = 1 + long(size * 13 % (2 * first.GetHeight()));
        if (uint64_t(width) * height <= 65536) CheckResampleFollowing(frames, count, width, height);
    }
    volatile unsigned sink = sum;
    (void)sink;
    delete[] frames;
    return 0;
}
