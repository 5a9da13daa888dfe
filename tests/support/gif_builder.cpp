// gif_builder.cpp - GIF fixtures written from a description, and Pillow as
// a second decoder.
#include "gif_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_map>

#include "xfile.h"
#include "ximagif.h"

namespace gifb {

namespace {

// Gives the smallest n from 1 to 8 for which 2^n holds the entries: 5 colours need 3 bits, while 0
// or 1 colour still gives 1. The cap of 8 is the format's largest table, 256 colours.
int TableBits(size_t entries) {
    int bits = 1;
    while ((size_t(1) << bits) < entries && bits < 8) ++bits;
    return bits;
}

// The format can only state table sizes that are powers of two, so the rest is filled with black:
// 3 colours are written as 4 entries, 12 bytes. The flags byte before the table must come from the
// same TableBits result, or a decoder would take table bytes for what follows. Colours past the
// 256th are not written.
void PutTable(std::vector<uint8_t>& out, const std::vector<Colour>& palette) {
    const size_t n = size_t(1) << TableBits(palette.size());
    for (size_t i = 0; i < n; ++i) {
        const Colour c = i < palette.size() ? palette[i] : Colour{0, 0, 0};
        out.push_back(c.r);
        out.push_back(c.g);
        out.push_back(c.b);
    }
}

// GIF stores 16-bit numbers low byte first. Higher bits are dropped, so 65537 is written as 1.
void Put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}

}  // namespace

Frame Solid(int left, int top, int width, int height, uint8_t index, int delay, int disposal, int transparent) {
    Frame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    // Index 0 can be the transparent one, so a negative value stands for none. When all three
    // settings are at rest, Build writes no graphic control extension for the frame.
    f.gce = delay != 0 || disposal != 0 || transparent >= 0;
    f.delay = delay;
    f.disposal = disposal;
    f.transparent = transparent;
    f.indices.assign(size_t(width) * size_t(height), index);
    return f;
}

// Packs codes from the lowest bit up, as GIF's LZW does. The codes 4, 1, 6 of 3 bits each make 4 +
// (1 << 3) + (6 << 6) = 0x18C: byte 0x8C goes out and one bit, a 1, waits. At most 7 bits wait
// between calls, so a 12-bit code fits easily in the 32-bit accumulator.
void CodeWriter::Put(unsigned code, int bits) {
    m_acc |= uint32_t(code & ((1u << bits) - 1)) << m_bits;
    m_bits += bits;
    while (m_bits >= 8) {
        m_bytes.push_back(uint8_t(m_acc & 0xFF));
        m_acc >>= 8;
        m_bits -= 8;
    }
}

// Writes the last partial byte with its unused high bits zero, then hands the bytes over by move;
// call it once, after the last code.
std::vector<uint8_t> CodeWriter::Finish() {
    if (m_bits > 0) m_bytes.push_back(uint8_t(m_acc & 0xFF));
    m_acc = 0;
    m_bits = 0;
    return std::move(m_bytes);
}

