// quantize.cpp - CxImage::DecreaseBpp: the image's pixels handed to colour
// reduction (quantize.h) and its result taken back.
#include "quantize.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ximage.h"

bool CxImage::DecreaseBpp(unsigned long bits, bool errorDiffusion, RGBQUAD* palette, unsigned long clrImportant) {
    return DecreaseBpp(bits, errorDiffusion, palette, clrImportant, nullptr);
}

// bits is 1, 4 or 8. With a palette, its first 2^bits entries become the
// image's palette and clrImportant (when 1..2^bits) limits the entries that
// pixels may map to; without one, a palette is built for the image and
// clrImportant is not used. A transparent index of 2^bits or more cannot be
// represented and is treated as none.
bool CxImage::DecreaseBpp(unsigned long bits, bool errorDiffusion, RGBQUAD* palette, unsigned long clrImportant,
                          ximage::MatcherCache* matchers) {
    ximage::ReduceStyle style;
    style.mapping = errorDiffusion ? ximage::PixelMapping::kDiffusion : ximage::PixelMapping::kNearest;
    return DecreaseBpp(bits, style, palette, clrImportant, matchers);
}

bool CxImage::DecreaseBpp(unsigned long bits, const ximage::ReduceStyle& style, RGBQUAD* palette,
                          unsigned long clrImportant, ximage::MatcherCache* matchers) {
    return DecreaseBppWithin(bits, style, palette, clrImportant, matchers, std::numeric_limits<double>::infinity());
}

namespace {

// The pixels of `pixels` that are not clear.
size_t OpaqueCount(const ximage::ColourPixels& pixels) {
    size_t opaque = pixels.Count();
    if (pixels.clear)
        for (size_t p = 0; p < pixels.Count(); ++p) opaque -= pixels.clear[p] != 0;
    return opaque;
}

// The squared colour errors of `pixels` shown as `indices` on `palette`,
// summed over the pixels that are not clear (whole levels: exact).
uint64_t SquaredErrorSum(const ximage::ColourPixels& pixels, const uint8_t* indices, const RGBQUAD* palette) {
    uint64_t sum = 0;
    for (size_t p = 0, n = pixels.Count(); p < n; ++p) {
        if (pixels.clear && pixels.clear[p]) continue;
        const uint8_t* c = pixels.bgr + 3 * p;
        const RGBQUAD& e = palette[indices[p]];
        const int db = int(c[0]) - e.rgbBlue, dg = int(c[1]) - e.rgbGreen, dr = int(c[2]) - e.rgbRed;
        sum += uint64_t(db * db + dg * dg + dr * dr);
    }
    return sum;
}

// The most the squared errors of `opaque` pixels may sum to for a mean of
// `bound` per channel.
uint64_t AllowedSum(double bound, size_t opaque) { return uint64_t(std::floor(bound * 3.0 * double(opaque))); }

// Rows are visited in this stride, a pass for each offset in this order, so
// that the first rows met are spread over the picture.
constexpr unsigned kRowStride = 8;
constexpr unsigned kRowOrder[kRowStride] = {0, 4, 2, 6, 1, 5, 3, 7};

// MapPixels for a mapping that puts each pixel on its entry by its colour
// and place alone (not error diffusion), a row at a time, given up (false)
// as soon as the squared errors pass what a mean of `bound` per channel
// over the pixels that are not clear allows: a picture far from the
// palette is found so after a few of its rows.
bool MapPixelsWithin(const ximage::ColourPixels& pixels, const ximage::TargetPalette& palette,
                     ximage::PaletteMatcher& matcher, const ximage::ReduceStyle& style, uint8_t* out, double bound) {
    const uint64_t allowed = AllowedSum(bound, OpaqueCount(pixels));
    const size_t w = pixels.width;
    uint64_t sum = 0;
    for (unsigned first : kRowOrder)
        for (unsigned long y = first; y < pixels.height; y += kRowStride) {
            const ximage::ColourPixels row{pixels.bgr + 3 * w * y, pixels.clear ? pixels.clear + w * y : nullptr,
                                           pixels.width, 1};
            ximage::MapPixels(row, palette, matcher, style.mapping, out + w * y, style.originX, style.originY + long(y));
            sum += SquaredErrorSum(row, out + w * y, palette.colours);
            if (sum > allowed) return false;
        }
    return true;
}

// A colour picture far from a palette is most often found so on a sample
// of its pixels alone: one in kSampleStride of every row, the place moving
// from row to row so that columns and rows of any pattern are met. When the
// sample errs by more than kSampleSlack times the bound, the rest is not
// tried (a sample may miss the few pixels that bring a picture within it).
constexpr unsigned kSampleStride = 16;
constexpr double kSampleSlack = 2.0;

// Whether the colour (24-bit) image's sampled pixels, each on its nearest
// entry of the palette, err within kSampleSlack times `bound` per channel on average; pixels
// of clear alpha are passed over where the palette has a transparent entry.
bool SampleServes(const CxImage& image, const ximage::TargetPalette& palette, ximage::PaletteMatcher& matcher,
                  double bound) {
    const unsigned long w = image.GetWidth(), h = image.GetHeight();
    const RGBQUAD* pal = palette.colours;
    uint64_t sum = 0;
    size_t opaque = 0;
    for (unsigned long y = 0; y < h; ++y) {
        const uint8_t* bgr = image.GetBits(y);
        const uint8_t* alpha = palette.trans >= 0 ? image.AlphaGetPointer(y) : nullptr;
        for (unsigned long x = (y * 7) % kSampleStride; x < w; x += kSampleStride) {
            if (alpha && ximage::IsClearAlpha(alpha[x])) continue;
            const uint8_t* c = bgr + 3 * x;
            const RGBQUAD& e = pal[matcher.Nearest(c[2], c[1], c[0])];
            const int db = int(c[0]) - e.rgbBlue, dg = int(c[1]) - e.rgbGreen, dr = int(c[2]) - e.rgbRed;
            sum += uint64_t(db * db + dg * dg + dr * dr);
            ++opaque;
        }
    }
    return sum <= AllowedSum(kSampleSlack * bound, opaque);
}

}  // namespace

