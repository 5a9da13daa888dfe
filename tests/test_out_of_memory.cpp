// test_out_of_memory.cpp - a GIF whose pictures are within the size limits
// but more than the process can allocate (a 32-bit host has 2 GB in all):
// the decoders give a clean failure, and an operation over them its failure
// result, instead of an exception through the caller.
//
// This program replaces the global operator new, so that a test can make
// every large allocation past a count fail. Where the image library does not
// allocate through it (a Windows DLL keeps its own operator new; valgrind
// puts its own in place) the tests skip. The same counts show that a very
// large frame is decoded in bounded memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "op_fixtures.h"
#include "options.h"
#include "utilgif.h"
#ifdef UTILGIF_OOM_C_ENTRIES
#include "utilgif_c.h"
#endif
#include "xfile.h"

#include <filesystem>
#include <functional>
#include <set>

namespace {

// Allocations of at least this size are the ones that may be refused.
constexpr size_t kLarge = 1 << 20;
std::atomic<size_t> g_large{kLarge};
std::atomic<bool> g_armed{false};
std::atomic<int> g_largeLeft{0};
std::atomic<int> g_largeSeen{0};

bool Refuse(size_t size) {
    if (size < g_large.load()) return false;
    ++g_largeSeen;
    return g_armed.load() && g_largeLeft.fetch_sub(1) <= 0;
}

void* Allocate(size_t size) {
    if (Refuse(size)) return nullptr;
    return std::malloc(size ? size : 1);
}

// True when the image library's allocations come here.
bool LibraryUsesOurNew() {
    const int before = g_largeSeen;
    CxImage image;
    image.Create(1024, 1024, 24, 0);
    return g_largeSeen > before;
}

// While it lives, the first `allowed` large allocations succeed and every
// later one fails.
class MemoryRunsOut {
public:
    explicit MemoryRunsOut(int allowed) {
        g_largeLeft = allowed;
        g_armed = true;
    }
    ~MemoryRunsOut() { g_armed = false; }
};

// A 2048x2048 screen of five frames, each a few pixels of data over a full
// frame: 16 MB of canvas and 4 MB a frame, from a file of about 200 bytes.
std::vector<uint8_t> LargeAnimation() {
    gifb::Raw raw;
    raw.Header(2048, 2048, 1);
    for (int k = 0; k < 5; ++k)
        raw.Gce(1, 5, -1).Descriptor(0, 0, 2048, 2048).ImageData(2, gifb::Lzw({0, 1, 1, 0}, 2));
    return raw.Trailer().Take();
}

// Three frames of 1400 x 1300, the second on a table of its own: each too
// large to be scaled beside another.
std::vector<uint8_t> LargeFrames() {
    gifb::Raw raw;
    raw.Header(1400, 1300, 1);
    raw.Gce(1, 5, -1).Descriptor(0, 0, 1400, 1300).ImageData(2, gifb::Lzw({0, 1, 1, 0, 1}, 2));
    raw.Gce(1, 5, -1).Descriptor(0, 0, 700, 1300, false, 2).ImageData(2, gifb::Lzw({1, 3, 2}, 2));
    raw.Gce(1, 5, 0).Descriptor(0, 0, 1400, 1300).ImageData(2, gifb::Lzw({1, 0, 0, 1}, 2));
    return raw.Trailer().Take();
}

#define SKIP_WHERE_NEW_IS_NOT_OURS() \
    if (!LibraryUsesOurNew()) GTEST_SKIP() << "the image library does not allocate through this program's operator new"

// How many large allocations succeed before the first fails: at the canvas,
// at the first frame, and frames later.
class OutOfMemory : public ::testing::TestWithParam<int> {};

TEST_P(OutOfMemory, LoadGifAndDecodeFailCleanly) {
    SKIP_WHERE_NEW_IS_NOT_OURS();
    const std::vector<uint8_t> gif = LargeAnimation();
    {
        MemoryRunsOut limit(GetParam());
        CxMemFile in(gif.data(), gif.size());
        int count = -1;
        CxImage* frames = CxImageHelper::LoadGif(&in, count);
        EXPECT_EQ(frames, nullptr);
        EXPECT_EQ(count, 0);
        delete[] frames;

        CxMemFile again(gif.data(), gif.size());
        CxImage image;
        EXPECT_FALSE(image.Decode(&again, CXIMAGE_FORMAT_GIF));
        EXPECT_EQ(image.GetDIB(), nullptr);
    }
    // With the memory back, the same file loads: the failure was the allocation's.
    const std::vector<CxImage> frames = gifb::LoadFrames(gif);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[4].GetWidth(), 2048u);
}

