// gif_prepare.cpp - frames brought to 8-bit indices for the GIF encoder:
// colour frames quantized, frame to frame on one palette where it serves.
// Here a frame's palette of its own, the transparent index, and the order of
// the steps, whose pieces gif_prepare.h lists.
#include <algorithm>
#include <cstring>

#include "gif_encode.h"
#include "gif_prepare.h"
#include "palette_build.h"
#include "parallel.h"

namespace ximage {

// --- a palette of its own ----------------------------------------------------

bool QuantizeOwn(const CxImage& src, MatcherCache* matchers, CxImage& out, const ReduceStyle& style) {
    const bool clear = src.HasTransparency();
    out.Copy(src);
    if (style.palette) {
        RGBQUAD pal[256];
        std::memcpy(pal, style.palette, sizeof pal);
        out.SetTransIndex(style.trans);
        return out.DecreaseBpp(8, style, pal, unsigned(style.entries), matchers);
    }
    // Under a cap, the transparent entry is one of the capped slots.
    if (out.GetTransIndex() >= Slots(style)) out.SetTransIndex(-1);
    if (out.GetTransIndex() < 0 && clear) out.SetTransIndex(0);
    return out.DecreaseBpp(8, style, nullptr, 0, matchers);
}

namespace {

// Whether a colour frame has a pixel of alpha below full within r.
bool Translucent(const CxImage& frame, const PixelRect& r) {
    const uint8_t* alpha = frame.AlphaGetPointer();
    if (!alpha) return false;
    for (unsigned y = unsigned(r.top); y < unsigned(r.bottom); ++y) {
        const uint8_t* row = alpha + size_t(y) * frame.GetWidth();
        for (unsigned x = unsigned(r.left); x < unsigned(r.right); ++x)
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

// A colour frame that the colour frames after it change only in parts: the
// palette it is quantized on is made for it and for those parts
// (PaletteSample), so that the later frames find their colours on it and
// stay on its table. Without such parts, QuantizeOwn. Independent of every
// other frame's outcome. `matchers` may be null. `held` becomes the entries
// the palette holds, `errors` the frame's on it.
bool QuantizeForLater(const CxImage& src, const std::vector<FramePart>& later, MatcherCache* matchers, CxImage& out,
                      unsigned& held, ErrorSum& errors, const ReduceStyle& style) {
    held = 0;
    if (later.empty() || style.palette) {
        if (!QuantizeOwn(src, matchers, out, style)) return false;
        errors = SquaredErrors(src, out, Whole(src));
        return true;
    }
    bool clear = src.HasTransparency();
    for (const FramePart& part : later) clear = clear || Translucent(*part.frame, part.rect);
    const PaletteSample sample(src, later);
    const int most = Slots(style);
    const long own = src.GetTransIndex() < most ? src.GetTransIndex() : -1;
    const long given = own < 0 && clear ? 0 : own;
    const long trans = given >= 0 && given < 256 ? given : -1;
    const ColourPixels pixels = sample.Pixels(trans >= 0);
    MatcherCache mine;
    MatcherCache& cache = matchers ? *matchers : mine;
    // The smallest palette, of 256 entries or a power of two below the
    // colours that one holds, whose error cannot be seen.
    int slots = most;
    const int fewest = std::min(kFewestSlots, most);  // a cap below it is tried alone
    int lastSearch = 0, lastSlots = 0;  // of the palette tried last
    GatheredColours gathered;           // the sample's, for every palette tried
    while (slots >= fewest) {
        RGBQUAD pal[256] = {};
        const int search = BuildPaletteAround(pixels, slots, trans, src.GetTransColor(), pal, gathered);
        // A smaller palette whose floor is seen would be seen reduced too.
        // The floor is looked at where it is likely to be seen: after a
        // palette whose error was a third of that or more, or one that held
        // every colour, of which this one has a quarter fewer or more.
        const bool allColours = lastSearch < lastSlots && 4 * slots < 3 * lastSearch;
        const bool likelySeen = errors.Mean() * 3 >= kUnseenError || allColours;
        if (slots < most && likelySeen &&
            NearestFloor(src, pal, unsigned(search), trans, cache, kUnseenError).Mean() > kUnseenError)
            break;
        CxImage made;
        made.Copy(src);
        made.SetTransIndex(given);
        // On a palette of every colour, each pixel takes its own (DecreaseBpp).
        ReduceStyle mapped = style;
        const bool every = HoldsEvery(gathered, slots, trans) && style.mapping == PixelMapping::kDiffusion;
        if (every) mapped.mapping = PixelMapping::kNearest;
        if (!made.DecreaseBpp(8, mapped, pal, unsigned(search), &cache)) return false;
        if (every) {  // changed everywhere, as diffusion leaves it
            made.SetChangedRect(PixelRect::All());
            made.SetChangedParts({});
        }
        const ErrorSum madeErrors = SquaredErrors(src, made, Whole(src));
        if (slots < most && madeErrors.Mean() > kUnseenError) break;
        out.Copy(made);
        held = unsigned(search);
        errors = madeErrors;
        lastSearch = search;
        lastSlots = slots;
        while (slots >= search) slots /= 2;  // a palette of `search` entries or more holds the same
    }
    return true;
}

// --- the transparent index -----------------------------------------------------

void Finish(PreparedFrame& out) {
    const CxImage& img = *out.image;
    const size_t n = size_t(img.GetWidth()) * img.GetHeight();
    const uint8_t* bits = img.GetBits();
    long trans = img.GetTransIndex() >= 0 && img.GetTransIndex() < 256 ? img.GetTransIndex() : -1;

    // The entries the opaque pixels use; without alpha, eight pixels a
    // step of plain stores.
    bool used[256] = {};
    const uint8_t* alpha = img.AlphaGetPointer();
    bool clear = false;
    if (alpha) {
        for (size_t i = 0; i < n; ++i) {
            if (IsClearAlpha(alpha[i])) clear = true;
            else used[bits[i]] = true;
        }
    } else {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const uint8_t* b = bits + i;
            used[b[0]] = used[b[1]] = used[b[2]] = used[b[3]] = true;
            used[b[4]] = used[b[5]] = used[b[6]] = used[b[7]] = true;
        }
        for (; i < n; ++i) used[bits[i]] = true;
    }
    if (clear) {
        if (trans < 0)
            for (int i = 0; i < 256 && trans < 0; ++i)
                if (!used[i]) trans = i;
        if (trans >= 0) {
            out.indices.assign(bits, bits + n);
            for (size_t i = 0; i < n; ++i)
                if (IsClearAlpha(alpha[i])) out.indices[i] = uint8_t(trans);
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

// --- the steps, frame by frame ---------------------------------------------------

// A colour frame put on the palette of the colour frame before ahead of
// time, on that frame's worker, for the case that that frame keeps the
// palette of its own (most often it does): the choice is then made in order
// on what was found here.
struct KeptTry {
    bool floored = false;  // not put on it, as its floor (KeptFloor) makes it unlikely to serve
    ErrorSum floor;
    bool floorCut = false;  // the floor is of the first rows alone
    bool made = false;  // OnKeptPalette held
    CxImage image;
    ErrorSum errors;  // on the kept palette
    ErrorSum kept;    // once pixels of unchanged colour kept their index (KeepUnchanged)
};

// What the preparation knows of one frame, filled step by step: the still
// scene and the change in order and on workers, a palette of its own on
// workers (where the frame depends on no other), the rest in frame order.
struct FrameRecord {
    const CxImage* input = nullptr;  // the caller's frame, or `still`
    CxImage still;                   // a colour frame with its still pixels as the frame before left them
    PixelRect stillMade;             // the rectangle of those pixels
    long before = -1;                // the colour frame before this colour frame, or -1
    PixelRect change;                // where it differs from that frame
    std::vector<PixelRect> changeParts;  // the same told closer (FindChange)
    bool small = false;              // changes so little that it is first reduced in `change` alone
    bool own = false;                // put on a palette of its own (on a worker unless small)
    unsigned held = 0;               // palette entries made for it, where more than it uses
    ErrorSum ownErrors;              // on that palette
    KeptTry ahead;
    // Settled in frame order (Reduce).
    bool changedOnly = false;  // reduced only in `change`, on the last colour frame's palette
    bool ownPalette = false;   // on a palette of its own, else on the last colour frame's
    unsigned defined = 0;      // unless ownPalette, the entries of the kept palette that hold colours
    ErrorSum errors;           // against the frame, where worked out before the end
};

// Where colour frame k may differ from the colour frame before it: within
// the changed parts the caller's frame tells (in its own coordinates) when
// it follows that frame straight in one animation and both are of one form
// (frames cut or scaled alike are alike there only then), and where the
// still scene changed either (nowhere yet for frame k before Steady); else
// anywhere.
std::vector<PixelRect> MayDiffer(const std::vector<FrameRecord>& records, const std::vector<const CxImage*>& given,
                                 size_t k) {
    const FrameRecord& r = records[k];
    const CxImage &now = *given[k], &was = *given[size_t(r.before)];
    if (r.before != long(k) - 1 || now.GetFrame() != was.GetFrame() + 1 || now.AlphaIsValid() != was.AlphaIsValid())
        return {PixelRect::All()};
    std::vector<PixelRect> parts = now.GetChangedParts();
    parts.push_back(r.stillMade);
    parts.push_back(records[size_t(r.before)].stillMade);
    return parts;
}

// On a worker, colour frame k (not small) on a palette of its own, made also
// for the changed parts of the small colour frames after it; then the next
// colour frame, if not small, tried on that palette (KeptTry), with the
// same matchers.
void MakeOwn(std::vector<FrameRecord>& records, size_t k, PreparedFrame& p, const ReduceStyle& style) {
    const size_t n = records.size();
    FrameRecord& r = records[k];
    const CxImage& f = *r.input;
    std::vector<FramePart> later;
    size_t next = n;  // the next colour frame
    for (size_t j = k + 1; j < n; ++j) {
        if (records[j].input->IsIndexed()) continue;
        if (next == n) next = j;
        if (!records[j].small) break;
        if (!records[j].change.Empty()) later.push_back(FramePart{records[j].input, records[j].change});
    }
    MatcherCache local;  // this frame's palettes, met again by the next frame
    r.own = QuantizeForLater(f, later, &local, p.own, r.held, r.ownErrors, style);
    if (!r.own) return;
    if (next == n || records[next].small) return;
    PreparedFrame finished;
    finished.image = &p.own;
    Finish(finished);
    const Quantized guess{&f, &p.own, finished.entries, r.ownErrors, std::max(finished.entries, r.held)};
    const CxImage& g = *records[next].input;
    KeptTry& t = records[next].ahead;
    if (!(g.HasTransparency() && guess.image->GetTransIndex() < 0)) {
        // The next frame most often comes out about as well as this one on
        // a palette of its own; the choice in order is made on its own.
        t.floor = KeptFloor(g, guess, local, r.ownErrors, t.floorCut);
        t.floored = !ServesNearly(t.floor, r.ownErrors);
        if (t.floored) return;
    }
    t.made = OnKeptPalette(g, guess, &local, t.image, t.errors, style);
    if (!t.made) return;
    t.kept = t.errors;
    KeepUnchanged(g, guess, t.image, t.kept);
}

// In frame order, colour frame r into p.own: reduced only where it changes
// when it is small and that serves; else on its own palette or, where that
// serves nearly as well, on the last colour frame's (`last`, when
// `last.image` is set; `lastOwn` when that frame kept the palette of its own
// made on a worker, so that r's KeptTry holds). Settles r's last four
// fields. False when the frame cannot be made.
bool Reduce(FrameRecord& r, const Quantized& last, bool lastOwn, MatcherCache& matchers, PreparedFrame& p,
            const ReduceStyle& style) {
    const CxImage& f = *r.input;
    r.defined = last.defined;
    r.changedOnly = r.small && QuantizeChange(f, last, r.change, matchers, p.own, r.defined, r.errors, style);
    if (r.changedOnly) return true;
    r.defined = last.defined;
    r.ownPalette = true;
    if (r.small) {
        r.own = QuantizeOwn(f, &matchers, p.own, style);
        if (r.own) r.ownErrors = SquaredErrors(f, p.own, Whole(f));
    }
    if (!r.own) return false;
    r.errors = r.ownErrors;
    // Put on the kept palette here unless ahead; of those passed over
    // there, only the ones whose floor may still serve.
    KeptTry& t = r.ahead;
    // A floor cut short where it did not serve this frame's neighbour may
    // yet serve this frame: it is looked at whole.
    if (lastOwn && !r.small && t.floored && t.floorCut && ServesNearly(t.floor, r.errors))
        t.floor = KeptFloor(f, last, matchers, r.errors, t.floorCut);
    const bool fresh = !(lastOwn && !r.small) || (t.floored && ServesNearly(t.floor, r.errors));
    // A frame whose floor on the kept palette (KeptFloor) does not serve
    // nearly would not be served by that palette either.
    bool cut = false;
    const bool floorServes = !fresh || t.floored || !last.image || (f.HasTransparency() && last.image->GetTransIndex() < 0) ||
                             ServesNearly(KeptFloor(f, last, matchers, r.errors, cut), r.errors);
    if (fresh) t.made = floorServes && last.image && OnKeptPalette(f, last, &matchers, t.image, t.errors, style);
    if (t.made && ServesNearly(t.errors, r.errors)) {
        if (fresh) {
            t.kept = t.errors;
            KeepUnchanged(f, last, t.image, t.kept);
        }
        p.own = std::move(t.image);
        r.errors = t.kept;
        r.ownPalette = false;
    }
    t.image.Destroy();
    return true;
}

}  // namespace

bool PrepareFrames(const std::vector<const CxImage*>& given, MatcherCache& matchers, PreparedFrames& prepared,
                   ThreadBudget budget, const ReduceStyle& style) {
    const size_t n = given.size();
    std::vector<FrameRecord> records(n);
    prepared.clear();
    size_t compared = 0, work = 0, largest = 0;
    for (size_t k = 0, last = n; k < n; ++k) {
        FrameRecord& r = records[k];
        r.input = given[k];
        prepared.push_back(std::make_unique<PreparedFrame>());
        if (given[k]->IsIndexed()) continue;
        r.before = last < n ? long(last) : -1;
        last = k;
        const size_t pixels = size_t(given[k]->GetWidth()) * given[k]->GetHeight();
        compared += pixels;
        largest = std::max(largest, pixels);
    }
    // Colour frames with their still pixels as the colour frame before left
    // them. Each is compared with the frame before as given on worker
    // threads where there is work for several: the frame before is mostly
    // not made still, and then that is what it is compared with. In order,
    // a frame after one that was made still is compared again with that.
    const bool ahead = ThreadsFor(budget, n, compared) > 1;
    std::vector<char> steady(n, 0);
    if (ahead) {
        std::vector<std::vector<PixelRect>> within(n);
        for (size_t k = 0; k < n; ++k)
            if (records[k].before >= 0) within[k] = MayDiffer(records, given, k);
        ParallelFor(budget, n, compared, [&](size_t k) {
            FrameRecord& r = records[k];
            if (r.before >= 0) steady[k] = Steady(*given[size_t(r.before)], *given[k], within[k], r.still, r.stillMade);
        });
    }
    for (size_t k = 0; k < n; ++k) {
        FrameRecord& r = records[k];
        if (r.before < 0) continue;
        const FrameRecord& was = records[size_t(r.before)];
        if (!ahead || was.input != given[size_t(r.before)]) {
            if (ahead) {  // what the comparison with the frame as given made
                r.still = CxImage();
                r.stillMade = PixelRect();
            }
            steady[k] = Steady(*was.input, *given[k], MayDiffer(records, given, k), r.still, r.stillMade);
        }
        if (steady[k]) r.input = &r.still;
    }
    ParallelFor(budget, n, compared, [&](size_t k) {
        FrameRecord& r = records[k];
        if (r.input->IsIndexed() || r.before < 0) return;
        const CxImage& f = *r.input;
        Change c = FindChange(*records[size_t(r.before)].input, f, MayDiffer(records, given, k));
        r.change = c.box;
        r.changeParts = std::move(c.parts);
        r.small = double(c.pixels) < kChangedShare * double(f.GetWidth()) * double(f.GetHeight());
    });
    // Frames that change only in part are passed over below: only the others
    // count as work, so a job of small changes starts no threads for nothing.
    for (const FrameRecord& r : records)
        if (!r.input->IsIndexed() && !r.small)
            work += size_t(r.input->GetWidth()) * r.input->GetHeight() * kReducedPixelWork;
    ParallelFor(budget, n, work, [&](size_t k) {
        if (!records[k].input->IsIndexed() && !records[k].small) MakeOwn(records, k, *prepared[k], style);
    }, 12 * largest);  // two colour copies, the diffusion's rows, the 8-bit frames, the palette search

    Quantized lastColour;  // the last colour frame, once there is one
    bool lastOwn = false;  // and it is on the palette of its own that it was given on a worker
    for (size_t k = 0; k < n; ++k) {
        FrameRecord& r = records[k];
        PreparedFrame& p = *prepared[k];
        p.image = r.input;
        if (r.input->IsIndexed()) {
            Finish(p);
            continue;
        }
        if (!Reduce(r, lastColour, lastOwn, matchers, p, style)) return false;
        p.image = &p.own;
        lastOwn = r.ownPalette && !r.small;
        Finish(p);
        if (r.changedOnly && r.before == long(k) - 1) {
            p.follows = true;
            p.changed = r.changeParts;
        }
        if (r.changedOnly) {  // the frame before's errors but in the changed rectangle
            const ErrorSum was = SquaredErrors(*lastColour.source, *lastColour.image, r.change);
            r.errors = ErrorSum{lastColour.errors.sum - was.sum + r.errors.sum,
                                lastColour.errors.counted - was.counted + r.errors.counted};
        }
        // A palette of its own holds what it was made with (the later parts'
        // colours too); a kept one what the frames before gave it.
        const unsigned holds =
            r.ownPalette ? std::max(p.entries, r.small ? 0u : r.held) : std::max(p.entries, r.defined);
        lastColour = Quantized{r.input, &p.own, p.entries, r.errors, holds};
    }
    return true;
}

}  // namespace ximage
