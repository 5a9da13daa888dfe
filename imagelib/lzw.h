// lzw.h - the variable-width LZW code of GIF image data (internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ximadef.h"

namespace ximage {

// GIF's LZW codes are at most 12 bits wide: a table holds at most 4096.
constexpr int kMaxCodeBits = 12;
constexpr unsigned kMaxCodes = 1u << kMaxCodeBits;

// Lossy coding's level 200 allows a squared distance of 200^2 / kLossyScale.
constexpr int kLossyScale = 16;

// Reads GIF codes (least significant bit first) of any width up to 12 from a
// byte string, refilling its bit buffer several bytes at a time.
class LzwCodeReader {
public:
    LzwCodeReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // The next code of `width` bits, or -1 when the data runs out.
    int Next(int width) {
        if (m_bits < width) {
            if (m_pos + 8 <= m_size) {
                // Whole bytes up to 56 bits at once.
                uint64_t word = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                std::memcpy(&word, m_data + m_pos, 8);
#else
                for (int i = 7; i >= 0; --i) word = word << 8 | m_data[m_pos + size_t(i)];
#endif
                const int take = (63 - m_bits) >> 3;
                m_acc |= (word & ((uint64_t(1) << (take * 8)) - 1)) << m_bits;
                m_bits += take * 8;
                m_pos += size_t(take);
            } else {
                while (m_bits <= 56 && m_pos < m_size) {
                    m_acc |= uint64_t(m_data[m_pos++]) << m_bits;
                    m_bits += 8;
                }
                if (m_bits < width) return -1;
            }
        }
        const int code = int(m_acc & ((1u << width) - 1));
        m_acc >>= width;
        m_bits -= width;
        return code;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    uint64_t m_acc = 0;
    int m_bits = 0;
};

// Decodes one image's LZW stream (the sub-block payloads joined) into
// palette indices, any number at a time, so a caller can take a row at a
// time and never needs the whole frame in memory.
//
// The string of each code is written straight into the output, back to front
// along its prefix chain, using a length per code (no stack). A string that
// does not fit the caller's buffer is spelled into a side buffer and handed
// out over the following calls.
//
// Damaged streams end decoding where the damage is: a code past the table,
// a first code that is not a literal, or the data running out. What decoded
// before stays valid.
class LzwDecoder {
public:
    // minCodeSize is 1..8; data must outlive the decoder.
    LzwDecoder(const uint8_t* data, size_t size, int minCodeSize);

    // Writes up to count indices to out and returns how many it wrote; fewer
    // than count only when the stream has ended (end code, damage or no data).
    size_t Read(uint8_t* out, size_t count);
    // True when the stream ended on damage or missing data rather than on its
    // end code.
    bool Damaged() const { return m_damaged; }

private:
    void Reset();

    LzwCodeReader m_codes;

    int m_minCodeSize;
    unsigned m_clear, m_end;
    int m_width = 0;
    unsigned m_avail = 0;
    int m_prev = -1;
    bool m_done = false;
    bool m_damaged = false;

    // Leftover of a string that did not fit the last Read.
    size_t m_pendingAt = 0, m_pendingLength = 0;