bool CxImage::DecreaseBppWithin(unsigned long bits, const ximage::ReduceStyle& style, RGBQUAD* palette,
                                unsigned long clrImportant, ximage::MatcherCache* matchers, double bound) {
    if (m_bits.empty() || (bits != 1 && bits != 4 && bits != 8)) return false;
    const int slots = 1 << bits;
    const long trans = m_info.transIndex >= 0 && m_info.transIndex < slots ? m_info.transIndex : -1;
    const size_t n = size_t(m_width) * m_height;
    const bool bounded = bound != std::numeric_limits<double>::infinity();

    // A colour picture onto a given palette, each pixel on its nearest
    // entry, is first tried on a sample of its pixels, before anything is
    // made for it.
    if (bounded && style.mapping == ximage::PixelMapping::kNearest && palette && m_bpp == 24) {
        const int searched = clrImportant > 0 && clrImportant <= unsigned(slots) ? int(clrImportant) : slots;
        // Made for the sample's queries (kept for the rest where it passes):
        // one a picture far from the palette never needs grows no tables
        // for all its pixels.
        const size_t queries = n / kSampleStride + 1;
        std::unique_ptr<ximage::PaletteMatcher> own;
        ximage::PaletteMatcher& sampler =
            matchers ? matchers->For(palette, searched, trans, queries)
                     : *(own = std::make_unique<ximage::PaletteMatcher>(palette, searched, trans, queries));
        if (!SampleServes(*this, ximage::TargetPalette{palette, searched, trans}, sampler, bound)) {
            if (matchers) matchers->Trim();
            return false;
        }
    }

    // Every pixel as blue, green, red (a colour image's own pixels, read in
    // place: they stay as they are until the result replaces them), and
    // which pixels are transparent: the old transparent index, or a clear
    // alpha in the plane.
    std::vector<uint8_t> converted;
    const uint8_t* bgr = m_bits.data();
    if (m_bpp != 24) {
        converted.resize(n * 3);
        for (size_t p = 0; p < n; ++p) {
            const RGBQUAD& c = m_info.palette[m_bits[p]];
            converted[3 * p] = c.rgbBlue;
            converted[3 * p + 1] = c.rgbGreen;
            converted[3 * p + 2] = c.rgbRed;
        }
        bgr = converted.data();
    }
    std::vector<uint8_t> clear(trans >= 0 ? n : 0);
    for (size_t p = 0; p < clear.size(); ++p)
        clear[p] = uint8_t((IsIndexed() && long(m_bits[p]) == m_info.transIndex) || (!m_alpha.empty() && ximage::IsClearAlpha(m_alpha[p])));
    const ximage::ColourPixels pixels{bgr, trans >= 0 ? clear.data() : nullptr, m_width, m_height};

    RGBQUAD pal[256] = {};
    int search = slots;
    bool everyColour = false;  // the palette built holds every colour of the pixels
    if (palette) {
        std::memcpy(pal, palette, size_t(slots) * sizeof(RGBQUAD));
        if (clrImportant > 0 && clrImportant <= unsigned(slots)) search = int(clrImportant);
    } else {
        // A cap of c colours: c slots, one of them the transparent entry's.
        const int cap = style.colours >= 2 && int(style.colours) < slots ? int(style.colours) : slots;
        search = ximage::BuildPaletteAround(pixels, cap, trans, m_info.transColor, pal, &everyColour);
    }

    std::vector<uint8_t> out(n);
    std::unique_ptr<ximage::PaletteMatcher> own;
    ximage::PaletteMatcher& matcher =
        matchers ? matchers->For(pal, search, trans, n)
                 : *(own = std::make_unique<ximage::PaletteMatcher>(pal, search, trans, n));
    // On a palette of every colour the pixels have, each pixel takes its
    // own colour's entry whatever the mapping: no error is left to pass on,
    // and no pattern moves a colour that is an entry.
    const ximage::PixelMapping mapping = everyColour ? ximage::PixelMapping::kNearest : style.mapping;
    const ximage::TargetPalette target{pal, search, trans};
    bool within = true;
    if (bounded && mapping != ximage::PixelMapping::kDiffusion) {
        ximage::ReduceStyle mapped = style;
        mapped.mapping = mapping;
        within = MapPixelsWithin(pixels, target, matcher, mapped, out.data(), bound);
    } else {
        ximage::MapPixels(pixels, target, matcher, mapping, out.data(), style.originX, style.originY);
        within = !bounded || SquaredErrorSum(pixels, out.data(), pal) <= AllowedSum(bound, OpaqueCount(pixels));
    }
    if (matchers) matchers->Trim();
    if (!within) return false;

    m_bits.swap(out);
    AlphaDelete();
    // Diffused errors reach pixels that did not change (a pattern or the
    // nearest entry gives an unchanged pixel its index again).
    if (style.mapping == ximage::PixelMapping::kDiffusion) ChangedEverywhere();
    m_bpp = static_cast<unsigned short>(bits);
    std::memcpy(m_info.palette, pal, sizeof m_info.palette);
    m_info.paletteSize = unsigned(slots);
    return true;
}
