// ximage.h - the image class of the image library.
//
// Pixel model
//   * (0, 0) is the top-left pixel; y grows downwards; rows are stored top-down
//     without padding.
//   * Indexed images (bpp 1, 4 or 8) hold one byte per pixel, the palette index;
//     bpp only bounds the palette (2, 16 or 256 entries). Colour images
//     (bpp 24) hold three bytes per pixel: blue, green, red.
//   * Either kind may carry an alpha plane: one byte per pixel, 0 transparent,
//     255 opaque. An indexed image with a transparent index also treats the
//     pixels of that index as transparent. The effective alpha of a pixel is
//     the product of both rules; GetPixelColor(x, y, true) reports it.
//
// GIF animation data travels on each image: the frame's delay (hundredths of
// a second), disposal method, the file's frame count and loop count. A
// decoded JPEG carries how it was stored (JpegSource), so that writing it
// again keeps its colour detail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "xfile.h"
#include "ximadef.h"

namespace ximage {
class MatcherCache;
struct ThreadBudget;
class WorkerPool;
}

// How a decoded JPEG was stored; all zero for any other picture.
struct JpegSource {
    int quality = 0;      // 1..100 as estimated from its tables, 0 unknown
    uint8_t lumaH = 0;    // luma sampling factors with chroma at 1x1 (1, 1: 4:4:4;
    uint8_t lumaV = 0;    // 2, 2: 4:2:0); 0 unknown or another layout
    bool progressive = false;
};

// A rectangle of pixels [left, right) x [top, bottom), right and bottom
// excluded; empty when right <= left or bottom <= top (as by default). The
// one type of every changed, cleared, stored or recomputed area.
struct PixelRect {
    long left = 0, top = 0, right = 0, bottom = 0;

    // One that holds any image.
    static constexpr PixelRect All() { return PixelRect{0, 0, 0x7FFFFFFF, 0x7FFFFFFF}; }
    // The whole of a width x height image.
    static constexpr PixelRect Of(unsigned long width, unsigned long height) {
        return PixelRect{0, 0, long(width), long(height)};
    }
    bool Empty() const { return right <= left || bottom <= top; }
    // Sides; 0 when empty.
    long Width() const { return Empty() ? 0 : right - left; }
    long Height() const { return Empty() ? 0 : bottom - top; }
    bool Contains(long x, long y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const PixelRect& r) const {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    bool operator!=(const PixelRect& r) const { return !(*this == r); }
    // Widened to hold r as well; an empty one holds nothing and takes r as it is.
    void Widen(const PixelRect& r) {
        if (r.Empty()) return;
        if (Empty()) {
            *this = r;
            return;
        }
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.right);
        bottom = std::max(bottom, r.bottom);
    }
    // The part that lies within r (empty, all zero, when none does).
    PixelRect Within(const PixelRect& r) const {
        const PixelRect c{std::max(left, r.left), std::max(top, r.top), std::min(right, r.right),
                          std::min(bottom, r.bottom)};
        return c.Empty() ? PixelRect{} : c;
    }
    // Moved by (dx, dy).
    PixelRect Shifted(long dx, long dy) const { return PixelRect{left + dx, top + dy, right + dx, bottom + dy}; }
};

namespace ximage {
// Changed parts are told in bands of this many rows (by the GIF loader and
// the encoder): close enough to the change to save most of the work that
// follows it, few enough that each costs little.
constexpr unsigned kChangeBandRows = 16;

// The modes of CxImage::Resample.
enum ResampleMode : int {
    kResampleQuality = 0,        // area average when shrinking, Catmull-Rom when enlarging
    kResampleNearest = 1,        // the pixel under each output pixel's centre; keeps depth and palette
    kResampleNearestColour = 2,  // the same pixels, in the quality filter's form (24-bit, alpha where transparent)
    kResampleCatrom = 3,         // Catmull-Rom both ways, widened by the factor when shrinking
    kResampleLanczos3 = 4,       // Lanczos of three lobes, widened alike
};
}  // namespace ximage

class XIMAGE_API CxImage {
public:
    explicit CxImage(unsigned long type = CXIMAGE_FORMAT_UNKNOWN);
    CxImage(const CxImage& other) = default;
    CxImage& operator=(const CxImage& other) = default;
    virtual ~CxImage();

