// gif_decode.cpp - GIF container parser and frame decoder.
#include "gif_decode.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "lzw.h"

namespace ximage {

namespace {

// Frames up to this many pixels are decoded into one buffer at once; larger
// ones a row at a time, so that the buffer stays small beside the canvas.
constexpr size_t kWholeDecodePixels = size_t(1) << 24;

unsigned Le16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// Skips a chain of sub-blocks starting at pos (a size byte). On success pos
// is just past the terminator; false when the data ends first.
bool SkipBlocks(const uint8_t* data, size_t size, size_t& pos) {
    while (pos < size) {
        const size_t n = data[pos];
        ++pos;
        if (n == 0) return true;
        if (n > size - pos) break;
        pos += n;
    }
    pos = size;
    return false;
}

// Collects colour tables, giving identical ones the same number, so that
// "drawn from one table" can be decided by comparing numbers.
class PaletteSet {
public:
    explicit PaletteSet(std::vector<GifPalette>& palettes) : m_palettes(palettes) {}

    unsigned Add(const uint8_t* rgb, unsigned count) {
        GifPalette p;
        std::memset(&p, 0, sizeof p);
        p.count = count;
        for (unsigned i = 0; i < count; ++i)
            p.colours[i] = RGBQUAD{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 0};
        return Insert(p);
    }

    // The table of frames that have no table at all: a grey ramp.
    unsigned Grey() {
        if (m_grey < 0) {
            GifPalette p;
            p.count = 256;
            for (unsigned i = 0; i < 256; ++i) p.colours[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
            m_grey = long(Insert(p));
        }
        return unsigned(m_grey);
    }

private:
    unsigned Insert(const GifPalette& p) {
        uint64_t hash = 1469598103934665603ull ^ p.count;  // FNV-1a over the entries
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p.colours);
        for (size_t i = 0; i < size_t(p.count) * sizeof(RGBQUAD); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
        auto range = m_byHash.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it) {
            const GifPalette& q = m_palettes[it->second];
            if (q.count == p.count && std::memcmp(q.colours, p.colours, p.count * sizeof(RGBQUAD)) == 0)
                return it->second;
        }
        m_palettes.push_back(p);
        const unsigned index = unsigned(m_palettes.size() - 1);
        m_byHash.emplace(hash, index);
        return index;
    }

