// test_output_memory.cpp - what an operation really holds in memory, counted
// through this program's operator new: its output, against the estimate that
// the operations refuse oversized requests by, and its input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <algorithm>
#include <memory>
#include <vector>

#include "frames.h"
#include "gcd.h"
#include "op_fixtures.h"
#include "options.h"
#include "posix_compat.h"
#include "scale.h"
#include "threads_variable.h"
#include "utilgif.h"
#include "xfile.h"

namespace {

// Every block carries its size in front of it, so that the live bytes and
// their peak are known exactly, whatever the allocator rounds to.
constexpr size_t kHeader = 16;
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* Allocate(size_t size) {
    char* p = static_cast<char*>(std::malloc(size + kHeader));
    if (!p) return nullptr;
    *reinterpret_cast<size_t*>(p) = size;
    const size_t live = g_live.fetch_add(size) + size;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
    return p + kHeader;
}

void Free(void* block) {
    if (!block) return;
    char* p = static_cast<char*>(block) - kHeader;
    g_live.fetch_sub(*reinterpret_cast<size_t*>(p));
    std::free(p);
}

// The most bytes held at once while `run` runs, past those held before it.
template <class F>
size_t PeakOf(F run) {
    const size_t before = g_live.load();
    g_peak = before;
    run();
    return g_peak.load() - before;
}

// Frames of pseudo-random indices: the content that codes largest.
std::vector<uint8_t> NoiseGif(int width, int height, int frames, long transIndex = -1) {
    std::vector<opfix::Rgb> palette;
    for (int k = 0; k < 12; ++k) palette.push_back(opfix::Distinct(k));
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> list;
    for (int k = 0; k < frames; ++k) {
        owned.push_back(opfix::IndexedFrame(width, height, palette, [k](long x, long y) {
            uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(k) * 83492791u;
            v ^= v >> 13;
            v *= 0x5bd1e995u;
            return uint8_t((v >> 15) % 12);
        }, transIndex));
        list.push_back(owned.back().get());
    }
    return opfix::BuildGif(list);
}

size_t HeldByDecoding(const std::vector<std::vector<uint8_t>>& gifs) {
    return PeakOf([&] {
        std::vector<std::vector<CxImage>> all;
        for (const auto& g : gifs) all.push_back(opfix::DecodeGif(g));
        g_peak = g_live.load();
    });
}

// True when the image library's allocations come here (a Windows DLL keeps
// its own operator new).
bool LibraryUsesOurNew() {
    return PeakOf([] {
               CxImage image;
               image.Create(64, 64, 24, 0);
           }) >= 64 * 64 * 3;
}

struct Shape {
    const char* what;
    int frames1, width1, height1;  // the input: the first of two for overlap and merge
    int frames2, width2, height2;  // the second input; for scale, the requested size
    enum Op { kOverlap, kMerge, kScaleWhole, kScaleSquare } op;
    bool tool = false;  // with the tool's settings: holes kept (of inputs with holes), any sizes, Lanczos-3
};

// What the operation's output costs: the peak of the operation past what
// decoding its inputs alone holds. The estimate is the one the operation
// checks against its limit.
void MeasureAndEstimate(const Shape& s, size_t* measured, uint64_t* estimated) {
    using namespace Util::GIF;
    const long hole = s.tool ? 0 : -1;
    const std::vector<uint8_t> a = NoiseGif(s.width1, s.height1, s.frames1, hole);
    const bool two = s.op == Shape::kOverlap || s.op == Shape::kMerge;
    const std::vector<uint8_t> b = two ? NoiseGif(s.width2, s.height2, s.frames2, hole) : std::vector<uint8_t>();
    Options tool;
    tool.anySizes = tool.keepTransparency = s.tool;
    tool.filter = s.tool ? Filter::kLanczos3 : Filter::kArea;
    tool.maxFrames = kNoFrameCap;
    SizeRequest size;
    size.width = s.width2;
    size.height = s.height2;
    size.square = s.op == Shape::kScaleSquare;
    const size_t inputs = HeldByDecoding(two ? std::vector<std::vector<uint8_t>>{a, b} : std::vector<std::vector<uint8_t>>{a});
    long result = -1;
    const size_t peak = PeakOf([&] {
        CxMemFile first(a.data(), a.size()), second(b.data(), b.size()), out;
        std::vector<CxFile*> inputsList{&first, &second};
        std::vector<int> starts{0, 0};
        switch (s.op) {
        case Shape::kOverlap:
            result = s.tool ? OverlapWith(&first, &second, &out, tool, nullptr) : Overlap(&first, &second, &out, 5);
            break;
        case Shape::kMerge:
            result = s.tool ? MergeWith(inputsList, starts, &out, tool, nullptr) : Merge(inputsList, starts, &out, 5);
            break;
        default:
            result = s.tool ? ScaleWith(&first, &out, size, tool, nullptr)
                            : ScaleWithFrameCap(&first, &out, s.width2, s.height2, s.op == Shape::kScaleWhole, kNoFrameCap);
        }
    });
    ASSERT_EQ(result, 0) << s.what;
    *measured = peak - inputs;
    const int64_t frames = s.op == Shape::kOverlap ? LeastCommonMultiple(s.frames1, s.frames2)
                           : s.op == Shape::kMerge ? std::max(s.frames1, s.frames2)
                                                   : s.frames1;
    switch (s.op) {
    case Shape::kOverlap: *estimated = OutputBytes(frames, s.width2, s.height2, kReducedFramesCost); break;
    case Shape::kMerge: *estimated = OutputBytes(frames, s.width1 + s.width2, s.height1, kReducedFramesCost); break;
    case Shape::kScaleWhole: *estimated = OutputBytes(frames, s.width2, s.height2, kScaledColourCost); break;
    case Shape::kScaleSquare: *estimated = OutputBytes(frames, s.width2, s.height2, kScaledPaletteCost); break;
    }
}

// The bound an operation refuses a request by is what the request would
// cost: a low one lets small inputs ask for more than a 32-bit host has (two
// GIFs of a few hundred 1x1 frames made 2.3 GB of output frames where 1 GiB
// was allowed); a high one refuses what would fit.
TEST(OutputMemory, TheEstimateIsWithinAQuarterOfWhatTheOutputHolds) {
    if (!LibraryUsesOurNew()) GTEST_SKIP() << "the image library does not allocate through this program's operator new";
    const ThreadsVariable one("1");  // one frame in the making at a time: a peak that does not vary
    const Shape shapes[] = {
        {"overlap of many 1x1 frames", 97, 1, 1, 89, 1, 1, Shape::kOverlap},
        {"overlap of many frames", 7, 80, 80, 5, 80, 80, Shape::kOverlap},
        {"overlap of two large frames", 2, 640, 480, 1, 640, 480, Shape::kOverlap},
        {"merge of many 1x1 frames", 2000, 1, 1, 2000, 1, 1, Shape::kMerge},
        {"merge of two large frames", 2, 640, 480, 1, 640, 480, Shape::kMerge},
        {"scale of many 1x1 frames", 2000, 1, 1, 0, 2, 2, Shape::kScaleWhole},
        {"scale of a few large frames", 3, 300, 200, 0, 600, 400, Shape::kScaleWhole},
        {"square of many frames", 20, 80, 80, 0, 160, 160, Shape::kScaleSquare},
        {"square of a few large frames", 3, 400, 300, 0, 600, 600, Shape::kScaleSquare},
        {"tool: overlap of two large frames with holes", 2, 640, 480, 1, 640, 480, Shape::kOverlap, true},
        {"tool: merge of two large frames with holes", 2, 640, 480, 1, 640, 480, Shape::kMerge, true},
        {"tool: merge of many 1x1 frames with holes", 2000, 1, 1, 2000, 1, 1, Shape::kMerge, true},
        {"tool: lanczos3 of a few large frames", 3, 300, 200, 0, 600, 400, Shape::kScaleWhole, true},
        {"tool: lanczos3 square", 3, 400, 300, 0, 600, 600, Shape::kScaleSquare, true},
    };
    for (const Shape& s : shapes) {
        size_t measured = 0;
        uint64_t estimated = 0;
        MeasureAndEstimate(s, &measured, &estimated);
        EXPECT_LE(double(estimated), 1.25 * double(measured)) << s.what << ": measured " << measured;
        EXPECT_GE(double(estimated), 0.75 * double(measured)) << s.what << ": measured " << measured;
    }
}

// On one thread the frames are made as the load goes on, each loaded frame
// released once its own output frame and the next one are made: the decoded
// animation is never held whole beside the scaled one (it was, until the
// load ended: photo-gs to half peaked 10.3 MiB where 6.4 do now).
TEST(InputMemory, LoadedFramesGoAsTheyAreScaled) {
    if (!LibraryUsesOurNew()) GTEST_SKIP() << "the image library does not allocate through this program's operator new";
    using namespace Util::GIF;
    const ThreadsVariable one("1");  // the frames made in order: a peak that does not vary
    const std::vector<uint8_t> gif = NoiseGif(320, 240, 60);
    const size_t decoded = HeldByDecoding({gif});
    Options options;
    options.maxFrames = kNoFrameCap;
    for (const bool square : {false, true}) {
        SizeRequest size;
        size.width = 40;
        size.height = square ? 40 : 30;
        size.square = square;
        const uint64_t output =
            OutputBytes(60, size.width, size.height, square ? kScaledPaletteCost : kScaledColourCost);
        long result = -1;
        const size_t peak = PeakOf([&] {
            CxMemFile in(gif.data(), gif.size()), out;
            result = ScaleWith(&in, &out, size, options, nullptr);
        });
        EXPECT_EQ(result, 0) << (square ? "square" : "whole");
        EXPECT_LT(double(peak), 0.5 * double(decoded) + double(output) + double(gif.size()))
            << (square ? "square" : "whole") << ": peak " << peak << ", the decoded animation " << decoded;
    }
}

// A file already in memory is decoded where it stands: the decoders take a
// memory stream's bytes without a copy, and GIFScale on streams keeps the one
// copy it reads its source into (a 900 MB file held 1.8 GB more).
TEST(InputMemory, AFileInMemoryIsNotCopiedAgain) {
    if (!LibraryUsesOurNew()) GTEST_SKIP() << "the image library does not allocate through this program's operator new";
    const size_t padding = size_t(8) << 20;
    std::vector<uint8_t> gif = opfix::SolidGif(2, 2, 2);
    gif.resize(gif.size() + padding, 0);  // past the trailer: read, and passed over
    const size_t loaded = PeakOf([&] {
        CxMemFile in(gif.data(), gif.size());
        int count = 0;
        delete[] CxImageHelper::LoadGif(&in, count);
        EXPECT_EQ(count, 2);
    });
    EXPECT_LT(loaded, padding / 8);
    const size_t decoded = PeakOf([&] {
        CxMemFile in(gif.data(), gif.size());
        CxImage image;
        EXPECT_TRUE(image.Decode(&in, CXIMAGE_FORMAT_UNKNOWN));
    });
    EXPECT_LT(decoded, padding / 8);
    const size_t scaled = PeakOf([&] {
        CxMemFile in(gif.data(), gif.size()), out;
        EXPECT_EQ(Util::GIF::GIFScale(&in, &out, 4, 4, 1), 0);
    });
    EXPECT_LT(scaled, padding + padding / 4);
}

}  // namespace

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
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
