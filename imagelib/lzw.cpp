// lzw.cpp - GIF's LZW decoder and encoder.
//
// Code widths follow the GIF rule as both sides see it: the decoder widens
// its codes once the next free table entry no longer fits the width (its
// entries lag the encoder's by one code), the encoder once the entry it just
// added needs one more bit. Widths stop at 12 bits.
#include "lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace ximage {

LzwDecoder::LzwDecoder(const uint8_t* data, size_t size, int minCodeSize)
    : m_codes(data, size), m_minCodeSize(minCodeSize), m_clear(1u << minCodeSize), m_end(m_clear + 1) {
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
        const int read = m_codes.Next(m_width);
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
            if (m_avail >= (1u << m_width) && m_width < kMaxCodeBits) ++m_width;
            continue;
        }
        if (code > m_avail || (code == m_avail && m_avail >= kMaxCodes)) {
            m_done = m_damaged = true;
            break;
        }
        const unsigned prev = unsigned(m_prev);
        if (m_avail < kMaxCodes) {
            // The new entry is the previous string plus the first index of
            // this one (of the previous one when the code is the entry itself).
            const unsigned a = m_avail;
            m_prefix[a] = uint16_t(prev);
            m_suffix[a] = code == a ? m_first[prev] : m_first[code];
            m_first[a] = m_first[prev];
            m_length[a] = uint16_t(m_length[prev] + 1);
            ++m_avail;
            if (m_avail >= (1u << m_width) && m_width < kMaxCodeBits) ++m_width;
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

size_t LzwDecodeAll(const uint8_t* data, size_t size, int minCodeSize, uint8_t* out, size_t count, bool& damaged) {
    // Where each code's string starts in out, and its length; literals are
    // not in the table.
    uint32_t at[kMaxCodes];
    uint16_t length[kMaxCodes];
    const unsigned clear = 1u << minCodeSize, end = clear + 1;
    int width = minCodeSize + 1;
    unsigned avail = clear + 2;
    long prev = -1;                     // previous code, -1 after a clear
    size_t prevAt = 0, prevLength = 0;  // where the previous string stands in out

    LzwCodeReader codes(data, size);
    size_t n = 0;
    damaged = false;
    while (n < count) {
        const int read = codes.Next(width);
        if (read < 0) {
            damaged = true;
            break;
        }
        const unsigned code = unsigned(read);

        if (code == clear) {
            width = minCodeSize + 1;
            avail = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end) break;
        if (prev < 0) {
            // After a clear the first code must be a literal.
            if (code >= clear) {
                damaged = true;
                break;
            }
            prevAt = n;
            prevLength = 1;
            out[n++] = uint8_t(code);
            prev = long(code);
            // With one-bit literals the table is already full at this width.
            if (avail >= (1u << width) && width < kMaxCodeBits) ++width;
            continue;
        }
        if (code > avail || (code == avail && avail >= kMaxCodes)) {
            damaged = true;
            break;
        }
        size_t len;
        if (code < clear) {
            len = 1;
            out[n] = uint8_t(code);
        } else if (code < avail) {
            len = length[code];
            const uint8_t* from = out + at[code];
            uint8_t* to = out + n;
            if (len <= 8 && count - n >= 8) {
                // One unaligned word: the string ends before n, and the bytes
                // copied past its end are written over later.
                uint64_t word;
                std::memcpy(&word, from, 8);
                std::memcpy(to, &word, 8);
            } else {
                std::memcpy(to, from, std::min(len, count - n));
            }
        } else {
            // The entry being defined: the previous string and its own first
            // index, which stand just before n.
            len = prevLength + 1;
            const size_t k = std::min(prevLength, count - n);
            std::memcpy(out + n, out + prevAt, k);
            if (k < count - n) out[n + k] = out[prevAt];
        }
        if (avail < kMaxCodes) {
            at[avail] = uint32_t(prevAt);
            length[avail] = uint16_t(prevLength + 1);
            ++avail;
            if (avail >= (1u << width) && width < kMaxCodeBits) ++width;
        }
        prev = long(code);
        prevAt = n;
        prevLength = len;
        n += std::min(len, count - n);
    }
    return n;
}

int LzwMinCodeSize(unsigned maxIndex) {
    int bits = 2;
    while (bits < 8 && (1u << bits) <= maxIndex) ++bits;
    return bits;
}

namespace {

// Packs codes least significant bit first into a buffer sized for the worst
// case, four bytes at a time.
class BitPacker {
public:
    explicit BitPacker(uint8_t* out) : m_out(out), m_at(out) {}
    void Put(unsigned code, int width) {
        m_acc |= uint64_t(code) << m_bits;
        m_bits += width;
        if (m_bits >= 32) {
            const uint32_t word = uint32_t(m_acc);
            m_at[0] = uint8_t(word);
            m_at[1] = uint8_t(word >> 8);
            m_at[2] = uint8_t(word >> 16);
            m_at[3] = uint8_t(word >> 24);
            m_at += 4;
            m_acc >>= 32;
            m_bits -= 32;
        }
    }
    // Bytes packed so far, the partial ones not counted.
    size_t Packed() const { return size_t(m_at - m_out); }
    // Takes up where another packer stands, its packed bytes copied.
    void ContinueFrom(const BitPacker& other) {
        const size_t n = other.Packed();
        std::memcpy(m_out, other.m_out, n);
        m_at = m_out + n;
        m_acc = other.m_acc;
        m_bits = other.m_bits;
    }
    // Writes the last partial bytes; returns the number of bytes packed.
    size_t Finish() {
        for (; m_bits > 0; m_bits -= 8, m_acc >>= 8) *m_at++ = uint8_t(m_acc);
        m_bits = 0;
        return size_t(m_at - m_out);
    }

private:
    uint8_t* m_out;
    uint8_t* m_at;
    uint64_t m_acc = 0;
    int m_bits = 0;
};

// Appends n packed bytes to out as sub-blocks of 255 bytes, the last one
// shorter, then the terminator.
void PutSubBlocks(const uint8_t* packed, size_t n, std::vector<uint8_t>& out) {
    size_t at = out.size();
    out.resize(at + n + (n + 254) / 255 + 1);
    uint8_t* dst = out.data() + at;
    for (size_t from = 0; from < n; from += 255) {
        const size_t k = std::min<size_t>(255, n - from);
        *dst++ = uint8_t(k);
        std::memcpy(dst, packed + from, k);
        dst += k;
    }
    *dst = 0;
}

// Where a coding with a smaller table parts from the one under way: the index
// at which the smaller table is full, and the packer and width just before
// its clear code.
struct Fork {
    unsigned codes = 0;  // the smaller table's codes; 0 when none is followed
    bool taken = false;
    size_t at = 0;
    int width = 0;
    BitPacker* bits = nullptr;
};

// Table slots for codings of up to n indices: four for each code they can
// add (one an index at most), 2^9 to 2^14.
int HashBits(size_t n) {
    const size_t codes = std::min<size_t>(n, kMaxCodes);
    int bits = 9;
    while (bits < 14 && (size_t(1) << bits) < 4 * codes) ++bits;
    return bits;
}

// Frees the table slots taken since the last clear.
void Free(uint32_t* table, std::vector<uint16_t>& filled) {
    for (uint16_t at : filled) table[at] = 0;
    filled.clear();
}

// Codes indices [from, count) (the clear code before them is the caller's),
// then the end code, and leaves the table free. Where fork.codes is set, the
// fork records where a table of that many codes would clear.
// A slot is the top bits of a product of the key, which spreads any codes
// (the index shifted over the prefix, a hash without the multiplication,
// crowded the codes of frames of few, repeating indices into long probe runs:
// 17 times the instructions on 12 nearest-pixel frames of 480x270).
void Run(uint32_t* table, int hashBits, std::vector<uint16_t>& filled, const uint8_t* indices, size_t from,
         size_t count, int minCodeSize, unsigned maxCodes, BitPacker& bits, Fork& fork) {
    const unsigned clear = 1u << minCodeSize, mask = clear - 1;
    const unsigned hashMask = (1u << hashBits) - 1;
    const int hashShift = 32 - hashBits;
    int width = minCodeSize + 1;
    unsigned next = clear + 2;
    unsigned prefix = indices[from] & mask;
    for (size_t i = from + 1; i < count; ++i) {
        const unsigned k = indices[i] & mask;
        const uint32_t key = (prefix << 8) | k;
        unsigned slot = (key * 0x9E3779B1u) >> hashShift;
        uint32_t e;
        while ((e = table[slot]) != 0 && (e >> kMaxCodeBits) != key) slot = (slot + 1) & hashMask;
        if (e != 0) {
            prefix = e & 0xFFF;
            continue;
        }
        bits.Put(prefix, width);
        if (next == fork.codes && !fork.taken) {
            // Up to here the smaller table codes the same; it clears now.
            fork.taken = true;
            fork.at = i;
            fork.width = width;
            fork.bits->ContinueFrom(bits);
        }
        if (next < maxCodes) {
            table[slot] = key << kMaxCodeBits | next;
            filled.push_back(uint16_t(slot));
            if (next == (1u << width) && width < kMaxCodeBits) ++width;
            ++next;
        } else {
            // The decoder still adds an entry on that code while its table
            // has room, and widens with it.
            if (next < kMaxCodes && next == (1u << width) && width < kMaxCodeBits) ++width;
            bits.Put(clear, width);
            Free(table, filled);
            width = minCodeSize + 1;
            next = clear + 2;
        }
        prefix = k;
    }
    bits.Put(prefix, width);
    // The decoder adds an entry on this code too; its width follows.
    if (next < kMaxCodes && next == (1u << width) && width < kMaxCodeBits) ++width;
    bits.Put(clear + 1, width);
    Free(table, filled);
}

}  // namespace

// The table maps (prefix code, index) to the code of that string, an entry
// being prefix << 20 | index << 12 | code (never 0: codes start past the end
// code), 0 a free slot. Four times the slots of the codes a coding can add (at
// most 4096 codes: 64 KiB) keep the probes short. Every coding frees the
// slots it took, so the table is cleared when made (or grown), not per
// coding, and an encoder for small frames clears a small one.
LzwEncoder::LzwEncoder(size_t largest) : m_hashBits(HashBits(largest)), m_table(size_t(1) << m_hashBits, 0) {
    m_filled.reserve(kMaxCodes);
}

void LzwEncoder::Encode(const uint8_t* indices, size_t count, int minCodeSize, std::vector<uint8_t>& out,
                        unsigned maxCodes, unsigned smallerCodes) {
    const unsigned clear = 1u << minCodeSize;
    // Every index adds at most one code of at most 12 bits, and a clear code
    // comes at most once per maxCodes - 258 codes.
    maxCodes = std::min(std::max(maxCodes, 512u), kMaxCodes);
    if (smallerCodes != 0) smallerCodes = std::max(smallerCodes, 512u);
    const unsigned fewest = smallerCodes != 0 ? std::min(maxCodes, smallerCodes) : maxCodes;
    const size_t bound = (count + count / (fewest - 258) + 4) * kMaxCodeBits / 8 + 16;
    std::unique_ptr<uint8_t[]> packed(new uint8_t[bound]);
    BitPacker bits(packed.get());
    if (count == 0) {
        bits.Put(clear, minCodeSize + 1);
        bits.Put(clear + 1, minCodeSize + 1);
        PutSubBlocks(packed.get(), bits.Finish(), out);
        return;
    }
    if (HashBits(count) > m_hashBits) {
        m_hashBits = HashBits(count);
        m_table.assign(size_t(1) << m_hashBits, 0);
    }
    bits.Put(clear, minCodeSize + 1);
    Fork fork;
    std::unique_ptr<uint8_t[]> forked;
    std::unique_ptr<BitPacker> forkBits;
    if (smallerCodes != 0 && smallerCodes < maxCodes) {
        forked.reset(new uint8_t[bound]);
        forkBits.reset(new BitPacker(forked.get()));
        fork.codes = smallerCodes;
        fork.bits = forkBits.get();
    }
    Run(m_table.data(), m_hashBits, m_filled, indices, 0, count, minCodeSize, maxCodes, bits, fork);
    const size_t n = bits.Finish();
    if (!fork.taken) {
        // The smaller table never filled: it codes the same bytes.
        PutSubBlocks(packed.get(), n, out);
        return;
    }
    // The smaller table clears where it filled, then codes the rest afresh.
    BitPacker& rest = *forkBits;
    int width = fork.width;
    if (smallerCodes == (1u << width) && width < kMaxCodeBits) ++width;
    rest.Put(clear, width);
    Fork none;
    Run(m_table.data(), m_hashBits, m_filled, indices, fork.at, count, minCodeSize, smallerCodes, rest, none);
    const size_t m = rest.Finish();
    // Sub-blocks grow with the bytes, so the fewer bytes give the shorter code.
    if (m < n)
        PutSubBlocks(forked.get(), m, out);
    else
        PutSubBlocks(packed.get(), n, out);
}

namespace {

// Branches given up in the search from one code's first pixel before the
// longest string found so far is taken: the search through the table's
// branches that stay within the tolerance is bounded, so that a frame of one
// colour's shades costs no more than a few times exact coding.
constexpr int kLossySearch = 48;

// A string of a lossy coding's search, and the child of it to try next.
struct Step {
    unsigned node, next;
};

// A lossy coding's table as a tree of strings: each code's parent (the
// string one index shorter), its last index, its first child and the next
// of its parent's children (0 ends a list: children are never literals).
struct LossyTable {
    uint16_t parent[kMaxCodes];
    uint16_t child[kMaxCodes];
    uint16_t sibling[kMaxCodes];
    uint8_t last[kMaxCodes];
    Step path[4097];
};

}  // namespace

LossyNeighbours::LossyNeighbours(const RGBQUAD* palette, unsigned entries, int tolerance) {
    entries = std::min(entries, 256u);
    for (unsigned k = 0; k < entries; ++k)
        for (unsigned j = 0; j < entries; ++j) {
            if (SquaredDistance(palette[k], palette[j]) <= tolerance) m_near[k][j >> 6] |= uint64_t(1) << (j & 63);
        }
}

void LzwEncodeLossy(const uint8_t* indices, size_t count, int minCodeSize, const RGBQUAD* palette, long trans,
                    int tolerance, std::vector<uint8_t>& out, unsigned maxCodes, uint8_t* decoded) {
    const std::unique_ptr<LossyNeighbours> near(new LossyNeighbours(palette, 1u << minCodeSize, tolerance));
    LzwEncodeLossy(indices, count, minCodeSize, *near, trans, out, maxCodes, decoded);
}

void LzwEncodeLossy(const uint8_t* indices, size_t count, int minCodeSize, const LossyNeighbours& near, long trans,
                    std::vector<uint8_t>& out, unsigned maxCodes, uint8_t* decoded) {
    const unsigned clear = 1u << minCodeSize, mask = clear - 1;
    maxCodes = std::min(std::max(maxCodes, 512u), kMaxCodes);
    const size_t bound = (count + count / (maxCodes - 258) + 4) * kMaxCodeBits / 8 + 16;
    std::unique_ptr<uint8_t[]> packed(new uint8_t[bound]);
    BitPacker bits(packed.get());
    bits.Put(clear, minCodeSize + 1);
    if (count == 0) {
        bits.Put(clear + 1, minCodeSize + 1);
        PutSubBlocks(packed.get(), bits.Finish(), out);
        return;
    }
    const auto stands = [&near, trans](unsigned pixel, unsigned index) { return near.Stands(pixel, index, trans); };
    std::unique_ptr<LossyTable> table(new LossyTable);
    LossyTable& t = *table;
    for (unsigned c = 0; c < clear; ++c) {
        t.child[c] = 0;
        t.last[c] = uint8_t(c);
    }
    Step* path = table->path;  // at most one step a code of the table
    int width = minCodeSize + 1;
    unsigned next = clear + 2;
    size_t p = 0;
    for (;;) {
        // The longest string from p within the tolerance, depth first; a
        // string of the table is one path from its first index down.
        unsigned best = indices[p] & mask;
        size_t bestLength = 1;
        int depth = 0, backs = 0;
        path[0] = Step{best, t.child[best]};
        while (depth >= 0) {
            Step& at = path[depth];
            const size_t pos = p + size_t(depth) + 1;
            unsigned c = pos < count ? at.next : 0;
            const unsigned pixel = pos < count ? indices[pos] & mask : 0;
            while (c != 0 && !stands(pixel, t.last[c])) c = t.sibling[c];
            if (c == 0) {
                if (++backs > kLossySearch) break;
                --depth;
                continue;
            }
            at.next = t.sibling[c];
            path[++depth] = Step{c, t.child[c]};
            if (size_t(depth) + 1 > bestLength) {
                bestLength = size_t(depth) + 1;
                best = c;
            }
        }
        if (decoded)
            for (unsigned c = best, i = 0; i < bestLength; ++i, c = t.parent[c]) decoded[p + bestLength - 1 - i] = t.last[c];
        bits.Put(best, width);
        p += bestLength;
        if (p >= count) break;
        const unsigned k = indices[p] & mask;
        if (next < maxCodes) {
            t.parent[next] = uint16_t(best);
            t.last[next] = uint8_t(k);
            t.child[next] = 0;
            t.sibling[next] = t.child[best];
            t.child[best] = uint16_t(next);
            if (next == (1u << width) && width < kMaxCodeBits) ++width;
            ++next;
        } else {
            // The decoder still adds an entry on that code while its table
            // has room, and widens with it.
            if (next < kMaxCodes && next == (1u << width) && width < kMaxCodeBits) ++width;
            bits.Put(clear, width);
            for (unsigned c = 0; c < clear; ++c) t.child[c] = 0;
            width = minCodeSize + 1;
            next = clear + 2;
        }
    }
    if (next < kMaxCodes && next == (1u << width) && width < kMaxCodeBits) ++width;
    bits.Put(clear + 1, width);
    PutSubBlocks(packed.get(), bits.Finish(), out);
}

void LzwEncode(const uint8_t* indices, size_t count, int minCodeSize, std::vector<uint8_t>& out, unsigned maxCodes) {
    LzwEncoder().Encode(indices, count, minCodeSize, out, maxCodes);
}

}  // namespace ximage
