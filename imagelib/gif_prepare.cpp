// gif_prepare.cpp - frames brought to 8-bit indices for the GIF encoder:
// colour frames quantized, frame to frame on one palette where it serves.
#include <algorithm>
#include <cstring>

#include "gif_encode.h"
#include "parallel.h"

namespace ximage {

namespace {

// Squared error of an opaque pixel of colour bgr shown as entry `index`;
// shown clear, it is as wrong as a colour can be.
uint64_t PixelError(const uint8_t* bgr, const RGBQUAD* pal, long trans, uint8_t index) {
    if (long(index) == trans) return 3 * 255 * 255;
    const RGBQUAD& c = pal[index];
    const int db = int(bgr[0]) - c.rgbBlue, dg = int(bgr[1]) - c.rgbGreen, dr = int(bgr[2]) - c.rgbRed;
    return uint64_t(db * db + dg * dg + dr * dr);
}

// Squared errors of a quantized frame against its colour source within r,
// over the pixels that stay opaque (one on the transparent index counts as
// far off as any can be).
ErrorSum SquaredErrors(const CxImage& source, const CxImage& quantized, const Rect& r) {
    const uint8_t* alpha = source.AlphaGetPointer();
    const RGBQUAD* pal = quantized.GetPalette();
    const long trans = quantized.GetTransIndex();
    const size_t w = source.GetWidth();
    ErrorSum e;
    for (unsigned y = r.top; y < r.top + r.height; ++y) {
        const uint8_t* bgr = source.GetBits(y) + 3 * size_t(r.left);
        const uint8_t* index = quantized.GetBits(y);
        for (unsigned x = r.left; x < r.left + r.width; ++x, bgr += 3) {
            if (alpha && ximage::IsClearAlpha(alpha[y * w + x])) continue;
            ++e.counted;
            e.sum += PixelError(bgr, pal, trans, index[x]);
        }
    }
    return e;
}

Rect Whole(const CxImage& image) { return Rect{0, 0, unsigned(image.GetWidth()), unsigned(image.GetHeight())}; }

// Mean squared error of a quantized frame against its colour source, over
// the pixels that stay opaque (SquaredErrors).
double QuantizationError(const CxImage& source, const CxImage& quantized) {
    return SquaredErrors(source, quantized, Whole(source)).Mean();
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

// Squared distance (over the three channels) within which a colour frame's
// pixel counts as still where at least kStillShare of the pixels shown in it
// and in the colour frame before are exactly the same: a scene meant to
// stand still, whose other small changes are noise (dithered anew every
// frame, as video-to-GIF tools do). A still pixel takes the colour the
// frame before gave it, so that it is neither dithered nor written anew. A
// scene that moves everywhere (a pan) keeps every change.
constexpr int kStillDistance = 48;
constexpr double kStillShare = 0.1;

// `now` with its still pixels given the colours of `before` (the frame
// before, as made still itself) in `out`. False, with `out` left alone,
// when the frames are of other sizes or kinds, do not stand still, or have
// no still pixel that differs.
bool Steady(const CxImage& before, const CxImage& now, CxImage& out) {
    const unsigned w = unsigned(now.GetWidth()), h = unsigned(now.GetHeight());
    if (before.GetWidth() != now.GetWidth() || before.GetHeight() != now.GetHeight() || before.GetBpp() != 24 ||
        now.GetBpp() != 24)
        return false;
    const uint8_t *alphaA = before.AlphaGetPointer(), *alphaB = now.AlphaGetPointer();
    // Calls still(x, y, before's row) for each pixel shown in both frames
    // within kStillDistance of before; counts those shown in both and those
    // exactly the same.
    size_t shown = 0, same = 0;
    const auto each = [&](auto still) {
        shown = same = 0;
        for (unsigned y = 0; y < h; ++y) {
            const uint8_t *a = before.GetBits(y), *b = now.GetBits(y);
            for (unsigned x = 0; x < w; ++x) {
                const size_t p = size_t(y) * w + x;
                if ((alphaA && IsClearAlpha(alphaA[p])) || (alphaB && IsClearAlpha(alphaB[p]))) continue;
                const int db = int(a[3 * x]) - b[3 * x], dg = int(a[3 * x + 1]) - b[3 * x + 1],
                          dr = int(a[3 * x + 2]) - b[3 * x + 2];
                const int d = db * db + dg * dg + dr * dr;
                ++shown;
                if (d == 0) ++same;
                else if (d <= kStillDistance) still(x, y, a);
            }
        }
    };
    bool any = false;
    each([&](unsigned, unsigned, const uint8_t*) { any = true; });
    if (!any || double(same) < kStillShare * double(shown)) return false;
    out.Copy(now);
    each([&](unsigned x, unsigned y, const uint8_t* a) { std::memcpy(out.GetBits(y) + 3 * x, a + 3 * x, 3); });
    return true;
}

// Whether a colour frame has a pixel of alpha below full within r.
bool Translucent(const CxImage& frame, const Rect& r) {
    const uint8_t* alpha = frame.AlphaGetPointer();
    if (!alpha) return false;
    for (unsigned y = r.top; y < r.top + r.height; ++y) {
        const uint8_t* row = alpha + size_t(y) * frame.GetWidth();
        for (unsigned x = r.left; x < r.left + r.width; ++x)
            if (row[x] != 255) return true;
    }
    return false;
}

// A frame that later frames change only in parts takes a palette of half
// the entries, down to kFewestSlots, while its mean squared error (over the
// three channels) stays within this, about 53 dB, too little to see: each
// pixel then codes in fewer bits.
constexpr double kUnseenError = 1.0;
constexpr int kFewestSlots = 16;

// A changed part of a later colour frame.
struct LaterPart {
    const CxImage* frame;
    Rect rect;
};

// A colour frame that the colour frames after it change only in parts: the
// palette it is quantized on is made for it and for those parts (at most as
// many of their pixels as the frame has, taken evenly), so that the later
// frames find their colours on it and stay on its table. Without such
// parts, QuantizeOwn. Independent of every other frame's outcome. `matchers`
// may be null.
bool QuantizeForLater(const CxImage& src, const std::vector<LaterPart>& later, MatcherCache* matchers, CxImage& out,
                      unsigned& held) {
    held = 0;
    if (later.empty()) return QuantizeOwn(src, matchers, out);
    const unsigned w = unsigned(src.GetWidth()), h = unsigned(src.GetHeight());
    const size_t n = size_t(w) * h;
    size_t parts = 0;
    bool clear = src.HasTransparency();
    for (const LaterPart& part : later) {
        parts += size_t(part.rect.width) * part.rect.height;
        clear = clear || Translucent(*part.frame, part.rect);
    }
    const size_t step = (parts + n - 1) / n;
    std::vector<uint8_t> bgr, clearMask;
    bgr.reserve(3 * (n + parts / step + 1));
    clearMask.reserve(n + parts / step + 1);
    const auto take = [&](const CxImage& f, unsigned x0, unsigned y0, unsigned width, unsigned height, size_t every) {
        const uint8_t* alpha = f.AlphaGetPointer();
        size_t seen = 0;
        for (unsigned y = y0; y < y0 + height; ++y) {
            const uint8_t* row = f.GetBits(y);
            for (unsigned x = x0; x < x0 + width; ++x, ++seen) {
                if (seen % every) continue;
                bgr.insert(bgr.end(), row + 3 * x, row + 3 * x + 3);
                clearMask.push_back(uint8_t(alpha && IsClearAlpha(alpha[size_t(y) * f.GetWidth() + x])));
            }
        }
    };
    take(src, 0, 0, w, h, 1);
    for (const LaterPart& part : later) take(*part.frame, part.rect.left, part.rect.top, part.rect.width, part.rect.height, step);
    const long given = src.GetTransIndex() < 0 && clear ? 0 : src.GetTransIndex();
    const long trans = given >= 0 && given < 256 ? given : -1;
    const ColourPixels pixels{bgr.data(), trans >= 0 ? clearMask.data() : nullptr, clearMask.size(), 1};
    // The smallest palette, of 256 entries or a power of two below the
    // colours that one holds, whose error cannot be seen.
    int slots = 256;
    while (slots >= kFewestSlots) {
        CxImage made;
        made.Copy(src);
        made.SetTransIndex(given);
        RGBQUAD pal[256] = {};
        const int search = BuildPaletteAround(pixels, slots, trans, made.GetTransColor(), pal);
        if (!made.DecreaseBpp(8, true, pal, unsigned(search), matchers)) return false;
        if (slots < 256 && QuantizationError(src, made) > kUnseenError) break;
        out.Copy(made);
        held = unsigned(search);
        while (slots >= search) slots /= 2;  // a palette of `search` entries or more holds the same
    }
    return true;
}

// Calls keep(x, y, index) for each pixel of r whose colour is the same as
// in the previous colour frame (both opaque), with its index there.
template <typename Keep>
void ForUnchanged(const CxImage& src, const Quantized& previous, const Rect& r, Keep keep) {
    const CxImage& last = *previous.source;
    if (last.GetWidth() != src.GetWidth() || last.GetHeight() != src.GetHeight()) return;
    const unsigned w = unsigned(src.GetWidth());
    const uint8_t *alphaA = src.AlphaGetPointer(), *alphaB = last.AlphaGetPointer();
    for (unsigned y = r.top; y < r.top + r.height; ++y) {
        const uint8_t *a = src.GetBits(y), *b = last.GetBits(y);
        const uint8_t* lastIndex = previous.image->GetBits(y);
        for (unsigned x = r.left; x < r.left + r.width; ++x) {
            const size_t p = size_t(y) * w + x;
            const bool clearA = alphaA && ximage::IsClearAlpha(alphaA[p]),
                       clearB = alphaB && ximage::IsClearAlpha(alphaB[p]);
            if (clearA || clearB) continue;
            if (std::memcmp(a + 3 * x, b + 3 * x, 3) == 0) keep(x, y, lastIndex[x]);
        }
    }
}

// True, with the colour frame on the previous colour frame's palette in
// `kept` and its errors in `errors`, unless that palette has no entry to
// stand for transparency the frame needs. `matchers` may be null.
bool OnKeptPalette(const CxImage& src, const Quantized& previous, MatcherCache* matchers, CxImage& kept,
                   ErrorSum& errors) {
    const CxImage& before = *previous.image;
    const long beforeTrans = before.GetTransIndex();
    if (src.HasTransparency() && beforeTrans < 0) return false;
    kept.Copy(src);
    kept.SetTransIndex(beforeTrans);
    kept.SetTransColor(before.GetTransColor());
    if (!kept.DecreaseBpp(8, true, before.GetPalette(), previous.defined, matchers)) return false;
    errors = SquaredErrors(src, kept, Whole(src));
    return true;
}

// A floor under the errors of the colour frame on the previous colour
// frame's palette (OnKeptPalette, with its preconditions met): each opaque
// pixel on its nearest entry. Error diffusion puts every opaque pixel on one
// of the entries searched, none nearer to its colour than that.
ErrorSum KeptFloor(const CxImage& src, const Quantized& previous, MatcherCache& matchers) {
    const CxImage& before = *previous.image;
    const long trans = before.GetTransIndex() >= 0 && before.GetTransIndex() < 256 ? before.GetTransIndex() : -1;
    const int search = previous.defined > 0 && previous.defined <= 256 ? int(previous.defined) : 256;
    const RGBQUAD* pal = before.GetPalette();
    PaletteMatcher& matcher = matchers.For(pal, search, trans);
    const uint8_t* alpha = src.AlphaGetPointer();
    const size_t w = src.GetWidth();
    ErrorSum e;
    for (unsigned y = 0; y < src.GetHeight(); ++y) {
        const uint8_t* bgr = src.GetBits(y);
        for (size_t x = 0; x < w; ++x, bgr += 3) {
            if (alpha && IsClearAlpha(alpha[y * w + x])) continue;
            ++e.counted;
            e.sum += PixelError(bgr, pal, trans, matcher.Nearest(bgr[2], bgr[1], bgr[0]));
        }
    }
    matchers.Trim();
    return e;
}

// Whether the previous colour frame's palette, giving the frame `kept`
// errors, serves nearly as well as its own palette, giving `own`.
bool ServesNearly(const ErrorSum& kept, const ErrorSum& own) {
    return kept.Mean() <= own.Mean() * kKeptPaletteSlack + 1e-9;
}

// On the previous colour frame's palette (OnKeptPalette), pixels whose
// colour is the same as in the previous colour frame take its index (error
// diffusion would dither them differently); `errors` follows.
void KeepUnchanged(const CxImage& src, const Quantized& previous, CxImage& kept, ErrorSum& errors) {
    const RGBQUAD* pal = kept.GetPalette();
    const long trans = kept.GetTransIndex();
    ForUnchanged(src, previous, Whole(src), [&](unsigned x, unsigned y, uint8_t index) {
        uint8_t& now = kept.GetBits(y)[x];
        if (now == index) return;
        const uint8_t* bgr = src.GetBits(y) + 3 * size_t(x);
        errors.sum = errors.sum - PixelError(bgr, pal, trans, now) + PixelError(bgr, pal, trans, index);
        now = index;
    });
}

// A colour frame that changes less than this share of its pixels from the
// previous colour frame is reduced only in the rectangle round them; the
// rest, and the pixels in it that did not change, keep the previous frame's
// indices.
constexpr double kChangedShare = 0.5;

// A frame reduced only where it changes may come out this much worse (in
// squared error, about 1 dB) than the frame before: its palette then stays,
// and what did not change is written neither again nor differently.
constexpr double kChangedSlack = 1.25;

// Squared distance of two colours.
int Distance(const RGBQUAD& a, const RGBQUAD& b) {
    const int db = int(a.rgbBlue) - b.rgbBlue, dg = int(a.rgbGreen) - b.rgbGreen, dr = int(a.rgbRed) - b.rgbRed;
    return db * db + dg * dg + dr * dr;
}

// Lends colours for r to the previous frame's palette, `pal` (entries
// 0..defined-1 hold colours; trans excepted). The entries that no pixel the
// frame keeps uses (`keeps` false) are free, and so are those past
// `defined`. The colours for r are those of r's own palette (`own`, r
// reduced on it) and the free entries' own colours (`first`, r reduced on
// `pal`), each worth the pixels it takes there times its squared distance
// to the nearest colour chosen so far, the kept entries' first. The
// worthiest is chosen next: a free entry's colour stays where it is, one of
// r's own takes the next free entry, those past `defined` first. Returns
// the entries the palette then holds.
unsigned LendColours(const CxImage& own, const CxImage& first, const bool keeps[256], unsigned defined, long trans,
                     RGBQUAD pal[256]) {
    struct Candidate {
        RGBQUAD colour;
        uint64_t pixels;
        uint64_t nearest;
        int entry;  // the free entry holding it, or -1
    };
    std::vector<Candidate> pool;
    const auto gather = [&](const CxImage& img, bool inPlace) {
        const size_t n = size_t(img.GetWidth()) * img.GetHeight();
        const uint8_t* bits = img.GetBits();
        uint32_t count[256] = {};
        for (size_t p = 0; p < n; ++p) ++count[bits[p]];
        for (unsigned j = 0; j < 256; ++j)
            if (count[j] && long(j) != img.GetTransIndex() && (!inPlace || !keeps[j]))
                pool.push_back(Candidate{img.GetPalette()[j], count[j], uint64_t(1) << 30, inPlace ? int(j) : -1});
    };
    // r's own colours that a free entry holds already stay there.
    const auto holder = [&](const RGBQUAD& c) {
        for (unsigned i = 0; i < defined; ++i)
            if (long(i) != trans && !keeps[i] && Distance(pal[i], c) == 0) return int(i);
        return -1;
    };
    gather(own, false);
    for (Candidate& k : pool) k.entry = holder(k.colour);
    gather(first, true);
    bool taken[256] = {};  // entries whose colour is settled
    for (unsigned i = 0; i < 256; ++i) taken[i] = long(i) == trans || (i < defined && keeps[i]);
    std::vector<unsigned> free;
    for (unsigned i = defined; i < 256; ++i) free.push_back(i);
    for (unsigned i = 0; i < defined; ++i) free.push_back(i);
    const auto chosen = [&](const RGBQUAD& c) {
        for (Candidate& k : pool) k.nearest = std::min(k.nearest, uint64_t(Distance(k.colour, c)));
    };
    for (unsigned i = 0; i < defined; ++i)
        if (long(i) != trans && keeps[i]) chosen(pal[i]);
    unsigned held = defined;
    size_t next = 0;
    for (;;) {
        Candidate* best = nullptr;
        for (Candidate& k : pool)
            if (k.nearest > 0 && (!best || k.pixels * k.nearest > best->pixels * best->nearest)) best = &k;
        if (!best) break;
        int entry = best->entry;
        if (entry < 0) {
            while (next < free.size() && taken[free[next]]) ++next;
            if (next == free.size()) break;
            entry = int(free[next]);
            for (Candidate& k : pool)  // the colour it held is gone
                if (k.entry == entry) k.nearest = 0;
            pal[entry] = best->colour;
            pal[entry].rgbReserved = 0;
            held = std::max(held, unsigned(entry) + 1);
        }
        taken[entry] = true;
        chosen(pal[entry]);
    }
    return held;
}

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
bool QuantizeChange(const CxImage& src, const Quantized& previous, const Rect& r, MatcherCache& matchers,
                    CxImage& out, unsigned& defined, ErrorSum& errors) {
    errors = ErrorSum{};
    const CxImage& before = *previous.image;
    const long beforeTrans = before.GetTransIndex();
    RGBQUAD pal[256];
    std::memcpy(pal, before.GetPalette(), sizeof pal);
    defined = previous.defined;
    CxImage kept;
    if (r.width > 0) {
        CxImage part, own;
        // With a destination, Crop leaves the image itself as it is.
        if (!const_cast<CxImage&>(src).Crop(long(r.left), long(r.top), long(r.left + r.width),
                                            long(r.top + r.height), &part))
            return false;
        if (part.HasTransparency() && beforeTrans < 0) return false;
        const double share = double(r.width) * r.height / (double(src.GetWidth()) * double(src.GetHeight()));
        double bar = previous.errors.Mean() * (1 + (kChangedSlack - 1) / share);
        const auto reduce = [&] {
            kept.Copy(part);
            kept.SetTransIndex(beforeTrans);
            kept.SetTransColor(before.GetTransColor());
            if (!kept.DecreaseBpp(8, true, pal, defined, &matchers)) return false;
            // Pixels of unchanged colour keep their index, as they will be written.
            ForUnchanged(src, previous, r, [&](unsigned x, unsigned y, uint8_t index) {
                kept.GetBits(y - r.top)[x - r.left] = index;
            });
            errors = SquaredErrors(part, kept, Whole(part));
            return true;
        };
        if (!reduce()) return false;
        // r's own palette is made only when the kept one does not pass at once.
        if (errors.Mean() > bar + 1e-9) {
            if (!QuantizeOwn(part, &matchers, own)) return false;
            bar = std::max(bar, QuantizationError(part, own));
        }
        if (errors.Mean() > bar + 1e-9) {
            bool keeps[256] = {};
            const unsigned w = unsigned(src.GetWidth()), h = unsigned(src.GetHeight());
            for (unsigned y = 0; y < h; ++y) {
                const uint8_t* row = before.GetBits(y);
                const bool inside = y >= r.top && y < r.top + r.height;
                for (unsigned x = 0; x < w; ++x)
                    if (!inside || x < r.left || x >= r.left + r.width) keeps[row[x]] = true;
            }
            ForUnchanged(src, previous, r, [&](unsigned, unsigned, uint8_t index) { keeps[index] = true; });
            defined = LendColours(own, kept, keeps, defined, beforeTrans, pal);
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
    for (unsigned y = 0; y < r.height; ++y)
        std::memcpy(out.GetBits(r.top + y) + r.left, kept.GetBits(y), r.width);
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


bool PrepareFrames(const std::vector<const CxImage*>& given, MatcherCache& matchers, PreparedFrames& prepared) {
    const size_t n = given.size();
    // Colour frames with their still pixels as the colour frame before left them.
    std::vector<const CxImage*> inputs(given);
    std::vector<CxImage> steady(n);
    for (size_t k = 0, last = n; k < n; ++k) {
        if (given[k]->IsIndexed()) continue;
        if (last < n && Steady(*inputs[last], *given[k], steady[k])) inputs[k] = &steady[k];
        last = k;
    }
    prepared.clear();
    for (size_t k = 0; k < n; ++k) {
        prepared.push_back(std::make_unique<PreparedFrame>());
        prepared[k]->image = inputs[k];
    }
    std::vector<long> before(n, -1);  // the colour frame before each colour frame
    long last = -1;
    size_t compared = 0, work = 0, largest = 0;
    for (size_t k = 0; k < n; ++k) {
        if (inputs[k]->IsIndexed()) continue;
        before[k] = last;
        last = long(k);
        const size_t pixels = size_t(inputs[k]->GetWidth()) * inputs[k]->GetHeight();
        compared += pixels;
        largest = std::max(largest, pixels);
    }
    std::vector<Rect> change(n);
    std::vector<char> small(n, 0), own(n, 0);
    std::vector<unsigned> held(n, 0);  // palette entries made, where more than a frame uses
    ParallelFor(n, compared, [&](size_t k) {
        const CxImage& f = *inputs[k];
        if (f.IsIndexed() || before[k] < 0) return;
        size_t changed = 0;
        change[k] = ChangedRect(*inputs[size_t(before[k])], f, &changed);
        small[k] = double(changed) < kChangedShare * double(f.GetWidth()) * double(f.GetHeight());
    });
    // Frames that change only in part are passed over below: only the others
    // count as work, so a job of small changes starts no threads for nothing.
    for (size_t k = 0; k < n; ++k)
        if (!inputs[k]->IsIndexed() && !small[k])
            work += size_t(inputs[k]->GetWidth()) * inputs[k]->GetHeight() * kReducedPixelWork;
    // Whether a frame keeps the previous colour frame's palette depends on
    // that frame's outcome. Most often that frame was quantized whole and
    // kept its own palette; the next colour frame is put on that palette for
    // this case here, on the same worker and with the same matcher, and the
    // choice made below wherever the case holds.
    std::vector<ErrorSum> ownErrors(n);
    std::vector<CxImage> keptGuess(n);
    std::vector<char> onGuess(n, 0);
    std::vector<ErrorSum> guessErrors(n), keptErrors(n);  // on the kept palette, and once pixels kept their index
    // Frames not put on it there, as their floor (KeptFloor) makes it unlikely to serve.
    std::vector<char> floored(n, 0);
    std::vector<ErrorSum> floors(n);
    ParallelFor(n, work, [&](size_t k) {
        const CxImage& f = *inputs[k];
        if (f.IsIndexed() || small[k]) return;
        // The colour frames after it that change only in part.
        std::vector<LaterPart> later;
        size_t next = n;  // the next colour frame
        for (size_t j = k + 1; j < n; ++j) {
            if (inputs[j]->IsIndexed()) continue;
            if (next == n) next = j;
            if (!small[j]) break;
            if (change[j].width > 0) later.push_back(LaterPart{inputs[j], change[j]});
        }
        MatcherCache local;  // this frame's palettes, met again by the next frame
        own[k] = QuantizeForLater(f, later, &local, prepared[k]->own, held[k]);
        if (!own[k]) return;
        ownErrors[k] = SquaredErrors(f, prepared[k]->own, Whole(f));
        if (next == n || small[next]) return;
        PreparedFrame finished;
        finished.image = &prepared[k]->own;
        Finish(finished);
        const Quantized guess{&f, &prepared[k]->own, finished.entries, ownErrors[k],
                              std::max(finished.entries, held[k])};
        if (!(inputs[next]->HasTransparency() && guess.image->GetTransIndex() < 0)) {
            // The next frame most often comes out about as well as this one
            // on a palette of its own; the choice below is made on its own.
            floors[next] = KeptFloor(*inputs[next], guess, local);
            floored[next] = !ServesNearly(floors[next], ownErrors[k]);
            if (floored[next]) return;
        }
        onGuess[next] = OnKeptPalette(*inputs[next], guess, &local, keptGuess[next], guessErrors[next]);
        if (!onGuess[next]) return;
        keptErrors[next] = guessErrors[next];
        KeepUnchanged(*inputs[next], guess, keptGuess[next], keptErrors[next]);
    }, 12 * largest);  // two colour copies, the diffusion's rows, the 8-bit frames, the palette search

    Quantized lastColour;  // the last colour frame, once there is one
    bool lastOwn = false;  // and it is on the palette of its own that it was given above
    for (size_t k = 0; k < n; ++k) {
        PreparedFrame& p = *prepared[k];
        const CxImage& f = *inputs[k];
        bool ownPalette = false, changedOnly = false;
        unsigned defined = lastColour.defined;
        ErrorSum errors;  // against the frame, where worked out before the end
        if (!f.IsIndexed()) {
            changedOnly = small[k] && QuantizeChange(f, lastColour, change[k], matchers, p.own, defined, errors);
            if (!changedOnly) {
                defined = lastColour.defined;
                ownPalette = true;
                if (small[k]) own[k] = QuantizeOwn(f, &matchers, p.own);
                if (!own[k]) return false;
                if (small[k]) ownErrors[k] = SquaredErrors(f, p.own, Whole(f));
                errors = ownErrors[k];
                // Put on the kept palette here unless above; of those passed
                // over there, only the ones whose floor may still serve.
                const bool guessed = lastOwn && !small[k],
                           fresh = !guessed || (floored[k] && ServesNearly(floors[k], errors));
                if (fresh) {
                    onGuess[k] = lastColour.image &&
                                 OnKeptPalette(f, lastColour, &matchers, keptGuess[k], guessErrors[k]);
                }
                if (onGuess[k] && ServesNearly(guessErrors[k], errors)) {
                    if (fresh) {
                        keptErrors[k] = guessErrors[k];
                        KeepUnchanged(f, lastColour, keptGuess[k], keptErrors[k]);
                    }
                    p.own = std::move(keptGuess[k]);
                    errors = keptErrors[k];
                    ownPalette = false;
                }
                keptGuess[k].Destroy();
            }
            p.image = &p.own;
            lastOwn = ownPalette && !small[k];
        }
        Finish(p);
        if (f.IsIndexed()) continue;
        if (changedOnly && before[k] == long(k) - 1) {
            p.follows = true;
            p.changed = change[k];
        }
        if (changedOnly) {  // the frame before's errors but in the changed rectangle
            const ErrorSum was = SquaredErrors(*lastColour.source, *lastColour.image, change[k]);
            errors = ErrorSum{lastColour.errors.sum - was.sum + errors.sum,
                              lastColour.errors.counted - was.counted + errors.counted};
        }
        // A palette of its own holds what it was made with (the later parts'
        // colours too); a kept one what the frames before gave it.
        const unsigned holds = ownPalette ? std::max(p.entries, small[k] ? 0u : held[k]) : std::max(p.entries, defined);
        lastColour = Quantized{&f, &p.own, p.entries, errors, holds};
    }
    return true;
}

}  // namespace ximage
