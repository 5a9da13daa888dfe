// gif_builder.h - writes GIF files from a plain description, for test
// fixtures, with an LZW encoder of its own (independent of the image
// library's), byte-level helpers for malformed files, and a second decoder
// (Pillow through Debian's Python) that returns whole RGBA frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ximage.h"

namespace gifb {

struct Colour {
    uint8_t r, g, b;
};

// One image of the file. `indices` holds width * height palette indices in
// display order (top row first); the builder interlaces them when asked.
struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<Colour> localPalette;  // empty: no local colour table
    bool interlaced = false;
    // Graphic control extension, written when `gce` is true.
    bool gce = false;
    int delay = 0;         // hundredths of a second
    int disposal = 0;      // 0..7
    int transparent = -1;  // -1: no transparent index
    int minCodeSize = 0;   // 0: the smallest that fits the colour table (at least 2)
    std::vector<uint8_t> indices;
};

struct Gif {
    int width = 0, height = 0;
    std::vector<Colour> globalPalette;  // empty: no global colour table
    int background = 0;
    int loops = -1;  // NETSCAPE2.0 loop count; -1 writes no loop extension
    bool gif87a = false;
    std::string comment;  // written as a comment extension when not empty
    std::vector<Frame> frames;
};

// A frame covering the rectangle, every pixel `index`, with a GCE when
// delay, disposal or transparent are given.
Frame Solid(int left, int top, int width, int height, uint8_t index, int delay = 0, int disposal = 0,
            int transparent = -1);

// The whole file: header, screen, tables, extensions, images, trailer.
std::vector<uint8_t> Build(const Gif& gif);

// Plain LZW (GIF flavour: clear first, end-of-information last, a clear when
// the table fills) of the indices, as a byte stream without sub-blocks.
std::vector<uint8_t> Lzw(const std::vector<uint8_t>& indices, int minCodeSize);
// Cuts data into sub-blocks of at most 255 bytes and adds the terminator.
std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data);
// Rows in GIF interlace order (passes 8/0, 8/4, 4/2, 2/1).
std::vector<uint8_t> Interlace(const std::vector<uint8_t>& indices, int width, int height);

// Packs LZW codes of the given widths, least significant bit first, for
// hand-made (and broken) code streams.
class CodeWriter {
public:
    void Put(unsigned code, int bits);
    std::vector<uint8_t> Finish();

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_acc = 0;
    int m_bits = 0;
};

// Byte-level assembly of files, for malformed inputs.
class Raw {
public:
    Raw& U8(unsigned v);
    Raw& U16(unsigned v);  // little-endian
    Raw& Str(const std::string& s);
    Raw& Bytes(const std::vector<uint8_t>& b);
    // "GIF89a" (or 87a), screen descriptor and a global table of 2^(bits) entries
    // when bits > 0 (entry i is grey i * 255 / (n - 1)).
    Raw& Header(int width, int height, int tableBits, bool gif87a = false);
    // Graphic control extension with the usual block size 4.
    Raw& Gce(int disposal, int delay, int transparent);
    // Image descriptor; tableBits > 0 adds a grey local table.
    Raw& Descriptor(int left, int top, int width, int height, bool interlaced = false, int tableBits = 0);
    // Minimum code size byte followed by the data in sub-blocks.
    Raw& ImageData(int minCodeSize, const std::vector<uint8_t>& lzw);
    Raw& Trailer() { return U8(0x3B); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// Every frame that CxImageHelper::LoadGif gives for the bytes (empty when it
// gives none).
std::vector<CxImage> LoadFrames(const std::vector<uint8_t>& gif);

// A picture as text, one string per row: each pixel is the letter of its
// colour in the legend, '.' when fully transparent, '?' for an opaque colour
// not in the legend and '~' for partial alpha.
struct Legend {
    char letter;
    Colour colour;
};
std::vector<std::string> Picture(const CxImage& image, const std::vector<Legend>& legend);

// The second decoder: Pillow through Debian's Python (/usr/bin/python3).
bool PillowAvailable();
struct RgbaFrame {
    int width = 0, height = 0, duration = 0;  // duration in milliseconds
    std::vector<uint8_t> rgba;                // width * height * 4
    const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};
// Every frame of the GIF bytes, as Pillow composites it in RGBA; empty when
// Pillow is missing or refuses the file.
std::vector<RgbaFrame> PillowDecode(const std::vector<uint8_t>& gif);
// Pillow's own composites of GIFs it decodes, frames cycled to the least
// common multiple of the counts: every frame of `first` laid at (x, y) over
// the frame of `second` (alpha_composite), and every input's frames pasted
// side by side on a transparent canvas, holes and all. Empty when Pillow is
// missing or refuses a file.
std::vector<RgbaFrame> PillowOverlap(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, int x,
                                     int y);
std::vector<RgbaFrame> PillowMerge(const std::vector<std::vector<uint8_t>>& inputs);

// A third decoder: ImageMagick's convert-im6.q16 -coalesce, each frame on the
// whole width x height screen; empty when it is missing or refuses the file.
bool MagickAvailable();
std::vector<RgbaFrame> MagickDecode(const std::vector<uint8_t>& gif, int width, int height);

}  // namespace gifb
