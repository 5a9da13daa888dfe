// jpeg.cpp - the JPEG codec, over libjpeg-turbo.
//
// Greyscale files decode to an 8-bit image on a grey palette, colour files to
// 24-bit colour; CMYK and YCCK files are turned into colour (Adobe's inverted
// samples when the file carries Adobe's marker). A file that ends early keeps
// the rows that decoded, with libjpeg's grey below them, as browsers show
// it; one that ends before its first row of blocks is refused. A decoded
// image carries how the file was stored (JpegSource): its chroma sampling,
// whether it was progressive, and its quality as estimated from its tables.
// Encoding writes greyscale for an image on a grey palette, colour otherwise
// (alpha is not kept), and keeps what the source had: its chroma sampling,
// progressive or baseline, its quality within [90, 95]. An image without
// those facts is written baseline, 4:2:0, at quality 90.
//
// libjpeg reports errors through error_exit, which jumps back to the setjmp
// of the function that drives it. Those functions keep their state in a
// struct owned by the caller, so a jump skips no destructor and leaks
// nothing; messages and warnings are swallowed, never printed.
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "codecs.h"

namespace ximage {
namespace {

// Written quality: the source's, within these bounds, so that a scaled
// still neither loses detail to a low-quality source's coarse tables nor
// spends bytes on a near-lossless one's.
constexpr int kMinQuality = 90;
constexpr int kMaxQuality = 95;
// A progressive file may hold any number of scans, each a pass over the whole
// picture; real encoders write at most a few dozen.
constexpr int kMaxScans = 500;
// Memory libjpeg may take for whole-picture buffers (progressive files).
constexpr long kMaxLibraryMemory = 512l << 20;
constexpr size_t kWriteBufferBytes = 64 * 1024;

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool endedEarly = false;
    JDIMENSION rowsAtEnd = 0;  // output rows complete when the data ran out
    int scanAtEnd = 0;
};

[[noreturn]] void JpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }

void JpegMessage(j_common_ptr c, int level) {
    JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
    if (level >= 0) return;  // trace messages
    ++e->base.num_warnings;
    if (e->base.msg_code == JWRN_JPEG_EOF && c->is_decompressor && !e->endedEarly) {
        const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(c);
        e->endedEarly = true;
        e->rowsAtEnd = d->output_scanline;
        e->scanAtEnd = d->input_scan_number;
    }
}

void JpegPrintNothing(j_common_ptr) {}

void LimitScans(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans) JpegFail(c);
}

void InstallErrors(JpegErrors& e) {
    jpeg_std_error(&e.base);
    e.base.error_exit = JpegFail;
    e.base.emit_message = JpegMessage;
    e.base.output_message = JpegPrintNothing;
}

struct JpegReader {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    std::vector<uint8_t> row;
    JpegReader() {
        std::memset(&info, 0, sizeof info);
        std::memset(&progress, 0, sizeof progress);
    }
    ~JpegReader() { jpeg_destroy_decompress(&info); }
};

// CMYK (or YCCK turned into CMYK by libjpeg) to blue, green, red.
void CmykToBgr(const uint8_t* src, unsigned long width, bool inverted, uint8_t* dst) {
    for (unsigned long x = 0; x < width; ++x, src += 4, dst += 3) {
        unsigned c = src[0], m = src[1], y = src[2], k = src[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        dst[0] = uint8_t((y * k + 127) / 255);
        dst[1] = uint8_t((m * k + 127) / 255);
        dst[2] = uint8_t((c * k + 127) / 255);
    }
}

// libjpeg's tables at quality 50, in natural order: every IJG-style encoder
// (libjpeg, Pillow, ImageMagick, most cameras' software) scales these.
// clang-format off
constexpr uint8_t kLumaBase[64] = {
    16, 11, 10, 16,  24,  40,  51,  61,
    12, 12, 14, 19,  26,  58,  60,  55,
    14, 13, 16, 24,  40,  57,  69,  56,
    14, 17, 22, 29,  51,  87,  80,  62,
    18, 22, 37, 56,  68, 109, 103,  77,
    24, 35, 55, 64,  81, 104, 113,  92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103,  99};
constexpr uint8_t kChromaBase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,
    18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99};
// clang-format on

// Squared distance of a table from the base table scaled to `quality` as
// jpeg_set_quality scales it (entries within 1..255).
uint64_t TableDistance(const uint16_t* table, const uint8_t* base, int quality) {
    const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    uint64_t sum = 0;
    for (int i = 0; i < 64; ++i) {
        const long expected = std::min(255l, std::max(1l, (base[i] * scale + 50) / 100));
        const int64_t d = int64_t(table[i]) - expected;  // a 16-bit table's entry may reach 65535
        sum += uint64_t(d * d);
    }
    return sum;
}

