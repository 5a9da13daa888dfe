// gif_encode.cpp - the GIF encoder: animations (CxImageGIF::Encode) and
// single pictures (CxImage::Encode with the GIF type).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs.h"
#include "lzw.h"
#include "quantize.h"
#include "ximagif.h"

namespace ximage {

namespace {

constexpr size_t kFlushBytes = size_t(1) << 20;  // written out in chunks of about this size

// One frame as it will be written: 8-bit indices on a palette, with its
// transparent index (or -1) and the number of palette entries it needs.
struct PreparedFrame {
    const CxImage* image = nullptr;  // the caller's frame, or `own`
    CxImage own;                     // a quantized copy, when one was needed
    std::vector<uint8_t> indices;    // replaces the image's pixels when alpha made some transparent
    long trans = -1;
    unsigned entries = 1;

    const uint8_t* Pixels() const { return indices.empty() ? image->GetBits() : indices.data(); }
};

// Mean squared error of a quantized frame against its colour source, over
// the pixels that stay opaque.
double QuantizationError(const CxImage& source, const CxImage& quantized) {
    const size_t n = size_t(source.GetWidth()) * source.GetHeight();
    const uint8_t* bgr = source.GetBits();
    const uint8_t* alpha = source.AlphaGetPointer();
    const uint8_t* index = quantized.GetBits();
    const RGBQUAD* pal = quantized.GetPalette();
    const long trans = quantized.GetTransIndex();
    uint64_t sum = 0;
    size_t counted = 0;
    for (size_t p = 0; p < n; ++p, bgr += 3) {
        if ((alpha && ximage::IsClearAlpha(alpha[p])) || long(index[p]) == trans) continue;
        const RGBQUAD& c = pal[index[p]];
        const int db = int(bgr[0]) - c.rgbBlue, dg = int(bgr[1]) - c.rgbGreen, dr = int(bgr[2]) - c.rgbRed;
        sum += uint64_t(db * db + dg * dg + dr * dr);
        ++counted;
    }
    return counted ? double(sum) / double(counted) : 0.0;
}

// A colour frame quantized for the encoder, with what the next frame needs
// to keep to its palette.
struct Quantized {
    const CxImage* source = nullptr;  // the caller's colour frame
    const CxImage* image = nullptr;   // its 8-bit version
    unsigned colours = 0;             // palette entries up to the last it uses
};

// A frame quantized on the palette of the frame before may come out this
// much worse (in squared error) than on a palette of its own, about 0.09 dB: a
// palette kept from frame to frame lets a still background keep its indices,
// so that it needs no rewriting and does not shimmer, and frames share one
// colour table. A larger slack loses PSNR (bench/notes-colour.md).
constexpr double kKeptPaletteSlack = 1.02;

// Quantizes a colour frame into `out` (error diffusion), keeping pixels of
// alpha below one half transparent: on the previous colour frame's palette
// when that serves nearly as well as a palette of its own, in which case
// pixels whose colour is the same as in the previous frame take its index
// there too (error diffusion elsewhere would dither them differently).
bool QuantizeColourFrame(const CxImage& src, const Quantized* previous, MatcherCache& matchers, CxImage& out) {
    const bool clear = src.HasTransparency();
    out.Copy(src);
    if (out.GetTransIndex() < 0 && clear) out.SetTransIndex(0);
    if (!out.DecreaseBpp(8, true, nullptr, 0, &matchers)) return false;
    if (!previous) return true;
    const CxImage& before = *previous->image;
    const long beforeTrans = before.GetTransIndex();
    if (clear && beforeTrans < 0) return true;  // no entry to stand for transparency

    CxImage kept;
    kept.Copy(src);
    kept.SetTransIndex(beforeTrans);
    kept.SetTransColor(before.GetTransColor());
    if (!kept.DecreaseBpp(8, true, before.GetPalette(), previous->colours, &matchers)) return true;
    if (QuantizationError(src, kept) > QuantizationError(src, out) * kKeptPaletteSlack + 1e-9) return true;

    const CxImage& last = *previous->source;
    if (last.GetWidth() == src.GetWidth() && last.GetHeight() == src.GetHeight()) {
        const size_t n = size_t(src.GetWidth()) * src.GetHeight();
        const uint8_t *a = src.GetBits(), *b = last.GetBits();
        const uint8_t *alphaA = src.AlphaGetPointer(), *alphaB = last.AlphaGetPointer();
        const uint8_t* lastIndex = before.GetBits();
        uint8_t* index = kept.GetBits();
        for (size_t p = 0; p < n; ++p) {
            const bool clearA = alphaA && ximage::IsClearAlpha(alphaA[p]),
                       clearB = alphaB && ximage::IsClearAlpha(alphaB[p]);
            if (clearA || clearB) continue;
            if (std::memcmp(a + 3 * p, b + 3 * p, 3) == 0) index[p] = lastIndex[p];
        }
    }
    out = kept;
    return true;
}

// Brings a frame to 8-bit indices: a colour frame through
// QuantizeColourFrame (given the previous colour frame, or null). Pixels
// that an alpha plane makes less than half opaque take the transparent
// index, a free one being picked when the frame has none.
bool Prepare(const CxImage& src, const Quantized* previous, MatcherCache& matchers, PreparedFrame& out) {
    out.image = &src;
    if (!src.IsIndexed()) {
        if (!QuantizeColourFrame(src, previous, matchers, out.own)) return false;
        out.image = &out.own;
    }
    const CxImage& img = *out.image;
    const size_t n = size_t(img.GetWidth()) * img.GetHeight();
    const uint8_t* bits = img.GetBits();
    long trans = img.GetTransIndex() >= 0 && img.GetTransIndex() < 256 ? img.GetTransIndex() : -1;

    bool used[256] = {};
    const uint8_t* alpha = img.AlphaGetPointer();
    bool clear = false;
    if (alpha) {
        for (size_t i = 0; i < n; ++i) {
            if (ximage::IsClearAlpha(alpha[i])) clear = true;
            else used[bits[i]] = true;
        }
    } else {
        for (size_t i = 0; i < n; ++i) used[bits[i]] = true;
    }
    if (clear) {
        if (trans < 0)
            for (int i = 0; i < 256 && trans < 0; ++i)
                if (!used[i]) trans = i;
        if (trans >= 0) {
            out.indices.assign(bits, bits + n);
            for (size_t i = 0; i < n; ++i)
                if (ximage::IsClearAlpha(alpha[i])) out.indices[i] = uint8_t(trans);
            used[trans] = true;
        }
    }
    out.trans = trans;
    unsigned entries = 1;
    for (unsigned i = 0; i < 256; ++i)
        if (used[i]) entries = i + 1;
    if (trans >= 0) entries = std::max(entries, unsigned(trans) + 1);
    out.entries = entries;
    return true;
}

// Bits of the smallest colour table (2..256 entries) holding `entries`.
int TableBits(unsigned entries) {
    int bits = 1;
    while ((1u << bits) < entries) ++bits;
    return bits;
}

void Put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutTable(std::vector<uint8_t>& out, const RGBQUAD* palette, int bits) {
    for (unsigned i = 0; i < (1u << bits); ++i) {
        out.push_back(palette[i].rgbRed);
        out.push_back(palette[i].rgbGreen);
        out.push_back(palette[i].rgbBlue);
    }
}

bool SameColours(const RGBQUAD* a, const RGBQUAD* b, unsigned entries) {
    for (unsigned i = 0; i < entries; ++i)
        if (a[i].rgbRed != b[i].rgbRed || a[i].rgbGreen != b[i].rgbGreen || a[i].rgbBlue != b[i].rgbBlue) return false;
    return true;
}

// --- What to write of each frame -------------------------------------------
//
// A decoder shows frame k over what the frames before it left. Written whole,
// every frame repaints its rectangle; often much less is needed, and the
// encoder writes only that, such that a decoder shows exactly the same
// pictures:
//   * Disposal 0 or 1 (the frame stays): the screen a decoder shows is kept
//     here in colours. Frame k needs only the rectangle around the pixels
//     whose colour it changes; inside it, pixels that keep their colour may
//     be written as the transparent index (long runs of one index, which LZW
//     packs well) or as they are, whichever codes smaller. A frame that
//     changes nothing becomes one unchanged pixel.
//   * Disposal 2 or 3: every frame starts from an empty screen (the first is
//     written whole, and each one clears or restores what it drew), so frame
//     k needs only the rectangle around its opaque pixels.
// Other disposal values are written whole.

// Screens above this many pixels are written whole: keeping them in colours
// takes 4 bytes a pixel (64 MiB here).
constexpr size_t kMaxScreenModelPixels = size_t(1) << 24;

// A pixel as a decoder shows it: 0 transparent, else 0xFF000000 | RGB.
using Shown = uint32_t;

struct Rect {
    unsigned left = 0, top = 0, width = 0, height = 0;
};

// The shown colour of every index of a frame.
void ShownColours(const RGBQUAD* palette, long trans, Shown out[256]) {
    for (unsigned i = 0; i < 256; ++i)
        out[i] = long(i) == trans ? 0
                                  : 0xFF000000u | uint32_t(palette[i].rgbRed) << 16 |
                                        uint32_t(palette[i].rgbGreen) << 8 | palette[i].rgbBlue;
}

// One way of writing a frame: its rectangle, transparent index and code.
struct FrameCode {
    Rect rect;
    long trans = -1;
    unsigned entries = 1;  // colour table entries the written pixels need
    std::vector<uint8_t> lzw;
};

// Marks the pixels of a w x h frame that change what a decoder shows: on a
// kept screen (of row width `stride`), opaque pixels of another colour than
// the screen's, which then takes them; without one, every opaque pixel.
void MarkChanges(const uint8_t* pixels, unsigned w, unsigned h, const Shown colour[256], Shown* screen,
                 unsigned stride, uint8_t* changed) {
    for (unsigned y = 0; y < h; ++y) {
        const uint8_t* row = pixels + size_t(y) * w;
        uint8_t* mark = changed + size_t(y) * w;
        if (screen) {
            Shown* shown = screen + size_t(y) * stride;
            for (unsigned x = 0; x < w; ++x) {
                const Shown c = colour[row[x]], old = shown[x];
                mark[x] = uint8_t(c != 0 && c != old);
                shown[x] = c != 0 ? c : old;
            }
        } else {
            for (unsigned x = 0; x < w; ++x) mark[x] = uint8_t(colour[row[x]] != 0);
        }
    }
}

// Smallest rectangle holding every marked pixel of a w x h mask; width 0
// when none is marked.
Rect Bounds(const uint8_t* mask, unsigned w, unsigned h) {
    unsigned x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (unsigned y = 0; y < h; ++y) {
        const uint8_t* row = mask + size_t(y) * w;
        unsigned first = 0;
        while (first < w && !row[first]) ++first;
        if (first == w) continue;
        unsigned last = w;
        while (!row[last - 1]) --last;
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
        if (y0 == h) y0 = y;
        y1 = y + 1;
    }
    Rect r;
    if (y0 < y1) r = Rect{x0, y0, x1 - x0, y1 - y0};
    return r;
}

// The rectangle's indices of a frame of row width `stride`.
std::vector<uint8_t> Cut(const uint8_t* pixels, unsigned stride, const Rect& r) {
    std::vector<uint8_t> out(size_t(r.width) * r.height);
    for (unsigned y = 0; y < r.height; ++y)
        std::memcpy(out.data() + size_t(y) * r.width, pixels + size_t(r.top + y) * stride + r.left, r.width);
    return out;
}

// Colour table entries that the indices and the transparent index need.
unsigned Entries(const uint8_t* indices, size_t count, long trans) {
    uint8_t top = 0;
    for (size_t i = 0; i < count; ++i) top = std::max(top, indices[i]);
    return std::max(unsigned(top), trans >= 0 ? unsigned(trans) : 0u) + 1;
}

// Bits of the table a frame's code is written for: the global table's, or a
// local one of the entries it needs.
int CodeBits(bool shared, int globalBits, unsigned entries) { return shared ? globalBits : TableBits(entries); }

// Frames of at most this many pixels are also coded with a table of
// kSmallTableCodes codes, and the smaller code is kept: a small noisy frame
// often codes smaller so; a large one seldom does, for twice the time
// (bench/notes-colour.md).
constexpr size_t kSmallTablePixels = size_t(1) << 16;
constexpr unsigned kSmallTableCodes = 1024;

void EncodeCode(FrameCode& code, const uint8_t* indices, size_t count, int bits) {
    LzwEncode(indices, count, std::max(2, bits), code.lzw);
    if (count > kSmallTablePixels) return;
    std::vector<uint8_t> small;
    LzwEncode(indices, count, std::max(2, bits), small, kSmallTableCodes);
    if (small.size() < code.lzw.size()) code.lzw.swap(small);
}

void EncodeCode(FrameCode& code, const std::vector<uint8_t>& indices, int bits) {
    EncodeCode(code, indices.data(), indices.size(), bits);
}


// Writes one GIF89a of the frames (null or empty entries skipped). loops < 0
// writes no loop extension; disposal is written for every frame.
bool WriteFrames(CxFile* file, CxImage* const* frames, int count, bool localTables, int loops, int disposal,
                 MatcherCache& matchers) {
    if (!file) return false;
    std::vector<std::unique_ptr<PreparedFrame>> prepared;
    unsigned width = 1, height = 1;
    Quantized lastColour;  // the last colour frame, once there is one
    for (int i = 0; frames && i < count; ++i) {
        const CxImage* f = frames[i];
        if (!f || !f->IsValid()) continue;
        auto p = std::make_unique<PreparedFrame>();
        if (!Prepare(*f, lastColour.image ? &lastColour : nullptr, matchers, *p)) return false;
        if (!f->IsIndexed()) lastColour = Quantized{f, &p->own, p->entries};
        width = std::max<unsigned>(width, unsigned(p->image->GetWidth()));
        height = std::max<unsigned>(height, unsigned(p->image->GetHeight()));
        prepared.push_back(std::move(p));
    }
    if (width > 65535 || height > 65535) return false;

    // The first frame's palette is the global table; frames whose colours
    // agree with it over the entries they use share it.
    const RGBQUAD* global = prepared.empty() ? nullptr : prepared[0]->image->GetPalette();
    std::vector<bool> shares(prepared.size(), false);
    unsigned globalEntries = 0;
    for (size_t i = 0; i < prepared.size(); ++i) {
        const PreparedFrame& p = *prepared[i];
        shares[i] = !localTables && (i == 0 || SameColours(p.image->GetPalette(), global, p.entries));
        if (shares[i] || i == 0) globalEntries = std::max(globalEntries, p.entries);
    }

    std::vector<uint8_t> out;
    out.reserve(kFlushBytes + 4096);
    const char* magic = "GIF89a";
    out.insert(out.end(), magic, magic + 6);
    Put16(out, width);
    Put16(out, height);
    const int globalBits = global ? TableBits(globalEntries) : 0;
    out.push_back(global ? uint8_t(0xF0 | (globalBits - 1)) : uint8_t(0x70));
    out.push_back(0);  // background index
    out.push_back(0);  // no aspect ratio
    if (global) PutTable(out, global, globalBits);
    if (loops >= 0 && !prepared.empty()) {
        const uint8_t app[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
        out.insert(out.end(), app, app + sizeof app);
        Put16(out, unsigned(std::min(loops, 65535)));
        out.push_back(0);
    }

    const bool keepsScreen = disposal == 0 || disposal == 1;
    const bool clearsScreen = disposal == 2 || disposal == 3;
    std::vector<Shown> screen;  // what a decoder shows so far, for disposal 0 and 1
    if (keepsScreen && prepared.size() > 1 && size_t(width) * height <= kMaxScreenModelPixels)
        screen.assign(size_t(width) * height, 0);

    for (size_t i = 0; i < prepared.size(); ++i) {
        const PreparedFrame& p = *prepared[i];
        const CxImage& img = *p.image;
        const unsigned w = unsigned(img.GetWidth()), h = unsigned(img.GetHeight());
        const uint8_t* pixels = p.Pixels();
        Shown colour[256];
        ShownColours(img.GetPalette(), p.trans, colour);
        const size_t limit = shares[i] ? (size_t(1) << globalBits) : 256;  // indices the table can give

        // The whole frame, or the part of it that a decoder needs.
        FrameCode whole;
        whole.rect = Rect{0, 0, w, h};
        whole.trans = p.trans;
        whole.entries = p.entries;
        FrameCode* best = &whole;
        FrameCode cut, blank;
        std::vector<uint8_t> changed;  // per pixel: changes what a decoder shows
        if (!screen.empty() || (clearsScreen && i > 0)) {
            changed.resize(size_t(w) * h);
            MarkChanges(pixels, w, h, colour, screen.empty() ? nullptr : screen.data(), width, changed.data());
        }
        if (i > 0 && !changed.empty()) {
            cut.rect = Bounds(changed.data(), w, h);
            // Nothing to change: one pixel as it is (unchanged, or transparent).
            if (cut.rect.width == 0) cut.rect = Rect{0, 0, 1, 1};
            cut.trans = p.trans;
            const Rect& r = cut.rect;
            const std::vector<uint8_t> indices = Cut(pixels, w, r);
            cut.entries = Entries(indices.data(), indices.size(), cut.trans);

            // Unchanged pixels may become the transparent index: the frame's
            // own, or one that no changed pixel of the rectangle uses.
            std::vector<uint8_t> mask;
            size_t unchanged = 0;
            long t = -1;
            if (!screen.empty()) {
                mask = Cut(changed.data(), w, r);
                // Unchanged pixels mark the upper half: plain stores without a
                // branch or a read-modify-write chain through the table.
                uint8_t used[512] = {};
                for (size_t k = 0; k < mask.size(); ++k) {
                    const unsigned same = mask[k] ^ 1u;
                    used[indices[k] + (same << 8)] = 1;
                    unchanged += same;
                }
                t = p.trans;
                for (size_t k = 0; k < limit && t < 0; ++k)
                    if (!used[k]) t = long(k);
            }
            // A few scattered unchanged pixels cannot pay for a second
            // encoding: the smaller code is looked for from one in 32 on.
            const bool tryBlank = t >= 0 && unchanged > 0 && unchanged * 32 >= mask.size();

            // A frame on a table of its own is written whole unless the part
            // saves a tenth: its composite then stays on one table, which a
            // decoder can hand out as an 8-bit picture rather than in colour.
            // The whole frame's code is guessed from the rectangle's by area;
            // a rectangle of nine tenths of the frame, with nothing to blank,
            // is not coded at all.
            const double area = double(w) * h, part = double(r.width) * r.height;
            if (shares[i] || tryBlank || part * 10 < area * 9) {
                EncodeCode(cut, indices, CodeBits(shares[i], globalBits, cut.entries));
                best = &cut;
                if (tryBlank) {
                    blank.rect = r;
                    blank.trans = t;
                    std::vector<uint8_t> blanked(indices.size());
                    for (size_t k = 0; k < blanked.size(); ++k) blanked[k] = mask[k] ? indices[k] : uint8_t(t);
                    blank.entries = Entries(blanked.data(), blanked.size(), t);
                    EncodeCode(blank, blanked, CodeBits(shares[i], globalBits, blank.entries));
                    const int tableDiff =
                        shares[i] ? 0 : 3 * ((1 << TableBits(blank.entries)) - (1 << TableBits(cut.entries)));
                    if (long(blank.lzw.size()) + tableDiff < long(cut.lzw.size())) best = &blank;
                }
                if (!shares[i] && double(best->lzw.size()) * 10 > double(cut.lzw.size()) * (area / part) * 9)
                    best = &whole;
            }
        }
        if (best == &whole) EncodeCode(whole, pixels, size_t(w) * h, CodeBits(shares[i], globalBits, whole.entries));
        const FrameCode& code = *best;

        // Graphic control: disposal, delay, transparency.
        out.insert(out.end(), {0x21, 0xF9, 0x04, uint8_t(((disposal & 7) << 2) | (code.trans >= 0 ? 1 : 0))});
        Put16(out, unsigned(std::min<unsigned long>(img.GetFrameDelay(), 65535)));
        out.push_back(uint8_t(code.trans >= 0 ? code.trans : 0));
        out.push_back(0);
        // Image descriptor.
        out.push_back(0x2C);
        Put16(out, code.rect.left);
        Put16(out, code.rect.top);
        Put16(out, code.rect.width);
        Put16(out, code.rect.height);
        int bits = globalBits;
        if (shares[i]) {
            out.push_back(0);
        } else {
            bits = TableBits(code.entries);
            out.push_back(uint8_t(0x80 | (bits - 1)));
            PutTable(out, img.GetPalette(), bits);
        }
        out.push_back(uint8_t(std::max(2, bits)));
        out.insert(out.end(), code.lzw.begin(), code.lzw.end());
        if (out.size() >= kFlushBytes) {
            if (!WriteAll(file, out.data(), out.size())) return false;
            out.clear();
        }
    }
    out.push_back(0x3B);
    return WriteAll(file, out.data(), out.size());
}

// WriteFrames, with memory that cannot be had failing the encoding (false)
// rather than reaching the caller.
bool WriteGif(CxFile* file, CxImage* const* frames, int count, bool localTables, int loops, int disposal,
              MatcherCache& matchers) {
    try {
        return WriteFrames(file, frames, count, localTables, loops, disposal, matchers);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool EncodeGif(const CxImage& image, CxFile* file) {
    CxImage* frames[1] = {const_cast<CxImage*>(&image)};
    MatcherCache matchers;
    return WriteGif(file, frames, 1, false, -1, 1, matchers);
}

}  // namespace ximage

bool CxImageGIF::Encode(CxFile* file, CxImage** frames, int count, bool localColorMap) {
    const int disposal = m_encDisposalSet ? m_encDisposal : 1;
    ximage::MatcherCache matchers;  // palettes met again frame to frame, for this call only
    return ximage::WriteGif(file, frames, count, localColorMap, m_encLoops > 0 ? m_encLoops : 0, disposal, matchers);
}
