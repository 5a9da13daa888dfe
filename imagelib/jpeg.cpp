// jpeg.cpp - the JPEG codec, over libjpeg-turbo.
//
// Greyscale files decode to an 8-bit image on a grey palette, colour files to
// 24-bit colour; CMYK and YCCK files are turned into colour (Adobe's inverted
// samples when the file carries Adobe's marker). A file that ends early keeps
// the rows that decoded, with libjpeg's grey below them, as browsers show
// it; one that ends before its first row of blocks is refused. Encoding
// writes baseline JPEG at quality 90: greyscale for an image on a grey
// palette, colour otherwise (alpha is not kept).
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

constexpr int kQuality = 90;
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

// True when the data ran out before the first row of blocks (or within the
// first scan of a file of several scans): nothing of the picture decoded.
bool NothingDecoded(j_decompress_ptr info, const JpegErrors& e) {
    return jpeg_has_multiple_scans(info) ? e.scanAtEnd <= 1 : e.rowsAtEnd == 0;
}

bool ReadJpeg(JpegReader* r, const uint8_t* data, size_t size, CxImage* out) {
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
    if (!SizeAllowed(info->image_width, info->image_height)) return false;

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
    jpeg_set_quality(info, kQuality, TRUE);
    info->optimize_coding = TRUE;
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

bool DecodeJpeg(const uint8_t* data, size_t size, CxImage& out) {
    if (!data || size < 3 || size > kMaxInputBytes) return false;  // jpeg_mem_src takes an unsigned long
    JpegReader r;
    return ReadJpeg(&r, data, size, &out);
}

bool EncodeJpeg(const CxImage& image, CxFile* file) {
    if (!image.IsValid() || !file) return false;
    JpegWriter w;
    w.file = file;
    w.buffer.resize(kWriteBufferBytes);
    return WriteJpeg(&w, &image);
}

}  // namespace ximage
