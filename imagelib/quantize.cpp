// quantize.cpp - CxImage::DecreaseBpp: the image's pixels handed to colour
// reduction (quantize.h) and its result taken back.
#include "quantize.h"

#include <cstring>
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
    if (m_bits.empty() || (bits != 1 && bits != 4 && bits != 8)) return false;
    const int slots = 1 << bits;
    const long trans = m_info.transIndex >= 0 && m_info.transIndex < slots ? m_info.transIndex : -1;
    const size_t n = size_t(m_width) * m_height;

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
    ximage::MapPixels(pixels, ximage::TargetPalette{pal, search, trans}, matcher, mapping, out.data(),
                      style.originX, style.originY);
    if (matchers) matchers->Trim();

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
