// lzw.h - the variable-width LZW code of GIF image data (internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ximage {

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
    static constexpr int kMaxCodes = 4096;
    // Next code, or -1 when the data is exhausted.
    int NextCode();
    void Reset();

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    uint64_t m_acc = 0;
    int m_bits = 0;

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

// The smallest GIF minimum code size (2..8) that can carry indices up to
// maxIndex.
int LzwMinCodeSize(unsigned maxIndex);

// Appends the LZW code of the indices (each below 2^minCodeSize) to out as
// GIF sub-blocks, terminator included (the minimum code size byte is the
// caller's). Codes are found with an open-addressed hash of (prefix, index)
// pairs; when all 4096 codes are taken, a clear code starts a new table.
void LzwEncode(const uint8_t* indices, size_t count, int minCodeSize, std::vector<uint8_t>& out);

}  // namespace ximage
