// gif_composite.cpp - the GIF compositor.
#include "gif_composite.h"

#include <algorithm>
#include <cstring>

namespace ximage {

GifCompositor::GifCompositor(const GifStream& gif)
    : m_gif(gif), m_canvas(size_t(gif.width) * gif.height, kNothing) {}

uint64_t GifCompositor::CanvasBytes() const {
    return uint64_t(m_canvas.capacity() + m_saved.capacity()) * sizeof(uint32_t);
}

namespace {

// The smallest rectangle holding both (an empty one adds nothing).
ChangedRect Union(const ChangedRect& a, const ChangedRect& b) {
    if (a.left >= a.right || a.top >= a.bottom) return b;
    if (b.left >= b.right || b.top >= b.bottom) return a;
    ChangedRect u;
    u.left = std::min(a.left, b.left);
    u.top = std::min(a.top, b.top);
    u.right = std::max(a.right, b.right);
    u.bottom = std::max(a.bottom, b.bottom);
    return u;
}

}  // namespace

unsigned GifCompositor::Begin(const GifFrameInfo& frame) {
    const unsigned W = m_gif.width, H = m_gif.height;
    // The first frame changes everything; a later one its own part and what
    // the previous frame's disposal cleared or restored.
    ChangedRect changed;
    changed.right = long(W);
    changed.bottom = long(H);
    if (m_frame) {
        changed = ChangedRect{long(m_x0), long(m_y0), long(m_x0), long(m_y0)};
        if (m_frame->disposal == 2 || RestoresPrevious(m_frame->disposal))
            changed = ChangedRect{long(m_x0), long(m_y0), long(m_x1), long(m_y1)};
        if (m_frame->disposal == 2) {
            for (unsigned y = m_y0; y < m_y1; ++y)
                std::fill(m_canvas.begin() + long(size_t(y) * W + m_x0), m_canvas.begin() + long(size_t(y) * W + m_x1),
                          kNothing);
        } else if (RestoresPrevious(m_frame->disposal)) {
            m_canvas.swap(m_saved);
        }
    }
    m_frame = &frame;
    m_tag = uint32_t(frame.palette) << 8;
    m_x0 = std::min(frame.left, W);
    m_x1 = std::min(frame.left + frame.width, W);
    m_y0 = std::min(frame.top, H);
    m_y1 = std::min(frame.top + frame.height, H);
    if (RestoresPrevious(frame.disposal)) m_saved = m_canvas;
    m_changed = Union(changed, ChangedRect{long(m_x0), long(m_y0), long(m_x1), long(m_y1)});
    if (m_x0 >= m_x1 || m_y0 >= m_y1) return 0;
    return m_y1 - m_y0;
}

void GifCompositor::Row(unsigned y, const uint8_t* indices, size_t count) {
    const unsigned W = m_gif.width;
    const unsigned sy = m_frame->top + y;
    if (sy >= m_y1 || m_x0 >= m_x1) return;
    const size_t n = std::min<size_t>(count, m_x1 - m_x0);
    uint32_t* dst = m_canvas.data() + size_t(sy) * W + m_x0;
    const uint32_t tag = m_tag;
    const int t = m_frame->transparent;
    if (t < 0) {
        for (size_t i = 0; i < n; ++i) dst[i] = tag | indices[i];
    } else {
        const uint8_t skip = uint8_t(t);
        for (size_t i = 0; i < n; ++i)
            if (indices[i] != skip) dst[i] = tag | indices[i];
    }
}

bool GifCompositor::Render(CxImage& out) const {
    if (!m_frame) return false;
    const unsigned W = m_gif.width, H = m_gif.height;
    const size_t n = size_t(W) * H;
    const uint32_t* canvas = m_canvas.data();

    // Which tables and indices the composite uses, and whether any pixel is
    // still undrawn.
    bool used[256] = {};
    uint32_t table = kNothing;
    bool mixed = false, undrawn = false;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = canvas[i];
        if (v == kNothing) {
            undrawn = true;
            continue;
        }
        used[v & 0xFF] = true;
        const uint32_t t = v & ~0xFFu;
        if (table == kNothing) table = t;
        else if (t != table) mixed = true;
    }
    if (table == kNothing) table = m_tag;

    const int frameTrans = m_frame->transparent;
    long trans = -1;
    if (!mixed) {
        // A transparent index that no drawn pixel uses: the frame's own, else
        // (when something must be transparent) the first free one.
        if (frameTrans >= 0 && !used[frameTrans]) {
            trans = frameTrans;
        } else if (undrawn) {
            for (int i = 0; i < 256 && trans < 0; ++i)
                if (!used[i]) trans = i;
        }
        if (undrawn && trans < 0) mixed = true;
    }

    if (!mixed) {
        const GifPalette& pal = m_gif.palettes[table >> 8];
        if (!out.Create(W, H, 8, CXIMAGE_FORMAT_GIF)) return false;
        uint8_t* bits = out.GetBits();
        const uint8_t fill = uint8_t(trans < 0 ? 0 : trans);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = canvas[i];
            bits[i] = v == kNothing ? fill : uint8_t(v);
        }
        unsigned size = pal.count;
        for (unsigned i = 255; i >= size; --i)
            if (used[i]) {
                size = i + 1;
                break;
            }
        if (trans >= 0) size = std::max(size, unsigned(trans) + 1);
        out.SetPalette(const_cast<RGBQUAD*>(pal.colours), 256);
        out.SetPaletteSize(size);
        out.SetTransIndex(trans);
        out.SetTransColor(trans >= 0 ? RGBQUAD{pal.colours[trans].rgbBlue, pal.colours[trans].rgbGreen,
                                               pal.colours[trans].rgbRed, 0}
                                     : RGBQUAD{0, 0, 0, 0});
    } else {
        if (!out.Create(W, H, 24, CXIMAGE_FORMAT_GIF) || !out.AlphaCreate()) return false;
        uint8_t* bgr = out.GetBits();
        uint8_t* alpha = out.AlphaGetPointer();
        const GifPalette* palettes = m_gif.palettes.data();
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = canvas[i];
            if (v == kNothing) {
                bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = 0;
                alpha[i] = 0;
            } else {
                const RGBQUAD c = palettes[v >> 8].colours[v & 0xFF];
                bgr[3 * i] = c.rgbBlue;
                bgr[3 * i + 1] = c.rgbGreen;
                bgr[3 * i + 2] = c.rgbRed;
            }
        }
        out.SetTransIndex(-1);
        const GifPalette& own = m_gif.palettes[m_frame->palette];
        out.SetTransColor(frameTrans >= 0 ? RGBQUAD{own.colours[frameTrans].rgbBlue, own.colours[frameTrans].rgbGreen,
                                                    own.colours[frameTrans].rgbRed, 0}
                                          : RGBQUAD{0, 0, 0, 0});
    }
    out.SetFrameDelay(m_frame->delay);
    out.SetDisposalMethod(m_frame->disposal);
    out.SetChangedRect(m_changed);
    return true;
}

}  // namespace ximage
