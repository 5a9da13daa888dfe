// gif_plan.cpp - which part of each frame the GIF encoder writes.
#include "gif_plan.h"

#include <algorithm>
#include <cstring>

#include "quantize.h"
#include "ximage.h"

namespace ximage {
namespace {

// A pixel as a decoder shows it: 0 transparent, else 0xFF000000 | RGB.
using Shown = uint32_t;

// The shown colour of every index of a frame.
void ShownColours(const RGBQUAD* palette, long trans, Shown out[256]) {
    for (unsigned i = 0; i < 256; ++i)
        out[i] = long(i) == trans ? 0
                                  : 0xFF000000u | uint32_t(palette[i].rgbRed) << 16 |
                                        uint32_t(palette[i].rgbGreen) << 8 | palette[i].rgbBlue;
}

// The columns [first, last) of row y, as a rectangle.
PixelRect RowPart(unsigned first, unsigned last, unsigned y) { return PixelRect{long(first), long(y), long(last), long(y) + 1}; }

// Smallest rectangle holding every marked pixel of a w x h mask; empty
// when none is marked.
PixelRect Bounds(const uint8_t* mask, unsigned w, unsigned h) {
    PixelRect e;
    for (unsigned y = 0; y < h; ++y) {
        const uint8_t* row = mask + size_t(y) * w;
        unsigned first = 0;
        while (first < w && !row[first]) ++first;
        if (first == w) continue;
        unsigned last = w;
        while (!row[last - 1]) --last;
        e.Widen(RowPart(first, last, y));
    }
    return e;
}

// The stored rectangle round `changed` (one unchanged pixel when nothing
// changes), with its mask.
void Store(const std::vector<uint8_t>& changed, unsigned w, unsigned h, FramePlan& plan) {
    plan.rect = Bounds(changed.data(), w, h);
    if (plan.rect.Empty()) plan.rect = PixelRect::Of(1, 1);
    plan.mustWrite = CutRect(changed.data(), w, plan.rect);
}

// Grows a frame's stored rectangle to hold `more` too; the pixels it gains
// need not be written as they are (they show what is already there).
void Grow(FramePlan& plan, const PixelRect& more) {
    const PixelRect old = plan.rect;
    PixelRect grown = old;
    grown.Widen(more);
    if (grown.Width() == old.Width() && grown.Height() == old.Height()) return;
    const size_t gw = size_t(grown.Width()), ow = size_t(old.Width());
    std::vector<uint8_t> mask(gw * size_t(grown.Height()), 0);
    for (long y = 0; y < old.Height(); ++y) {
        uint8_t* row = mask.data() + size_t(old.top - grown.top + y) * gw + size_t(old.left - grown.left);
        if (!plan.mustWrite.empty()) std::memcpy(row, plan.mustWrite.data() + size_t(y) * ow, ow);
        else std::memset(row, 1, ow);
    }
    plan.rect = grown;
    plan.mustWrite.swap(mask);
}

// What frame f shows on a width x height screen when shown alone: its
// opaque pixels, nothing elsewhere.
void Target(const PlanFrame& f, unsigned width, unsigned height, std::vector<Shown>& out) {
    Shown colour[256];
    ShownColours(f.palette, f.trans, colour);
    out.assign(size_t(width) * height, 0);
    for (unsigned y = 0; y < f.height; ++y) {
        const uint8_t* row = f.pixels + size_t(y) * f.width;
        Shown* shown = out.data() + size_t(y) * width;
        for (unsigned x = 0; x < f.width; ++x) shown[x] = colour[row[x]];
    }
}

// Disposal 0 and 1: the screen holds what the frames so far show.
void PlanKept(const std::vector<PlanFrame>& frames, unsigned width, unsigned height, std::vector<FramePlan>& plans) {
    std::vector<Shown> screen(size_t(width) * height, 0);
    std::vector<uint8_t> changed;
    for (size_t i = 0; i < frames.size(); ++i) {
        const PlanFrame& f = frames[i];
        Shown colour[256];
        ShownColours(f.palette, f.trans, colour);
        changed.assign(size_t(f.width) * f.height, 0);
        for (unsigned y = 0; y < f.height; ++y) {
            const uint8_t* row = f.pixels + size_t(y) * f.width;
            uint8_t* mark = changed.data() + size_t(y) * f.width;
            Shown* shown = screen.data() + size_t(y) * width;
            for (unsigned x = 0; x < f.width; ++x) {
                const Shown c = colour[row[x]], old = shown[x];
                mark[x] = uint8_t(c != 0 && c != old);
                shown[x] = c != 0 ? c : old;
            }
        }
        if (i > 0) Store(changed, f.width, f.height, plans[i]);
    }
}

// Disposal 2: every frame shows alone. `shown` holds what frame k-1 shows
// alone and becomes what frame k does; frame k differs from it only in its
// `changed` parts when it follows the frame before, else anywhere.
void PlanAlone(const std::vector<PlanFrame>& frames, unsigned width, unsigned height, std::vector<FramePlan>& plans) {
    const std::vector<PixelRect> screen{PixelRect::Of(width, height)};
    std::vector<Shown> shown;
    std::vector<uint8_t> changed;
    Target(frames[0], width, height, shown);
    for (size_t k = 1; k <= frames.size(); ++k) {
        const bool wraps = k == frames.size();  // the last frame, before the first again
        const PlanFrame& f = frames[wraps ? 0 : k];
        const bool follows = !wraps && f.follows && f.width == frames[k - 1].width && f.height == frames[k - 1].height;
        const std::vector<PixelRect>& differs = follows ? f.changed : screen;  // in row order, apart
        PixelRect differsBox;
        for (const PixelRect& part : differs) differsBox.Widen(part);
        Shown colour[256];
        ShownColours(f.palette, f.trans, colour);
        // The columns [x0, x1) of row y that r holds (x0 == x1: none).
        const auto columns = [](const PixelRect& r, unsigned y, unsigned& x0, unsigned& x1) {
            const bool in = long(y) >= r.top && long(y) < r.bottom;
            x0 = in ? unsigned(r.left) : 0;
            x1 = in ? unsigned(r.right) : 0;
        };

        // Pixels the frame before must clear: shown, but not in this frame.
        // Without a transparent index, the frame shows every pixel it has.
        bool opaque = true;
        for (unsigned i = 0; i < 256 && opaque; ++i) opaque = colour[i] != 0;
        PixelRect clear;
        for (const PixelRect& part : differs) {
            for (unsigned y = unsigned(part.top); long(y) < part.bottom; ++y) {
                const Shown* now = shown.data() + size_t(y) * width;
                const unsigned x0 = unsigned(part.left), x1 = unsigned(part.right);
                // Columns below inFrame lie in f.
                const unsigned inFrame = y < f.height ? std::max(x0, std::min(x1, f.width)) : x0;
                const uint8_t* row = f.pixels + size_t(std::min(y, f.height - 1)) * f.width;
                unsigned first = x1, last = 0;
                for (unsigned x = opaque ? inFrame : x0; x < x1; ++x) {
                    const Shown want = x < inFrame ? colour[row[x]] : Shown(0);
                    if (now[x] != 0 && want == 0) {
                        first = std::min(first, x);
                        last = x + 1;
                    }
                }
                if (last > 0) clear.Widen(RowPart(first, last, y));
            }
        }
        FramePlan& before = plans[k - 1];
        PixelRect cleared;
        if (clear.Empty()) {
            before.disposal = 1;
        } else {
            before.disposal = 2;
            Grow(before, clear);
            cleared = before.rect;
            const PlanFrame& b = frames[k - 1];
            before.mayWriteWhole = cleared == PixelRect::Of(b.width, b.height);
        }
        if (wraps) break;

        // What the frame must write: where it differs from what is left,
        // within its changed parts and what the frame before cleared.
        PixelRect u = differsBox;
        u.Widen(cleared);
        u = PixelRect{std::min(u.left, long(f.width)), std::min(u.top, long(f.height)), std::min(u.right, long(f.width)),
                      std::min(u.bottom, long(f.height))};
        const unsigned ux0 = unsigned(u.left), ux1 = unsigned(u.right), uw = ux1 - ux0;
        changed.assign(size_t(uw) * size_t(u.bottom - u.top), 0);
        PixelRect marked;
        size_t part = 0;  // the first of `differs` not above row y
        for (unsigned y = unsigned(u.top); long(y) < u.bottom; ++y) {
            while (part < differs.size() && differs[part].bottom <= long(y)) ++part;
            Shown* now = shown.data() + size_t(y) * width;
            uint8_t* mark = changed.data() + size_t(y - unsigned(u.top)) * uw - ux0;
            const uint8_t* row = f.pixels + size_t(y) * f.width;  // u lies within f
            unsigned d0, d1, c0, c1;
            columns(part < differs.size() ? differs[part] : PixelRect{}, y, d0, d1);
            columns(cleared, y, c0, c1);
            unsigned first = ux1, last = 0;
            // The row in runs of columns alike: within the changed part or
            // not, cleared or not. Outside both a pixel shows what was left.
            unsigned cuts[6] = {ux0, std::max(ux0, std::min(ux1, d0)), std::max(ux0, std::min(ux1, d1)),
                                std::max(ux0, std::min(ux1, c0)), std::max(ux0, std::min(ux1, c1)), ux1};
            std::sort(cuts, cuts + 6);
            for (int c = 0; c < 5; ++c) {
                const unsigned from = cuts[c], to = cuts[c + 1];
                if (from >= to) continue;
                const bool changes = from >= d0 && from < d1, wiped = from >= c0 && from < c1;
                if (!changes && !wiped) continue;
                for (unsigned x = from; x < to; ++x) {
                    const Shown was = now[x];
                    const Shown next = changes ? colour[row[x]] : was;
                    const Shown left = wiped ? 0 : was;
                    if (next != left) {
                        mark[x] = 1;
                        first = std::min(first, x);
                        last = x + 1;
                    }
                    now[x] = next;
                }
            }
            if (last > 0) marked.Widen(RowPart(first, last, y));
        }
        // What the frame before cleared outside this frame stays clear.
        for (long y = cleared.top; y < cleared.bottom; ++y)
            for (long x = cleared.left; x < cleared.right; ++x)
                if (x >= long(f.width) || y >= long(f.height)) shown[size_t(y) * width + size_t(x)] = 0;
        FramePlan& plan = plans[k];
        if (marked.Empty()) {
            plan.rect = PixelRect::Of(1, 1);
            plan.mustWrite.assign(1, 0);
        } else {  // within u
            plan.rect = marked;
            plan.mustWrite = CutRect(changed.data(), uw, marked.Shifted(-u.left, -u.top));
        }
    }
}

// Disposal 3: each frame needs the rectangle round its opaque pixels.
void PlanCleared(const std::vector<PlanFrame>& frames, std::vector<FramePlan>& plans) {
    std::vector<uint8_t> opaque;
    for (size_t i = 1; i < frames.size(); ++i) {
        const PlanFrame& f = frames[i];
        const size_t n = size_t(f.width) * f.height;
        opaque.resize(n);
        for (size_t p = 0; p < n; ++p) opaque[p] = uint8_t(long(f.pixels[p]) != f.trans);
        plans[i].rect = Bounds(opaque.data(), f.width, f.height);
        if (plans[i].rect.Empty()) plans[i].rect = PixelRect::Of(1, 1);
    }
}

}  // namespace

std::vector<uint8_t> CutRect(const uint8_t* pixels, unsigned stride, const PixelRect& r) {
    const size_t w = size_t(r.Width());
    std::vector<uint8_t> out(w * size_t(r.Height()));
    for (long y = 0; y < r.Height(); ++y)
        std::memcpy(out.data() + size_t(y) * w, pixels + size_t(r.top + y) * stride + size_t(r.left), w);
    return out;
}

std::vector<FramePlan> PlanFrames(const std::vector<PlanFrame>& frames, unsigned width, unsigned height,
                                  int disposal) {
    std::vector<FramePlan> plans(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        plans[i].rect = PixelRect::Of(frames[i].width, frames[i].height);
        plans[i].disposal = disposal;
    }
    if (frames.size() < 2) return plans;
    if (disposal == 3) {  // needs no screen
        PlanCleared(frames, plans);
        return plans;
    }
    const size_t screens = disposal == 2 ? 3 : 1;
    if (size_t(width) * height * screens > kMaxScreenModelPixels) return plans;
    if (disposal == 0 || disposal == 1) PlanKept(frames, width, height, plans);
    else if (disposal == 2) PlanAlone(frames, width, height, plans);
    return plans;
}

void RowSpans(const std::vector<PixelRect>& rects, unsigned w, unsigned h, std::vector<unsigned>& from,
              std::vector<unsigned>& to) {
    from.assign(h, w);
    to.assign(h, 0);
    for (const PixelRect& r : rects) {
        const PixelRect in = r.Within(PixelRect::Of(w, h));
        for (long y = in.top; y < in.bottom; ++y) {
            from[size_t(y)] = std::min(from[size_t(y)], unsigned(in.left));
            to[size_t(y)] = std::max(to[size_t(y)], unsigned(in.right));
        }
    }
}

Change FindChange(const CxImage& before, const CxImage& now, const std::vector<PixelRect>& within) {
    const unsigned w = unsigned(now.GetWidth()), h = unsigned(now.GetHeight());
    Change c;
    if (before.GetWidth() != now.GetWidth() || before.GetHeight() != now.GetHeight() || before.GetBpp() != 24 ||
        now.GetBpp() != 24) {
        c.box = PixelRect::Of(w, h);
        c.parts.push_back(c.box);
        c.pixels = size_t(w) * h;
        return c;
    }
    std::vector<unsigned> from, to;
    RowSpans(within, w, h, from, to);
    const uint8_t *alphaA = before.AlphaGetPointer(), *alphaB = now.AlphaGetPointer();
    auto clear = [](const uint8_t* alpha, size_t p) { return alpha && IsClearAlpha(alpha[p]); };
    PixelRect band;
    for (unsigned y = 0; y < h; ++y) {
        const unsigned x0 = from[y], x1 = to[y];
        if (x0 >= x1) continue;
        const uint8_t *a = before.GetBits(y), *b = now.GetBits(y);
        const size_t row = size_t(y) * w;
        if (std::memcmp(a + 3 * x0, b + 3 * x0, size_t(x1 - x0) * 3) == 0 && !alphaA && !alphaB) continue;
        unsigned first = x1, last = 0;
        for (unsigned x = x0; x < x1; ++x) {
            const bool ca = clear(alphaA, row + x), cb = clear(alphaB, row + x);
            // Two clear pixels show the same whatever their colours.
            const bool differs = ca != cb || (!ca && std::memcmp(a + 3 * x, b + 3 * x, 3) != 0);
            if (differs) {
                first = std::min(first, x);
                last = x + 1;
                ++c.pixels;
            }
        }
        if (last == 0) continue;
        if (!band.Empty() && long(y) >= band.top + long(kChangeBandRows)) {
            c.parts.push_back(band);
            band = PixelRect{};
        }
        band.Widen(RowPart(first, last, y));
        c.box.Widen(RowPart(first, last, y));
    }
    if (!band.Empty()) c.parts.push_back(band);
    return c;
}

}  // namespace ximage