// Textbook LZW over a hash map from (prefix code, next index) to code. The
// width rises when the entry just added needs one more bit; when the table is
// full the encoder sends a clear code and starts over.
std::vector<uint8_t> Lzw(const std::vector<uint8_t>& indices, int minCodeSize) {
    // Codes below clear stand for single indices, and the table's own entries start after end.
    // With minCodeSize 2, clear is 4, end is 5, the first entry is 6 and codes start 3 bits wide.
    // The indices 0 0 0 become the codes 4 0 6 5.
    const unsigned clear = 1u << minCodeSize, end = clear + 1;
    CodeWriter w;
    std::unordered_map<uint32_t, unsigned> table;
    int width = minCodeSize + 1;
    unsigned next = clear + 2;
    w.Put(clear, width);
    if (indices.empty()) {
        w.Put(end, width);
        return w.Finish();
    }
    // The mask keeps each index below clear; a larger one would be read as a clear, end or table
    // code.
    unsigned prefix = indices[0] & (clear - 1);
    for (size_t i = 1; i < indices.size(); ++i) {
        const unsigned k = indices[i] & (clear - 1);
        // A prefix is under 4096 and k takes at most 8 bits for a minCodeSize up to 8, so no two
        // pairs share a key.
        const uint32_t key = (prefix << 8) | k;
        auto it = table.find(key);
        // The string so far plus k is already in the table, so go on with its code and write
        // nothing yet.
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        w.Put(prefix, width);
        if (next < 4096) {
            table.emplace(key, next);
            // The decoder adds each entry one code later than this loop does, so the width rises
            // when entry 2^width itself is made, not the one before it. With 3-bit codes, entries
            // 6 and 7 change nothing and entry 8 makes the next code 4 bits. Codes stay at 12 bits
            // at most.
            if (next == (1u << width) && width < 12) ++width;
            ++next;
        } else {
            // The clear code still goes out at the old width, because the decoder resets only
            // after reading it. The pair at hand gets no entry, but no index is lost: k starts the
            // next string below.
            w.Put(clear, width);
            table.clear();
            width = minCodeSize + 1;
            next = clear + 2;
        }
        prefix = k;
    }
    // The loop writes a string only when the next index breaks it, so the last one is still
    // pending here.
    w.Put(prefix, width);
    // The decoder adds an entry for this code as well; keep widths in step.
    if (next < 4096 && next == (1u << width) && width < 12) ++width;
    w.Put(end, width);
    return w.Finish();
}

// A block's length is one byte, hence the 255: 600 bytes become blocks of 255, 255 and 90. Empty
// data gives the terminator alone.
std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    // A zero length ends the chain; without it a decoder would read the next section as more data.
    out.push_back(0);
    return out;
}

// Puts the rows into GIF's four-pass order: 8 rows come out as 0, 4, 2, 6, 1, 3, 5, 7. The indices
// must hold width * height entries, since whole rows are copied without a check.
std::vector<uint8_t> Interlace(const std::vector<uint8_t>& indices, int width, int height) {
    std::vector<uint8_t> out;
    out.reserve(indices.size());
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass])
            out.insert(out.end(), indices.begin() + long(y) * width, indices.begin() + long(y + 1) * width);
    return out;
}

