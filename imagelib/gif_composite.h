// gif_composite.h - lays decoded GIF frames onto the logical screen as a
// browser shows them (internal).
//
// The canvas holds, per pixel, which colour table and index drew it, or
// "nothing drawn". That keeps the common case cheap and exact: when every
// drawn pixel of a composite comes from one table, the frame is handed out as
// an 8-bit image on that table; otherwise it becomes 24-bit with alpha.
//
// Disposal of a frame happens before the next frame is drawn: 2 clears the
// frame's rectangle (to transparent), 3 puts back the canvas as it was before
// the frame (on the first frame: the empty canvas); 0, 1 and the undefined
// values 4..7 leave the canvas alone.
#pragma once

#include <cstdint>
#include <vector>

#include "gif_decode.h"
#include "ximage.h"

namespace ximage {

class GifCompositor : public GifRowSink {
public:
    explicit GifCompositor(const GifStream& gif);

    // Disposes of the previous frame and prepares to draw `frame`; its rows
    // then arrive through Row. Returns the number of frame rows on screen.
    unsigned Begin(const GifFrameInfo& frame);
    void Row(unsigned y, const uint8_t* indices, size_t count) override;

    // The composite after the frame begun last, as an image of the screen's
    // size with the frame's delay, disposal and transparency. False when the
    // image cannot be made.
    bool Render(CxImage& out) const;
    // Bytes the canvas itself takes.
    uint64_t CanvasBytes() const;

private:
    static constexpr uint32_t kNothing = 0xFFFFFFFFu;

    const GifStream& m_gif;
    std::vector<uint32_t> m_canvas;  // palette << 8 | index, or kNothing
    std::vector<uint32_t> m_saved;   // before the current frame, for disposal 3 or 4
    const GifFrameInfo* m_frame = nullptr;
    uint32_t m_tag = 0;  // palette << 8 of the current frame
    // Visible part of the current frame, in screen coordinates.
    unsigned m_x0 = 0, m_x1 = 0, m_y0 = 0, m_y1 = 0;
    // Where the composite may differ from the one before: the current
    // frame's part and what the previous frame's disposal changed.
    ChangedRect m_changed;
};

}  // namespace ximage
