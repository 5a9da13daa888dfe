// lzw.cpp - GIF's LZW decoder and encoder.
//
// Code widths follow the GIF rule as both sides see it: the decoder widens
// its codes once the next free table entry no longer fits the width (its
// entries lag the encoder's by one code), the encoder once the entry it just
// added needs one more bit. Widths stop at 12 bits.
#include "lzw.h"

#include <algorithm>
#include <cstring>

namespace ximage {

LzwDecoder::LzwDecoder(const uint8_t* data, size_t size, int minCodeSize)
    : m_data(data), m_size(size), m_minCodeSize(minCodeSize), m_clear(1u << minCodeSize), m_end(m_clear + 1) {
    for (unsigned c = 0; c < m_clear; ++c) {
        m_prefix[c] = 0;
        m_length[c] = 1;
        m_suffix[c] = uint8_t(c);
        m_first[c] = uint8_t(c);
    }
    Reset();
}

void LzwDecoder::Reset() {
    m_width = m_minCodeSize + 1;
    m_avail = m_clear + 2;
    m_prev = -1;
}

int LzwDecoder::NextCode() {
    if (m_bits < m_width) {
        if (m_pos + 8 <= m_size) {
            // Whole bytes up to 56 bits at once.
            uint64_t word;
            std::memcpy(&word, m_data + m_pos, 8);
            const int take = (63 - m_bits) >> 3;
            m_acc |= (word & ((uint64_t(1) << (take * 8)) - 1)) << m_bits;
            m_bits += take * 8;
            m_pos += size_t(take);
        } else {
            while (m_bits <= 56 && m_pos < m_size) {
                m_acc |= uint64_t(m_data[m_pos++]) << m_bits;
                m_bits += 8;
            }
            if (m_bits < m_width) return -1;
        }
    }
    const int code = int(m_acc & ((1u << m_width) - 1));
    m_acc >>= m_width;
    m_bits -= m_width;
    return code;
}

size_t LzwDecoder::Read(uint8_t* out, size_t count) {
    size_t n = 0;
    if (m_pendingLength > 0) {
        const size_t k = std::min(count, m_pendingLength);
        std::memcpy(out, m_pending + m_pendingAt, k);
        m_pendingAt += k;
        m_pendingLength -= k;
        n = k;
    }
    while (n < count && !m_done) {
        const int read = NextCode();
        if (read < 0) {
            m_done = m_damaged = true;
            break;
        }
        const unsigned code = unsigned(read);
        if (code == m_clear) {
            Reset();
            continue;
        }
        if (code == m_end) {
            m_done = true;
            break;
        }
        if (m_prev < 0) {
            // After a clear the first code must be a literal.
            if (code >= m_clear) {
                m_done = m_damaged = true;
                break;
            }
            out[n++] = uint8_t(code);
            m_prev = int(code);
            // With one-bit literals the table is already full at this width:
            // the next code may be the next entry, one bit wider.
            if (m_avail >= (1u << m_width) && m_width < 12) ++m_width;
            continue;
        }
        if (code > m_avail || (code == m_avail && m_avail >= unsigned(kMaxCodes))) {
            m_done = m_damaged = true;
            break;
        }
        const unsigned prev = unsigned(m_prev);
        if (m_avail < unsigned(kMaxCodes)) {
            // The new entry is the previous string plus the first index of
            // this one (of the previous one when the code is the entry itself).
            const unsigned a = m_avail;
            m_prefix[a] = uint16_t(prev);
            m_suffix[a] = code == a ? m_first[prev] : m_first[code];
            m_first[a] = m_first[prev];
            m_length[a] = uint16_t(m_length[prev] + 1);
            ++m_avail;
            if (m_avail >= (1u << m_width) && m_width < 12) ++m_width;
        }
        m_prev = int(code);
        const size_t length = m_length[code];
        uint8_t* target = length <= count - n ? out + n : m_pending;
        unsigned c = code;
        for (size_t i = length - 1; i > 0; --i) {
            target[i] = m_suffix[c];
            c = m_prefix[c];
        }
        target[0] = uint8_t(c);
        if (target == m_pending) {
            const size_t k = count - n;
            std::memcpy(out + n, m_pending, k);
            m_pendingAt = k;
            m_pendingLength = length - k;
            n = count;
        } else {
            n += length;
        }
    }
    return n;
}

int LzwMinCodeSize(unsigned maxIndex) {
    int bits = 2;
    while (bits < 8 && (1u << bits) <= maxIndex) ++bits;
    return bits;
}

namespace {

// Packs codes least significant bit first into whole bytes.
class BitPacker {
public:
    explicit BitPacker(std::vector<uint8_t>& out) : m_out(out) {}
    void Put(unsigned code, int width) {
        m_acc |= uint64_t(code) << m_bits;
        m_bits += width;
        if (m_bits >= 32) {
            const size_t at = m_out.size();
            m_out.resize(at + 4);
            for (int i = 0; i < 4; ++i) m_out[at + size_t(i)] = uint8_t(m_acc >> (8 * i));
            m_acc >>= 32;
            m_bits -= 32;
        }
    }
    void Flush() {
        while (m_bits > 0) {
            m_out.push_back(uint8_t(m_acc));
            m_acc >>= 8;
            m_bits -= 8;
        }
        m_bits = 0;
        m_acc = 0;
    }

private:
    std::vector<uint8_t>& m_out;
    uint64_t m_acc = 0;
    int m_bits = 0;
};

}  // namespace

void LzwEncode(const uint8_t* indices, size_t count, int minCodeSize, std::vector<uint8_t>& out) {
    constexpr unsigned kHashBits = 13, kHashSize = 1u << kHashBits;  // twice the codes: short probes
    const unsigned clear = 1u << minCodeSize, end = clear + 1, mask = clear - 1;
    // Keys are (prefix << 8 | index) + 1, so 0 marks a free slot.
    std::vector<uint32_t> keys(kHashSize, 0);
    std::vector<uint16_t> codes(kHashSize);

    std::vector<uint8_t> packed;
    packed.reserve(count / 2 + 16);
    BitPacker bits(packed);
    int width = minCodeSize + 1;
    unsigned next = clear + 2;
    bits.Put(clear, width);
    if (count > 0) {
        unsigned prefix = indices[0] & mask;
        for (size_t i = 1; i < count; ++i) {
            const unsigned k = indices[i] & mask;
            const uint32_t key = ((prefix << 8) | k) + 1;
            unsigned slot = (key * 2654435761u) >> (32 - kHashBits);
            while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (kHashSize - 1);
            if (keys[slot] == key) {
                prefix = codes[slot];
                continue;
            }
            bits.Put(prefix, width);
            if (next < 4096) {
                keys[slot] = key;
                codes[slot] = uint16_t(next);
                if (next == (1u << width) && width < 12) ++width;
                ++next;
            } else {
                bits.Put(clear, width);
                std::fill(keys.begin(), keys.end(), 0u);
                width = minCodeSize + 1;
                next = clear + 2;
            }
            prefix = k;
        }
        bits.Put(prefix, width);
        // The decoder adds an entry on this code too; its width follows.
        if (next < 4096 && next == (1u << width) && width < 12) ++width;
    }
    bits.Put(end, width);
    bits.Flush();

    out.reserve(out.size() + packed.size() + packed.size() / 255 + 2);
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), packed.begin() + long(at), packed.begin() + long(at + n));
    }
    out.push_back(0);
}

}  // namespace ximage