TEST_P(OutOfMemory, OverlapAndMergeReportFailureAndWriteNothing) {
    SKIP_WHERE_NEW_IS_NOT_OURS();
    const std::vector<uint8_t> gif = LargeAnimation();
    MemoryRunsOut limit(GetParam());
    CxMemFile first(gif.data(), gif.size()), second(gif.data(), gif.size()), out;
    EXPECT_EQ(Util::GIF::Overlap(&first, &second, &out, 5), Util::GIF::kResultFail);
    EXPECT_EQ(out.Length(), 0u);

    CxMemFile a(gif.data(), gif.size()), b(gif.data(), gif.size()), merged;
    std::vector<CxFile*> inputs{&a, &b};
    std::vector<int> starts{0, 0};
    EXPECT_EQ(Util::GIF::Merge(inputs, starts, &merged, 5), Util::GIF::kResultFail);
    EXPECT_EQ(merged.Length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(LargeAllocationsAllowed, OutOfMemory, ::testing::Values(0, 1, 3),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "after_" + std::to_string(param.param);
                         });

// --- memory running out inside each path operation ---------------------------
//
// For N = 0, 1, 2 ... until the operation succeeds, the first N allocations
// of 64 KiB or more succeed and every later one fails. Whatever the run
// gives - a failure result, or std::bad_alloc reaching the caller - the
// destination is either the old file, untouched and with nothing left
// beside it, or (only on success) the whole new GIF, decoded and compared
// with the one a run with all the memory makes.

struct PathOperation {
    const char* name;
    std::function<long(const opfix::TempDir& dir)> run;  // writes dir/out.gif
    long ok;
};

// What the tool asks: any sizes, holes kept, the loop count kept; a filter.
Util::GIF::Options ToolAsks(Util::GIF::Filter filter = Util::GIF::Filter::kArea) {
    Util::GIF::Options options;
    options.anySizes = true;
    options.keepTransparency = true;
    options.loop.kind = Util::GIF::LoopSetting::Kind::kKeep;
    options.placement.gravity = Util::GIF::Gravity::kSouthEast;
    options.filter = filter;
    return options;
}

// c.gif (LargeFrames) scaled on four threads, as the tool probes it.
long ScaleLargeFrames(const opfix::TempDir& dir, int width, int height, bool square) {
    Util::GIF::SizeRequest size;
    size.width = width, size.height = height, size.square = square;
    Util::GIF::Options options = ToolAsks();
    options.threads = 4;
    options.probeShape = true;
    return Util::GIF::ScaleWith(dir.Wide("c.gif").c_str(), dir.Wide("out.gif").c_str(), size, options, nullptr);
}

std::vector<PathOperation> PathOperations() {
    return {
        {"OverlapWith a smaller first input",
         [](const opfix::TempDir& dir) {
             return Util::GIF::OverlapWith(dir.Wide("b.gif").c_str(), dir.Wide("a.gif").c_str(),
                                           dir.Wide("out.gif").c_str(), ToolAsks(), nullptr);
         },
         Util::GIF::kResultOk},
        {"MergeWith",
         [](const opfix::TempDir& dir) {
             return Util::GIF::MergeWith({dir.Wide("a.gif").c_str(), dir.Wide("b.gif").c_str()}, {0, 1},
                                         dir.Wide("out.gif").c_str(), ToolAsks(), nullptr);
         },
         Util::GIF::kResultOk},
        {"ScaleWith lanczos3",
         [](const opfix::TempDir& dir) {
             Util::GIF::SizeRequest size;
             size.width = size.height = 300;
             return Util::GIF::ScaleWith(dir.Wide("a.gif").c_str(), dir.Wide("out.gif").c_str(), size,
                                         ToolAsks(Util::GIF::Filter::kLanczos3), nullptr);
         },
         0},
        {"ScaleWith nearest, square",
         [](const opfix::TempDir& dir) {
             Util::GIF::SizeRequest size;
             size.width = size.height = 512;
             size.square = true;
             return Util::GIF::ScaleWith(dir.Wide("b.gif").c_str(), dir.Wide("out.gif").c_str(), size,
                                         ToolAsks(Util::GIF::Filter::kNearest), nullptr);
         },
         0},
        {"ScaleWith within a byte budget, frames dropped",
         [](const opfix::TempDir& dir) {
             Util::GIF::SizeRequest size;
             size.width = size.height = 300;
             Util::GIF::Options options = ToolAsks();
             options.encoding.maxBytes = 2000;
             options.encoding.dropFrames = true;
             options.encoding.colours = 16;
             return Util::GIF::ScaleWith(dir.Wide("a.gif").c_str(), dir.Wide("out.gif").c_str(), size, options,
                                         nullptr);
         },
         0},
        // Frames too large to be made several at once are scaled while the
        // later ones decode: a failure on either side fails the whole call.
        {"ScaleWith large frames on four threads",
         [](const opfix::TempDir& dir) { return ScaleLargeFrames(dir, 350, 325, false); }, 0},
        {"ScaleWith large frames on four threads, square",
         [](const opfix::TempDir& dir) { return ScaleLargeFrames(dir, 200, 200, true); }, 0},
#ifdef UTILGIF_OOM_C_ENTRIES
        {"utilgif_scale_ex from memory to a path",
         [](const opfix::TempDir& dir) {
             const std::vector<uint8_t> bytes = opfix::ReadFile(dir.File("a.gif"));
             const std::string to = dir.File("out.gif");
             utilgif_source source = {nullptr, nullptr, bytes.data(), bytes.size()};
             utilgif_destination destination = {to.c_str(), nullptr, nullptr, 0};
             utilgif_options options = {};
             options.size = sizeof options;
             options.width = options.height = 300;
             options.filter = UTILGIF_FILTER_CATROM;
             options.dither = UTILGIF_DITHER_ORDERED;
             return long(utilgif_scale_ex(&source, &destination, &options));
         },
         0},
        {"utilgif_merge_ex on paths",
         [](const opfix::TempDir& dir) {
             const std::string a = dir.File("a.gif"), b = dir.File("b.gif"), to = dir.File("out.gif");
             const utilgif_source inputs[2] = {{a.c_str(), nullptr, nullptr, 0}, {b.c_str(), nullptr, nullptr, 0}};
             utilgif_destination destination = {to.c_str(), nullptr, nullptr, 0};
             utilgif_options options = {};
             options.size = sizeof options;
             options.flags = UTILGIF_KEEP_TRANSPARENCY;
             options.lossy = 40;
             return long(utilgif_merge_ex(inputs, nullptr, 2, &destination, &options));
         },
         Util::GIF::kResultOk},
#endif
        {"Overlap",
         [](const opfix::TempDir& dir) {
             return Util::GIF::Overlap(dir.Wide("a.gif").c_str(), dir.Wide("b.gif").c_str(), dir.Wide("out.gif").c_str(),
                                       4);
         },
         Util::GIF::kResultOk},
        {"Merge",
         [](const opfix::TempDir& dir) {
             const std::wstring a = dir.Wide("a.gif"), b = dir.Wide("b.gif");
             std::vector<const wchar_t*> inputs = {a.c_str(), b.c_str()};
             std::vector<int> starts = {0, 1};
             return Util::GIF::Merge(inputs, starts, dir.Wide("out.gif").c_str(), 4);
         },
         Util::GIF::kResultOk},
        {"GIFScale",
         [](const opfix::TempDir& dir) {
             return Util::GIF::GIFScale(dir.Wide("a.gif").c_str(), dir.Wide("out.gif").c_str(), 384, 384, 1);
         },
         0},
        {"GIFScale square",
         [](const opfix::TempDir& dir) {
             return Util::GIF::GIFScale(dir.Wide("b.gif").c_str(), dir.Wide("out.gif").c_str(), 300, 300, 0);
         },
         0},
    };
}

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The pixels of every frame, for comparing two outputs.
std::vector<std::vector<uint32_t>> Pixels(const std::vector<uint8_t>& gif) {
    std::vector<std::vector<uint32_t>> frames;
    for (const CxImage& frame : opfix::DecodeGif(gif)) {
        std::vector<uint32_t> pixels;
        for (long y = 0; y < long(frame.GetHeight()); ++y)
            for (long x = 0; x < long(frame.GetWidth()); ++x) {
                const RGBQUAD c = frame.GetPixelColor(x, y, true);
                pixels.push_back(uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue);
            }
        frames.push_back(std::move(pixels));
    }
    return frames;
}

TEST(OutOfMemoryPaths, EveryRunEndsWithTheOldFileOrTheWholeNewOne) {
    SKIP_WHERE_NEW_IS_NOT_OURS();
    opfix::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Frames of 256 x 256 and 256 x 192: every frame buffer is a large allocation.
    opfix::WriteFile(dir.File("a.gif"), opfix::SolidGif(256, 256, 2, 0));
    opfix::WriteFile(dir.File("b.gif"), opfix::SolidGif(200, 256, 4, 4));
    opfix::WriteFile(dir.File("c.gif"), LargeFrames());
    const std::vector<uint8_t> old = opfix::SolidGif(3, 3, 1, 9);
    g_large = 64 * 1024;
    for (const PathOperation& op : PathOperations()) {
        SCOPED_TRACE(op.name);
        std::filesystem::remove(dir.File("out.gif"));
        ASSERT_EQ(op.run(dir), op.ok);
        const auto wanted = Pixels(opfix::ReadFile(dir.File("out.gif")));
        ASSERT_FALSE(wanted.empty());
        const std::set<std::string> listing = Names(dir.path());
        bool succeeded = false;
        int allowed = 0;
        for (; !succeeded && allowed < 2000; ++allowed) {
            SCOPED_TRACE("large allocations allowed: " + std::to_string(allowed));
            opfix::WriteFile(dir.File("out.gif"), old);
            long result = -1;
            bool threw = false;
            {
                MemoryRunsOut limit(allowed);
                try {
                    result = op.run(dir);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            }
            succeeded = !threw && result == op.ok;
            const std::vector<uint8_t> now = opfix::ReadFile(dir.File("out.gif"));
            if (succeeded)
                EXPECT_EQ(Pixels(now), wanted);
            else
                ASSERT_EQ(now, old) << "result " << result << (threw ? ", std::bad_alloc" : "");
            ASSERT_EQ(Names(dir.path()), listing) << "a temporary file was left behind";
        }
        EXPECT_TRUE(succeeded);
        EXPECT_GT(allowed, 1) << "no large allocation was refused";
    }
    g_large = kLarge;
}

// Why the image library has two LZW decoders: a frame of up to 2^24 pixels
// is decoded at once into a buffer of its indices, by the faster decoder
// (strings copied from where they stand in that buffer); a larger one a row
// at a time, by the decoder that walks prefix chains, so that a frame of up
// to 2^28 pixels costs no buffer of all its indices beside the picture. So
// the frame of 16384 x 1025 makes one allocation of a whole frame's size
// fewer than the frame of 16384 x 1024, decoded as one picture. (The
// animation loader keeps every frame's rows until it composites them, and
// has the smaller frame decoded into where it keeps them.)
TEST(LzwMemory, AFrameOverTheBoundIsDecodedARowAtATime) {
    SKIP_WHERE_NEW_IS_NOT_OURS();
    auto frameSized = [](int width, int height) {
        gifb::Raw raw;
        raw.Header(width, height, 1);
        raw.Descriptor(0, 0, width, height).ImageData(2, gifb::Lzw(std::vector<uint8_t>(size_t(width) * height, 1), 2));
        const std::vector<uint8_t> gif = raw.Trailer().Take();
        g_large = size_t(width) * size_t(height);
        const int before = g_largeSeen;
        CxMemFile file(gif.data(), gif.size());
        int seen = 0;
        {
            CxImage picture;
            EXPECT_TRUE(picture.Decode(&file, CXIMAGE_FORMAT_GIF));
            seen = g_largeSeen - before;
            g_large = kLarge;
            EXPECT_EQ(picture.GetHeight(), unsigned(height));
        }
        return seen;
    };
    const int atOnce = frameSized(16384, 1024), rowAtATime = frameSized(16384, 1025);
    EXPECT_GT(rowAtATime, 0);  // the picture itself
    EXPECT_EQ(atOnce, rowAtATime + 1);
}

}  // namespace

// The replacements pair malloc with free, which GCC cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
