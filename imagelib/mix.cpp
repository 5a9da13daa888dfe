// mix.cpp - laying one image over another: "over" compositing (MixFrom) and
// plain copying of colours (PasteFrom) and of alpha (PasteAlphaFrom).
#include <algorithm>
#include <cstring>

#include "ximage.h"

// Source pixel (x + i, y + j) lands on pixel (i, j), weighted by its
// effective alpha. An indexed destination becomes 24-bit first (its
// transparent pixels become alpha 0 in an alpha plane), so blended colours
// are kept exactly instead of being forced onto the old palette; callers that
// want an indexed result reduce it afterwards.
void CxImage::MixFrom(CxImage& src, long x, long y) {
    if (m_bits.empty() || src.m_bits.empty()) return;
    if (&src == this) {
        CxImage copy(*this);
        MixFrom(copy, x, y);
        return;
    }
    // The rectangle of destination pixels that have a source pixel.
    const long w = long(m_width), h = long(m_height);
    const long i0 = std::max(0l, -x), j0 = std::max(0l, -y);
    const long i1 = std::min(w, long(src.m_width) - x), j1 = std::min(h, long(src.m_height) - y);
    if (i0 >= i1 || j0 >= j1) return;
    ChangedEverywhere();

    if (IsIndexed()) {
        // To 24-bit, keeping the effective alpha of every pixel.
        const bool transparent = HasTransparency();
        std::vector<uint8_t> bits(size_t(m_width) * m_height * 3);
        if (transparent) AlphaCreate();
        for (size_t p = 0, n = m_bits.size(); p < n; ++p) {
            const uint8_t index = m_bits[p];
            const RGBQUAD c = m_info.palette[index];
            bits[3 * p + 0] = c.rgbBlue;
            bits[3 * p + 1] = c.rgbGreen;
            bits[3 * p + 2] = c.rgbRed;
            if (transparent && long(index) == m_info.transIndex) m_alpha[p] = 0;
        }
        m_bits.swap(bits);
        m_bpp = 24;
        m_info.paletteSize = 0;
    }

    const bool srcIndexed = src.IsIndexed();
    const long srcTrans = srcIndexed ? src.m_info.transIndex : -1;
    const RGBQUAD* pal = src.m_info.palette;
    for (long j = j0; j < j1; ++j) {
        // Rows from the first covered pixel on; i counts from there.
        uint8_t* d = GetBits(unsigned(j)) + 3 * size_t(i0);
        uint8_t* da = AlphaGetPointer(unsigned(j));
        if (da) da += i0;
        const uint8_t* s = src.GetBits(unsigned(j + y)) + (srcIndexed ? 1 : 3) * size_t(x + i0);
        const uint8_t* sa = src.AlphaGetPointer(unsigned(j + y));
        if (sa) sa += x + i0;
        for (long i = 0, n = i1 - i0; i < n; ++i) {
            unsigned b, g, r, a;
            if (srcIndexed) {
                const uint8_t index = s[i];
                b = pal[index].rgbBlue;
                g = pal[index].rgbGreen;
                r = pal[index].rgbRed;
                a = long(index) == srcTrans ? 0 : 255;
            } else {
                b = s[3 * i + 0];
                g = s[3 * i + 1];
                r = s[3 * i + 2];
                a = 255;
            }
            if (sa) a = (a * sa[i] + 127) / 255;
            if (a == 0) continue;
            uint8_t* p = d + 3 * i;
            if (a == 255) {
                p[0] = uint8_t(b);
                p[1] = uint8_t(g);
                p[2] = uint8_t(r);
                if (da) da[i] = 255;
            } else if (!da || da[i] == 255) {
                // Over an opaque pixel.
                const unsigned ia = 255 - a;
                p[0] = uint8_t((b * a + p[0] * ia + 127) / 255);
                p[1] = uint8_t((g * a + p[1] * ia + 127) / 255);
                p[2] = uint8_t((r * a + p[2] * ia + 127) / 255);
            } else {
                // Over a partly transparent pixel: alpha and colour by the
                // "over" rule, colour weighted by each side's share.
                const unsigned dw = da[i] * (255 - a);  // destination share, scaled by 255
                const unsigned sw = a * 255;            // source share, same scale
                const unsigned total = sw + dw;         // out alpha * 255
                p[0] = uint8_t((b * sw + p[0] * dw + total / 2) / total);
                p[1] = uint8_t((g * sw + p[1] * dw + total / 2) / total);
                p[2] = uint8_t((r * sw + p[2] * dw + total / 2) / total);
                da[i] = uint8_t((total + 127) / 255);
            }
        }
    }
}

