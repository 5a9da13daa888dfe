// ximage.cpp - image storage, copying, cutting, palette and format dispatch.
#include "ximage.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "codecs.h"
#include "palette_match.h"
#if defined(__linux__)
#include <sys/mman.h>
#endif

// Holds one picture as pixel bytes, an optional alpha plane of one byte per pixel and an info
// record with palette, type, frame and changed areas, and routes decoding and encoding to the
// codec of each format. Decode takes the stream in through StreamBytes, lets DetectFormat settle
// an unknown type, has a codec fill a separate image and then takes over its buffers. Empty
// m_bits, rather than a zero size, is what marks an image without pixels. The free functions at
// the end move bytes between streams and memory, with a limit on input.
CxImage::CxImage(unsigned long type) { m_info.type = type; }

CxImage::~CxImage() { Destroy(); }

// Swapping with empty vectors gives the memory back, which clear() would not. m_info is left
// alone, so palette, type and frame number outlive the pixels.
bool CxImage::Destroy() {
    std::vector<uint8_t>().swap(m_bits);
    std::vector<uint8_t>().swap(m_alpha);
    m_width = m_height = 0;
    m_bpp = 0;
    return true;
}

// On success the pixels are all zero, there is no alpha plane and no transparent index. A refused
// size or depth returns null with the image already emptied, so the old picture is gone either
// way.
void* CxImage::Create(unsigned long width, unsigned long height, unsigned long bpp, unsigned long type) {
    Destroy();
    // Only a decoded GIF (its own type) may have sides past kMaxDimension.
    const bool fits = type == CXIMAGE_FORMAT_GIF ? ximage::GifSizeAllowed(width, height)
                                                 : ximage::SizeAllowed(width, height);
    if (!fits || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)) return nullptr;
    m_width = width;
    m_height = height;
    m_bpp = static_cast<unsigned short>(bpp);
    m_info.type = type;
    m_bits.assign(GetEffWidth() * height, 0);
    std::memset(m_info.palette, 0, sizeof m_info.palette);
    // The palette size follows from the depth: 4 bits give 1 << 4 = 16 entries, 8 bits give 256,
    // and 24 bits give none.
    m_info.paletteSize = IsIndexed() ? (1ul << bpp) : 0;
    m_info.transIndex = -1;
    ChangedEverywhere();
    return GetDIB();
}

// Carries the changed area through a geometric operation: each rectangle is clipped to this image,
// then passed to map. It reads m_width and m_height, so when `to` belongs to this same image it
// must run before the new size is stored.
void CxImage::MapChange(const std::function<PixelRect(const PixelRect&)>& map, Info& to) const {
    const PixelRect image = PixelRect::Of(m_width, m_height);
    const auto taken = [&](const PixelRect& r) {
        // An area that is empty, or lies wholly outside the image, never reaches map, and an empty
        // result is normalised to a default PixelRect.
        const PixelRect within = r.Within(image);
        const PixelRect mapped = within.Empty() ? PixelRect{} : map(within);
        return mapped.Empty() ? PixelRect{} : mapped;
    };
    if (m_info.changedParts.empty()) {
        to.changed = taken(m_info.changed);
        to.changedParts.clear();
        return;
    }
    // The rectangle stays the hull of the parts.
    std::vector<PixelRect> parts;
    PixelRect hull;
    for (const PixelRect& r : m_info.changedParts) {
        const PixelRect part = taken(r);
        if (part.Empty()) continue;
        parts.push_back(part);
        hull.Widen(part);
    }
    to.changed = hull;
    to.changedParts = std::move(parts);
}

// With copyPixels false the buffer still gets the source's size, filled with zeros, while size,
// depth and info are copied regardless. Without copyAlpha the result has no alpha plane.
bool CxImage::Copy(const CxImage& src, bool copyPixels, bool /*copySelection*/, bool copyAlpha) {
    if (&src == this) return true;
    // Memory already in place and no more than twice what is needed (an
    // image made ready for it) takes the pixels where it stands: no
    // allocation, and no fresh pages to fault in one by one.
    const auto fits = [](const std::vector<uint8_t>& held, size_t need) {
        return held.capacity() >= need && held.capacity() <= 2 * need;
    };
    const size_t alphaNeed = copyAlpha ? src.m_alpha.size() : 0;
    if (fits(m_bits, src.m_bits.size()) && (alphaNeed == 0 ? m_alpha.empty() : fits(m_alpha, alphaNeed))) {
        if (copyPixels) m_bits.assign(src.m_bits.begin(), src.m_bits.end());
        else m_bits.assign(src.m_bits.size(), 0);
        m_alpha.assign(src.m_alpha.begin(), src.m_alpha.begin() + long(alphaNeed));
    } else {
        // Both copies are made before either swap, so a failed allocation here leaves this image
        // as it was.
        std::vector<uint8_t> bits = copyPixels ? src.m_bits : std::vector<uint8_t>(src.m_bits.size(), 0);
        std::vector<uint8_t> alpha = copyAlpha ? src.m_alpha : std::vector<uint8_t>();
        m_bits.swap(bits);
        m_alpha.swap(alpha);
    }
    m_width = src.m_width;
    m_height = src.m_height;
    m_bpp = src.m_bpp;
    m_info = src.m_info;
    return true;
}

