// A JPEG still scaled and written again keeps how its source was stored: the
// chroma sampling, progressive or baseline, and the quality estimated from
// its tables within [90, 95]. Sources are written with libjpeg here and the
// results read back with libjpeg, so both ends are checked by an independent
// codec, not by our decoder.
#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "utilgif.h"
#include "xfile.h"
#include "ximage.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Layout {
    int quality;
    int lumaH, lumaV;
    bool progressive;
    int chromaH = 1, chromaV = 1;  // both chroma components'
};

// A 96x64 colour picture with fine chroma detail, so that 4:2:0 is not free.
Bytes WriteSource(const Layout& layout) {
    const int w = 96, h = 64;
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, layout.quality, TRUE);
    c.comp_info[0].h_samp_factor = layout.lumaH;
    c.comp_info[0].v_samp_factor = layout.lumaV;
    for (int k : {1, 2}) {
        c.comp_info[k].h_samp_factor = layout.chromaH;
        c.comp_info[k].v_samp_factor = layout.chromaV;
    }
    if (layout.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            row[3 * x] = uint8_t(((x / 2 + y / 2) % 2) ? 220 : 30);
            row[3 * x + 1] = uint8_t(x * 2 + y);
            row[3 * x + 2] = uint8_t(((x / 3) % 2) ? 200 : 40);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// libjpeg's luma table at a quality, for comparing with a file's.
std::vector<uint16_t> LumaTableAt(int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    std::vector<uint16_t> t(c.quant_tbl_ptrs[0]->quantval, c.quant_tbl_ptrs[0]->quantval + 64);
    jpeg_destroy_compress(&c);
    return t;
}

struct Stored {
    int width = 0, height = 0;
    int lumaH = 0, lumaV = 0, chromaH = 0, chromaV = 0;
    bool progressive = false;
    std::vector<uint16_t> luma;
};

Stored ReadBack(const Bytes& bytes) {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    Stored s;
    if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK && d.num_components == 3) {
        s.width = int(d.image_width), s.height = int(d.image_height);
        s.lumaH = d.comp_info[0].h_samp_factor, s.lumaV = d.comp_info[0].v_samp_factor;
        s.chromaH = d.comp_info[1].h_samp_factor, s.chromaV = d.comp_info[1].v_samp_factor;
        s.progressive = d.progressive_mode != 0;
        const JQUANT_TBL* t = d.quant_tbl_ptrs[d.comp_info[0].quant_tbl_no];
        s.luma.assign(t->quantval, t->quantval + 64);
    }
    jpeg_destroy_decompress(&d);
    return s;
}

Bytes ScaleStill(const Bytes& source, int size, int whole) {
    CxMemFile in(source.data(), source.size()), out;
    EXPECT_EQ(Util::GIF::GIFScale(&in, &out, size, size * (whole ? 2 : 3) / 3, whole), 0);
    return out.Release();
}

TEST(JpegSource, ScaledStillKeepsSamplingScansAndQuality) {
    struct Case {
        const char* what;
        Layout source;
        int writtenQuality;
        int lumaH = 0, lumaV = 0;  // written over chroma at 1x1; 0: the source's
    };
    const Case cases[] = {
        {"4:4:4 at 92 stays 4:4:4 at 92", {92, 1, 1, false}, 92},
        {"4:2:0 at 85 stays 4:2:0, raised to 90", {85, 2, 2, false}, 90},
        {"4:2:2 at 50 stays 4:2:2, raised to 90", {50, 2, 1, false}, 90},
        {"progressive 4:4:4 at 100 stays progressive, lowered to 95", {100, 1, 1, true}, 95},
        {"progressive 4:2:0 at 93 stays so", {93, 2, 2, true}, 93},
        {"4:4:4 at 90", {90, 1, 1, false}, 90},
        {"4:4:4 at 95", {95, 1, 1, false}, 95},
        // The layout is in the factors' ratios: all equal is 4:4:4 whatever
        // they are (ffmpeg writes 1x2 for every component).
        {"4:4:4 as 1x2 everywhere stays 4:4:4", {92, 1, 2, false, 1, 2}, 92, 1, 1},
        {"4:2:2 as 2x2 over 1x2 stays 4:2:2", {90, 2, 2, false, 1, 2}, 90, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int whole : {1, 0}) {
            const Stored s = ReadBack(ScaleStill(WriteSource(c.source), 48, whole));
            ASSERT_EQ(s.width, 48);
            EXPECT_EQ(s.height, whole ? 32 : 48);
            EXPECT_EQ(s.lumaH, c.lumaH ? c.lumaH : c.source.lumaH);
            EXPECT_EQ(s.lumaV, c.lumaV ? c.lumaV : c.source.lumaV);
            EXPECT_EQ(s.chromaH, 1);
            EXPECT_EQ(s.chromaV, 1);
            EXPECT_EQ(s.progressive, c.source.progressive);
            EXPECT_EQ(s.luma, LumaTableAt(c.writtenQuality));
        }
    }
}

