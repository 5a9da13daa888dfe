// png.cpp - the PNG codec, over libpng.
//
// Palette pictures decode to an indexed image on their palette: a tRNS table
// whose only non-opaque entry is one fully transparent colour becomes the
// transparent index, any other table an alpha plane. Everything else decodes
// to 24-bit colour (16-bit samples scaled to 8, grey widened to colour), with
// an alpha plane when the file has an alpha channel or a tRNS colour.
// Encoding writes a palette PNG (transparent index in tRNS) for an indexed
// image without partial alpha, else RGB, or RGBA when any pixel is not opaque.
//
// libpng reports errors by longjmp. Every function that calls libpng after
// setjmp keeps its state in a struct owned by the caller, so a jump skips no
// destructor and leaks nothing; libpng's warnings are swallowed.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "codecs.h"
#include "ximapng.h"

namespace ximage {
namespace {

// Deflate turns one input byte into at most 1032 output bytes, so a file of
// n bytes cannot hold more than about 1032 * n bytes of pixel rows. Checking
// this before allocating stops a few hundred bytes from claiming gigabytes.
constexpr uint64_t kInflateRatio = 1032;
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;  // text, ICC profiles and the like

void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

struct PngReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> scratch;
    std::vector<png_bytep> rows;
    ~PngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
    PngReader* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (count > r->size - r->pos) png_error(png, "unexpected end of file");
    std::memcpy(out, r->data + r->pos, count);
    r->pos += count;
}

// Splits interleaved BGRA rows into the colour and alpha planes.
void SplitBgra(const uint8_t* src, unsigned long width, uint8_t* bgr, uint8_t* alpha) {
    for (unsigned long x = 0; x < width; ++x, src += 4) {
        bgr[3 * x] = src[0];
        bgr[3 * x + 1] = src[1];
        bgr[3 * x + 2] = src[2];
        alpha[x] = src[3];
    }
}

// The decoding steps; false (or a longjmp from libpng) on any fault.
bool ReadPng(PngReader* r, CxImage* out) {
    png_structp png = r->png;
    png_infop info = r->info;
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_read_fn(png, r, ReadFromMemory);
    png_set_user_limits(png, kMaxDimension, kMaxDimension);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (!SizeAllowed(width, height)) return false;
    const unsigned channelsIn = png_get_channels(png, info);
    const uint64_t rawBytes = uint64_t(height) * ((uint64_t(width) * channelsIn * unsigned(depth) + 7) / 8);
    if (rawBytes > kInflateRatio * r->size + 65536) return false;

    const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
    if (palette) {
        if (depth < 8) png_set_packing(png);
    } else {
        if (depth == 16) png_set_scale_16(png);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        png_set_bgr(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const unsigned channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);

    if (palette) {
        png_colorp entries = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &entries, &count) || count <= 0 || rowBytes != width) return false;
        if (!out->Create(width, height, depth <= 1 ? 1 : depth <= 4 ? 4 : 8, CXIMAGE_FORMAT_PNG)) return false;
        count = std::min(count, 256);
        RGBQUAD* pal = out->GetPalette();
        for (int i = 0; i < count; ++i) pal[i] = RGBQUAD{entries[i].blue, entries[i].green, entries[i].red, 0};
        out->SetPaletteSize(unsigned(count));
    } else {
        if ((channels != 3 && channels != 4) || rowBytes != size_t(width) * channels) return false;
        if (!out->Create(width, height, 24, CXIMAGE_FORMAT_PNG)) return false;
        if (channels == 4) out->AlphaCreate();
    }

    if (palette || channels == 3) {  // the decoded rows are already in the image's layout
        r->rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) r->rows[y] = out->GetBits(y);
        png_read_image(png, r->rows.data());
    } else if (passes == 1) {
        r->scratch.resize(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, r->scratch.data(), nullptr);
            SplitBgra(r->scratch.data(), width, out->GetBits(y), out->AlphaGetPointer(y));
        }
    } else {  // interlaced passes refine whole rows: keep them all until the end
        r->scratch.resize(rowBytes * height);
        r->rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) r->rows[y] = r->scratch.data() + rowBytes * y;
        png_read_image(png, r->rows.data());
        for (png_uint_32 y = 0; y < height; ++y)
            SplitBgra(r->rows[y], width, out->GetBits(y), out->AlphaGetPointer(y));
    }

    png_bytep alphas = nullptr;
    int numTrans = 0;
    if (palette && png_get_tRNS(png, info, &alphas, &numTrans, nullptr) && alphas && numTrans > 0) {
        numTrans = std::min(numTrans, 256);
        int clear = -1, partial = 0;
        for (int i = 0; i < numTrans; ++i) {
            if (alphas[i] == 0 && clear < 0) clear = i;
            else if (alphas[i] != 255) ++partial;
        }
        if (partial == 0 && clear >= 0) {
            out->SetTransIndex(clear);
            out->SetTransColor(out->GetPaletteColor(uint8_t(clear)));
        } else if (partial > 0) {
            uint8_t table[256];
            std::fill(table, table + 256, uint8_t(255));
            std::copy(alphas, alphas + numTrans, table);
            out->AlphaCreate();
            const uint8_t* bits = out->GetBits();
            uint8_t* a = out->AlphaGetPointer();
            const size_t n = size_t(width) * height;
            for (size_t i = 0; i < n; ++i) a[i] = table[bits[i]];
        }
    }
    return true;
}

