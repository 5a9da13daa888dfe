// palette_gather.cpp - the pixels of a picture gathered for palette
// building: by bins of a 64^3 grid, or by exact colour.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "palette_build.h"

namespace ximage {

namespace {

// Bin of each key: a direct table for 6-bit keys of large images, else an
// open-addressed hash sized to the pixel count (a large table would cost
// more to clear than a small image costs to reduce). The hash holds only
// the bins' numbers, the keys being read from the bins: at four bytes a
// slot and up to three quarters full, the table of a small picture stays
// small enough to come from the heap instead of being mapped (and faulted
// in) afresh for each frame.
class BinIndex {
public:
    BinIndex(size_t n, int keyBits) {
        if (keyBits == 6 && n >= kDirectFrom) {
            m_direct.assign(kDirectKeys, 0);
            return;
        }
        int bits = 6;
        while ((size_t(3) << bits) < 4 * n) ++bits;
        m_shift = 32 - bits;
        m_mask = (size_t(1) << bits) - 1;
        m_table.assign(size_t(1) << bits, 0);
    }
    // The slot of a key: its bin's number + 1, 0 while it has none, with
    // keyOf(i) the key of bin i. A slot found empty is for the caller to set.
    template <class KeyOf>
    uint32_t& Slot(uint32_t key, KeyOf keyOf) {
        if (m_table.empty()) return m_direct[key];
        // Fibonacci hashing: the top bits of the product.
        size_t at = size_t((key * 2654435769u) >> m_shift);
        while (m_table[at] != 0 && keyOf(m_table[at] - 1) != key) at = (at + 1) & m_mask;
        return m_table[at];
    }

private:
    static constexpr size_t kDirectKeys = size_t(1) << 18;
    static constexpr size_t kDirectFrom = size_t(1) << 16;
    int m_shift = 0;
    size_t m_mask = 0;
    std::vector<uint32_t> m_table;
    std::vector<uint32_t> m_direct;
};

}  // namespace

std::vector<Bin> GatherBins(const uint8_t* bgr, const uint8_t* skip, size_t n) {
    std::vector<Bin> bins;
    BinIndex index(n, 6);
    uint32_t lastKey = 0xffffffffu;
    Bin* last = nullptr;
    for (size_t p = 0; p < n; ++p) {
        if (skip && skip[p]) continue;
        const int b = bgr[3 * p], g = bgr[3 * p + 1], r = bgr[3 * p + 2];
        const uint32_t key = uint32_t(r >> 2) << 12 | uint32_t(g >> 2) << 6 | uint32_t(b >> 2);
        if (key != lastKey) {
            uint32_t& slot = index.Slot(key, [&](uint32_t i) { return bins[i].key; });
            if (slot == 0) {
                bins.push_back(Bin{key, 0, 0, 0, 0, 0, 0.f, 0.f, 0.f});
                slot = uint32_t(bins.size());
            }
            last = &bins[slot - 1];
            lastKey = key;
        }
        last->count += 1;
        last->r += r;
        last->g += g;
        last->b += b;
        last->squares += r * r + g * g + b * b;
    }
    for (Bin& bin : bins) {
        bin.meanR = float(double(bin.r) / bin.count);
        bin.meanG = float(double(bin.g) / bin.count);
        bin.meanB = float(double(bin.b) / bin.count);
    }
    return bins;
}

std::vector<Colour> GatherColours(const uint8_t* bgr, const uint8_t* skip, size_t n, size_t limit) {
    std::vector<Colour> colours;
    // Sized for `limit` colours; one more still finds a free slot before the
    // gathering gives up.
    BinIndex index(std::min(limit, n), 8);
    uint32_t lastKey = 0xffffffffu;
    Colour* last = nullptr;
    for (size_t p = 0; p < n; ++p) {
        if (skip && skip[p]) continue;
        const uint32_t key = uint32_t(bgr[3 * p + 2]) << 16 | uint32_t(bgr[3 * p + 1]) << 8 | bgr[3 * p];
        if (key != lastKey) {
            uint32_t& slot = index.Slot(key, [&](uint32_t i) { return colours[i].key; });
            if (slot == 0) {
                if (colours.size() == limit) return {};
                colours.push_back(Colour{key, 0});
                slot = uint32_t(colours.size());
            }
            last = &colours[slot - 1];
            lastKey = key;
        }
        last->count += 1;
    }
    return colours;
}

}  // namespace ximage