// The quality an encoder gave a file, from its luma and chroma quantization
// tables (64 entries in natural order; chroma may be null): the quality at
// which libjpeg's scaling of the standard tables comes closest, 1..100; 0
// without a luma table. Tables of other shapes get the nearest such quality.
int EstimateJpegQuality(const uint16_t* luma, const uint16_t* chroma) {
    if (!luma) return 0;
    int best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (int q = 1; q <= 100; ++q) {
        const uint64_t d = TableDistance(luma, kLumaBase, q) + (chroma ? TableDistance(chroma, kChromaBase, q) : 0);
        if (d < bestDistance) bestDistance = d, best = q;
    }
    return best;
}

// The quality written for a source estimated at `estimated` (0: unknown).
int WriteQuality(int estimated) {
    return estimated <= 0 ? kMinQuality : std::min(kMaxQuality, std::max(kMinQuality, estimated));
}

// How the file was stored: its sampling, scan layout and quality.
JpegSource SourceOf(j_decompress_ptr info) {
    JpegSource source;
    source.progressive = info->progressive_mode != 0;
    const uint16_t* tables[2] = {nullptr, nullptr};
    for (int c = 0; c < std::min(info->num_components, 2); ++c) {
        const int n = info->comp_info[c].quant_tbl_no;
        if (n >= 0 && n < NUM_QUANT_TBLS && info->quant_tbl_ptrs[n]) tables[c] = info->quant_tbl_ptrs[n]->quantval;
    }
    source.quality = EstimateJpegQuality(tables[0], tables[1]);
    // The layout is in the factors' ratios, not their values: every
    // component at 1x2 (as ffmpeg writes 4:4:4) is full-resolution colour.
    // Known when both chroma components agree and luma is a whole multiple
    // of them; noted as luma's factors over chroma at 1x1.
    if (info->num_components == 3) {
        const jpeg_component_info* c = info->comp_info;
        const int h = c[1].h_samp_factor, v = c[1].v_samp_factor;
        if (h >= 1 && v >= 1 && c[2].h_samp_factor == h && c[2].v_samp_factor == v && c[0].h_samp_factor % h == 0 &&
            c[0].v_samp_factor % v == 0) {
            source.lumaH = uint8_t(c[0].h_samp_factor / h);
            source.lumaV = uint8_t(c[0].v_samp_factor / v);
        }
    }
    return source;
}

// True when the data ran out before the first row of blocks (or within the
// first scan of a file of several scans): nothing of the picture decoded.
bool NothingDecoded(j_decompress_ptr info, const JpegErrors& e) {
    return jpeg_has_multiple_scans(info) ? e.scanAtEnd <= 1 : e.rowsAtEnd == 0;
}