struct PngWriter {
    CxFile* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> row;
    ~PngWriter() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void WriteToFile(png_structp png, png_bytep data, size_t count) {
    PngWriter* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (!WriteAll(w->file, data, count)) png_error(png, "write failed");
}
void FlushNothing(png_structp) {}

bool WritePng(PngWriter* w, const CxImage* image) {
    png_structp png = w->png;
    png_infop info = w->info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, w, WriteToFile, FlushNothing);

    const png_uint_32 width = image->GetWidth(), height = image->GetHeight();
    const uint8_t* alpha = image->AlphaGetPointer();
    const size_t pixels = size_t(width) * height;
    const bool partialAlpha = alpha && std::any_of(alpha, alpha + pixels, [](uint8_t a) { return a != 255; });

    if (image->IsIndexed() && !partialAlpha) {
        const uint8_t* bits = image->GetBits();
        const unsigned used = unsigned(*std::max_element(bits, bits + pixels)) + 1;
        const unsigned count = std::max({unsigned(image->GetPaletteSize()), used, 1u});
        png_color entries[256];
        const RGBQUAD* pal = image->GetPalette();
        for (unsigned i = 0; i < count; ++i) entries[i] = png_color{pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue};
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, entries, int(count));
        const long trans = image->GetTransIndex();
        if (trans >= 0 && trans < long(count)) {
            png_byte alphas[256];
            std::fill(alphas, alphas + 256, png_byte(255));
            alphas[trans] = 0;
            png_set_tRNS(png, info, alphas, int(trans + 1), nullptr);
        }
        png_write_info(png, info);
        for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, image->GetBits(y));
    } else if (!image->IsIndexed() && !partialAlpha) {
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_bgr(png);
        png_write_info(png, info);
        for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, image->GetBits(y));
    } else {  // partial alpha: RGBA with each pixel's effective alpha
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_bgr(png);
        png_write_info(png, info);
        w->row.resize(size_t(width) * 4);
        for (png_uint_32 y = 0; y < height; ++y) {
            uint8_t* d = w->row.data();
            for (png_uint_32 x = 0; x < width; ++x, d += 4) {
                const RGBQUAD c = image->GetPixelColor(long(x), long(y), true);
                d[0] = c.rgbBlue;
                d[1] = c.rgbGreen;
                d[2] = c.rgbRed;
                d[3] = c.rgbReserved;
            }
            png_write_row(png, w->row.data());
        }
    }
    png_write_end(png, nullptr);
    return true;
}

struct PngBuffer {
    std::vector<uint8_t>* out = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngBuffer() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void WriteToBuffer(png_structp png, png_bytep data, size_t count) {
    std::vector<uint8_t>* out = static_cast<PngBuffer*>(png_get_io_ptr(png))->out;
    out->insert(out->end(), data, data + count);
}

// The rows of a 4-byte-a-pixel picture. Deflate is nearly all the time a PNG
// takes to write: level 1 runs some eight times as fast as the default and
// stays within a tenth or so of its size on frames of animations, and the
// "up" filter alone (frames have long runs where each row repeats the one
// above) spares libpng trying all five filters on every row.
bool WriteRgba(PngBuffer* b, const uint8_t* rgba, png_uint_32 width, png_uint_32 height) {
    png_structp png = b->png;
    png_infop info = b->info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, b, WriteToBuffer, FlushNothing);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = size_t(width) * 4;
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, rgba + stride * y);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool EncodePngRgba(const uint8_t* rgba, unsigned long width, unsigned long height, std::vector<uint8_t>& out) {
    out.clear();
    if (!rgba || !SizeAllowed(width, height)) return false;
    PngBuffer b;
    b.out = &out;
    b.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngWarning);
    if (!b.png) return false;
    b.info = png_create_info_struct(b.png);
    if (!b.info) return false;
    if (WriteRgba(&b, rgba, png_uint_32(width), png_uint_32(height))) return true;
    out.clear();
    return false;
}

bool DecodePng(const uint8_t* data, size_t size, CxImage& out, reason::Failure* /*why*/) {
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    PngReader r;
    r.data = data;
    r.size = size;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngWarning);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return false;
    return ReadPng(&r, &out);
}

bool EncodePng(const CxImage& image, CxFile* file) {
    if (!image.IsValid() || !file) return false;
    PngWriter w;
    w.file = file;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngWarning);
    if (!w.png) return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info) return false;
    return WritePng(&w, &image);
}

}  // namespace ximage
