// make_ops_seeds - writes the seed corpus of fuzz_ops: small animations made
// with the tests' GIF builder (and a BMP and a JPEG still from the image
// library's encoders), joined in the layout fuzz_ops.cpp describes, each
// seed reaching one path of one operation.
//
//   make_ops_seeds DIR
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "xfile.h"
#include "ximage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds all the seeds in memory, then writes them to DIR one file at a time. Animation, Offset,
// FrameOptimized and Still each return one encoded picture as bytes, and main combines these into
// seeds. Join puts up to three pictures end to end and closes them with a 12-byte trailer taken
// from a Settings value. The frame builders pick pixels as indices into the seven colours here, so
// the indices must stay within 0 to 6. The first seed that holds no picture or cannot be written
// ends the run, leaving those before it on disk.
const std::vector<gifb::Colour> kPalette = {
    {230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {240, 230, 30}, {250, 250, 250}, {10, 10, 10}, {120, 60, 170},
};

// frames frames of width x height, frame k striped in colours k and k + 1;
// options: a transparent entry, interlace, local tables, disposal.
Bytes Animation(int width, int height, int frames, int transparent = -1, bool interlaced = false,
                bool local = false, int disposal = 0) {
    gifb::Gif gif;
    gif.width = width;
    gif.height = height;
    gif.loops = 0;
    // With local tables the GIF gets no global one, so each frame has to bring its own further
    // down.
    if (!local) gif.globalPalette = kPalette;
    for (int k = 0; k < frames; ++k) {
        gifb::Frame f;
        f.width = width;
        f.height = height;
        f.gce = true;
        f.delay = 3 + k;
        f.disposal = disposal;
        f.transparent = transparent;
        f.interlaced = interlaced;
        if (local) f.localPalette = kPalette;
        // The stripes are diagonal and two pixels wide: x + y of 0 or 1 gives k, 2 or 3 gives k +
        // 1, 4 or 5 gives k again. The modulo wraps the index back into the palette for high frame
        // numbers.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) f.indices.push_back(uint8_t((k + (x + y) / 2 % 2) % kPalette.size()));
        gif.frames.push_back(std::move(f));
    }
    return gifb::Build(gif);
}

// A frame smaller than the screen, off its corner, over a first full frame.
Bytes Offset(int width, int height) {
    gifb::Gif gif;
    gif.width = width;
    gif.height = height;
    gif.globalPalette = kPalette;
    gif.frames.push_back(gifb::Solid(0, 0, width, height, 1, 4));
    gif.frames.push_back(gifb::Solid(1, 1, width / 2, height / 2, 2, 4, 3, 0));
    gif.frames.push_back(gifb::Solid(width / 2, 0, width / 2, height, 3, 4, 2));
    return gifb::Build(gif);
}

// Frame-optimized, as optimizers write it: a full first frame, then only the
// rectangle each frame changes, a sprite moving over the background with its
// holes on a transparent index that moves from frame to frame, disposals 1, 2,
// 3 and 4 in turn, one frame on a table of its own, one interlaced and one
// sticking out past the screen's right and bottom edges.
Bytes FrameOptimized(int width, int height, int frames) {
    gifb::Gif gif;
    gif.width = width;
    gif.height = height;
    gif.loops = 0;
    gif.globalPalette = kPalette;
    gifb::Frame first;
    first.width = width;
    first.height = height;
    // Three vertical bands of indices 0, 1 and 2; at width 16 they start at columns 0, 6 and 11.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) first.indices.push_back(uint8_t(x * 3 / width));
    gif.frames.push_back(std::move(first));
    for (int k = 1; k < frames; ++k) {
        gifb::Frame f;
        f.left = k * 2 % width;
        f.top = k % height;
        f.width = 5 + k % 3;
        f.height = 4 + k % 2;
        f.gce = true;
        f.delay = 2 + k % 3;
        f.disposal = 1 + k % 4;
        f.transparent = 3 + k % 4;
        f.interlaced = k == 2;
        // As long as the global palette, because this frame's pixels use the same index range and
        // its transparent index is 6, the last entry.
        if (k == 3) f.localPalette = {{9, 9, 9}, {200, 0, 90}, {0, 90, 200}, {255, 255, 255}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
        // Overrides the position computed above. With 16 x 12 and 9 frames, frame 8 is 7 x 4 at
        // (13, 10), so it reaches column 20 and row 14.
        if (k == frames - 1) {
            f.left = width - 3;
            f.top = height - 2;
        }
        // Every third diagonal is a hole. Other pixels take 0 to 2, or 3 to 5 in the top row,
        // which may meet the transparent index and add holes: in frame 1, pixel (1, 0) gets 1 + 3
        // = 4, that frame's transparent index.
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                f.indices.push_back(uint8_t((x + y) % 3 == 0 ? f.transparent : (k + x / 2) % 3 + 3 * (y == 0)));
        gif.frames.push_back(std::move(f));
    }
    return gifb::Build(gif);
}

// A 9 x 6 gradient whose channels stay within a byte (at most 224, 200 and 200). A failed encoding
// gives an empty result, which leaves a seed made from it alone with just its trailer, and main
// rejects that.
Bytes Still(unsigned long type, unsigned long bits) {
    CxImage image;
    image.Create(9, 6, bits, type);
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 9; ++x)
            image.SetPixelColor(x, y, RGBQUAD{uint8_t(x * 28), uint8_t(y * 40), uint8_t(200 - x * 10), 0}, false);
    CxMemFile out;
    if (!image.Encode(&out, type)) return {};
    return out.Release();
}

// Filled by position in main, so the order of the fields matters: {2, 0, 8, 6} is op 2, no flags,
// width 8, height 6.
struct Settings {
    uint8_t op, flags = 0, width = 0, height = 0;
    int start[3] = {0, 0, 0};
    uint8_t delay = 5;
};

// The lengths of a and b go into the trailer in two bytes each, low byte first (300 becomes 44,
// 1), so both must stay below 65536. The length of c is not stored; it is what remains of the
// total.
Bytes Join(const Settings& s, const Bytes& a, const Bytes& b = {}, const Bytes& c = {}) {
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), c.begin(), c.end());
    // The int extremes do not fit a byte and become its own extremes, -128 and 127. Other starts
    // keep their low eight bits, so -1 is stored as 255.
    auto start = [](int v) { return uint8_t(v == INT_MIN ? -128 : v == INT_MAX ? 127 : v); };
    const Bytes tail = {s.op,
                        uint8_t(a.size()),
                        uint8_t(a.size() >> 8),
                        uint8_t(b.size()),
                        uint8_t(b.size() >> 8),
                        s.flags,
                        s.width,
                        s.height,
                        start(s.start[0]),
                        start(s.start[1]),
                        start(s.start[2]),
                        s.delay};
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The directory must already exist; a file of the same name is overwritten.
bool Write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_ops_seeds DIR [LOADGIF-DIR]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes big = Animation(10, 8, 3, 0), small = Animation(4, 4, 2, -1, true), tall = Animation(6, 8, 4, -1, false, true);
    const Bytes optimized = FrameOptimized(16, 12, 9);
    const Bytes bmp = Still(CXIMAGE_FORMAT_BMP, 24), jpeg = Still(CXIMAGE_FORMAT_JPG, 24);

    struct Seed {
        const char* name;
        Bytes bytes;
    };
    Settings overlap{0};
    Settings merge{1};
    merge.start[0] = 1;
    merge.start[1] = -1;
    // For the inputs of merge_three, with 1, 4 and 2 frames, Merge's floor modulo brings these
    // starts to frames 0, 3 and 1.
    Settings merge3{1, 2};
    merge3.start[0] = INT_MIN;
    merge3.start[1] = INT_MAX;
    merge3.start[2] = 5;
    Settings scaleWhole{2, 1 | 4, 2};
    Settings scaleSquare{2, 4, 7};
    Settings scaleFixed{2, 0, 11, 11};
    Settings scaleRefused{2, 1, 20, 3};
    Settings scaleHalf{2, 0, 8, 6};
    // Not a whole multiple of the 16 x 12 source, so frame edges fall between output pixels:
    // column 2 lands at 2 * 37 / 16 = 4.625.
    Settings scaleUp{2, 0, 37, 23};
    Settings helpers{3, 0, 14, 5};
    helpers.delay = 230;

    // Merge checks frame counts before heights. Counts 2 and 3 have the common multiple 6, above
    // the larger count, and are refused; the seed with differing heights has 3 frames on both
    // sides, so it gets as far as the height check.
    const std::vector<Seed> seeds = {
        {"overlap", Join(overlap, big, small)},
        {"overlap_offsets", Join(overlap, Offset(12, 10), Animation(12, 6, 5, 2, false, false, 1))},
        {"overlap_second_larger", Join(overlap, small, big)},
        {"merge_two", Join(merge, big, Animation(5, 8, 6, 1, false, false, 2))},
        {"merge_three", Join(merge3, Animation(3, 8, 1), tall, Animation(8, 8, 2, 0, true))},
        {"merge_counts_disagree", Join(merge, Animation(4, 8, 2), Animation(4, 8, 3))},
        {"merge_heights_differ", Join(merge, big, Animation(4, 4, 3))},
        {"scale_gif_whole", Join(scaleWhole, big)},
        {"scale_gif_square", Join(scaleSquare, Offset(12, 10))},
        {"scale_gif_interlaced", Join(scaleFixed, Animation(7, 5, 3, 4, true, true, 3))},
        {"scale_bmp_whole", Join(scaleWhole, bmp)},
        {"scale_jpeg_square", Join(scaleFixed, jpeg)},
        {"scale_refused", Join(scaleRefused, big)},
        {"scale_frame_optimized_half", Join(scaleHalf, optimized)},
        {"scale_frame_optimized_up", Join(scaleUp, optimized)},
        {"scale_frame_optimized_square", Join(scaleSquare, optimized)},
        {"overlap_frame_optimized", Join(overlap, optimized, big)},
        {"merge_frame_optimized", Join(merge, optimized, Animation(5, 12, 4, 1))},
        {"helpers", Join(helpers, Animation(5, 3, 2, 3), bmp)},
    };
    for (const Seed& seed : seeds) {
        // Twelve bytes is the trailer alone, meaning that no picture was encoded.
        if (seed.bytes.size() <= 12 || !Write(dir, seed.name, seed.bytes)) {
            std::fprintf(stderr, "cannot write seed %s\n", seed.name);
            return 1;
        }
    }
    // The optional second directory receives the bare GIF, without a trailer, so it can be read as
    // an ordinary picture.
    if (argc == 3 && !Write(argv[2], "frame_optimized.gif", optimized)) {
        std::fprintf(stderr, "cannot write frame_optimized.gif\n");
        return 1;
    }
    std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
    return 0;
}