bool ReadJpeg(JpegReader* r, const uint8_t* data, size_t size, CxImage* out, reason::Failure* why) {
    j_decompress_ptr info = &r->info;
    InstallErrors(r->errors);
    info->err = &r->errors.base;
    if (setjmp(r->errors.jump)) return false;

    jpeg_create_decompress(info);
    info->mem->max_memory_to_use = kMaxLibraryMemory;
    r->progress.progress_monitor = LimitScans;
    info->progress = &r->progress;
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    if (!SizeAllowed(info->image_width, info->image_height, why)) return false;
    const JpegSource source = SourceOf(info);

    const J_COLOR_SPACE space = info->jpeg_color_space;
    const bool grey = space == JCS_GRAYSCALE;
    const bool cmyk = space == JCS_CMYK || space == JCS_YCCK;
    info->out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(info);
    const unsigned long width = info->output_width, height = info->output_height;
    if (!SizeAllowed(width, height) || info->output_components != (grey ? 1 : cmyk ? 4 : 3)) return false;

    if (grey) {
        if (!out->Create(width, height, 8, CXIMAGE_FORMAT_JPG)) return false;
        RGBQUAD* palette = out->GetPalette();
        for (unsigned i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    } else if (!out->Create(width, height, 24, CXIMAGE_FORMAT_JPG)) {
        return false;
    }
    if (cmyk) r->row.resize(size_t(width) * 4);

    while (info->output_scanline < height) {
        const unsigned long y = info->output_scanline;
        JSAMPROW row = cmyk ? r->row.data() : out->GetBits(y);
        if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
        if (r->errors.endedEarly && NothingDecoded(info, r->errors)) return false;
        if (cmyk) CmykToBgr(r->row.data(), width, info->saw_Adobe_marker, out->GetBits(y));
    }
    out->SetJpegSource(source);
    return true;
}

struct JpegWriter {
    jpeg_compress_struct info;
    JpegErrors errors;
    jpeg_destination_mgr destination;
    CxFile* file = nullptr;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> row;
    JpegWriter() {
        std::memset(&info, 0, sizeof info);
        std::memset(&destination, 0, sizeof destination);
    }
    ~JpegWriter() { jpeg_destroy_compress(&info); }
};

JpegWriter* WriterOf(j_compress_ptr c) { return static_cast<JpegWriter*>(c->client_data); }

void StartOutput(j_compress_ptr c) {
    JpegWriter* w = WriterOf(c);
    w->destination.next_output_byte = w->buffer.data();
    w->destination.free_in_buffer = w->buffer.size();
}

boolean FlushOutput(j_compress_ptr c) {
    JpegWriter* w = WriterOf(c);
    if (!WriteAll(w->file, w->buffer.data(), w->buffer.size())) JpegFail(reinterpret_cast<j_common_ptr>(c));
    StartOutput(c);
    return TRUE;
}

void FinishOutput(j_compress_ptr c) {
    JpegWriter* w = WriterOf(c);
    const size_t n = w->buffer.size() - w->destination.free_in_buffer;
    if (!WriteAll(w->file, w->buffer.data(), n)) JpegFail(reinterpret_cast<j_common_ptr>(c));
}

bool WriteJpeg(JpegWriter* w, const CxImage* image) {
    j_compress_ptr info = &w->info;
    InstallErrors(w->errors);
    info->err = &w->errors.base;
    if (setjmp(w->errors.jump)) return false;

    jpeg_create_compress(info);
    info->client_data = w;
    w->destination.init_destination = StartOutput;
    w->destination.empty_output_buffer = FlushOutput;
    w->destination.term_destination = FinishOutput;
    info->dest = &w->destination;

    const unsigned long width = image->GetWidth(), height = image->GetHeight();
    const RGBQUAD* palette = image->GetPalette();
    bool grey = palette != nullptr;
    for (unsigned long i = 0; grey && i < image->GetPaletteSize(); ++i)
        grey = palette[i].rgbRed == palette[i].rgbGreen && palette[i].rgbGreen == palette[i].rgbBlue;

    info->image_width = static_cast<JDIMENSION>(width);
    info->image_height = static_cast<JDIMENSION>(height);
    info->input_components = grey ? 1 : 3;
    info->in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(info);
    const JpegSource& source = image->GetJpegSource();
    jpeg_set_quality(info, WriteQuality(source.quality), TRUE);
    info->optimize_coding = TRUE;
    // jpeg_set_defaults gave 4:2:0; a source of another known layout keeps it.
    if (!grey && source.quality > 0 && source.lumaH >= 1 && source.lumaH <= 4 && source.lumaV >= 1 &&
        source.lumaV <= 4) {
        info->comp_info[0].h_samp_factor = source.lumaH;
        info->comp_info[0].v_samp_factor = source.lumaV;
    }
    if (source.progressive) jpeg_simple_progression(info);
    jpeg_start_compress(info, TRUE);

    if (palette) w->row.resize(size_t(width) * (grey ? 1 : 3));
    for (unsigned long y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<uint8_t*>(image->GetBits(y));
        if (palette) {
            const uint8_t* src = image->GetBits(y);
            uint8_t* dst = w->row.data();
            if (grey) {
                for (unsigned long x = 0; x < width; ++x) dst[x] = palette[src[x]].rgbRed;
            } else {
                for (unsigned long x = 0; x < width; ++x, dst += 3) {
                    const RGBQUAD c = palette[src[x]];
                    dst[0] = c.rgbBlue;
                    dst[1] = c.rgbGreen;
                    dst[2] = c.rgbRed;
                }
            }
            row = w->row.data();
        }
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, CxImage& out, reason::Failure* why) {
    if (!data || size < 3 || size > kMaxInputBytes) return false;  // jpeg_mem_src takes an unsigned long
    JpegReader r;
    return ReadJpeg(&r, data, size, &out, why);
}

bool EncodeJpeg(const CxImage& image, CxFile* file) {
    if (!image.IsValid() || !file) return false;
    JpegWriter w;
    w.file = file;
    w.buffer.resize(kWriteBufferBytes);
    return WriteJpeg(&w, &image);
}

}  // namespace ximage