// A new plane starts at 255, fully opaque, so adding it does not change how the picture looks. An
// existing plane is kept as it is.
bool CxImage::AlphaCreate() {
    if (m_bits.empty()) return false;
    if (m_alpha.empty()) m_alpha.assign(size_t(m_width) * m_height, 255);
    return true;
}

// Asks whether transparency is really used: an alpha plane of nothing but 255 does not count, nor
// does a transparent index that no pixel carries.
bool CxImage::HasTransparency() const {
    if (m_bits.empty()) return false;
    for (uint8_t a : m_alpha)
        if (a != 255) return true;
    if (IsIndexed() && m_info.transIndex >= 0) {
        for (uint8_t i : m_bits)
            if (long(i) == m_info.transIndex) return true;
    }
    return false;
}

RGBQUAD CxImage::GetPaletteColor(unsigned char index) const {
    if (!IsIndexed()) return RGBQUAD{0, 0, 0, 0};
    return m_info.palette[index];
}

unsigned char CxImage::GetNearestIndex(RGBQUAD c) const {
    if (!IsIndexed()) return 0;
    return ximage::NearestEntry(m_info.palette, int(std::min(m_info.paletteSize, 256ul)), c);
}

// The palette size only grows here. Setting 4 colours on a 16-entry palette replaces the first 4
// and leaves the other 12 and the size of 16 in place; a count above 256 is cut to 256.
void CxImage::SetPalette(RGBQUAD* palette, unsigned long count) {
    if (!palette || !IsIndexed()) return;
    ChangedEverywhere();
    count = std::min(count, 256ul);
    std::memcpy(m_info.palette, palette, count * sizeof(RGBQUAD));
    m_info.paletteSize = std::max(m_info.paletteSize, count);
}

// RGBQUAD starts with blue, so blue comes from bits 16 to 23 and red from the lowest byte:
// 0xFF8000 gives blue 255, green 128, red 0.
void CxImage::SetPaletteColor(unsigned char index, unsigned long colour) {
    SetPaletteColor(index, RGBQUAD{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 0});
}

void CxImage::SetPaletteColor(unsigned char index, RGBQUAD colour) {
    if (!IsIndexed()) return;
    ChangedEverywhere();
    m_info.palette[index] = colour;
    // Writing past the end extends the palette: index 20 on a 16-entry palette makes the size 21.
    if (index >= m_info.paletteSize) m_info.paletteSize = index + 1ul;
}

// Right and bottom are exclusive, and the rectangle is clipped to the image: on a picture 100
// wide, left -5 and right 120 give columns 0 to 99. If nothing remains it returns false and
// changes neither image.
bool CxImage::Crop(long left, long top, long right, long bottom, CxImage* dest) {
    const long l = std::max(0l, left), t = std::max(0l, top);
    // The cap keeps the conversion to long from turning negative where long has 32 bits.
    const long r = std::min(long(std::min<unsigned long>(m_width, 0x7fffffff)), right);
    const long b = std::min(long(std::min<unsigned long>(m_height, 0x7fffffff)), bottom);
    if (m_bits.empty() || l >= r || t >= b) return false;
    const unsigned long w = static_cast<unsigned long>(r - l), h = static_cast<unsigned long>(b - t);
    const size_t pixelBytes = m_bpp == 24 ? 3 : 1;
    // Rows are gathered in new buffers before the target is touched, so source and target may be
    // the same image. Depths 1, 4 and 8 all take one byte per pixel here.
    std::vector<uint8_t> bits(size_t(w) * h * pixelBytes);
    std::vector<uint8_t> alpha(m_alpha.empty() ? 0 : size_t(w) * h);
    for (unsigned long y = 0; y < h; ++y) {
        std::memcpy(&bits[size_t(y) * w * pixelBytes], GetBits(unsigned(t) + y) + size_t(l) * pixelBytes, w * pixelBytes);
        if (!alpha.empty()) std::memcpy(&alpha[size_t(y) * w], AlphaGetPointer(unsigned(t) + y) + l, w);
    }
    CxImage* out = dest ? dest : this;
    if (out != this) {
        out->m_info = m_info;
        out->m_bpp = m_bpp;
    }
    // Must come before the new size is set below, since MapChange clips to the old one. With a cut
    // of (10,20)-(50,60), a change of (0,0)-(30,30) is clipped to (10,20)-(30,30) and shifted to
    // (0,0)-(20,10).
    MapChange([&](const PixelRect& c) { return c.Within(PixelRect{l, t, r, b}).Shifted(-l, -t); }, out->m_info);
    out->m_width = w;
    out->m_height = h;
    out->m_bits.swap(bits);
    out->m_alpha.swap(alpha);
    return true;
}