namespace {

// The source pixels of a sw x sh source that land inside a w x h image
// when source pixel (i, j) goes to (x + i, y + j).
PixelRect LandingOf(unsigned long sw, unsigned long sh, unsigned long w, unsigned long h, long x, long y) {
    return PixelRect{std::max(0l, -x), std::max(0l, -y), std::min(long(sw), long(w) - x), std::min(long(sh), long(h) - y)};
}

}  // namespace

void CxImage::PasteFrom(const CxImage& src, long x, long y) {
    if (m_bits.empty() || src.m_bits.empty()) return;
    if (&src == this) {
        const CxImage copy(*this);
        PasteFrom(copy, x, y);
        return;
    }
    const PixelRect land = LandingOf(src.m_width, src.m_height, m_width, m_height, x, y);
    if (land.Empty()) return;
    ChangedEverywhere();
    const long i0 = land.left, j0 = land.top, i1 = land.right, j1 = land.bottom;
    const size_t n = size_t(i1 - i0);
    const bool srcIndexed = src.IsIndexed();
    const RGBQUAD* pal = src.m_info.palette;
    for (long j = j0; j < j1; ++j) {
        const uint8_t* s = src.GetBits(unsigned(j)) + (srcIndexed ? 1 : 3) * size_t(i0);
        if (IsIndexed()) {
            uint8_t* d = GetBits(unsigned(j + y)) + size_t(x + i0);
            for (size_t i = 0; i < n; ++i)
                d[i] = GetNearestIndex(srcIndexed ? pal[s[i]] : RGBQUAD{s[3 * i], s[3 * i + 1], s[3 * i + 2], 0});
        } else if (srcIndexed) {
            uint8_t* d = GetBits(unsigned(j + y)) + 3 * size_t(x + i0);
            for (size_t i = 0; i < n; ++i) {
                const RGBQUAD& c = pal[s[i]];
                d[3 * i + 0] = c.rgbBlue;
                d[3 * i + 1] = c.rgbGreen;
                d[3 * i + 2] = c.rgbRed;
            }
        } else {
            std::memcpy(GetBits(unsigned(j + y)) + 3 * size_t(x + i0), s, 3 * n);
        }
    }
}

void CxImage::PasteAlphaFrom(const CxImage& src, long x, long y) {
    if (m_bits.empty() || src.m_bits.empty()) return;
    if (&src == this) {
        const CxImage copy(*this);
        PasteAlphaFrom(copy, x, y);
        return;
    }
    const PixelRect land = LandingOf(src.m_width, src.m_height, m_width, m_height, x, y);
    if (land.Empty()) return;
    ChangedEverywhere();
    const long i0 = land.left, j0 = land.top, i1 = land.right, j1 = land.bottom;
    AlphaCreate();
    const long trans = src.IsIndexed() ? src.m_info.transIndex : -1;
    for (long j = j0; j < j1; ++j) {
        const uint8_t* s = src.GetBits(unsigned(j)) + (src.IsIndexed() ? 1 : 3) * size_t(i0);
        const uint8_t* sa = src.AlphaGetPointer(unsigned(j));
        if (sa) sa += i0;
        uint8_t* d = AlphaGetPointer(unsigned(j + y)) + size_t(x + i0);
        for (long i = 0, n = i1 - i0; i < n; ++i) {
            unsigned a = trans >= 0 && long(s[i]) == trans ? 0 : 255;
            if (sa) a = (a * sa[i] + 127) / 255;
            d[i] = uint8_t(a);
        }
    }
}