    uint16_t m_prefix[kMaxCodes];
    uint16_t m_length[kMaxCodes];
    uint8_t m_suffix[kMaxCodes];
    uint8_t m_first[kMaxCodes];
    uint8_t m_pending[kMaxCodes];
};

// Decodes a whole LZW stream (the sub-block payloads joined) into out, at
// most count indices, and returns how many it wrote; damage ends it as in
// LzwDecoder, which it matches index for index. A code's string is copied
// from where it last appeared in the output (a table entry is the previous
// string and the first index after it, so it stands in the output as one
// run), which needs the whole output in one buffer but no walk along prefix
// chains. Sets damaged when the stream ended on damage or missing data.
// count must be below 2^32.
//
// Why two decoders: this one is the faster, and the decoder takes it for
// frames of up to 2^24 pixels; a larger frame goes through LzwDecoder a row
// at a time, so that it costs no buffer of all its indices (tests: GifLzw
// holds both to the same indices, LzwMemory to the bounded memory).
XIMAGE_API size_t LzwDecodeAll(const uint8_t* data, size_t size, int minCodeSize, uint8_t* out, size_t count, bool& damaged);

// The smallest GIF minimum code size (2..8) that can carry indices up to
// maxIndex.
XIMAGE_API int LzwMinCodeSize(unsigned maxIndex);

// Appends the LZW code of the indices (each below 2^minCodeSize) to out as
// GIF sub-blocks, terminator included (the minimum code size byte is the
// caller's). Codes are found with an open-addressed hash of (prefix, index)
// pairs; when maxCodes codes (at most kMaxCodes, at least 512) are taken, a clear
// code starts a new table. A smaller table often codes small, noisy frames
// smaller: its codes stay narrower and it adapts sooner.
//
// An encoder keeps its table from one coding to the next (each leaves it
// free), so many small codings cost no clearing of it; one encoder serves one
// thread.
class XIMAGE_API LzwEncoder {
public:
    // For codings of up to `largest` indices (a larger one grows the table).
    explicit LzwEncoder(size_t largest = SIZE_MAX);
    // With smallerCodes below maxCodes (at least 512), writes whichever of the
    // codes with a table of maxCodes and of smallerCodes codes is shorter (the
    // larger table's on a tie). The two code the same up to where the smaller
    // table fills, so that part is coded once.
    void Encode(const uint8_t* indices, size_t count, int minCodeSize, std::vector<uint8_t>& out,
                unsigned maxCodes = kMaxCodes, unsigned smallerCodes = 0);

private:
    int m_hashBits;                  // the table has 2^m_hashBits slots
    std::vector<uint32_t> m_table;   // (prefix, index) -> code
    std::vector<uint16_t> m_filled;  // slots taken since the last clear
};

// The largest squared colour distance (red, green and blue, summed) between
// a pixel and what a lossy code at `level` (1..200) decodes it to.
// Quadratic in the level: low levels take only steps a diffused gradient
// makes anyway, high ones flatten noise.
inline int LossySquaredDistance(int level) {
    const int d = level <= 0 ? 0 : level > 200 ? 200 : level;
    return d * d / kLossyScale;
}

// Which palette entries may stand for which in a lossy coding: those within
// a squared distance of each other (over the first `entries` entries; an
// entry always stands for itself). Made once per palette, for every coding
// on it.
class XIMAGE_API LossyNeighbours {
public:
    LossyNeighbours(const RGBQUAD* palette, unsigned entries, int tolerance);
    // Whether `index` may stand for a pixel of `pixel`; the transparent
    // index `trans` (-1: none) stands only for itself.
    bool Stands(unsigned pixel, unsigned index, long trans) const {
        if (pixel == index) return true;
        if (long(pixel) == trans || long(index) == trans) return false;
        return (m_near[pixel][index >> 6] >> (index & 63)) & 1;
    }

private:
    uint64_t m_near[256][4] = {};
};

// Appends a lossy LZW code of the indices (as LzwEncoder::Encode, with a
// table of maxCodes codes) to out: from each code's first pixel, taken
// exactly, the code is the longest string of the table whose every pixel is
// within `tolerance` (squared distance on `palette`) of the pixel it stands
// for; the transparent index `trans` (-1: none) stands only for itself. A
// decoder gets ordinary GIF codes; each pixel decodes within the tolerance
// of its index, whatever came before it. With `decoded`, also writes the
// indices a decoder gets (count of them). Deterministic.
XIMAGE_API void LzwEncodeLossy(const uint8_t* indices, size_t count, int minCodeSize, const RGBQUAD* palette,
                               long trans, int tolerance, std::vector<uint8_t>& out, unsigned maxCodes = kMaxCodes,
                               uint8_t* decoded = nullptr);
// The same with the neighbours made already.
XIMAGE_API void LzwEncodeLossy(const uint8_t* indices, size_t count, int minCodeSize, const LossyNeighbours& near,
                               long trans, std::vector<uint8_t>& out, unsigned maxCodes = kMaxCodes,
                               uint8_t* decoded = nullptr);

// One coding with an encoder of its own.
XIMAGE_API void LzwEncode(const uint8_t* indices, size_t count, int minCodeSize, std::vector<uint8_t>& out,
               unsigned maxCodes = kMaxCodes);

}  // namespace ximage