    // Frees the pixels and the alpha plane; keeps the type. Always true.
    bool Destroy();

    // Decodes a picture from the stream's current position; type 0 finds the
    // format from the signature. On failure the image is left empty (no
    // pixels) and false is returned. For a GIF, the frame chosen with
    // SetFrame is decoded, composited as a browser shows it.
    bool Decode(CxFile* file, unsigned long type);
    // The same, noting in *why (may be null) why no picture came out.
    bool Decode(CxFile* file, unsigned long type, Util::GIF::reason::Failure* why);
    // As Decode, but the first frame of a GIF is not made: the image takes
    // the GIF's type, screen size, frame count, loop count and first delay,
    // and holds no pixels. True exactly where Decode would succeed (but for
    // memory to make the frame). Other pictures are decoded as by Decode.
    bool DecodeShape(CxFile* file, unsigned long type, Util::GIF::reason::Failure* why);
    // Encodes the image as a single picture of the given format; false for a
    // still format when the image is past SizeAllowed (a wide GIF's frame).
    bool Encode(CxFile* file, unsigned long type);

    unsigned long GetWidth() const { return m_width; }
    unsigned long GetHeight() const { return m_height; }
    unsigned long GetType() const { return m_info.type; }
    unsigned short GetBpp() const { return m_bpp; }
    long GetNumFrames() const { return m_info.numFrames; }
    long GetFrame() const { return m_info.frame; }
    long GetTransIndex() const { return m_info.transIndex; }
    RGBQUAD GetTransColor() const { return m_info.transColor; }
    unsigned long GetFrameDelay() const { return m_info.frameDelay; }
    int GetDisposalMethod() const { return m_info.disposal; }
    int GetLoops() const { return m_info.loops; }  // decoded NETSCAPE count: 0 forever, -1 none
    const JpegSource& GetJpegSource() const { return m_info.jpeg; }
    // The rectangle, in this image's coordinates, outside which this frame
    // shows what the frame before it shows (the same colour where opaque,
    // transparent where transparent); everything unless the GIF loader set
    // it. Copy hands it on; Crop and Resample take it into their result's
    // coordinates (the frame before cut or scaled alike). What changes how
    // pixels show makes it everything again: creating an image,
    // SetPixelColor, MixFrom, PasteFrom, PasteAlphaFrom, AlphaDelete,
    // DecreaseBpp with error diffusion, and on an indexed image SetPalette,
    // SetPaletteColor and another SetTransIndex. Pixels written through the
    // raw access (GetBits, AlphaGetPointer) leave it as it is: the writer
    // says what changed (SetChangedRect, SetChangedParts).
    PixelRect GetChangedRect() const { return m_info.changed; }
    // The same change told closer, as rectangles within that one (outside
    // all of them the frame shows what the frame before shows); the
    // rectangle alone where nothing closer is known. Handed on and taken
    // along alike.
    std::vector<PixelRect> GetChangedParts() const {
        return m_info.changedParts.empty() ? std::vector<PixelRect>{m_info.changed} : m_info.changedParts;
    }

    // Non-null exactly when the image holds pixels: the first pixel row.
    void* GetDIB() const { return m_bits.empty() ? nullptr : const_cast<uint8_t*>(m_bits.data()); }
    bool IsValid() const { return !m_bits.empty(); }
    bool IsIndexed() const { return m_bpp != 0 && m_bpp <= 8; }

    // Palette of an indexed image (256 entries of storage), else null.
    RGBQUAD* GetPalette() const { return IsIndexed() ? const_cast<RGBQUAD*>(m_info.palette) : nullptr; }
    unsigned long GetPaletteSize() const { return IsIndexed() ? m_info.paletteSize : 0; }
    RGBQUAD GetPaletteColor(unsigned char index) const;
    unsigned char GetNearestIndex(RGBQUAD colour) const;

