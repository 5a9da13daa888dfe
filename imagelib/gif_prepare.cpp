// gif_prepare.cpp - frames brought to 8-bit indices for the GIF encoder:
// colour frames quantized, frame to frame on one palette where it serves.
#include <algorithm>
#include <cstring>

#include "gif_encode.h"
#include "parallel.h"

namespace ximage {

namespace {

// Mean squared error of a quantized frame against its colour source, over
// the pixels that stay opaque.
double QuantizationError(const CxImage& source, const CxImage& quantized) {
    const size_t n = size_t(source.GetWidth()) * source.GetHeight();
    const uint8_t* bgr = source.GetBits();
    const uint8_t* alpha = source.AlphaGetPointer();
    const uint8_t* index = quantized.GetBits();
    const RGBQUAD* pal = quantized.GetPalette();
    const long trans = quantized.GetTransIndex();
    uint64_t sum = 0;
    size_t counted = 0;
    for (size_t p = 0; p < n; ++p, bgr += 3) {
        if ((alpha && ximage::IsClearAlpha(alpha[p])) || long(index[p]) == trans) continue;
        const RGBQUAD& c = pal[index[p]];
        const int db = int(bgr[0]) - c.rgbBlue, dg = int(bgr[1]) - c.rgbGreen, dr = int(bgr[2]) - c.rgbRed;
        sum += uint64_t(db * db + dg * dg + dr * dr);
        ++counted;
    }
    return counted ? double(sum) / double(counted) : 0.0;
}

// A frame quantized on the palette of the frame before may come out this
// much worse (in squared error) than on a palette of its own, about 0.09 dB: a
// palette kept from frame to frame lets a still background keep its indices,
// so that it needs no rewriting and does not shimmer, and frames share one
// colour table. A larger slack loses PSNR (bench/notes-colour.md).
constexpr double kKeptPaletteSlack = 1.02;

// A colour frame on a palette of its own, with error diffusion; pixels of
// alpha below one half transparent. Independent of every other frame.
bool QuantizeOwn(const CxImage& src, MatcherCache* matchers, CxImage& out) {
    const bool clear = src.HasTransparency();
    out.Copy(src);
    if (out.GetTransIndex() < 0 && clear) out.SetTransIndex(0);
    return out.DecreaseBpp(8, true, nullptr, 0, matchers);
}

// Within r, pixels whose colour is the same as in the previous colour frame
// take its index (error diffusion would dither them differently).
void KeepUnchanged(const CxImage& src, const Quantized& previous, const Rect& r, CxImage& kept) {
    const CxImage& last = *previous.source;
    if (last.GetWidth() != src.GetWidth() || last.GetHeight() != src.GetHeight()) return;
    const unsigned w = unsigned(src.GetWidth());
    const uint8_t *alphaA = src.AlphaGetPointer(), *alphaB = last.AlphaGetPointer();
    for (unsigned y = r.top; y < r.top + r.height; ++y) {
        const uint8_t *a = src.GetBits(y), *b = last.GetBits(y);
        const uint8_t* lastIndex = previous.image->GetBits(y);
        uint8_t* index = kept.GetBits(y);
        for (unsigned x = r.left; x < r.left + r.width; ++x) {
            const size_t p = size_t(y) * w + x;
            const bool clearA = alphaA && ximage::IsClearAlpha(alphaA[p]),
                       clearB = alphaB && ximage::IsClearAlpha(alphaB[p]);
            if (clearA || clearB) continue;
            if (std::memcmp(a + 3 * x, b + 3 * x, 3) == 0) index[x] = lastIndex[x];
        }
    }
}

// `own` holds the colour frame on a palette of its own. True, with the frame
// on the previous colour frame's palette in `kept` (pixels of unchanged
// colour keeping their index), when that palette serves nearly as well.
// `matchers` may be null.
bool KeptPalette(const CxImage& src, const Quantized& previous, MatcherCache* matchers, const CxImage& own,
                 CxImage& kept) {
    const CxImage& before = *previous.image;
    const long beforeTrans = before.GetTransIndex();
    if (src.HasTransparency() && beforeTrans < 0) return false;  // no entry to stand for transparency
    kept.Copy(src);
    kept.SetTransIndex(beforeTrans);
    kept.SetTransColor(before.GetTransColor());
    if (!kept.DecreaseBpp(8, true, before.GetPalette(), previous.colours, matchers)) return false;
    if (QuantizationError(src, kept) > QuantizationError(src, own) * kKeptPaletteSlack + 1e-9) return false;
    KeepUnchanged(src, previous, Rect{0, 0, unsigned(src.GetWidth()), unsigned(src.GetHeight())}, kept);
    return true;
}

// A colour frame that changes less than this share of its pixels (by the
// rectangle round them) from the previous colour frame is reduced only
// there; the rest keeps the previous frame's indices.
constexpr double kChangedShare = 0.5;

// A frame reduced only where it changes may come out this much worse (in
// squared error, about 1 dB) than the frame before: its palette then stays,
// and what did not change is written neither again nor differently.
constexpr double kChangedSlack = 1.25;

// Work follows change: with r the rectangle where the frame differs from
// the previous colour frame (of the same size), only r is reduced, on the
// previous frame's palette (error diffusion starts afresh at r's edges);
// every other pixel takes the previous frame's index. False when the frame
// would come out clearly worse than the previous one (the caller then
// reduces the whole frame), or when the palette has no entry for
// transparency. The frames share all but r, so the frame's error is the
// previous one's outside r and the kept palette's in r; it may pass the
// previous frame's by kChangedSlack. (r's own palette is no measure: r
// alone, often of few colours, does far better on a palette of its own
// than any whole frame does.)
bool QuantizeChange(const CxImage& src, const Quantized& previous, const Rect& r, MatcherCache& matchers,
                    CxImage& out) {
    const CxImage& before = *previous.image;
    const long beforeTrans = before.GetTransIndex();
    CxImage kept;
    if (r.width > 0) {
        CxImage part, own;
        // With a destination, Crop leaves the image itself as it is.
        if (!const_cast<CxImage&>(src).Crop(long(r.left), long(r.top), long(r.left + r.width),
                                            long(r.top + r.height), &part))
            return false;
        if (part.HasTransparency() && beforeTrans < 0) return false;
        if (!QuantizeOwn(part, &matchers, own)) return false;
        kept.Copy(part);
        kept.SetTransIndex(beforeTrans);
        kept.SetTransColor(before.GetTransColor());
        if (!kept.DecreaseBpp(8, true, before.GetPalette(), previous.colours, &matchers)) return false;
        const double share = double(r.width) * r.height / (double(src.GetWidth()) * double(src.GetHeight()));
        const double bar = previous.error * (1 + (kChangedSlack - 1) / share);
        if (QuantizationError(part, kept) > std::max(bar, QuantizationError(part, own)) + 1e-9) return false;
    }

    out.Copy(before);
    out.SetFrameDelay(src.GetFrameDelay());
    // What is clear follows the frame's own alpha.
    if (src.AlphaIsValid()) {
        if (!out.AlphaIsValid()) out.AlphaCreate();
        std::memcpy(out.AlphaGetPointer(), src.AlphaGetPointer(), size_t(src.GetWidth()) * src.GetHeight());
    } else if (out.AlphaIsValid()) {
        out.AlphaDelete();
    }
    for (unsigned y = 0; y < r.height; ++y)
        std::memcpy(out.GetBits(r.top + y) + r.left, kept.GetBits(y), r.width);
    KeepUnchanged(src, previous, r, out);
    return true;
}

// Finishes a frame whose 8-bit image is set: pixels that an alpha plane
// makes less than half opaque take the transparent index, a free one being
// picked when the frame has none; counts the palette entries it needs.
void Finish(PreparedFrame& out) {
    const CxImage& img = *out.image;
    const size_t n = size_t(img.GetWidth()) * img.GetHeight();
    const uint8_t* bits = img.GetBits();
    long trans = img.GetTransIndex() >= 0 && img.GetTransIndex() < 256 ? img.GetTransIndex() : -1;

    bool used[256] = {};
    const uint8_t* alpha = img.AlphaGetPointer();
    bool clear = false;
    if (alpha) {
        for (size_t i = 0; i < n; ++i) {
            if (ximage::IsClearAlpha(alpha[i])) clear = true;
            else used[bits[i]] = true;
        }
    } else {
        for (size_t i = 0; i < n; ++i) used[bits[i]] = true;
    }
    if (clear) {
        if (trans < 0)
            for (int i = 0; i < 256 && trans < 0; ++i)
                if (!used[i]) trans = i;
        if (trans >= 0) {
            out.indices.assign(bits, bits + n);
            for (size_t i = 0; i < n; ++i)
                if (ximage::IsClearAlpha(alpha[i])) out.indices[i] = uint8_t(trans);
            used[trans] = true;
        }
    }
    out.trans = trans;
    unsigned entries = 1;
    for (unsigned i = 0; i < 256; ++i)
        if (used[i]) entries = i + 1;
    if (trans >= 0) entries = std::max(entries, unsigned(trans) + 1);
    out.entries = entries;
}

}  // namespace


bool PrepareFrames(const std::vector<const CxImage*>& inputs, MatcherCache& matchers, PreparedFrames& prepared) {
    const size_t n = inputs.size();
    prepared.clear();
    for (size_t k = 0; k < n; ++k) {
        prepared.push_back(std::make_unique<PreparedFrame>());
        prepared[k]->image = inputs[k];
    }
    std::vector<long> before(n, -1);  // the colour frame before each colour frame
    long last = -1;
    size_t work = 0, largest = 0;
    for (size_t k = 0; k < n; ++k) {
        if (inputs[k]->IsIndexed()) continue;
        before[k] = last;
        last = long(k);
        const size_t pixels = size_t(inputs[k]->GetWidth()) * inputs[k]->GetHeight();
        work += pixels * kReducedPixelWork;
        largest = std::max(largest, pixels);
    }
    std::vector<Rect> change(n);
    std::vector<char> small(n, 0), own(n, 0);
    ParallelFor(n, work, [&](size_t k) {
        const CxImage& f = *inputs[k];
        if (f.IsIndexed()) return;
        if (before[k] >= 0) {
            change[k] = ChangedRect(*inputs[size_t(before[k])], f);
            small[k] = double(change[k].width) * change[k].height <
                       kChangedShare * double(f.GetWidth()) * double(f.GetHeight());
        }
        if (!small[k]) own[k] = QuantizeOwn(f, nullptr, prepared[k]->own);
    }, 10 * largest);  // a colour copy, the diffusion's rows, the 8-bit frame, the palette search


    // Whether a frame keeps the previous colour frame's palette depends on
    // that frame's outcome. Most often that frame was quantized whole and
    // kept its own palette; the choice is worked out for that case first,
    // on worker threads, and used below wherever the case holds.
    std::vector<Quantized> guess(n);
    std::vector<PreparedFrame> finished(n);
    for (size_t k = 0; k < n; ++k) {
        if (inputs[k]->IsIndexed() || small[k] || !own[k]) continue;
        finished[k].image = &prepared[k]->own;
        Finish(finished[k]);
        guess[k] = Quantized{inputs[k], &prepared[k]->own, finished[k].entries,
                             QuantizationError(*inputs[k], prepared[k]->own)};
    }
    std::vector<CxImage> keptGuess(n);
    std::vector<char> keepsGuess(n, 0);
    ParallelFor(n, work, [&](size_t k) {
        const long b = before[k];
        if (b < 0 || small[k] || !own[k] || !guess[size_t(b)].image) return;
        keepsGuess[k] = KeptPalette(*inputs[k], guess[size_t(b)], nullptr, prepared[k]->own, keptGuess[k]);
    }, 10 * largest);

    Quantized lastColour;  // the last colour frame, once there is one
    bool lastOwn = false;  // and it is on the palette of its own that it was given above
    for (size_t k = 0; k < n; ++k) {
        PreparedFrame& p = *prepared[k];
        const CxImage& f = *inputs[k];
        if (!f.IsIndexed()) {
            bool ownPalette = false;
            if (!small[k] || !QuantizeChange(f, lastColour, change[k], matchers, p.own)) {
                ownPalette = true;
                if (small[k]) own[k] = QuantizeOwn(f, &matchers, p.own);
                if (!own[k]) return false;
                CxImage kept;
                const bool guessed = lastOwn && !small[k];
                if (guessed ? keepsGuess[k] : lastColour.image && KeptPalette(f, lastColour, &matchers, p.own, kept)) {
                    p.own = guessed ? keptGuess[k] : kept;
                    ownPalette = false;
                }
                keptGuess[k].Destroy();
            }
            p.image = &p.own;
            lastOwn = ownPalette && !small[k];
        }
        Finish(p);
        if (!f.IsIndexed()) lastColour = Quantized{&f, &p.own, p.entries, QuantizationError(f, p.own)};
    }
    return true;
}

}  // namespace ximage
