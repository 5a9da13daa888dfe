// bmp.cpp - the Windows bitmap codec.
//
// Reads the bitmap headers of OS/2 1.x (12 bytes) and Windows 3.x to 5.x
// (40 to 124 bytes): 1, 4 and 8 bits with a palette, uncompressed or RLE4 /
// RLE8, and 16, 24 and 32 bits, with or without BITFIELDS masks, stored
// bottom-up or top-down. 32-bit pixels carry alpha when the header names an
// alpha mask, or when an unmasked file sets any alpha byte (files that leave
// the byte zero are opaque, as every viewer shows them). Writes 24-bit colour
// or 8-bit indexed, bottom-up, uncompressed.
#include <algorithm>
#include <cstring>

#include "codecs.h"

namespace ximage {
namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;
constexpr size_t kFileHeaderSize = 14;

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
inline void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Put32(uint8_t* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }

// One channel of a BITFIELDS pixel: where its bits sit and how to widen them
// to 8 bits. A channel of more than 8 bits keeps its top 8.
struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;    // lowest set bit of the mask
    unsigned drop = 0;     // low bits discarded from channels wider than 8 bits
    uint32_t top = 0;      // largest value of the remaining bits
    uint32_t scale = 0;    // 8.8 fixed point factor from the remaining bits to 0..255
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (!mask) return;
        while (!(mask >> shift & 1)) ++shift;
        unsigned bits = 0;
        while (bits + shift < 32 && (mask >> (shift + bits) & 1)) ++bits;
        drop = bits > 8 ? bits - 8 : 0;
        top = (1u << (bits - drop)) - 1;
        scale = (255u * 256u + top / 2) / top;
    }
    uint8_t Get(uint32_t pixel) const {
        if (!mask) return 0;
        const uint32_t v = (((pixel & mask) >> shift) >> drop) & top;  // & top: stray bits of a gapped mask
        return uint8_t(std::min<uint32_t>(255, (v * scale + 128) >> 8));
    }
};

struct BmpHeader {
    int64_t width = 0, height = 0;  // height as stored: negative means top-down
    unsigned bitCount = 0;
    uint32_t compression = kBiRgb;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    bool masksGiven = false;
    size_t paletteOffset = 0;
    size_t paletteEntrySize = 4;
    uint32_t colorsUsed = 0;
    size_t pixelOffset = 0;
};

bool ParseHeader(const uint8_t* d, size_t n, BmpHeader& h, reason::Failure* why) {
    if (n < kFileHeaderSize + 12 || d[0] != 'B' || d[1] != 'M') return false;
    h.pixelOffset = Le32(d + 10);
    const uint32_t infoSize = Le32(d + 14);
    const uint8_t* info = d + kFileHeaderSize;
    if (infoSize == 12) {
        h.width = Le16(info + 4);
        h.height = Le16(info + 6);
        h.bitCount = Le16(info + 10);
        h.paletteEntrySize = 3;
    } else if (infoSize >= 40 && infoSize <= 124) {
        if (n < kFileHeaderSize + infoSize) return false;
        h.width = int32_t(Le32(info + 4));
        h.height = int32_t(Le32(info + 8));
        h.bitCount = Le16(info + 14);
        h.compression = Le32(info + 16);
        h.colorsUsed = Le32(info + 32);
        if (infoSize == 64 && h.compression > kBiRle4) return false;  // OS/2 2.x: Huffman, RLE24
    } else {
        return false;
    }
    size_t end = kFileHeaderSize + infoSize;
    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
        if (h.bitCount != 16 && h.bitCount != 32) return false;
        const size_t count = h.compression == kBiAlphaBitfields ? 4 : 3;
        const uint8_t* at = info + 40;
        if (infoSize < 40 + 4 * count) {  // masks follow a short header
            if (n < end + 4 * count) return false;
            at = d + end;
            end += 4 * count;
        }
        for (size_t i = 0; i < count; ++i) h.masks[i] = Le32(at + 4 * i);
        if (infoSize >= 56 && count == 3) h.masks[3] = Le32(info + 52);
        h.masksGiven = true;
    } else if (h.compression == kBiRle8) {
        if (h.bitCount != 8) return false;
    } else if (h.compression == kBiRle4) {
        if (h.bitCount != 4) return false;
    } else if (h.compression != kBiRgb) {
        return false;  // embedded JPEG / PNG and the rest are not bitmaps we read
    }
    if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 16 && h.bitCount != 24 && h.bitCount != 32)
        return false;
    if (h.height < 0 && h.compression != kBiRgb && !h.masksGiven) return false;  // RLE is bottom-up only
    if (!SizeAllowed(uint64_t(h.width), uint64_t(h.height < 0 ? -int64_t(h.height) : h.height), why)) return false;
    h.paletteOffset = end;
    if (h.pixelOffset < end || h.pixelOffset > n) return false;
    return true;
}

