// gif_decode.h - the GIF container parser and the frame decoder (internal).
//
// Parsing walks the blocks of a file without decoding any image data: it
// lists the colour tables and, per frame, its rectangle, table, graphic
// control values and where its data starts. Decoding one frame then turns
// its LZW data into rows of palette indices and hands them to a sink; what
// the rows mean on the screen is the compositor's business (gif_composite.h).
//
// Damage stops the list of frames where it is found, keeping the frames
// before it: a truncated section, an unknown block, a frame past the size
// limits or with a minimum code size outside 1..8. A frame whose image data
// is cut short is kept (it shows the rows that decode) and ends the file.
// The walk over the blocks' lengths goes on past a damaged frame, so that
// where the file ends (cut short, or followed by other bytes) is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ximadef.h"
#include "ximage.h"
#include "ximagif.h"

namespace ximage {

// A colour table: 2..256 entries, the rest of the storage zero (black).
struct GifPalette {
    RGBQUAD colours[256];
    unsigned count;
};

struct GifFrameInfo {
    unsigned left = 0, top = 0, width = 0, height = 0;  // width or height may be 0
    bool interlaced = false;
    unsigned palette = 0;  // index into GifStream::palettes
    unsigned delay = 0;    // hundredths of a second
    int disposal = 0;      // 0..7 as written (see RestoresPrevious)
    int transparent = -1;  // transparent index, -1 none
    int minCodeSize = 0;
    size_t dataAt = 0;  // offset of the first sub-block of the image data
};

// Where a GIF's data ends before its trailer: kAtBlock where the next block
// would begin, kInImageData in a frame's local table or image data.
using GifCut = GifSurvey::Cut;

struct GifStream {
    unsigned width = 0, height = 0;  // logical screen
    int loops = -1;                  // NETSCAPE2.0 loop count, -1 when absent
    std::vector<GifPalette> palettes;  // distinct tables in order of appearance
    std::vector<GifFrameInfo> frames;
    // The block structure, walked to its end also past a damaged frame
    // (which ends the list of frames, not the walk).
    GifCut cut = GifCut::kNone;  // where the data ends before the trailer
    unsigned images = 0;         // image descriptors met, damaged ones too
    size_t end = 0;              // just past the trailer, at the byte that begins no block, or the size when cut
};

// Disposal 3, and 4 as browsers take it, restore the screen as it was
// before the frame; 0, 1, 2 and 5..7 do not (2 clears the frame's area).
inline bool RestoresPrevious(int disposal) { return disposal == 3 || disposal == 4; }

// The decoder's memory cap on frames, the most a file may list: every
// decoded frame costs at least an image object and one byte, so more than
// this cannot fit kMaxAnimationBytes. (How many frames an operation accepts
// is the operation's own rule.)
constexpr size_t kMaxFramesInMemoryCap = size_t(kMaxAnimationBytes / (sizeof(CxImage) + 1));

// Parses a GIF held in memory. False when the data is not a GIF, when its
// screen is past the size limits (GifSizeAllowed) while it has frames (the
// limit passed is noted all the same), or when it lists more than
// kMaxFramesInMemoryCap frames. A screen of zero width or height takes the extent of the frames; a
// first frame wider or taller than the screen becomes the screen, as
// browsers show it (later frames are clipped to the screen).
// Frames without any colour table use a grey ramp. A limit that stops the
// parse is noted in *why (may be null), also when frames before it are kept.
bool ParseGif(const uint8_t* data, size_t size, GifStream& out, reason::Failure* why = nullptr);

// Receives the decoded rows of one frame, in the order the file holds them.
class GifRowSink {
public:
    virtual ~GifRowSink() {}
    // Row y of the frame (0 is its top row): count indices, count <= width;
    // fewer than width only for the last row of a frame that is cut short.
    virtual void Row(unsigned y, const uint8_t* indices, size_t count) = 0;
    // Where the decoder may put the indices of a frame decoded at once (the
    // rows it then passes point into it), so that a sink keeping the rows
    // need not copy them; null: the decoder's own buffer.
    virtual std::vector<uint8_t>* Buffer() { return nullptr; }
};

// Decodes frame `frame` of a parsed file and passes its rows to sink.
// Decoding stops after the last row whose frame row is below visibleRows
// (rows past it are off the screen). Returns the number of pixels decoded.
size_t DecodeGifFrame(const uint8_t* data, size_t size, const GifFrameInfo& frame, unsigned visibleRows,
                      GifRowSink& sink);

}  // namespace ximage
