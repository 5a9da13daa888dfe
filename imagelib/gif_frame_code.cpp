// gif_frame_code.cpp - what of each frame the GIF encoder writes, and how it
// is coded.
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
#include <algorithm>
#include <cstring>

#include "gif_encode.h"
#include "lzw.h"

namespace ximage {

namespace {

// Screens above this many pixels are written whole: keeping them in colours
// takes 4 bytes a pixel (64 MiB here).
constexpr size_t kMaxScreenModelPixels = size_t(1) << 24;

// The shown colour of every index of a frame.
void ShownColours(const RGBQUAD* palette, long trans, Shown out[256]) {
    for (unsigned i = 0; i < 256; ++i)
        out[i] = long(i) == trans ? 0
                                  : 0xFF000000u | uint32_t(palette[i].rgbRed) << 16 |
                                        uint32_t(palette[i].rgbGreen) << 8 | palette[i].rgbBlue;
}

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
std::vector<uint8_t> CutRect(const uint8_t* pixels, unsigned stride, const Rect& r) {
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

}  // namespace

ScreenModel::ScreenModel(int disposal, size_t frames, unsigned width, unsigned height)
    : m_clears(disposal == 2 || disposal == 3), m_width(width) {
    const bool keeps = disposal == 0 || disposal == 1;
    if (keeps && frames > 1 && size_t(width) * height <= kMaxScreenModelPixels) m_screen.assign(size_t(width) * height, 0);
}

bool ScreenModel::Mark(const PreparedFrame& frame, bool first, std::vector<uint8_t>& changed) {
    if (m_screen.empty() && !(m_clears && !first)) return false;
    const CxImage& img = *frame.image;
    const unsigned w = unsigned(img.GetWidth()), h = unsigned(img.GetHeight());
    Shown colour[256];
    ShownColours(img.GetPalette(), frame.trans, colour);
    changed.resize(size_t(w) * h);
    MarkChanges(frame.Pixels(), w, h, colour, m_screen.empty() ? nullptr : m_screen.data(), m_width, changed.data());
    return true;
}

FrameCode ChooseCode(const PreparedFrame& p, const uint8_t* changed, bool blankUnchanged, const FrameTable& table) {
    const CxImage& img = *p.image;
    const unsigned w = unsigned(img.GetWidth()), h = unsigned(img.GetHeight());
    const uint8_t* pixels = p.Pixels();
    const bool shared = table.shared;
    const int globalBits = table.globalBits;
    const size_t limit = shared ? (size_t(1) << globalBits) : 256;  // indices the table can give

    FrameCode whole;
    whole.rect = Rect{0, 0, w, h};
    whole.trans = p.trans;
    whole.entries = p.entries;
    FrameCode* best = &whole;
    FrameCode cut, blank;
    if (changed) {
        cut.rect = Bounds(changed, w, h);
        // Nothing to change: one pixel as it is (unchanged, or transparent).
        if (cut.rect.width == 0) cut.rect = Rect{0, 0, 1, 1};
        cut.trans = p.trans;
        const Rect& r = cut.rect;
        const std::vector<uint8_t> indices = CutRect(pixels, w, r);
        cut.entries = Entries(indices.data(), indices.size(), cut.trans);

        // Unchanged pixels may become the transparent index: the frame's
        // own, or one that no changed pixel of the rectangle uses.
        std::vector<uint8_t> mask;
        size_t unchanged = 0;
        long t = -1;
        if (blankUnchanged) {
            mask = CutRect(changed, w, r);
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
        if (shared || tryBlank || part * 10 < area * 9) {
            EncodeCode(cut, indices, CodeBits(shared, globalBits, cut.entries));
            best = &cut;
            if (tryBlank) {
                blank.rect = r;
                blank.trans = t;
                std::vector<uint8_t> blanked(indices.size());
                for (size_t k = 0; k < blanked.size(); ++k) blanked[k] = mask[k] ? indices[k] : uint8_t(t);
                blank.entries = Entries(blanked.data(), blanked.size(), t);
                EncodeCode(blank, blanked, CodeBits(shared, globalBits, blank.entries));
                const int tableDiff = shared ? 0 : 3 * ((1 << TableBits(blank.entries)) - (1 << TableBits(cut.entries)));
                if (long(blank.lzw.size()) + tableDiff < long(cut.lzw.size())) best = &blank;
            }
            if (!shared && double(best->lzw.size()) * 10 > double(cut.lzw.size()) * (area / part) * 9) best = &whole;
        }
    }
    if (best == &whole) EncodeCode(whole, pixels, size_t(w) * h, CodeBits(shared, globalBits, whole.entries));
    return std::move(*best);
}

}  // namespace ximage
