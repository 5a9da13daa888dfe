// GIF image data through both LZW decoding paths (a frame decoded at once,
// and a very large frame a row at a time): whole streams of every code size
// give back their indices, streams cut short give a prefix of them and
// nothing else, and our encoder's streams read back the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "lzw.h"
#include "xfile.h"
#include "ximage.h"
#include "ximagif.h"

namespace {

// Indices below `colours`: a band of noise (short strings, full tables and
// clear codes), then long runs (long strings, the code being defined used at
// once), then a repeating ramp.
std::vector<uint8_t> Pattern(size_t count, unsigned colours, uint32_t seed) {
    std::vector<uint8_t> out(count);
    uint32_t h = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        const size_t part = i * 3 / count;
        out[i] = uint8_t(part == 0 ? h % colours : part == 1 ? (i / 5000) % colours : (i / 3) % colours);
    }
    return out;
}

struct Stream {
    const char* what;
    unsigned width, height;
    int codeSize;  // colours = 2^codeSize, minus one kept free for undrawn pixels
};

// Small frames take the one-buffer path; 16384 x 1025 pixels is just past
// what it takes, so that frame goes a row at a time.
const Stream kStreams[] = {
    {"code size 2", 37, 23, 2},        {"code size 3", 64, 40, 3},          {"code size 5", 200, 90, 5},
    {"code size 8", 300, 200, 8},      {"one row", 4000, 1, 8},             {"one column", 1, 3000, 4},
    {"row at a time, code size 8", 16384, 1025, 8},
};

// A one-frame GIF on a grey table of 2^bits entries whose data is the given
// code stream (in sub-blocks).
std::vector<uint8_t> OneFrame(const Stream& s, const std::vector<uint8_t>& code) {
    gifb::Raw raw;
    raw.Header(int(s.width), int(s.height), s.codeSize);
    raw.Descriptor(0, 0, int(s.width), int(s.height)).ImageData(s.codeSize, code);
    return raw.Trailer().Take();
}

// How many leading pixels of the decoded frame equal the indices; every pixel
// past them must be undrawn (the frame's transparent index), else -1.
size_t DecodedPrefix(const CxImage& image, const std::vector<uint8_t>& want) {
    const uint8_t* bits = image.GetBits();
    size_t n = 0;
    while (n < want.size() && bits[n] == want[n]) ++n;
    const long undrawn = image.GetTransIndex();
    for (size_t i = n; i < want.size(); ++i)
        if (long(bits[i]) != undrawn) return size_t(-1);
    return n;
}

TEST(GifLzw, WholeAndCutStreamsOnBothPaths) {
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(s.what);
        const unsigned colours = (1u << s.codeSize) - 1;
        const std::vector<uint8_t> indices = Pattern(size_t(s.width) * s.height, colours, s.width);
        const std::vector<uint8_t> lzw = gifb::Lzw(indices, s.codeSize);
        size_t last = 0;
        for (size_t cut : {lzw.size(), lzw.size() * 9 / 10, lzw.size() / 2, lzw.size() / 7, size_t(3)}) {
            SCOPED_TRACE(cut);
            const std::vector<uint8_t> code(lzw.begin(), lzw.begin() + long(cut));
            const auto frames = gifb::LoadFrames(OneFrame(s, code));
            ASSERT_EQ(frames.size(), 1u);
            ASSERT_EQ(frames[0].GetBpp(), 8);
            const size_t n = DecodedPrefix(frames[0], indices);
            ASSERT_NE(n, size_t(-1)) << "a pixel past the decoded ones was drawn";
            if (cut == lzw.size()) {
                EXPECT_EQ(n, indices.size());
            } else {
                // Shorter data gives fewer pixels, but some.
                EXPECT_GT(n, 0u);
                EXPECT_LE(n, last);
            }
            last = n;
        }
    }
}

