// gif_composite.h - lays decoded GIF frames onto the logical screen as a
// browser shows them (internal).
//
// The canvas holds, per pixel, which colour table and index drew it, or
// "nothing drawn". That keeps the common case cheap and exact: when every
// drawn pixel of a composite comes from one table, the frame is handed out as
// an 8-bit image on that table; otherwise it becomes 24-bit with alpha.
// A count of the canvas's values, kept as pixels are drawn and cleared, says
// which without a walk over the screen.
//
// Disposal of a frame happens before the next frame is drawn: 2 clears the
// frame's rectangle (to transparent), 3 puts back the canvas as it was before
// the frame (on the first frame: the empty canvas); 0, 1 and the undefined
// values 4..7 leave the canvas alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gif_decode.h"
#include "parallel.h"
#include "ximage.h"

namespace ximage {

// A decoded row of a frame, held elsewhere.
struct GifRowRef {
    unsigned y;
    const uint8_t* indices;
    size_t count;
};

class GifCompositor : public GifRowSink {
public:
    // Rows and Render share out their work on the threads of `budget`.
    GifCompositor(const GifStream& gif, ThreadBudget budget);

    // Disposes of the previous frame and prepares to draw `frame`; its rows
    // then arrive through Row. Returns the number of frame rows on screen.
    unsigned Begin(const GifFrameInfo& frame);
    void Row(unsigned y, const uint8_t* indices, size_t count) override;
    // Draws the rows of the current frame, all decoded: the same as Row for
    // each in turn. A large frame is drawn in bands of screen rows on the
    // worker threads that `work` pixels (the whole job's, at least the
    // frame's) get, each band at least kMinBandPixels.
    void Rows(const std::vector<GifRowRef>& rows, size_t work);
    static constexpr size_t kMinBandPixels = size_t(1) << 16;

    // The composite after the frame begun last, as an image of the screen's
    // size with the frame's delay, disposal and transparency. `before`, when
    // given, is the composite before it as Render made it: where both are
    // stored alike (both in colour, or undrawn pixels at one index) only
    // the changed part is converted and the rest is copied from `before`,
    // giving the same image. False when the image cannot be made.
    // A large composite is converted in bands of rows on the threads that
    // `work` pixels get, as Rows draws.
    bool Render(CxImage& out, const CxImage* before = nullptr, size_t work = 0);
    // Bytes the canvas itself takes.
    uint64_t CanvasBytes() const;

private:
    static constexpr uint32_t kNothing = 0xFFFFFFFFu;

    // How many canvas pixels hold each value: per table, per index (over all
    // tables), and undrawn.
    struct Census {
        std::vector<size_t> tables;
        size_t indices[256] = {};
        size_t undrawn = 0;
        size_t tablesInUse = 0;
        size_t tableSum = 0;  // the sum of the tables in use: the one when there is one
        void Add(uint32_t v);
        // n more or fewer pixels of table t.
        void AddToTable(uint32_t t, size_t n);
        void RemoveFromTable(uint32_t t, size_t n);
    };
    // Takes overwritten canvas values off a census (or a tally), settling
    // the tables' counts once for each run of one table (as they mostly
    // come) and the undrawn count when done.
    template <class Counts>
    class Outgoing {
    public:
        explicit Outgoing(Counts& census) : m_census(census) {}
        ~Outgoing();
        void Take(uint32_t v);
        void TakeUndrawn(size_t n) { m_undrawn += n; }

    private:
        Counts& m_census;
        uint32_t m_tag = 0;
        size_t m_run = 0, m_undrawn = 0;
    };
    // What drawing a band of rows changes in the census, kept apart while
    // bands are drawn at once and added to it after; and the band's changed
    // pixels' box.
    struct Tally {
        explicit Tally(size_t tables) : byTable(tables, 0) {}
        ptrdiff_t indices[256] = {};
        std::vector<ptrdiff_t> byTable;  // pixels more (or fewer) per table
        std::vector<uint32_t> touched;   // the tables counted, some maybe twice
        ptrdiff_t undrawn = 0;
        PixelRect changed;
        void AddToTable(uint32_t t, size_t n) { Table(t, ptrdiff_t(n)); }
        void RemoveFromTable(uint32_t t, size_t n) { Table(t, -ptrdiff_t(n)); }
        void Table(uint32_t t, ptrdiff_t n);
    };
    // How many bands of rows `pixels` of a frame's work are shared out in,
    // on the threads that `work` pixels (at least these) get.
    size_t Bands(unsigned rows, size_t pixels, size_t work) const;
    // Draws row y of the current frame, counting in `census` (the census
    // itself or a tally) and widening `changed`.
    template <class Counts>
    void Draw(unsigned y, const uint8_t* indices, size_t count, Counts& census, PixelRect& changed);
    // How a composite is stored: in colour, or on one table with a
    // transparent index (-1: none) that undrawn pixels take, if any.
    struct Kind {
        bool colour = true;
        unsigned table = 0;
        long trans = -1;
        bool undrawn = false;
        // Whether a composite of this kind stores every canvas value as one
        // of kind `before` does, where the two share values. The table does
        // not count: where composites on two tables share a value, it is
        // undrawn (a drawn one would be of both tables). Nor does the
        // transparent index where nothing before was undrawn.
        bool StoresAs(const Kind& before) const {
            return colour == before.colour && (colour || trans == before.trans || !before.undrawn);
        }
    };
    // The kind of the current composite. Its transparent index, when it needs
    // one, is the composite before's where still free (so that frames stay
    // alike), else the frame's own where free, else the first free one.
    Kind Choose() const;
    // Records that pixels [x0, x1) of screen row y may have changed, also
    // in `changed`.
    void Touch(unsigned y, unsigned x0, unsigned x1, PixelRect& changed);
    void Touch(unsigned y, unsigned x0, unsigned x1) { Touch(y, x0, x1, m_changed); }
    // The change as bands of rows, each as wide as its rows' changes (none
    // for the first frame: all of it changed).
    std::vector<PixelRect> ChangedParts() const;
    // Brings the census up to date after a frame drawn in place of all it
    // covers (m_replacing): the pixels of the rows it did not give whole.
    void Settle();

    const GifStream& m_gif;
    const ThreadBudget m_budget;
    std::vector<uint32_t> m_canvas;  // palette << 8 | index, or kNothing
    std::vector<uint32_t> m_saved;   // the current frame's part as it was before, for disposal 3 or 4
    Census m_census;
    const GifFrameInfo* m_frame = nullptr;
    bool m_first = true;  // the current frame is the first
    Kind m_before;        // the kind of the composite before the current one
    uint32_t m_tag = 0;   // palette << 8 of the current frame
    // Visible part of the current frame, in screen coordinates.
    unsigned m_x0 = 0, m_x1 = 0, m_y0 = 0, m_y1 = 0;
    // Where the composite may differ from the one before: the pixels that
    // the previous frame's disposal and the current frame changed.
    PixelRect m_changed;
    // Per screen row y, the columns [left, right) that may have changed, as
    // the rectangle of that row alone (empty: none).
    std::vector<PixelRect> m_spans;
    // The current frame covers the screen and has no transparent index: each
    // row it gives replaces what the screen showed there, so the census
    // starts empty and counts only what is drawn, and the pixels of rows
    // not given whole (a frame cut short) are counted when it is settled,
    // in place of taking each pixel drawn over off the census.
    bool m_replacing = false;
    std::vector<unsigned> m_rowsDrawn;  // per row while replacing: the pixels given, from the left
};

}  // namespace ximage