// Writes the sections in the order a decoder reads them: header, global table, loop count,
// comment, frames, trailer. Field values go in as given, without checks against the screen or the
// palettes.
std::vector<uint8_t> Build(const Gif& gif) {
    std::vector<uint8_t> out;
    const std::string magic = gif.gif87a ? "GIF87a" : "GIF89a";
    out.insert(out.end(), magic.begin(), magic.end());
    Put16(out, unsigned(gif.width));
    Put16(out, unsigned(gif.height));
    const bool global = !gif.globalPalette.empty();
    const int globalBits = global ? TableBits(gif.globalPalette.size()) : 1;
    // 0x80 says a global table follows, 0x70 gives 8 bits per primary colour, and the low three
    // bits hold the table bits less one: 4 colours give 0xF1.
    out.push_back(uint8_t((global ? 0x80 : 0) | 0x70 | (global ? globalBits - 1 : 0)));
    out.push_back(uint8_t(gif.background));
    out.push_back(0);
    if (global) PutTable(out, gif.globalPalette);
    // A loop count of 0 is written and means endless play; only a negative one leaves the
    // extension out.
    if (gif.loops >= 0) {
        const uint8_t app[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
        out.insert(out.end(), app, app + sizeof app);
        Put16(out, unsigned(gif.loops));
        out.push_back(0);
    }
    if (!gif.comment.empty()) {
        out.push_back(0x21);
        out.push_back(0xFE);
        const auto blocks = SubBlocks(std::vector<uint8_t>(gif.comment.begin(), gif.comment.end()));
        out.insert(out.end(), blocks.begin(), blocks.end());
    }
    for (const Frame& f : gif.frames) {
        if (f.gce) {
            // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: disposal 2 with a
            // transparent index gives 0x09.
            const uint8_t flags = uint8_t(((f.disposal & 7) << 2) | (f.transparent >= 0 ? 1 : 0));
            out.insert(out.end(), {0x21, 0xF9, 0x04, flags});
            Put16(out, unsigned(f.delay));
            out.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
            out.push_back(0);
        }
        out.push_back(0x2C);
        Put16(out, unsigned(f.left));
        Put16(out, unsigned(f.top));
        Put16(out, unsigned(f.width));
        Put16(out, unsigned(f.height));
        const bool local = !f.localPalette.empty();
        const int localBits = local ? TableBits(f.localPalette.size()) : 0;
        out.push_back(uint8_t((local ? 0x80 | (localBits - 1) : 0) | (f.interlaced ? 0x40 : 0)));
        if (local) PutTable(out, f.localPalette);
        int minCode = f.minCodeSize;
        // A minCodeSize of 0 asks for one that fits the table in use, the local before the global.
        // GIF demands at least 2, even for two colours; a value set by the caller is used as it
        // is, and Lzw cuts the indices to that many bits.
        if (minCode == 0) minCode = std::max(2, local ? localBits : globalBits);
        out.push_back(uint8_t(minCode));
        // Rows are reordered before compression, because the decoder unpacks them in stored order
        // and puts them in place afterwards.
        const auto lzw = Lzw(f.interlaced ? Interlace(f.indices, f.width, f.height) : f.indices, minCode);
        const auto blocks = SubBlocks(lzw);
        out.insert(out.end(), blocks.begin(), blocks.end());
    }
    out.push_back(0x3B);
    return out;
}

// Each Raw call appends its bytes and returns the same object, so calls chain in file order.
// Nothing checks that the parts fit together, and the caller adds the trailer.
Raw& Raw::U8(unsigned v) {
    m_bytes.push_back(uint8_t(v));
    return *this;
}

Raw& Raw::U16(unsigned v) {
    Put16(m_bytes, v);
    return *this;
}

Raw& Raw::Str(const std::string& s) {
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    return *this;
}

Raw& Raw::Bytes(const std::vector<uint8_t>& b) {
    m_bytes.insert(m_bytes.end(), b.begin(), b.end());
    return *this;
}

// An even ramp from black to white: 2 bits give 0, 85, 170, 255.
static void GreyTable(std::vector<uint8_t>& out, int bits) {
    const int n = 1 << bits;
    for (int i = 0; i < n; ++i) {
        const uint8_t v = uint8_t(n > 1 ? i * 255 / (n - 1) : 0);
        out.insert(out.end(), {v, v, v});
    }
}

Raw& Raw::Header(int width, int height, int tableBits, bool gif87a) {
    Str(gif87a ? "GIF87a" : "GIF89a").U16(unsigned(width)).U16(unsigned(height));
    U8(tableBits > 0 ? unsigned(0xF0 | (tableBits - 1)) : 0x70u).U8(0).U8(0);
    if (tableBits > 0) GreyTable(m_bytes, tableBits);
    return *this;
}

Raw& Raw::Gce(int disposal, int delay, int transparent) {
    U8(0x21).U8(0xF9).U8(4).U8(unsigned(((disposal & 7) << 2) | (transparent >= 0 ? 1 : 0)));
    return U16(unsigned(delay)).U8(unsigned(transparent >= 0 ? transparent : 0)).U8(0);
}

Raw& Raw::Descriptor(int left, int top, int width, int height, bool interlaced, int tableBits) {
    U8(0x2C).U16(unsigned(left)).U16(unsigned(top)).U16(unsigned(width)).U16(unsigned(height));
    U8(unsigned((tableBits > 0 ? 0x80 | (tableBits - 1) : 0) | (interlaced ? 0x40 : 0)));
    if (tableBits > 0) GreyTable(m_bytes, tableBits);
    return *this;
}

// Takes codes that are already packed, such as Lzw's result, and only adds the code size and the
// block framing.
Raw& Raw::ImageData(int minCodeSize, const std::vector<uint8_t>& lzw) {
    U8(unsigned(minCodeSize));
    return Bytes(SubBlocks(lzw));
}

// A null result from LoadGif gives an empty vector. The frames are copied out because the array is
// freed on return.
std::vector<CxImage> LoadFrames(const std::vector<uint8_t>& gif) {
    CxMemFile file(gif.data(), gif.size());
    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&file, count));
    std::vector<CxImage> out;
    for (int i = 0; frames && i < count; ++i) out.push_back(frames[size_t(i)]);
    return out;
}

