// gif_change.cpp - a colour frame that changes little from the colour frame
// before, reduced only where it changes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gif_prepare.h"
#include "palette_build.h"

namespace ximage {

namespace {

// A frame reduced only where it changes may come out this much worse (in
// squared error, about 1 dB) than the frame before: its palette then stays,
// and what did not change is written neither again nor differently.
constexpr double kChangedSlack = 1.25;

// Per pixel of r, row by row, the previous colour frame's index where the
// colour is the same as there (ForUnchanged), else -1.
std::vector<int16_t> UnchangedIndices(const CxImage& src, const Quantized& previous, const PixelRect& r) {
    const size_t width = size_t(r.Width());
    std::vector<int16_t> kept(width * size_t(r.Height()), -1);
    ForUnchanged(src, previous, r, [&](unsigned x, unsigned y, uint8_t index) {
        kept[size_t(long(y) - r.top) * width + size_t(long(x) - r.left)] = index;
    });
    return kept;
}

// A floor under the errors of r reduced on `pal` (its first `defined`
// entries searched) as QuantizeChange's reduction makes them: a pixel of
// unchanged colour keeps its index there (`keptIndex`, UnchangedIndices),
// and error diffusion puts every other opaque pixel on one of the entries
// searched, none nearer to its colour than that. `part` is r cut out of the
// frame; `trans` the transparent index of the result.
ErrorSum ChangeFloor(const CxImage& part, const std::vector<int16_t>& keptIndex, const RGBQUAD* pal, unsigned defined,
                     long trans, MatcherCache& matchers) {
    const size_t width = part.GetWidth(), n = width * part.GetHeight();
    const long searchTrans = trans >= 0 && trans < 256 ? trans : -1;
    const int search = defined > 0 && defined <= 256 ? int(defined) : 256;
    PaletteMatcher& matcher = matchers.For(pal, search, searchTrans, n);
    const uint8_t* alpha = part.AlphaGetPointer();
    ErrorSum e;
    for (size_t y = 0; y < part.GetHeight(); ++y) {
        const uint8_t* bgr = part.GetBits(unsigned(y));
        for (size_t x = 0; x < width; ++x, bgr += 3) {
            const size_t p = y * width + x;
            if (alpha && IsClearAlpha(alpha[p])) continue;
            ++e.counted;
            const int kept = keptIndex[p];
            e.sum += PixelError(bgr, pal, trans, kept >= 0 ? uint8_t(kept) : matcher.Nearest(bgr[2], bgr[1], bgr[0]));
        }
    }
    matchers.Trim();
    return e;
}

}  // namespace

// Work follows change: with r the rectangle where the frame differs from
// the previous colour frame (of the same size), only r is reduced, on the
// previous frame's palette (error diffusion starts afresh at r's edges);
// every other pixel, and each pixel in r of unchanged colour, takes the
// previous frame's index, and r is judged as it will be written so. Where
// that palette serves r clearly worse than the previous frame is served, r's own colours
// are lent to it first (LendColours) and r reduced again. False when the
// frame would still come out clearly worse than the previous one (the
// caller then reduces the whole frame), or when the palette has no entry
// for transparency. The frames share all but r, so the frame's error is the
// previous one's outside r and the palette's in r; it may pass the previous
// frame's by kChangedSlack. (r's own palette is no measure: r alone, often
// of few colours, does far better on a palette of its own than any whole
// frame does.) `defined` becomes the entries the palette holds, `errors`
// those of r.
bool QuantizeChange(const CxImage& src, const Quantized& previous, const PixelRect& r, MatcherCache& matchers,
                    CxImage& out, unsigned& defined, ErrorSum& errors, const ReduceStyle& style) {
    const ReduceStyle here = At(style, r.left, r.top);  // r's pixels meet the pattern where the frame's do
    errors = ErrorSum{};
    const CxImage& before = *previous.image;
    const long beforeTrans = before.GetTransIndex();
    RGBQUAD pal[256];
    std::memcpy(pal, before.GetPalette(), sizeof pal);
    defined = previous.defined;
    CxImage kept;
    if (!r.Empty()) {
        CxImage part, own;
        // With a destination, Crop leaves the image itself as it is.
        if (!const_cast<CxImage&>(src).Crop(r.left, r.top, r.right, r.bottom, &part))
            return false;
        if (part.HasTransparency() && beforeTrans < 0) return false;
        const double share = double(r.Width()) * double(r.Height()) / (double(src.GetWidth()) * double(src.GetHeight()));
        double bar = previous.errors.Mean() * (1 + (kChangedSlack - 1) / share);
        // The pixels of unchanged colour, once they are needed more than once.
        std::vector<int16_t> unchanged;
        const auto reduce = [&] {
            kept.Copy(part);
            kept.SetTransIndex(beforeTrans);
            kept.SetTransColor(before.GetTransColor());
            if (!kept.DecreaseBpp(8, here, pal, defined, &matchers)) return false;
            // Pixels of unchanged colour keep their index, as they will be written.
            if (unchanged.empty()) {
                ForUnchanged(src, previous, r, [&](unsigned x, unsigned y, uint8_t index) {
                    kept.GetBits(y - unsigned(r.top))[x - unsigned(r.left)] = index;
                });
            } else {
                uint8_t* indices = kept.GetBits();
                for (size_t p = 0; p < unchanged.size(); ++p)
                    if (unchanged[p] >= 0) indices[p] = uint8_t(unchanged[p]);
            }
            errors = SquaredErrors(part, kept, Whole(part));
            return true;
        };
        if (!reduce()) return false;
        // r's own palette is made only when the kept one does not pass at once.
        if (errors.Mean() > bar + 1e-9) {
            if (!QuantizeOwn(part, &matchers, own, here)) return false;
            bar = std::max(bar, QuantizationError(part, own));
        }
        // One palette for every frame takes no colours lent.
        if (errors.Mean() > bar + 1e-9 && style.palette) return false;
        if (errors.Mean() > bar + 1e-9) {
            bool keeps[256] = {};
            const unsigned w = unsigned(src.GetWidth()), h = unsigned(src.GetHeight());
            for (unsigned y = 0; y < h; ++y) {
                const uint8_t* row = before.GetBits(y);
                const bool inside = long(y) >= r.top && long(y) < r.bottom;
                for (unsigned x = 0; x < w; ++x)
                    if (!inside || long(x) < r.left || long(x) >= r.right) keeps[row[x]] = true;
            }
            unchanged = UnchangedIndices(src, previous, r);
            for (const int16_t index : unchanged)
                if (index >= 0) keeps[index] = true;
            defined = LendColours(own, kept, keeps, defined, beforeTrans, pal, unsigned(Slots(style)));
            // Where even the floor does not pass, the reduction would not.
            if (ChangeFloor(part, unchanged, pal, defined, beforeTrans, matchers).Mean() > bar + 1e-9) return false;
            if (!reduce()) return false;
            if (errors.Mean() > bar + 1e-9) return false;
        }
    }

    out.Copy(before);
    out.SetPalette(pal, 256);
    out.SetFrameDelay(src.GetFrameDelay());
    // What is clear follows the frame's own alpha.
    if (src.AlphaIsValid()) {
        if (!out.AlphaIsValid()) out.AlphaCreate();
        std::memcpy(out.AlphaGetPointer(), src.AlphaGetPointer(), size_t(src.GetWidth()) * src.GetHeight());
    } else if (out.AlphaIsValid()) {
        out.AlphaDelete();
    }
    for (long y = 0; y < r.Height(); ++y)
        std::memcpy(out.GetBits(unsigned(r.top + y)) + r.left, kept.GetBits(unsigned(y)), size_t(r.Width()));
    return true;
}

}  // namespace ximage
