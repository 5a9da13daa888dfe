// gif_encode.cpp - the GIF encoder: animations (CxImageGIF::Encode) and
// single pictures (CxImage::Encode with the GIF type).
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs.h"
#include "lzw.h"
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

// Brings a frame to 8-bit indices. A colour frame is quantized (a palette of
// its own, error diffusion), keeping pixels of alpha 0 transparent. Pixels
// that an alpha plane makes less than half opaque take the transparent
// index, a free one being picked when the frame has none.
bool Prepare(const CxImage& src, PreparedFrame& out) {
    out.image = &src;
    if (!src.IsIndexed()) {
        out.own.Copy(src);
        if (out.own.GetTransIndex() < 0 && out.own.HasTransparency()) out.own.SetTransIndex(0);
        if (!out.own.DecreaseBpp(8, true, nullptr, 0)) return false;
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
            if (alpha[i] < 128) clear = true;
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
                if (alpha[i] < 128) out.indices[i] = uint8_t(trans);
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

// Writes one GIF89a of the frames (null or empty entries skipped). loops < 0
// writes no loop extension; disposal is written for every frame.
bool WriteGif(CxFile* file, CxImage* const* frames, int count, bool localTables, int loops, int disposal) {
    if (!file) return false;
    std::vector<std::unique_ptr<PreparedFrame>> prepared;
    unsigned width = 1, height = 1;
    for (int i = 0; frames && i < count; ++i) {
        const CxImage* f = frames[i];
        if (!f || !f->IsValid()) continue;
        auto p = std::make_unique<PreparedFrame>();
        if (!Prepare(*f, *p)) return false;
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

    for (size_t i = 0; i < prepared.size(); ++i) {
        const PreparedFrame& p = *prepared[i];
        const CxImage& img = *p.image;
        // Graphic control: disposal, delay, transparency.
        out.insert(out.end(), {0x21, 0xF9, 0x04, uint8_t(((disposal & 7) << 2) | (p.trans >= 0 ? 1 : 0))});
        Put16(out, unsigned(std::min<unsigned long>(img.GetFrameDelay(), 65535)));
        out.push_back(uint8_t(p.trans >= 0 ? p.trans : 0));
        out.push_back(0);
        // Image descriptor, at the screen's top-left corner.
        out.push_back(0x2C);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, unsigned(img.GetWidth()));
        Put16(out, unsigned(img.GetHeight()));
        int bits = globalBits;
        if (shares[i]) {
            out.push_back(0);
        } else {
            bits = TableBits(p.entries);
            out.push_back(uint8_t(0x80 | (bits - 1)));
            PutTable(out, img.GetPalette(), bits);
        }
        const int minCodeSize = std::max(2, bits);
        out.push_back(uint8_t(minCodeSize));
        LzwEncode(p.Pixels(), size_t(img.GetWidth()) * img.GetHeight(), minCodeSize, out);
        if (out.size() >= kFlushBytes) {
            if (!WriteAll(file, out.data(), out.size())) return false;
            out.clear();
        }
    }
    out.push_back(0x3B);
    return WriteAll(file, out.data(), out.size());
}

}  // namespace

bool EncodeGif(const CxImage& image, CxFile* file) {
    CxImage* frames[1] = {const_cast<CxImage*>(&image)};
    return WriteGif(file, frames, 1, false, -1, 1);
}

}  // namespace ximage

bool CxImageGIF::Encode(CxFile* file, CxImage** frames, int count, bool localColorMap) {
    const int disposal = m_encDisposalSet ? m_encDisposal : 1;
    return ximage::WriteGif(file, frames, count, localColorMap, m_encLoops > 0 ? m_encLoops : 0, disposal);
}