// Turns each pixel into a letter so that pictures compare as text: '.' is fully transparent, '~'
// partly so, and '?' an opaque colour the legend lacks. The first legend entry with the colour
// wins.
std::vector<std::string> Picture(const CxImage& image, const std::vector<Legend>& legend) {
    std::vector<std::string> rows;
    for (long y = 0; y < long(image.GetHeight()); ++y) {
        std::string row;
        for (long x = 0; x < long(image.GetWidth()); ++x) {
            const RGBQUAD c = image.GetPixelColor(x, y, true);
            char letter = c.rgbReserved == 0 ? '.' : c.rgbReserved == 255 ? '?' : '~';
            if (c.rgbReserved == 255)
                for (const Legend& l : legend)
                    if (l.colour.r == c.rgbRed && l.colour.g == c.rgbGreen && l.colour.b == c.rgbBlue) {
                        letter = l.letter;
                        break;
                    }
            row.push_back(letter);
        }
        rows.push_back(row);
    }
    return rows;
}

bool PillowAvailable() {
    return std::system("/usr/bin/python3 -c 'import PIL.Image' >/dev/null 2>&1") == 0;
}

namespace {

// Writes the GIFs to temporary files, runs `command` followed by their paths
// and hands the command's output to `read`. False when a file cannot be
// made, or the command fails.
bool RunOnFiles(const std::vector<std::vector<uint8_t>>& gifs, const std::string& command,
                const std::function<void(FILE*)>& read) {
    // Each path is noted as soon as its file exists, so the cleanup at the end also removes files
    // whose write failed.
    std::vector<std::string> paths;
    bool written = true;
    for (const auto& gif : gifs) {
        char path[] = "/tmp/gifb-XXXXXX";
        // mkstemp writes the chosen name into path, which is why the template is made afresh for
        // each file.
        const int fd = mkstemp(path);
        if (fd < 0) {
            written = false;
            break;
        }
        paths.push_back(path);
        written = write(fd, gif.data(), gif.size()) == ssize_t(gif.size()) && written;
        close(fd);
    }
    bool ok = false;
    if (written) {
        std::string line = command;
        for (const auto& path : paths) line += " " + path;
        if (FILE* pipe = popen((line + " 2>/dev/null").c_str(), "r")) {
            // The output is read before pclose, which closes the pipe and waits for the command;
            // only then is its exit status known.
            read(pipe);
            ok = pclose(pipe) == 0;
        }
    }
    for (const auto& path : paths) unlink(path.c_str());
    return ok;
}

bool RunOnFile(const std::vector<uint8_t>& gif, const std::string& command, const std::function<void(FILE*)>& read) {
    return RunOnFiles({gif}, command, read);
}

// Frames as the Pillow scripts write them: "width height duration", a
// newline, then the RGBA bytes; empty when the script failed.
std::vector<RgbaFrame> PillowFrames(const std::vector<std::vector<uint8_t>>& gifs, const std::string& script) {
    std::vector<RgbaFrame> frames;
    // The script stands in single quotes for the shell, so its text must hold none; the Python
    // strings below use double quotes.
    const bool ok = RunOnFiles(gifs, "/usr/bin/python3 -c '" + script + "'", [&frames](FILE* pipe) {
        for (;;) {
            RgbaFrame f;
            if (std::fscanf(pipe, "%d %d %d", &f.width, &f.height, &f.duration) != 3) break;
            // Exactly one byte is taken after the numbers. Whitespace in the fscanf format would
            // also swallow first pixel bytes that happen to look like blanks.
            if (std::fgetc(pipe) != '\n' || f.width <= 0 || f.height <= 0) break;
            f.rgba.resize(size_t(f.width) * size_t(f.height) * 4);
            if (std::fread(f.rgba.data(), 1, f.rgba.size(), pipe) != f.rgba.size()) break;
            frames.push_back(std::move(f));
        }
    });
    // Frames read before a script failed are dropped, so a caller never compares a partial result.
    if (!ok) frames.clear();
    return frames;
}

// The start of every script: the frames of each file in RGBA, and a writer.
const char kPillowFramesOf[] =
    "import sys, math\n"
    "from PIL import Image, ImageSequence\n"
    "out = sys.stdout.buffer\n"
    "def frames(path):\n"
    "    return [f.convert(\"RGBA\") for f in ImageSequence.Iterator(Image.open(path))]\n"
    "def put(r, duration=0):\n"
    "    out.write(b\"%d %d %d\\n\" % (r.width, r.height, duration))\n"
    "    out.write(r.tobytes())\n";

}  // namespace