// Palette entries are read from what lies between the headers and the pixels.
void ReadPalette(const uint8_t* d, const BmpHeader& h, CxImage& out) {
    const size_t most = size_t(1) << h.bitCount;
    size_t count = h.colorsUsed ? std::min<size_t>(h.colorsUsed, most) : most;
    count = std::min(count, (h.pixelOffset - h.paletteOffset) / h.paletteEntrySize);
    RGBQUAD* palette = out.GetPalette();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = d + h.paletteOffset + i * h.paletteEntrySize;
        palette[i] = RGBQUAD{p[0], p[1], p[2], 0};
    }
    out.SetPaletteSize(std::max<size_t>(count, 1));
}

// RLE4 / RLE8 into an indexed image whose rows run bottom-up in the file.
// Pixels the stream skips (deltas, early ends) stay transparent. Stops at the
// end-of-bitmap code or at the end of the data, keeping what was drawn.
void DecodeRle(const uint8_t* p, const uint8_t* end, bool four, CxImage& out) {
    const unsigned long w = out.GetWidth(), h = out.GetHeight();
    out.AlphaCreate();
    std::memset(out.AlphaGetPointer(), 0, size_t(w) * h);
    unsigned long x = 0, y = 0;  // y counts rows from the bottom
    auto put = [&](uint8_t index) {
        if (x < w && y < h) {
            const unsigned long row = h - 1 - y;
            out.GetBits(row)[x] = index;
            out.AlphaGetPointer(row)[x] = 255;
        }
        ++x;
    };
    while (end - p >= 2 && y < h) {
        const unsigned count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            const unsigned long n = std::min<unsigned long>(count, w > x ? w - x : 0);
            for (unsigned long i = 0; i < n; ++i)
                put(four ? uint8_t(i & 1 ? value & 15 : value >> 4) : uint8_t(value));
            x += count - n;
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (end - p < 2) break;
            x += p[0];
            y += p[1];
            p += 2;
        } else {  // absolute run of `value` pixels, padded to 16 bits
            const size_t bytes = four ? (value + 1) / 2 : value;
            const size_t padded = (bytes + 1) & ~size_t(1);
            if (size_t(end - p) < bytes) break;
            for (unsigned i = 0; i < value; ++i) put(four ? uint8_t(i & 1 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
            p += std::min(padded, size_t(end - p));
        }
    }
    const uint8_t* alpha = out.AlphaGetPointer();
    if (std::all_of(alpha, alpha + size_t(w) * h, [](uint8_t a) { return a == 255; })) out.AlphaDelete();
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, CxImage& out, reason::Failure* why) {
    BmpHeader h;
    if (!data || !ParseHeader(data, size, h, why)) return false;
    const unsigned long w = static_cast<unsigned long>(h.width);
    const bool topDown = h.height < 0;
    const unsigned long rows = static_cast<unsigned long>(topDown ? -h.height : h.height);
    const uint8_t* pixels = data + h.pixelOffset;
    const size_t available = size - h.pixelOffset;

    if (h.compression == kBiRle8 || h.compression == kBiRle4) {
        if (!out.Create(w, rows, h.bitCount, CXIMAGE_FORMAT_BMP)) return false;
        ReadPalette(data, h, out);
        DecodeRle(pixels, pixels + available, h.compression == kBiRle4, out);
        return true;
    }
    const size_t stride = ((uint64_t(w) * h.bitCount + 31) / 32) * 4;
    if (available / stride < rows) return false;  // pixel rows cut short: refused before allocating
    if (!out.Create(w, rows, h.bitCount <= 8 ? h.bitCount : 24, CXIMAGE_FORMAT_BMP)) return false;
    if (h.bitCount <= 8) ReadPalette(data, h, out);

    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    if (!h.masksGiven) {
        if (h.bitCount == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        } else if (h.bitCount == 32) {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
            // Unmasked 32-bit files use the fourth byte as alpha only if they set it somewhere.
            for (unsigned long y = 0; y < rows && !masks[3]; ++y) {
                const uint8_t* src = pixels + size_t(y) * stride;
                for (unsigned long x = 0; x < w; ++x)
                    if (src[4 * x + 3]) { masks[3] = 0xFF000000u; break; }
            }
        }
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    if (alpha.mask) out.AlphaCreate();

    for (unsigned long y = 0; y < rows; ++y) {
        const uint8_t* src = pixels + size_t(y) * stride;
        const unsigned long row = topDown ? y : rows - 1 - y;
        uint8_t* dst = out.GetBits(row);
        switch (h.bitCount) {
            case 1:
                for (unsigned long x = 0; x < w; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
                break;
            case 4:
                for (unsigned long x = 0; x < w; ++x) dst[x] = x & 1 ? src[x >> 1] & 15 : src[x >> 1] >> 4;
                break;
            case 8: std::memcpy(dst, src, w); break;
            case 24: std::memcpy(dst, src, size_t(w) * 3); break;
            default: {  // 16 or 32 bits through the masks
                uint8_t* a = out.AlphaGetPointer(row);
                const bool wide = h.bitCount == 32;
                for (unsigned long x = 0; x < w; ++x) {
                    const uint32_t v = wide ? Le32(src + 4 * x) : Le16(src + 2 * x);
                    dst[3 * x] = blue.Get(v);
                    dst[3 * x + 1] = green.Get(v);
                    dst[3 * x + 2] = red.Get(v);
                    if (a) a[x] = alpha.Get(v);
                }
            }
        }
    }
    return true;
}

bool EncodeBmp(const CxImage& image, CxFile* file) {
    if (!image.IsValid() || !file) return false;
    const unsigned long w = image.GetWidth(), h = image.GetHeight();
    const bool indexed = image.IsIndexed();
    const unsigned bitCount = indexed ? 8 : 24;
    const size_t stride = ((size_t(w) * bitCount + 31) / 32) * 4;
    size_t colours = 0;
    if (indexed) {  // every index the pixels use gets an entry
        const uint8_t* bits = image.GetBits();
        const uint8_t top = *std::max_element(bits, bits + size_t(w) * h);
        colours = std::max<size_t>({image.GetPaletteSize(), size_t(top) + 1, 1});
    }
    const size_t headers = kFileHeaderSize + 40 + 4 * colours;
    const uint64_t fileSize = headers + uint64_t(stride) * h;
    if (fileSize > 0xFFFFFFFFu) return false;

    std::vector<uint8_t> head(headers, 0);
    uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, uint32_t(fileSize));
    Put32(p + 10, uint32_t(headers));
    Put32(p + 14, 40);
    Put32(p + 18, uint32_t(w));
    Put32(p + 22, uint32_t(h));
    Put16(p + 26, 1);
    Put16(p + 28, bitCount);
    Put32(p + 34, uint32_t(stride * h));
    Put32(p + 38, 2835);  // 72 dpi
    Put32(p + 42, 2835);
    Put32(p + 46, uint32_t(colours));
    const RGBQUAD* palette = image.GetPalette();
    for (size_t i = 0; i < colours; ++i) {
        uint8_t* e = p + kFileHeaderSize + 40 + 4 * i;
        e[0] = palette[i].rgbBlue;
        e[1] = palette[i].rgbGreen;
        e[2] = palette[i].rgbRed;
    }
    if (!WriteAll(file, head.data(), head.size())) return false;

    // Rows go out bottom-up, gathered into blocks of about 256 KiB.
    const size_t rowsPerBlock = std::max<size_t>(1, (size_t(1) << 18) / stride);
    std::vector<uint8_t> block(stride * std::min<size_t>(rowsPerBlock, h), 0);
    const size_t rowBytes = image.GetEffWidth();
    for (unsigned long done = 0; done < h;) {
        const size_t n = std::min<size_t>(rowsPerBlock, h - done);
        for (size_t i = 0; i < n; ++i) std::memcpy(&block[i * stride], image.GetBits(h - 1 - (done + i)), rowBytes);
        if (!WriteAll(file, block.data(), n * stride)) return false;
        done += static_cast<unsigned long>(n);
    }
    return true;
}

}  // namespace ximage