    // Colour of a pixel; with getAlpha the effective alpha goes in
    // rgbReserved (255 when nothing makes the pixel transparent), else 0.
    // Points outside the image read as transparent black.
    inline RGBQUAD GetPixelColor(long x, long y, bool getAlpha = true) const;
    // Stores a colour (an indexed image stores the nearest palette index).
    // With setAlpha the reserved byte becomes the pixel's alpha; without it
    // the alpha is left as it is. Points outside the image are ignored.
    inline void SetPixelColor(long x, long y, RGBQUAD colour, bool setAlpha = false);
    // Palette index at a point of an indexed image (0 outside or for colour).
    inline uint8_t GetPixelIndex(long x, long y) const;

    bool Copy(const CxImage& src, bool copyPixels = true, bool copySelection = true, bool copyAlpha = true);
    // Makes an empty (zeroed) image of that size; bpp 1, 4, 8 or 24. Returns
    // GetDIB(), or null (image emptied) for an unsupported depth or a size
    // past the limits (SizeAllowed; GifSizeAllowed for the GIF type).
    void* Create(unsigned long width, unsigned long height, unsigned long bpp, unsigned long type = CXIMAGE_FORMAT_UNKNOWN);
    // Keeps columns left..right-1 and rows top..bottom-1, clipped to the image.
    // With dest the result goes there and this image is untouched. False (and
    // nothing changed) when the clipped rectangle is empty.
    bool Crop(long left, long top, long right, long bottom, CxImage* dest = nullptr);
    // Scales to width x height. Mode 0: quality filter (area average when
    // shrinking, Catmull-Rom when enlarging, alpha-weighted), output 24-bit.
    // Mode 1: nearest neighbour, keeps depth, palette and transparent index.
    // Modes 2 to 4 (ximage::ResampleMode) give their filter's result in mode
    // 0's form: 24-bit, with an alpha plane exactly when this image has
    // transparency. False for any other mode.
    bool Resample(long width, long height, int mode = 1, CxImage* dest = nullptr);
    // The same, the quality filter's rows shared out in bands over the
    // threads of `budget` that `work` (the pixels of the whole job this
    // frame is part of, or 0: this frame's own) pays for; the result is the
    // same for any number of bands. (The form above takes UTILGIF_THREADS or
    // the CPUs, read once, and no more work than the frame's.)
    bool Resample(long width, long height, int mode, CxImage* dest, size_t work, const ximage::ThreadBudget& budget);
    // As Resample(width, height, 0), given `before` (the previous frame, of
    // the same size) and `scaledBefore` (its result): output pixels whose
    // filter taps miss `changed` (in this image's coordinates) are copied
    // from scaledBefore. Outside `changed` this image must show what
    // `before` shows (the same colour where opaque, transparent where it is
    // transparent), however the two are stored: depth, palette and
    // transparent index may differ. False, and nothing done, when the
    // results would differ in form (one has transparency, the other not) or
    // the change reaches as many output pixels as there are (then Resample
    // whole).
    // Modes 0 and 2 to 4 only (mode: the filter of Resample that scaledBefore
    // was made with); false for mode 1.
    bool ResampleFollowing(const CxImage& before, const CxImage& scaledBefore, const PixelRect& changed,
                           long width, long height, int mode = 0);
    // The same for a change told as several rectangles (outside all of
    // them this image shows what `before` shows); output pixels whose taps
    // reach any of them are recomputed. With dest the result goes there
    // (with this image's palette and frame data) and this image is untouched.
    bool ResampleFollowing(const CxImage& before, const CxImage& scaledBefore, const std::vector<PixelRect>& changed,
                           long width, long height, int mode = 0, CxImage* dest = nullptr);
    // Reduces to an indexed image of 2^bits colours: onto the given palette,
    // or onto one built for the image. While a transparent index is set,
    // pixels of alpha below 128 map to it and no other pixel does.
    bool DecreaseBpp(unsigned long bits, bool errorDiffusion, RGBQUAD* palette = nullptr, unsigned long clrImportant = 0);
    // The same, taking its palette matcher from `matchers` (null: one made for
    // this call alone), so that a caller that reduces onto the same palettes
    // again (the GIF encoder) builds each matcher once.
    bool DecreaseBpp(unsigned long bits, bool errorDiffusion, RGBQUAD* palette, unsigned long clrImportant,
                     ximage::MatcherCache* matchers);
    // The same, mapping pixels (and capping a built palette) as `style` says.
    bool DecreaseBpp(unsigned long bits, const ximage::ReduceStyle& style, RGBQUAD* palette,
                     unsigned long clrImportant, ximage::MatcherCache* matchers);
    // The same, only where it serves: when the result's mean squared error
    // per channel, over the pixels that stay opaque, is at most `bound`;
    // otherwise (or when it cannot be made) false, and nothing changed. A
    // mapping that puts each pixel by its own colour (not error diffusion)
    // is given up as soon as the error passes the bound, rows spread over
    // the picture coming first, and a colour picture put on each pixel's
    // nearest entry before anything is made for it where a sample of its
    // pixels errs by more than twice the bound.
    bool DecreaseBppWithin(unsigned long bits, const ximage::ReduceStyle& style, RGBQUAD* palette,
                           unsigned long clrImportant, ximage::MatcherCache* matchers, double bound);
    // Lays src over this image: source pixel (x + i, y + j) lands on (i, j),
    // blended by the source's effective alpha.
    void MixFrom(CxImage& src, long x, long y);
    // Writes src's colours over this image, row by row, source pixel (i, j)
    // landing on (x + i, y + j); pixels past this image's edges are left out.
    // Nothing is blended: a source pixel gives its colour whatever its alpha
    // or transparent index, and this image's alpha plane is left as it is (an
    // indexed image takes the nearest palette index, as SetPixelColor does).
    void PasteFrom(const CxImage& src, long x, long y);
    // Writes src's effective alpha (its alpha plane and transparent index)
    // into this image's alpha plane, made opaque first when there is none,
    // placed as PasteFrom places colours: PasteFrom and this together copy
    // what src shows, holes included.
    void PasteAlphaFrom(const CxImage& src, long x, long y);