std::vector<RgbaFrame> PillowDecode(const std::vector<uint8_t>& gif) {
    return PillowFrames({gif}, std::string(kPillowFramesOf) +
                                   "im = Image.open(sys.argv[1])\n"
                                   "for f in ImageSequence.Iterator(im):\n"
                                   "    put(f.convert(\"RGBA\"), int(f.info.get(\"duration\", 0)))\n");
}

// Runs for the least common multiple of the frame counts, so 2 and 3 frames give 6. The first
// picture is laid on a clear layer of the second's size, as alpha_composite needs equal sizes;
// what reaches past the edge is cut off. Durations are written as 0.
std::vector<RgbaFrame> PillowOverlap(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, int x,
                                     int y) {
    return PillowFrames({first, second}, std::string(kPillowFramesOf) +
                                             "a, b = frames(sys.argv[1]), frames(sys.argv[2])\n"
                                             "x, y = " + std::to_string(x) + ", " + std::to_string(y) + "\n"
                                             "n = len(a) * len(b) // math.gcd(len(a), len(b))\n"
                                             "for i in range(n):\n"
                                             "    layer = Image.new(\"RGBA\", b[i % len(b)].size, (0, 0, 0, 0))\n"
                                             "    layer.paste(a[i % len(a)], (x, y))\n"
                                             "    put(Image.alpha_composite(b[i % len(b)], layer))\n");
}

// The canvas is as wide as all first frames together and as high as the first input, with shorter
// animations repeating up to the common multiple of the counts.
std::vector<RgbaFrame> PillowMerge(const std::vector<std::vector<uint8_t>>& inputs) {
    return PillowFrames(inputs, std::string(kPillowFramesOf) +
                                    "ins = [frames(p) for p in sys.argv[1:]]\n"
                                    "n = 1\n"
                                    "for f in ins: n = n * len(f) // math.gcd(n, len(f))\n"
                                    "w = sum(f[0].width for f in ins)\n"
                                    "for i in range(n):\n"
                                    "    canvas = Image.new(\"RGBA\", (w, ins[0][0].height), (0, 0, 0, 0))\n"
                                    "    left = 0\n"
                                    "    for f in ins:\n"
                                    "        canvas.paste(f[i % len(f)], (left, 0))\n"
                                    "        left += f[0].width\n"
                                    "    put(canvas)\n");
}

bool MagickAvailable() { return std::system("command -v convert-im6.q16 >/dev/null 2>&1") == 0; }

// Raw RGBA carries no sizes, so width and height must be those of the GIF's screen. The command
// ends in "<", which makes the path added by RunOnFiles its standard input.
std::vector<RgbaFrame> MagickDecode(const std::vector<uint8_t>& gif, int width, int height) {
    std::vector<RgbaFrame> frames;
    std::vector<uint8_t> all;
    // -coalesce: every frame as ImageMagick shows it on the whole screen; the
    // frames come out one after the other as raw RGBA.
    const bool ok = RunOnFile(gif, "convert-im6.q16 gif:- -coalesce -depth 8 rgba:- <", [&all](FILE* pipe) {
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) all.insert(all.end(), buffer, buffer + got);
    });
    const size_t size = size_t(width) * size_t(height) * 4;
    // The zero test must precede the division. For a 4x2 screen a frame is 32 bytes, so 96 bytes
    // are 3 frames, while 100 bytes give an empty result.
    if (!ok || size == 0 || all.size() % size != 0) return frames;
    for (size_t at = 0; at < all.size(); at += size) {
        RgbaFrame f;
        f.width = width;
        f.height = height;
        f.rgba.assign(all.begin() + long(at), all.begin() + long(at + size));
        frames.push_back(std::move(f));
    }
    return frames;
}

}  // namespace gifb