// A code that cannot stand where it does stops decoding there (a code past
// the table; after a clear, one that is not a literal); the pixels before stay.
TEST(GifLzw, BadCodeEndsTheFrameOnBothPaths) {
    for (const Stream& s : {kStreams[2], kStreams[6]}) {
        for (bool afterClear : {false, true}) {
            SCOPED_TRACE(s.what);
            SCOPED_TRACE(afterClear ? "after a clear" : "past the table");
            const unsigned clear = 1u << s.codeSize;
            gifb::CodeWriter w;
            const int width = s.codeSize + 1;
            w.Put(clear, width);
            w.Put(1, width);          // a literal
            w.Put(clear + 2, width);  // the entry being defined: "1 1"
            if (afterClear) w.Put(clear, width);
            w.Put(afterClear ? clear + 2 : clear + 5, width);
            w.Put(2, width);
            const auto frames = gifb::LoadFrames(OneFrame(s, w.Finish()));
            ASSERT_EQ(frames.size(), 1u);
            const uint8_t* bits = frames[0].GetBits();
            EXPECT_EQ(bits[0], 1);
            EXPECT_EQ(bits[1], 1);
            EXPECT_EQ(bits[2], 1);
            EXPECT_EQ(long(bits[3]), frames[0].GetTransIndex()) << "undrawn";
        }
    }
}

// Our encoder's streams, of every table size, read back index for index.
TEST(GifLzw, EncoderStreamsReadBack) {
    for (unsigned colours : {2u, 3u, 5u, 16u, 17u, 128u, 256u}) {
        SCOPED_TRACE(colours);
        CxImage frame(CXIMAGE_FORMAT_GIF);
        frame.Create(301, 211, 8, CXIMAGE_FORMAT_GIF);
        for (unsigned i = 0; i < colours; ++i)
            frame.SetPaletteColor(uint8_t(i), RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0});
        frame.SetPaletteSize(colours);
        const std::vector<uint8_t> indices = Pattern(301 * 211, colours, colours);
        std::memcpy(frame.GetBits(), indices.data(), indices.size());
        CxMemFile file;
        CxImageGIF gif;
        CxImage* frames[] = {&frame};
        ASSERT_TRUE(gif.Encode(&file, frames, 1));
        const auto back = gifb::LoadFrames(file.Release());
        ASSERT_EQ(back.size(), 1u);
        ASSERT_EQ(back[0].GetBpp(), 8);
        EXPECT_EQ(std::memcmp(back[0].GetBits(), indices.data(), indices.size()), 0);
    }
}

// The payload of sub-blocks, joined.
std::vector<uint8_t> Joined(const std::vector<uint8_t>& blocks) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < blocks.size() && blocks[at] != 0; at += blocks[at] + 1u)
        out.insert(out.end(), blocks.begin() + long(at) + 1, blocks.begin() + long(at) + 1 + blocks[at]);
    return out;
}

// One encoder coding with two table sizes at once writes the shorter of the
// two separate codings byte for byte (the larger table's on a tie), and keeps
// doing so over many codings of one encoder, whose table each leaves free;
// the table's size does not change the bytes.
TEST(GifLzw, CodingWithTwoTablesAtOnceMatchesTheShorter) {
    struct Case {
        const char* what;
        size_t count;
        unsigned colours;
    };
    const Case cases[] = {
        {"smaller table never fills", 300, 4},    {"noise, smaller table wins", 20000, 256},
        {"larger table wins", 60000, 37},              {"code size 2", 9000, 3},
        {"one index", 1, 2},                      {"nothing", 0, 2},
    };
    ximage::LzwEncoder encoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> indices = Pattern(c.count, c.colours, c.colours + unsigned(c.count));
        const int codeSize = ximage::LzwMinCodeSize(c.colours - 1);
        std::vector<uint8_t> large, small, both;
        ximage::LzwEncode(indices.data(), indices.size(), codeSize, large);
        ximage::LzwEncode(indices.data(), indices.size(), codeSize, small, 1024);
        encoder.Encode(indices.data(), indices.size(), codeSize, both, 4096, 1024);
        EXPECT_EQ(both, small.size() < large.size() ? small : large);
        // An encoder sized for the coding (a smaller table, hashed otherwise)
        // writes the same bytes.
        std::vector<uint8_t> sized;
        ximage::LzwEncoder(c.count).Encode(indices.data(), indices.size(), codeSize, sized, 4096, 1024);
        EXPECT_EQ(sized, both);

        const std::vector<uint8_t> payload = Joined(both);
        std::vector<uint8_t> back(indices.size() + 1);
        bool damaged = true;
        EXPECT_EQ(ximage::LzwDecodeAll(payload.data(), payload.size(), codeSize, back.data(), back.size(), damaged),
                  indices.size());
        EXPECT_FALSE(damaged);
        back.resize(indices.size());
        EXPECT_EQ(back, indices);
    }
}

}  // namespace