bool CxImage::Decode(CxFile* file, unsigned long type) { return Decode(file, type, nullptr); }

bool CxImage::Decode(CxFile* file, unsigned long type, Util::GIF::reason::Failure* why) {
    return Decode(file, type, why, false);
}

// Reads only the measurements of a GIF, and only when frame 0 is selected; other formats and
// frames get a full decode.
bool CxImage::DecodeShape(CxFile* file, unsigned long type, Util::GIF::reason::Failure* why) {
    return Decode(file, type, why, true);
}

bool CxImage::Decode(CxFile* file, unsigned long type, Util::GIF::reason::Failure* why, bool shapeOfGif) {
    namespace reason = Util::GIF::reason;
    using reason::Reason;
    // A picture within the size limits may still be more than the process
    // can allocate (a 32-bit host has 2 GB in all): that fails the decode
    // like any damaged file, instead of reaching the caller as an exception.
    try {
        std::vector<uint8_t> held;
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        // The frame to decode is chosen beforehand in m_info.frame; it is saved here because
        // m_info is replaced further down.
        const long frame = m_info.frame;
        if (!file || !ximage::StreamBytes(file, held, &bytes, &length, why)) {
            reason::Note(why, reason::Make(Reason::kInvalidArgument));
            Destroy();
            return false;
        }
        if (type == CXIMAGE_FORMAT_UNKNOWN) type = ximage::DetectFormat(bytes, length);
        if (shapeOfGif && type == CXIMAGE_FORMAT_GIF && frame == 0) {
            ximage::GifShape shape;
            if (!ximage::ProbeGif(bytes, length, shape, why)) {
                reason::Note(why, reason::Make(Reason::kDamaged, reason::kNoFile, int64_t(type)));
                Destroy();
                return false;
            }
            Destroy();
            *this = CxImage(type);
            // Sides are set while m_bits stays empty, so Encode, Crop and AlphaCreate refuse this
            // image.
            m_width = shape.width;
            m_height = shape.height;
            m_info.numFrames = shape.frames;
            m_info.loops = shape.loops;
            m_info.frameDelay = shape.delay;
            return true;
        }
        CxImage out(type);
        bool ok = false;
        switch (type) {
            case CXIMAGE_FORMAT_BMP: ok = ximage::DecodeBmp(bytes, length, out, why); break;
            case CXIMAGE_FORMAT_GIF: ok = ximage::DecodeGif(bytes, length, frame, out, why); break;
            case CXIMAGE_FORMAT_JPG: ok = ximage::DecodeJpeg(bytes, length, out, why); break;
            case CXIMAGE_FORMAT_PNG: ok = ximage::DecodePng(bytes, length, out, why); break;
            default: break;
        }
        if (!ok || out.m_bits.empty()) {
            // The signature is looked up again because the caller may have named the type: PNG
            // bytes passed as BMP are reported as damaged with the PNG number, while bytes without
            // a known signature are not a picture.
            const unsigned long found = ximage::DetectFormat(bytes, length);
            reason::Note(why, reason::Make(found != CXIMAGE_FORMAT_UNKNOWN ? Reason::kDamaged : Reason::kNotAPicture,
                                           reason::kNoFile, int64_t(found)));
            Destroy();
            return false;
        }
        out.m_info.type = type;
        out.m_info.frame = frame;
        // Take the decoded pixels over instead of copying them: one picture in memory, not two.
        std::vector<uint8_t> bits, alpha;
        bits.swap(out.m_bits);
        alpha.swap(out.m_alpha);
        // With its buffers already taken out, `out` hands over just size, depth and info. The
        // swaps must follow, because Copy also replaces this image's buffers.
        Copy(out);
        m_bits.swap(bits);
        m_alpha.swap(alpha);
        return true;
    } catch (const std::bad_alloc&) {
        reason::Note(why, reason::Make(Reason::kOutOfMemory));
        Destroy();
        return false;
    }
}

