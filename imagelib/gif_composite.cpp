// gif_composite.cpp - the GIF compositor.
#include "gif_composite.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "codecs.h"
#include "lanes.h"
#include "parallel.h"

namespace ximage {

// tables[t] counts the canvas pixels that use palette t. tablesInUse and tableSum move only when a
// count leaves zero, so with one table in use tableSum is that table's number: with tables 2 and 5
// the sum is 7, and once 2 empties it is 5.
void GifCompositor::Census::AddToTable(uint32_t t, size_t n) {
    // Without this, adding nothing to an empty table would still mark it as in use.
    if (n == 0) return;
    if (tables[t] == 0) {
        ++tablesInUse;
        tableSum += t;
    }
    tables[t] += n;
}

// Undoes AddToTable; n must not exceed the count held, which is unsigned.
void GifCompositor::Census::RemoveFromTable(uint32_t t, size_t n) {
    // Removing nothing from an empty table must not take it out of tablesInUse a second time.
    if (n == 0) return;
    tables[t] -= n;
    if (tables[t] == 0) {
        --tablesInUse;
        tableSum -= t;
    }
}

// Counts one canvas word: the palette number above the low byte, the colour index in it. Indices
// are counted across all palettes together, which suffices because Choose looks at them only when
// at most one palette is in use.
void GifCompositor::Census::Add(uint32_t v) {
    if (v == kNothing) {
        ++undrawn;
        return;
    }
    AddToTable(v >> 8, 1);
    ++indices[v & 0xFF];
}

// The net change is signed, as a band may take away more than it draws. A table is listed whenever
// its net leaves zero, so +5, -5, +2 lists it twice.
void GifCompositor::Tally::Table(uint32_t t, ptrdiff_t n) {
    if (n == 0) return;
    if (byTable[t] == 0) touched.push_back(t);
    byTable[t] += n;
}

// Counts out a word that is being overwritten. The index goes at once, but table removals are
// gathered while the palette stays the same: old words of tables 3, 3, 3, 1 cost one removal of 3
// and, at destruction, one of 1.
template <class Counts>
void GifCompositor::Outgoing<Counts>::Take(uint32_t v) {
    if (v == kNothing) {
        ++m_undrawn;
        return;
    }
    --m_census.indices[v & 0xFF];
    const uint32_t tag = v & ~0xFFu;
    if (tag != m_tag) {
        m_census.RemoveFromTable(m_tag >> 8, m_run);
        m_tag = tag;
        m_run = 0;
    }
    ++m_run;
}

// Hands over the last run and the undrawn pixels; until then the table and undrawn counts still
// include them.
template <class Counts>
GifCompositor::Outgoing<Counts>::~Outgoing() {
    m_census.RemoveFromTable(m_tag >> 8, m_run);
    m_census.undrawn -= m_undrawn;
}

GifCompositor::GifCompositor(const GifStream& gif, ThreadBudget budget) : m_gif(gif), m_budget(budget) {
    const size_t pixels = size_t(gif.width) * gif.height;
    // Reserved first so that the large-page hint covers the buffer before assign writes to it;
    // assign then fits the capacity and does not move it.
    m_canvas.reserve(pixels);
    PreferLargePages(m_canvas.data(), pixels * sizeof(uint32_t));
    m_canvas.assign(pixels, kNothing);
    m_census.tables.assign(gif.palettes.size(), 0);
    m_census.undrawn = m_canvas.size();
    m_spans.resize(gif.height);
}

// Counts capacity, not size, so what m_saved once grew to stays counted after it is cleared.
uint64_t GifCompositor::CanvasBytes() const {
    return uint64_t(m_canvas.capacity() + m_saved.capacity()) * sizeof(uint32_t) +
           uint64_t(m_census.tables.capacity()) * sizeof(size_t);
}

// Callers start with lo past hi, so a row where nothing changed arrives here as an empty range and
// is ignored. Each row has its own span, which lets bands of different rows call this at once;
// `changed` must then be the band's own.
void GifCompositor::Touch(unsigned y, unsigned x0, unsigned x1, PixelRect& changed) {
    if (x0 >= x1) return;
    const PixelRect row{long(x0), long(y), long(x1), long(y) + 1};
    m_spans[y].Widen(row);
    changed.Widen(row);
}

// Moves on to the next frame: closes the previous one's census, records how it was stored, carries
// out its disposal, then sets the clipped rectangle for Row or Rows. Returns the number of rows on
// the canvas, 0 when the frame lies wholly outside. The frame is kept by pointer and must live
// until the next Begin has disposed of it.
unsigned GifCompositor::Begin(const GifFrameInfo& frame) {
    const unsigned W = m_gif.width, H = m_gif.height;
    // Choose below needs a complete census, and m_replacing must not carry over into this frame.
    Settle();
    if (m_frame) {
        // The first frame changes everything; a later one what the previous
        // frame's disposal cleared or restored and what it draws itself.
        m_before = Choose();
        m_first = false;
        // Rows outside the old change have empty spans already, so only these need resetting.
        for (long y = std::max(0L, m_changed.top); y < std::min(long(H), m_changed.bottom); ++y) m_spans[size_t(y)] = PixelRect{};
        m_changed = PixelRect{};
        const bool clears = m_frame->disposal == 2, restores = RestoresPrevious(m_frame->disposal);
        // The rectangle and m_saved still belong to the previous frame here; both are replaced
        // further down, after its disposal.
        const unsigned w = m_x1 - m_x0;
        Outgoing<Census> out(m_census);
        for (unsigned y = m_y0; (clears || restores) && y < m_y1; ++y) {
            uint32_t* row = m_canvas.data() + size_t(y) * W + m_x0;
            const uint32_t* saved = restores ? m_saved.data() + size_t(y - m_y0) * w : nullptr;
            unsigned lo = w, hi = 0;
            if (clears) {
                size_t cleared = 0;
                for (unsigned x = 0; x < w; ++x) {
                    if (row[x] == kNothing) continue;
                    out.Take(row[x]);
                    row[x] = kNothing;
                    ++cleared;
                    lo = std::min(lo, x);
                    hi = x + 1;
                }
                m_census.undrawn += cleared;
            } else {
                for (unsigned x = 0; x < w; ++x) {
                    // Pixels that the frame left alone are neither recounted nor marked as
                    // changed.
                    if (row[x] == saved[x]) continue;
                    out.Take(row[x]);
                    m_census.Add(saved[x]);
                    row[x] = saved[x];
                    lo = std::min(lo, x);
                    hi = x + 1;
                }
            }
            Touch(y, m_x0 + lo, m_x0 + hi);
        }
    } else {
        m_changed = PixelRect::Of(W, H);
    }
    m_frame = &frame;
    m_tag = uint32_t(frame.palette) << 8;
    // Clipped to the canvas: on 100 columns, a frame at left 90 with width 20 covers columns 90 to
    // 99.
    m_x0 = std::min(frame.left, W);
    m_x1 = std::min(frame.left + frame.width, W);
    m_y0 = std::min(frame.top, H);
    m_y1 = std::min(frame.top + frame.height, H);
    // Taken after the previous disposal and before any drawing. Rows are packed at the clipped
    // width, as the restore above reads them.
    if (RestoresPrevious(frame.disposal)) {
        // What the frame will draw over, to be put back after it.
        m_saved.clear();
        for (unsigned y = m_y0; y < m_y1; ++y)
            m_saved.insert(m_saved.end(), m_canvas.begin() + long(size_t(y) * W + m_x0),
                           m_canvas.begin() + long(size_t(y) * W + m_x1));
    }
    if (m_x0 >= m_x1 || m_y0 >= m_y1) return 0;
    // An opaque frame over the whole canvas leaves nothing to count out, so the census restarts at
    // zero and counts only what is drawn. It is incomplete until Settle adds the pixels that no
    // row reached.
    m_replacing = frame.transparent < 0 && m_x0 == 0 && m_y0 == 0 && m_x1 == W && m_y1 == H;
    if (m_replacing) {
        m_census.tables.assign(m_census.tables.size(), 0);
        std::fill(std::begin(m_census.indices), std::end(m_census.indices), size_t(0));
        m_census.undrawn = m_census.tablesInUse = m_census.tableSum = 0;
        m_rowsDrawn.assign(H, 0);
    }
    return m_y1 - m_y0;
}

// Completes the census after a replacing frame. If a 10-pixel row got only 7, columns 7 to 9 still
// show earlier words and are counted here; a row that never came is counted whole. Rows drawn
// afterwards take the ordinary path, which counts out what they cover.
void GifCompositor::Settle() {
    if (!m_replacing) return;
    m_replacing = false;
    const unsigned W = m_gif.width;
    for (unsigned y = 0; y < m_gif.height; ++y)
        for (size_t x = m_rowsDrawn[y]; x < W; ++x) m_census.Add(m_canvas[size_t(y) * W + x]);
}

void GifCompositor::Row(unsigned y, const uint8_t* indices, size_t count) { Draw(y, indices, count, m_census, m_changed); }

// Draws one row, y counted from the frame's top, into the canvas and the given counts. Rows and
// pixels beyond the clipped rectangle are dropped, and a short row leaves the rest of the canvas
// as it was. While m_replacing is set, a row may come only once, since its pixels are added
// without counting out earlier ones.
template <class Counts>
void GifCompositor::Draw(unsigned y, const uint8_t* indices, size_t count, Counts& census, PixelRect& changed) {
    const unsigned W = m_gif.width;
    const unsigned sy = m_frame->top + y;
    if (sy >= m_y1 || m_x0 >= m_x1) return;
    const size_t n = std::min<size_t>(count, m_x1 - m_x0);
    uint32_t* dst = m_canvas.data() + size_t(sy) * W + m_x0;
    const uint32_t tag = m_tag;
    if (m_replacing) {
        // Every pixel counted as drawn; changed where it shows another
        // value. Eight at a time: the change is found from a mask.
        size_t lo = n, hi = 0, i = 0;
        using lanes::U32x8;
        const U32x8 tags = U32x8::Splat(tag);
        for (; i + 8 <= n; i += 8) {
            const U32x8 words = lanes::U8x8::Load(indices + i).Widen() | tags;
            const unsigned differ = ~EqualMask(words, U32x8::Load(dst + i)) & 0xFFu;
            // Counted even where the canvas already shows the value, because the census was
            // emptied in Begin.
            for (size_t k = i; k < i + 8; ++k) ++census.indices[indices[k]];
            // Also keeps zero away from the bit scans below, whose result is undefined for it.
            if (differ == 0) continue;
            words.Store(dst + i);
            // Bit k stands for pixel i + k. With i = 8 and differ = 00101100, lo is 8 + 2 = 10 and
            // hi is 8 + 32 - 26 = 14, one past the last changed pixel.
            lo = std::min(lo, i + size_t(__builtin_ctz(differ)));
            hi = i + size_t(32 - __builtin_clz(differ));
        }
        for (; i < n; ++i) {
            const unsigned index = indices[i];
            ++census.indices[index];
            const uint32_t v = tag | index;
            if (dst[i] == v) continue;
            dst[i] = v;
            lo = std::min(lo, i);
            hi = i + 1;
        }
        census.AddToTable(tag >> 8, n);
        // Tells Settle where the uncounted rest of the row begins.
        m_rowsDrawn[sy] = unsigned(n);
        Touch(sy, m_x0 + unsigned(lo), m_x0 + unsigned(hi), changed);
        return;
    }
    const int t = m_frame->transparent;
    // Beyond 255: no index is skipped.
    const unsigned skip = t < 0 ? 256u : unsigned(t);
    size_t lo = n, hi = 0, drawn = 0;
    {
        // The inner scope makes `out` hand over its last run before the drawn pixels are added to
        // their table.
        Outgoing<Counts> out(census);
        auto draw = [&](size_t i, unsigned index, uint32_t old) {
            dst[i] = tag | index;
            ++census.indices[index];
            ++drawn;
            out.Take(old);
            lo = std::min(lo, i);
            hi = i + 1;
        };
        size_t i = 0;
        // Eight pixels at a time: most of a frame-optimized frame is its
        // transparent index or what the canvas already shows, and a group
        // with nothing to draw costs a few instructions.
        using lanes::U32x8;
        const U32x8 tags = U32x8::Splat(tag), nothing = U32x8::Splat(kNothing);
        // Without a transparent index, skip is 256 and its low byte 0 would match index 0; the
        // empty mask discards those matches.
        const unsigned skipMask = skip < 256 ? 0xFFu : 0u;
        for (; i + 8 <= n; i += 8) {
            const lanes::U8x8 bytes = lanes::U8x8::Load(indices + i);
            const U32x8 words = bytes.Widen() | tags, old = U32x8::Load(dst + i);
            // A set bit marks a pixel that needs no drawing: it already shows this word, or it is
            // transparent.
            const unsigned done = EqualMask(words, old) | (bytes.EqualMask(uint8_t(skip)) & skipMask);
            if (done == 0) {
                // All eight drawn; over undrawn pixels (a first frame, a
                // cleared part) nothing of the canvas before is counted out.
                if (AllEqual(old, nothing)) {
                    for (size_t k = i; k < i + 8; ++k) ++census.indices[indices[k]];
                    out.TakeUndrawn(8);
                } else {
                    // The old words are read from the canvas here, so the store has to come after
                    // this loop.
                    for (size_t k = i; k < i + 8; ++k) {
                        ++census.indices[indices[k]];
                        out.Take(dst[k]);
                    }
                }
                words.Store(dst + i);
                drawn += 8;
                lo = std::min(lo, i);
                hi = i + 8;
                continue;
            }
            // Visits the set bits from the lowest up: done = 11110110 leaves need = 00001001, so
            // pixels i and i + 3 are drawn.
            for (unsigned need = ~done & 0xFFu; need != 0; need &= need - 1) {
                const size_t k = i + size_t(__builtin_ctz(need));
                draw(k, indices[k], dst[k]);
            }
        }
        for (; i < n; ++i) {
            const unsigned index = indices[i];
            const uint32_t old = dst[i];
            if (index == skip || old == (tag | index)) continue;
            draw(i, index, old);
        }
    }
    census.AddToTable(tag >> 8, drawn);
    Touch(sy, m_x0 + unsigned(lo), m_x0 + unsigned(hi), changed);
}

// Number of bands worth running. The division gives 0 for a small area, so callers take 0 and 1
// alike as no split.
size_t GifCompositor::Bands(unsigned rows, size_t pixels, size_t work) const {
    return std::min<size_t>(ThreadsFor(m_budget, rows, std::max(work, pixels)), pixels / kMinBandPixels);
}

// Draws many rows, in parallel when they are enough, with the same result as calling Row for each.
// Every band counts into its own Tally, so the shared census is touched only in the merge at the
// end.
void GifCompositor::Rows(const std::vector<GifRowRef>& rows, size_t work) {
    if (m_x0 >= m_x1) return;
    size_t pixels = 0;
    for (const GifRowRef& r : rows) pixels += std::min<size_t>(r.count, m_x1 - m_x0);
    const size_t bands = Bands(m_y1 - m_y0, pixels, work);
    if (bands <= 1) {
        for (const GifRowRef& r : rows) Row(r.y, r.indices, r.count);
        return;
    }
    // Band b takes the screen rows [y0 + b * h / bands, y0 + (b + 1) * h / bands),
    // in the order they came; it writes only those rows of the canvas.
    std::vector<Tally> tallies(bands, Tally(m_census.tables.size()));
    const unsigned h = m_y1 - m_y0;
    ParallelFor(m_budget, bands, std::max(work, pixels), [&](size_t b) {
        // Neighbouring bands share a bound, so no row is missed or drawn twice: 100 rows in 3
        // bands split at 33 and 66. Rows outside the rectangle match no band.
        const unsigned from = m_y0 + unsigned(b * h / bands), to = m_y0 + unsigned((b + 1) * h / bands);
        for (const GifRowRef& r : rows) {
            const unsigned sy = m_frame->top + r.y;
            if (sy >= from && sy < to) Draw(r.y, r.indices, r.count, tallies[b], tallies[b].changed);
        }
    });
    // The census and the change as drawing the rows in turn leaves them.
    for (Tally& tally : tallies) {
        // A negative net wraps as size_t, and the addition wraps back to the right count.
        for (size_t i = 0; i < 256; ++i) m_census.indices[i] += size_t(tally.indices[i]);
        m_census.undrawn += size_t(tally.undrawn);
        for (uint32_t t : tally.touched) {
            const ptrdiff_t n = tally.byTable[t];
            tally.byTable[t] = 0;  // a table listed twice counts once
            if (n > 0) m_census.AddToTable(t, size_t(n));
            // A band takes out no more than its own rows held, so the count cannot fall below zero
            // whichever band is merged first.
            if (n < 0) m_census.RemoveFromTable(t, size_t(-n));
        }
        m_changed.Widen(tally.changed);
    }
}

// Decides how the canvas can be stored: with indices if one palette serves all drawn pixels and
// undrawn ones can have an index of their own, otherwise as 24-bit colour with alpha. The census
// must be settled first.
GifCompositor::Kind GifCompositor::Choose() const {
    const Census& c = m_census;
    Kind kind;
    if (c.tablesInUse > 1) return kind;
    // With nothing drawn at all, the current frame's palette is taken.
    kind.table = c.tablesInUse == 1 ? unsigned(c.tableSum) : unsigned(m_tag >> 8);
    auto unused = [&](long i) { return i >= 0 && c.indices[i] == 0; };
    const long own = m_frame->transparent;
    const bool undrawn = c.undrawn > 0;
    // A transparent index that no drawn pixel uses, when the frame has one
    // free or something must be transparent.
    if (unused(own) || undrawn) {
        // The previous composite's index is preferred, so that the two can be stored alike and
        // Render need convert only the changed part.
        if (!m_first && !m_before.colour && unused(m_before.trans)) {
            kind.trans = m_before.trans;
        } else if (unused(own)) {
            kind.trans = own;
        } else {
            for (long i = 0; i < 256 && kind.trans < 0; ++i)
                if (unused(i)) kind.trans = i;
        }
    }
    // All 256 indices are in use and some pixels are still undrawn, so none can stand for them;
    // the default Kind stores colour.
    if (undrawn && kind.trans < 0) return Kind();
    kind.colour = false;
    kind.undrawn = undrawn;
    return kind;
}

// Writes the canvas to `out`; false before the first Begin or when the image cannot be made.
// `before` may be null, else it must be the composite of the preceding frame: only its format and
// size are compared, and its pixels outside the changed spans are taken over.
bool GifCompositor::Render(CxImage& out, const CxImage* before, size_t work) {
    if (!m_frame) return false;
    Settle();
    const unsigned W = m_gif.width, H = m_gif.height;
    const uint32_t* canvas = m_canvas.data();
    const Kind kind = Choose();

    // Stored as the composite before: only the changed part is converted.
    const bool alike = before && !m_first && kind.StoresAs(m_before) && before->GetWidth() == W &&
                       before->GetHeight() == H && before->GetBpp() == (kind.colour ? 24 : 8) &&
                       before->AlphaIsValid() == kind.colour;
    // Rows y0..y1-1, each from column left(y) to right(y).
    unsigned y0 = 0, y1 = H;
    auto left = [&](unsigned y) { return alike ? unsigned(m_spans[y].left) : 0u; };
    // An empty span gives right equal to left, so the unsigned difference summed below cannot
    // wrap.
    auto right = [&](unsigned y) { return alike ? unsigned(std::max(m_spans[y].left, m_spans[y].right)) : W; };
    if (alike) {
        y0 = unsigned(std::min<long>(std::max(0L, m_changed.top), long(H)));
        y1 = std::max(y0, unsigned(std::min<long>(std::max(0L, m_changed.bottom), long(H))));
        // The image before, less what only its place in the animation says.
        if (!out.Copy(*before)) return false;
        out.SetNumFrames(0);
        out.SetFrame(0);
        out.SetLoopCount(-1);
    } else if (!out.Create(W, H, kind.colour ? 24 : 8, CXIMAGE_FORMAT_GIF) || (kind.colour && !out.AlphaCreate())) {
        return false;
    }

    // Rows [y0, y1) converted in bands, each writing only its own rows.
    size_t pixels = 0;
    for (unsigned y = y0; y < y1; ++y) pixels += right(y) - left(y);
    const size_t bands = Bands(y1 - y0, pixels, work);
    const auto inBands = [&](const std::function<void(unsigned, unsigned)>& rows) {
        if (bands <= 1) return rows(y0, y1);
        ParallelFor(m_budget, bands, std::max(work, pixels), [&](size_t b) {
            rows(y0 + unsigned(b * (y1 - y0) / bands), y0 + unsigned((b + 1) * (y1 - y0) / bands));
        });
    };
    if (!kind.colour) {
        const long trans = kind.trans;
        const GifPalette& pal = m_gif.palettes[kind.table];
        uint8_t* bits = out.GetBits();
        // Choose leaves trans negative only when no pixel is undrawn, so the 0 never reaches the
        // image.
        const uint8_t fill = uint8_t(trans < 0 ? 0 : trans);
        inBands([&](unsigned from, unsigned to) {
            for (unsigned y = from; y < to; ++y)
                for (size_t i = size_t(y) * W + left(y), end = size_t(y) * W + right(y); i < end; ++i) {
                    const uint32_t v = canvas[i];
                    bits[i] = v == kNothing ? fill : uint8_t(v);
                }
        });
        unsigned size = pal.count;
        // Pixels may use indices past the palette's declared count: with count 4 and a pixel of
        // index 9, size becomes 10, and a transparent index of 12 raises it to 13.
        for (unsigned i = 255; i >= size; --i)
            if (m_census.indices[i] > 0) {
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
        uint8_t* bgr = out.GetBits();
        uint8_t* alpha = out.AlphaGetPointer();
        const GifPalette* palettes = m_gif.palettes.data();
        inBands([&](unsigned from, unsigned to) {
            for (unsigned y = from; y < to; ++y)
                for (size_t i = size_t(y) * W + left(y), end = size_t(y) * W + right(y); i < end; ++i) {
                    const uint32_t v = canvas[i];
                    if (v == kNothing) {
                        bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = 0;
                        alpha[i] = 0;
                    } else {
                        const RGBQUAD c = palettes[v >> 8].colours[v & 0xFF];
                        bgr[3 * i] = c.rgbBlue;
                        bgr[3 * i + 1] = c.rgbGreen;
                        bgr[3 * i + 2] = c.rgbRed;
                        alpha[i] = 255;
                    }
                }
        });
        // Alpha carries the transparency here, so no index is set; the frame's own transparent
        // colour is still passed on below.
        out.SetTransIndex(-1);
        const int frameTrans = m_frame->transparent;
        const GifPalette& own = m_gif.palettes[m_frame->palette];
        out.SetTransColor(frameTrans >= 0 ? RGBQUAD{own.colours[frameTrans].rgbBlue, own.colours[frameTrans].rgbGreen,
                                                    own.colours[frameTrans].rgbRed, 0}
                                          : RGBQUAD{0, 0, 0, 0});
    }
    out.SetFrameDelay(m_frame->delay);
    out.SetDisposalMethod(m_frame->disposal);
    out.SetChangedRect(m_changed);
    out.SetChangedParts(ChangedParts());
    return true;
}

// Splits the change into bands of rows counted from its top, each as wide as its rows' spans
// together: [2, 5) and [20, 30) give columns 2 to 29. Bands without change are left out. The first
// frame gets an empty list, having no composite before it.
std::vector<PixelRect> GifCompositor::ChangedParts() const {
    std::vector<PixelRect> parts;
    if (m_first) return parts;
    const unsigned H = m_gif.height;
    const unsigned top = unsigned(std::min<long>(std::max(0L, m_changed.top), long(H)));
    const unsigned bottom = unsigned(std::min<long>(std::max(0L, m_changed.bottom), long(H)));
    for (unsigned y0 = top; y0 < bottom; y0 += kChangeBandRows) {
        // The rows of the band that changed, and their columns.
        PixelRect band;
        for (unsigned y = y0; y < std::min(bottom, y0 + kChangeBandRows); ++y) band.Widen(m_spans[y]);
        if (!band.Empty()) parts.push_back(band);
    }
    return parts;
}

}  // namespace ximage