TEST(JpegSource, PictureWithoutSourceFactsIsWrittenAsBefore) {
    CxImage img;
    ASSERT_TRUE(img.Create(40, 24, 24));
    for (unsigned long y = 0; y < 24; ++y)
        for (unsigned long x = 0; x < 40; ++x) img.SetPixelColor(long(x), long(y), RGBQUAD{uint8_t(x * 6), 90, uint8_t(y * 9), 0});
    CxMemFile out;
    ASSERT_TRUE(img.Encode(&out, CXIMAGE_FORMAT_JPG));
    const Stored s = ReadBack(out.Release());
    EXPECT_EQ(s.lumaH, 2);
    EXPECT_EQ(s.lumaV, 2);
    EXPECT_FALSE(s.progressive);
    EXPECT_EQ(s.luma, LumaTableAt(90));

    // A JPEG decoded and then replaced by a picture of another type forgets it.
    const Bytes jpeg = WriteSource({93, 1, 1, true});
    CxMemFile in(jpeg.data(), jpeg.size());
    CxImage decoded;
    ASSERT_TRUE(decoded.Decode(&in, CXIMAGE_FORMAT_UNKNOWN));
    EXPECT_EQ(decoded.GetJpegSource().quality, 93);
    CxMemFile bmp;
    ASSERT_TRUE(img.Encode(&bmp, CXIMAGE_FORMAT_BMP));
    const Bytes bmpBytes = bmp.Release();
    CxMemFile bmpIn(bmpBytes.data(), bmpBytes.size());
    ASSERT_TRUE(decoded.Decode(&bmpIn, CXIMAGE_FORMAT_UNKNOWN));
    EXPECT_EQ(decoded.GetJpegSource().quality, 0);
    EXPECT_FALSE(decoded.GetJpegSource().progressive);
}

int QualityOf(const Bytes& jpeg) {
    CxMemFile in(jpeg.data(), jpeg.size());
    CxImage decoded;
    EXPECT_TRUE(decoded.Decode(&in, CXIMAGE_FORMAT_JPG));
    return decoded.GetJpegSource().quality;
}

TEST(JpegSource, QualityEstimatedFromTheTables) {
    // Every quality libjpeg writes is estimated as itself.
    for (int q = 1; q <= 100; ++q) EXPECT_EQ(QualityOf(WriteSource({q, 2, 2, false})), q);

    // Tables of 16-bit entries, all 65535 (each table segment that libjpeg
    // wrote replaced by hand): the file decodes, at the coarsest quality.
    const Bytes written = WriteSource({1, 1, 1, false});
    Bytes coarse(written.begin(), written.begin() + 2);
    int tables = 0;
    for (size_t i = 2; i + 4 < written.size();) {
        const size_t length = size_t(written[i + 2]) << 8 | written[i + 3];
        if (written[i] != 0xFF || written[i + 1] == 0xDA) {  // the scan: the rest as it is
            coarse.insert(coarse.end(), written.begin() + long(i), written.end());
            break;
        }
        if (written[i + 1] == 0xDB) {
            const uint8_t id = written[i + 4] & 0x0F;
            const uint8_t head[] = {0xFF, 0xDB, 0, 2 + 1 + 128, uint8_t(0x10 | id)};
            coarse.insert(coarse.end(), head, head + sizeof head);
            coarse.insert(coarse.end(), 128, 0xFF);
            ++tables;
        } else {
            coarse.insert(coarse.end(), written.begin() + long(i), written.begin() + long(i + 2 + length));
        }
        i += 2 + length;
    }
    ASSERT_EQ(tables, 2);
    EXPECT_EQ(QualityOf(coarse), 1);
}

}  // namespace