bool CxImage::Encode(CxFile* file, unsigned long type) {
    if (!file || m_bits.empty()) return false;
    // A decoded GIF may be wider or taller than a still picture may be; no
    // still is written that its decoder would refuse.
    if (type != CXIMAGE_FORMAT_GIF && !ximage::SizeAllowed(m_width, m_height)) return false;
    switch (type) {
        case CXIMAGE_FORMAT_BMP: return ximage::EncodeBmp(*this, file);
        case CXIMAGE_FORMAT_GIF: return ximage::EncodeGif(*this, file);
        case CXIMAGE_FORMAT_JPG: return ximage::EncodeJpeg(*this, file);
        case CXIMAGE_FORMAT_PNG: return ximage::EncodePng(*this, file);
        default: return false;
    }
}

namespace ximage {

// The start is rounded up and the end down to 2 MiB: a 4 MiB block at address 3 MiB gives the
// range 4 to 6 MiB. A block without a whole large page is left alone.
void PreferLargePages(void* memory, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Whole 2 MiB pages within the block only; the kernel may refuse.
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(memory) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kLarge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

bool ReadAll(CxFile* file, std::vector<uint8_t>& out, reason::Failure* why) {
    return ReadAllUpTo(file, out, kMaxInputBytes, why);
}

bool ReadAllUpTo(CxFile* file, std::vector<uint8_t>& out, uint64_t limit, reason::Failure* why) {
    out.clear();
    // Releases the memory of out instead of merely clearing it, and returns false so that callers
    // can return its result directly.
    const auto tooLarge = [&] {
        std::vector<uint8_t>().swap(out);
        reason::Note(why, reason::Make(reason::Reason::kInputTooLarge, reason::kNoFile, int64_t(limit)));
        return false;
    };
    // What the stream says is left (a regular file knows): past the limit,
    // refused before a byte is read; else room for exactly that, so that a
    // large file is not copied again at each doubling. Only a hint for the
    // reading itself, which stops at the limit whatever the stream said.
    const long at = file->Tell(), size = file->Size();
    // A stream that reports a negative position, or no size beyond it, skips the reservation and
    // is simply read until it ends.
    if (at >= 0 && size > at) {
        if (uint64_t(size - at) > limit) return tooLarge();
        out.reserve(size_t(size - at));
        PreferLargePages(out.data(), out.capacity());
    }
    uint8_t chunk[65536];
    for (;;) {
        // One byte past the limit is enough to know that the stream passes it.
        const size_t want = size_t(std::min<uint64_t>(sizeof chunk, limit + 1 - out.size()));
        const size_t n = file->Read(chunk, 1, want);
        // A stream that claims more than it was asked for has nothing sound left to give.
        if (n == 0 || n > want) break;
        if (out.size() + n > limit) return tooLarge();
        out.insert(out.end(), chunk, chunk + n);
        // A short read alone does not end the loop, as a stream may deliver in pieces; it must
        // also report its end. Otherwise the next read decides, and zero bytes stop it.
        if (n < want && file->Eof()) break;
    }
    return true;
}

// For a memory stream *data points into the stream itself and `held` stays empty, so writing to or
// destroying the stream can invalidate it. On failure *data and *size are not set.
bool StreamBytes(CxFile* file, std::vector<uint8_t>& held, const uint8_t** data, size_t* size,
                 reason::Failure* why) {
    held.clear();
    if (auto* memory = dynamic_cast<CxMemFile*>(file)) {
        const long at = memory->Tell();
        // A position beyond the end would make the subtraction below wrap, so that case goes
        // through ReadAll instead.
        if (at >= 0 && size_t(at) <= memory->Length()) {
            const size_t left = memory->Length() - size_t(at);
            if (left > kMaxInputBytes) {
                reason::Note(why, reason::Make(reason::Reason::kInputTooLarge, reason::kNoFile, int64_t(kMaxInputBytes)));
                return false;
            }
            *data = memory->Data() + at;
            *size = left;
            memory->Seek(0, SEEK_END);
            return true;
        }
    }
    if (!ReadAll(file, held, why)) return false;
    *data = held.data();
    *size = held.size();
    return true;
}

// Writes in pieces of at most 1 MiB and stops at the first short write, leaving earlier pieces in
// the stream. A size of 0 succeeds without a call to Write.
bool WriteAll(CxFile* file, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const size_t n = std::min<size_t>(size, size_t(1) << 20);
        if (file->Write(p, 1, n) != n) return false;
        p += n;
        size -= n;
    }
    return true;
}

// Each length test comes before its bytes are looked at, so short or empty input is never read
// past its end. "GIF8" covers both GIF87a and GIF89a.
unsigned long DetectFormat(const uint8_t* d, size_t n) {
    if (n >= 4 && std::memcmp(d, "GIF8", 4) == 0) return CXIMAGE_FORMAT_GIF;
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return CXIMAGE_FORMAT_PNG;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return CXIMAGE_FORMAT_JPG;
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return CXIMAGE_FORMAT_BMP;
    return CXIMAGE_FORMAT_UNKNOWN;
}

}  // namespace ximage
