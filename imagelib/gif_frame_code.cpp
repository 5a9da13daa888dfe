// gif_frame_code.cpp - how each frame the GIF encoder writes is coded.
//
// gif_plan.h says which rectangle of a frame is stored, which of its pixels
// need not be written as they are and whether the whole frame would do as
// well. Inside that, the frame is coded in whichever way comes out smaller:
// the rectangle's pixels as they are, or with the pixels that need not be
// written as a transparent index (long runs of one index, which LZW packs
// well), or the whole frame.
#include <algorithm>
#include <cstring>
#include <memory>

#include "gif_encode.h"
#include "lzw.h"

namespace ximage {

namespace {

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

// How a frame is coded: exactly, or lossy within a squared distance on its palette.
struct Coding {
    LzwEncoder& lzw;
    const LossyNeighbours* near;  // null: exact
};

void EncodeCode(const Coding& coding, FrameCode& code, const uint8_t* indices, size_t count, int bits) {
    const int minCodeSize = std::max(2, bits);
    const bool small = count <= kSmallTablePixels;
    if (!coding.near) {
        coding.lzw.Encode(indices, count, minCodeSize, code.lzw, kMaxCodes, small ? kSmallTableCodes : 0);
        return;
    }
    LzwEncodeLossy(indices, count, minCodeSize, *coding.near, code.trans, code.lzw);
    if (!small) return;
    std::vector<uint8_t> smaller;
    LzwEncodeLossy(indices, count, minCodeSize, *coding.near, code.trans, smaller, kSmallTableCodes);
    if (smaller.size() < code.lzw.size()) code.lzw.swap(smaller);
}

void EncodeCode(const Coding& coding, FrameCode& code, const std::vector<uint8_t>& indices, int bits) {
    EncodeCode(coding, code, indices.data(), indices.size(), bits);
}

}  // namespace

FrameCode ChooseCode(const PreparedFrame& p, const FramePlan& plan, const FrameTable& table, LzwEncoder& lzw,
                     int lossy) {
    const CxImage& img = *p.image;
    const unsigned w = unsigned(img.GetWidth()), h = unsigned(img.GetHeight());
    const uint8_t* pixels = p.Pixels();
    const bool shared = table.shared;
    const int globalBits = table.globalBits;
    const size_t limit = shared ? (size_t(1) << globalBits) : 256;  // indices the table can give

    // The neighbours of the frame's palette, once for every coding of it.
    std::unique_ptr<LossyNeighbours> near;
    if (lossy > 0) near.reset(new LossyNeighbours(img.GetPalette(), p.entries, LossySquaredDistance(lossy)));
    const Coding coding{lzw, near.get()};
    FrameCode whole;
    whole.rect = PixelRect::Of(w, h);
    whole.trans = p.trans;
    whole.entries = p.entries;
    FrameCode* best = &whole;
    FrameCode cut, blank;
    const PixelRect& r = plan.rect;
    const bool all = r == PixelRect::Of(w, h);
    if (!all || !plan.mustWrite.empty()) {
        cut.rect = r;
        cut.trans = p.trans;
        const std::vector<uint8_t> indices = CutRect(pixels, w, r);
        cut.entries = Entries(indices.data(), indices.size(), cut.trans);

        // Pixels that need not be written may become the transparent index:
        // the frame's own, or one that no pixel to be written uses.
        const std::vector<uint8_t>& mask = plan.mustWrite;
        size_t unchanged = 0;
        long t = -1;
        if (!mask.empty()) {
            // Those pixels mark the upper half: plain stores without a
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

        // A frame on a table of its own is written whole (where its plan
        // allows) unless the part saves a tenth: its composite then stays
        // on one table, which a decoder can hand out as an 8-bit picture
        // rather than in colour. The whole frame's code is guessed from the
        // rectangle's by area; a rectangle of nine tenths of the frame, with
        // nothing to blank, is not coded at all.
        const double area = double(w) * h, part = double(r.Width()) * double(r.Height());
        if (shared || tryBlank || part * 10 < area * 9 || !plan.mayWriteWhole) {
            EncodeCode(coding, cut, indices, CodeBits(shared, globalBits, cut.entries));
            best = &cut;
            if (tryBlank) {
                blank.rect = r;
                blank.trans = t;
                std::vector<uint8_t> blanked(indices.size());
                for (size_t k = 0; k < blanked.size(); ++k) blanked[k] = mask[k] ? indices[k] : uint8_t(t);
                blank.entries = Entries(blanked.data(), blanked.size(), t);
                EncodeCode(coding, blank, blanked, CodeBits(shared, globalBits, blank.entries));
                const int tableDiff = shared ? 0 : 3 * ((1 << TableBits(blank.entries)) - (1 << TableBits(cut.entries)));
                if (long(blank.lzw.size()) + tableDiff < long(cut.lzw.size())) best = &blank;
            }
            if (!shared && plan.mayWriteWhole &&
                double(best->lzw.size()) * 10 > double(cut.lzw.size()) * (area / part) * 9)
                best = &whole;
        }
    }
    if (best == &whole) EncodeCode(coding, whole, pixels, size_t(w) * h, CodeBits(shared, globalBits, whole.entries));
    return std::move(*best);
}

}  // namespace ximage