    std::vector<GifPalette>& m_palettes;
    std::unordered_multimap<uint64_t, unsigned> m_byHash;
    long m_grey = -1;
};

// Graphic control values waiting for the next image.
struct Control {
    bool set = false;
    unsigned delay = 0;
    int disposal = 0;
    int transparent = -1;
};

}  // namespace

bool ParseGif(const uint8_t* data, size_t size, GifStream& out, reason::Failure* why) {
    out = GifStream();
    if (!data || size < 13 || std::memcmp(data, "GIF8", 4) != 0 || (data[4] != '7' && data[4] != '9') ||
        data[5] != 'a')
        return false;
    unsigned width = Le16(data + 6), height = Le16(data + 8);
    const uint8_t flags = data[10];
    size_t pos = 13;
    PaletteSet palettes(out.palettes);
    long global = -1;
    if (flags & 0x80) {
        const unsigned n = 2u << (flags & 7);
        if (size - pos < size_t(n) * 3) {
            out.cut = GifCut::kAtBlock;
            out.end = size;
            return false;
        }
        global = long(palettes.Add(data + pos, n));
        pos += size_t(n) * 3;
    }

    // Ends the walk with the data cut short at `where`.
    const auto cut = [&](GifCut where) {
        out.cut = where;
        pos = size;
    };
    Control control;
    bool listing = true;  // no damaged frame yet: frames and settings are taken
    for (;;) {
        if (pos >= size) {
            cut(GifCut::kAtBlock);
            break;
        }
        const uint8_t block = data[pos++];
        if (block == 0x3B) break;
        if (block == 0x21) {
            if (pos >= size) {
                cut(GifCut::kInExtension);
                break;
            }
            const uint8_t label = data[pos++];
            const size_t first = pos;  // size byte of the first sub-block
            if (!SkipBlocks(data, size, pos)) {
                cut(GifCut::kInExtension);
                break;
            }
            const size_t n = data[first];
            const uint8_t* body = data + first + 1;
            if (!listing) continue;
            if (label == 0xF9 && n >= 4) {
                // A block longer than 4 still carries its fields first.
                control.set = true;
                control.disposal = (body[0] >> 2) & 7;
                control.delay = Le16(body + 1);
                control.transparent = (body[0] & 1) ? body[3] : -1;
            } else if (label == 0xFF && n == 11 &&
                       (std::memcmp(body, "NETSCAPE2.0", 11) == 0 || std::memcmp(body, "ANIMEXTS1.0", 11) == 0)) {
                const size_t sub = first + 1 + n;
                if (data[sub] >= 3 && body[n + 1] == 1) out.loops = int(Le16(body + n + 2));
            }
            continue;
        }
        if (block != 0x2C) {  // not a GIF block: the file ends here
            --pos;
            break;
        }

        ++out.images;
        if (size - pos < 9) {
            cut(GifCut::kInDescriptor);
            break;
        }
        GifFrameInfo frame;
        frame.left = Le16(data + pos);
        frame.top = Le16(data + pos + 2);
        frame.width = Le16(data + pos + 4);
        frame.height = Le16(data + pos + 6);
        const uint8_t imageFlags = data[pos + 8];
        frame.interlaced = (imageFlags & 0x40) != 0;
        pos += 9;
        if (imageFlags & 0x80) {
            const unsigned n = 2u << (imageFlags & 7);
            if (size - pos < size_t(n) * 3) {
                cut(GifCut::kInImageData);
                break;
            }
            if (listing) frame.palette = palettes.Add(data + pos, n);
            pos += size_t(n) * 3;
        } else if (listing) {
            frame.palette = global >= 0 ? unsigned(global) : palettes.Grey();
        }
        if (pos >= size) {
            cut(GifCut::kInImageData);
            break;
        }
        frame.minCodeSize = data[pos++];
        // Damage: no frame from here on is taken.
        if (frame.minCodeSize < 1 || frame.minCodeSize > 8) listing = false;
        if (listing && frame.width > 0 && frame.height > 0 && !GifSizeAllowed(frame.width, frame.height, why))
            listing = false;
        if (listing) {
            if (control.set) {
                frame.delay = control.delay;
                frame.disposal = control.disposal;
                frame.transparent = control.transparent;
            }
            control = Control();
            frame.dataAt = pos;
            if (out.frames.size() >= kMaxFramesInMemoryCap) {
                reason::Note(why, reason::Make(reason::Reason::kPastAnimationLimit, reason::kNoFile,
                                               int64_t(out.frames.size()) + 1, width, height,
                                               int64_t(kMaxAnimationBytes)));
                return false;
            }
            out.frames.push_back(frame);
        }
        if (!SkipBlocks(data, size, pos)) {
            cut(GifCut::kInImageData);
            break;
        }
    }
    out.end = pos;

    if (width == 0 || height == 0) {
        // No usable screen: the frames' extent stands in for it.
        width = height = 0;
        for (const GifFrameInfo& f : out.frames) {
            width = std::max(width, f.left + f.width);
            height = std::max(height, f.top + f.height);
        }
    }
    if (!out.frames.empty()) {
        // A first frame wider or taller than the screen: browsers take the
        // frame's size for the screen and show the frame at its corner.
        GifFrameInfo& first = out.frames[0];
        if (first.width > 0 && first.height > 0 && (first.width > width || first.height > height)) {
            width = first.width;
            height = first.height;
            first.left = first.top = 0;
        }
    }
    out.width = width;
    out.height = height;
    // Without frames nothing is drawn on the screen, whatever its size.
    return GifSizeAllowed(width, height, why) || out.frames.empty();
}

size_t DecodeGifFrame(const uint8_t* data, size_t size, const GifFrameInfo& frame, unsigned visibleRows,
                      GifRowSink& sink) {
    const unsigned w = frame.width, h = frame.height;
    visibleRows = std::min(visibleRows, h);
    if (w == 0 || visibleRows == 0 || frame.dataAt > size) return 0;

    // Join the sub-block payloads; a chain cut short gives what is there.
    // Their length first, so that the data is gathered without regrowing.
    size_t length = 0;
    for (size_t pos = frame.dataAt; pos < size;) {
        const size_t n = data[pos++];
        if (n == 0) break;
        const size_t take = std::min(n, size - pos);
        length += take;
        pos += take;
    }
    std::vector<uint8_t> code;
    code.reserve(length);
    for (size_t pos = frame.dataAt; pos < size;) {
        const size_t n = data[pos++];
        if (n == 0) break;
        const size_t take = std::min(n, size - pos);
        code.insert(code.end(), data + pos, data + pos + take);
        pos += take;
    }

    // Rows wanted on screen: all rows above visibleRows, in file order, and
    // how many rows in file order it takes to reach the last of them.
    static const unsigned kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = frame.interlaced ? 4 : 1;
    size_t wanted = 0, through = 0;
    if (frame.interlaced) {
        size_t fileRow = 0;
        for (int p = 0; p < 4; ++p)
            for (unsigned y = kStart[p]; y < h; y += kStep[p], ++fileRow)
                if (y < visibleRows) {
                    ++wanted;
                    through = fileRow + 1;
                }
    } else {
        wanted = through = visibleRows;
    }

    const size_t needed = through * w;
    if (needed <= kWholeDecodePixels) {
        // The common case: the rows needed in one buffer, decoded at once.
        std::vector<uint8_t> own;
        std::vector<uint8_t>& pixels = sink.Buffer() ? *sink.Buffer() : own;
        pixels.assign(needed, 0);
        bool damaged = false;
        const size_t decoded = LzwDecodeAll(code.data(), code.size(), frame.minCodeSize, pixels.data(), needed, damaged);
        size_t fileRow = 0;
        for (int p = 0; p < passes; ++p) {
            const unsigned start = frame.interlaced ? kStart[p] : 0, step = frame.interlaced ? kStep[p] : 1;
            for (unsigned y = start; y < h && fileRow < through; y += step, ++fileRow) {
                const size_t from = fileRow * w;
                if (from >= decoded) return decoded;
                if (y < visibleRows) sink.Row(y, pixels.data() + from, std::min<size_t>(w, decoded - from));
            }
        }
        return decoded;
    }

    // Very large frames: a row at a time, in bounded memory.
    LzwDecoder lzw(code.data(), code.size(), frame.minCodeSize);
    std::vector<uint8_t> row(w);
    size_t decoded = 0;
    for (int p = 0; p < passes && wanted > 0; ++p) {
        const unsigned start = frame.interlaced ? kStart[p] : 0, step = frame.interlaced ? kStep[p] : 1;
        for (unsigned y = start; y < h && wanted > 0; y += step) {
            const size_t n = lzw.Read(row.data(), w);
            decoded += n;
            if (y < visibleRows) {
                if (n > 0) sink.Row(y, row.data(), n);
                --wanted;
            }
            if (n < w) return decoded;
        }
    }
    return decoded;
}

}  // namespace ximage