    void SetFrame(long frame) { m_info.frame = frame; }
    void SetFrameDelay(unsigned long delay) { m_info.frameDelay = delay; }
    void SetTransIndex(long index) {
        if (IsIndexed() && (index < 0 ? -1 : index) != m_info.transIndex) ChangedEverywhere();
        m_info.transIndex = index < 0 ? -1 : index;
    }
    void SetTransColor(RGBQUAD colour) { m_info.transColor = colour; }
    void SetPalette(RGBQUAD* palette, unsigned long count = 256);
    // colour is 0x00BBGGRR (a Windows COLORREF).
    void SetPaletteColor(unsigned char index, unsigned long colour);
    void SetPaletteColor(unsigned char index, RGBQUAD colour);

    // --- Raw access for the library's codecs and filters ---------------------
    uint8_t* GetBits(unsigned long row = 0) { return m_bits.data() + size_t(row) * GetEffWidth(); }
    const uint8_t* GetBits(unsigned long row = 0) const { return m_bits.data() + size_t(row) * GetEffWidth(); }
    // Bytes per row.
    size_t GetEffWidth() const { return size_t(m_width) * (m_bpp == 24 ? 3 : 1); }
    bool AlphaIsValid() const { return !m_alpha.empty(); }
    uint8_t* AlphaGetPointer(unsigned long row = 0) { return m_alpha.empty() ? nullptr : m_alpha.data() + size_t(row) * m_width; }
    const uint8_t* AlphaGetPointer(unsigned long row = 0) const { return m_alpha.empty() ? nullptr : m_alpha.data() + size_t(row) * m_width; }
    // Adds an alpha plane, all opaque (keeps an existing one).
    bool AlphaCreate();
    void AlphaDelete() {
        if (!m_alpha.empty()) ChangedEverywhere();
        std::vector<uint8_t>().swap(m_alpha);
    }
    // True when any pixel is not fully opaque.
    bool HasTransparency() const;
    void SetPaletteSize(unsigned long count) { m_info.paletteSize = count > 256 ? 256 : count; }
    void SetType(unsigned long type) { m_info.type = type; }
    void SetNumFrames(long n) { m_info.numFrames = n; }
    void SetDisposalMethod(int method) { m_info.disposal = method; }
    void SetLoopCount(int loops) { m_info.loops = loops; }
    void SetJpegSource(const JpegSource& source) { m_info.jpeg = source; }
    void SetChangedRect(const PixelRect& changed) { m_info.changed = changed; }
    // Parts within the changed rectangle (empty: the rectangle alone).
    void SetChangedParts(std::vector<PixelRect> parts) { m_info.changedParts = std::move(parts); }

private:
    // Decode and DecodeShape.
    bool Decode(CxFile* file, unsigned long type, Util::GIF::reason::Failure* why, bool shapeOfGif);

    // Everything an image carries beside its pixels and their layout, handed
    // on whole where an image is made from another (Copy, Crop, Resample), so
    // that a new field is added here alone.
    struct Info {
        unsigned long type = CXIMAGE_FORMAT_UNKNOWN;
        RGBQUAD palette[256] = {};
        unsigned long paletteSize = 0;
        long transIndex = -1;
        RGBQUAD transColor = {0, 0, 0, 0};
        unsigned long frameDelay = 0;
        int disposal = 0;
        long numFrames = 0;
        long frame = 0;
        int loops = -1;
        JpegSource jpeg;
        PixelRect changed = PixelRect::All();
        std::vector<PixelRect> changedParts;
    };

    // Takes this image's change into `to`, the info of an image made from it:
    // each rectangle clipped to this image, then by `map` into the new
    // image's coordinates; parts that come to nothing are left out. `to` may
    // be this image's own.
    void MapChange(const std::function<PixelRect(const PixelRect&)>& map, Info& to) const;
    // Every pixel may have changed.
    void ChangedEverywhere() {
        m_info.changed = PixelRect::All();
        m_info.changedParts.clear();
    }

    unsigned long m_width = 0;
    unsigned long m_height = 0;
    unsigned short m_bpp = 0;
    std::vector<uint8_t> m_bits;
    std::vector<uint8_t> m_alpha;
    Info m_info;
};

// --- inline pixel access (hot in the merge operation) ------------------------

inline RGBQUAD CxImage::GetPixelColor(long x, long y, bool getAlpha) const {
    if (x < 0 || y < 0 || (unsigned long)x >= m_width || (unsigned long)y >= m_height || m_bits.empty())
        return RGBQUAD{0, 0, 0, 0};
    const size_t at = size_t(y) * m_width + size_t(x);
    RGBQUAD c;
    uint8_t alpha = 255;
    if (m_bpp == 24) {
        const uint8_t* p = m_bits.data() + at * 3;
        c = RGBQUAD{p[0], p[1], p[2], 0};
    } else {
        const uint8_t index = m_bits[at];
        c = m_info.palette[index];
        if (long(index) == m_info.transIndex) alpha = 0;
    }
    if (!m_alpha.empty()) alpha = uint8_t((unsigned(alpha) * m_alpha[at] + 127) / 255);
    c.rgbReserved = getAlpha ? alpha : 0;
    return c;
}

inline void CxImage::SetPixelColor(long x, long y, RGBQUAD colour, bool setAlpha) {
    if (x < 0 || y < 0 || (unsigned long)x >= m_width || (unsigned long)y >= m_height || m_bits.empty())
        return;
    if (!m_info.changedParts.empty() || m_info.changed != PixelRect::All()) ChangedEverywhere();
    const size_t at = size_t(y) * m_width + size_t(x);
    if (m_bpp == 24) {
        uint8_t* p = m_bits.data() + at * 3;
        p[0] = colour.rgbBlue;
        p[1] = colour.rgbGreen;
        p[2] = colour.rgbRed;
    } else {
        m_bits[at] = GetNearestIndex(colour);
    }
    if (setAlpha) {
        if (m_alpha.empty() && colour.rgbReserved != 255) AlphaCreate();
        if (!m_alpha.empty()) m_alpha[at] = colour.rgbReserved;
    }
}

inline uint8_t CxImage::GetPixelIndex(long x, long y) const {
    if (!IsIndexed() || x < 0 || y < 0 || (unsigned long)x >= m_width || (unsigned long)y >= m_height || m_bits.empty())
        return 0;
    return m_bits[size_t(y) * m_width + size_t(x)];
}
