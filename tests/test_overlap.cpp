// test_overlap.cpp - Overlap and Gcd, judged by the decoded output.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <ostream>

#include "gcd.h"
#include "gif_builder.h"
#include "op_fixtures.h"
#include "utilgif.h"
#include "utilgif_reasons.h"

using namespace opfix;
using Util::GIF::kResultFail;
using Util::GIF::kResultOk;

namespace {

// The rows fix the edge cases as well as plain pairs: a zero operand yields the other one, two
// zeros yield 0, and the sign is not normalised, since -4 and 6 give 2 while INT_MIN and -1 give
// -1. That last row matters because INT_MIN % -1 is undefined in C++: its quotient does not fit in
// an int.
TEST(Gcd, Table) {
    struct Case {
        int a, b, gcd;
    };
    const Case cases[] = {
        {12, 18, 6}, {18, 12, 6}, {7, 9, 1}, {5, 5, 5}, {0, 5, 5}, {5, 0, 5}, {0, 0, 0},
        {1, INT_MAX, 1}, {INT_MAX, INT_MAX, INT_MAX}, {-4, 6, 2}, {INT_MIN, -1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::GIF::Gcd(c.a, c.b), c.gcd) << c.a << ", " << c.b;
}

TEST(Gcd, LeastCommonMultipleIsFormedIn64Bits) {
    EXPECT_EQ(Util::GIF::LeastCommonMultiple(2, 3), 6);
    EXPECT_EQ(Util::GIF::LeastCommonMultiple(4, 6), 12);
    // These two are coprime, so the multiple is their product, 4,295,032,832, just past what 32
    // bits hold. The cast on the first factor keeps the expected value itself from overflowing.
    EXPECT_EQ(Util::GIF::LeastCommonMultiple(65536, 65537), int64_t(65536) * 65537);
    // The greatest common divisor of 0 and 0 is 0, so dividing by it unguarded would be a division
    // by zero.
    EXPECT_EQ(Util::GIF::LeastCommonMultiple(0, 0), 0);
}

// The first input (mixed in): left half transparent, right half Distinct(6 + k)
// in frame k, so the output shows the second input's frame on the left and
// the first input's frame on the right.
std::vector<uint8_t> HalfTransparentGif(int frames) {
    // The list holds raw pointers only, so this vector must keep the images alive until BuildGif
    // has returned.
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> list;
    for (int k = 0; k < frames; ++k) {
        // Palette entry 1 fills columns 0 to 3 and is the transparent index; its black should
        // never reach the output.
        owned.push_back(IndexedFrame(8, 6, {Distinct(6 + k), Rgb{0, 0, 0}},
                                     [](long x, long) { return uint8_t(x < 4 ? 1 : 0); }, 1));
        list.push_back(owned.back().get());
    }
    return BuildGif(list);
}

// The flags are declared before the files that receive their addresses, so they are initialised
// first and destroyed last. Keep a Streams where it was built: moving it would leave the files
// pointing at the old object's flags.
struct Streams {
    bool destroyed[3] = {false, false, false};
    std::unique_ptr<FakeFile> first, second, destination;
    Streams(std::vector<uint8_t> a, std::vector<uint8_t> b)
        : first(new FakeFile(std::move(a), &destroyed[0])),
          second(new FakeFile(std::move(b), &destroyed[1])),
          destination(new FakeFile({}, &destroyed[2])) {}
    long Run(unsigned long delay = 25) {
        // Raw pointers are passed, so ownership stays with this struct.
        return Util::GIF::Overlap(first.get(), second.get(), destination.get(), delay);
    }
    // The caller's streams stay open and alive whatever the outcome.
    void ExpectUntouched() const {
        EXPECT_EQ(first->closes() + second->closes() + destination->closes(), 0);
        EXPECT_FALSE(destroyed[0] || destroyed[1] || destroyed[2]);
    }
};

struct Pairing {
    int firstFrames, secondFrames, outputFrames;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Pairing's namespace;
// without it, failures would show the parameter as raw bytes.
void PrintTo(const Pairing& p, std::ostream* os) {
    *os << p.firstFrames << " and " << p.secondFrames << " frames";
}

class OverlapPairing : public ::testing::TestWithParam<Pairing> {};

// Output frame i is frame (i mod N2) of the second input with frame (i mod
// N1) of the first mixed in; every frame has the caller's delay and no
// transparency.
TEST_P(OverlapPairing, FramesCycleThroughBothInputs) {
    const Pairing p = GetParam();
    // The colours of the two inputs must not overlap, or a pixel could match the wrong source. The
    // second uses Distinct(0) to Distinct(5) at most and the first starts at Distinct(6), so a
    // pairing with more than six second frames would break this.
    Streams s(HalfTransparentGif(p.firstFrames), SolidGif(8, 6, p.secondFrames));
    ASSERT_EQ(s.Run(25), kResultOk);
    s.ExpectUntouched();

    const std::vector<CxImage> out = DecodeGif(s.destination->written());
    // Stops here on a wrong count, as the loop below indexes up to outputFrames.
    ASSERT_EQ(int(out.size()), p.outputFrames);
    for (int i = 0; i < p.outputFrames; ++i) {
        SCOPED_TRACE("output frame " + std::to_string(i));
        EXPECT_EQ(out[size_t(i)].GetWidth(), 8u);
        EXPECT_EQ(out[size_t(i)].GetHeight(), 6u);
        EXPECT_EQ(out[size_t(i)].GetFrameDelay(), 25u);
        // Column 1 lies in the transparent half and column 6 in the opaque one. With 2 and 3
        // frames, output frame 4 shows Distinct(1) on the left (4 mod 3) and Distinct(6) on the
        // right (4 mod 2 is 0).
        EXPECT_TRUE(PixelIs(out[size_t(i)], 1, 3, Distinct(i % p.secondFrames)));
        EXPECT_TRUE(PixelIs(out[size_t(i)], 6, 3, Distinct(6 + i % p.firstFrames)));
    }
}

// The output length is the least common multiple of the counts, not their product: 4 and 6 give
// 12, not 24.
INSTANTIATE_TEST_SUITE_P(Counts, OverlapPairing,
                         ::testing::Values(Pairing{2, 3, 6}, Pairing{4, 6, 12}, Pairing{1, 5, 5}, Pairing{3, 3, 3}));

// A 100 x 80 first input over a 41 x 30 second: x = 29, y = 25, so the
// output's corners are the first input's pixels (29, 25) and (69, 54).
TEST(Overlap, OffsetIsHalfTheDifferenceRoundedDown) {
    // Only the two marker pixels take entry 1, which is Distinct(0); the rest are Distinct(1). The
    // far marker is the offset plus the second input's last pixel: 29 + 40 = 69 and 25 + 29 = 54.
    auto first = IndexedFrame(100, 80, {Distinct(1), Distinct(0)}, [](long x, long y) {
        return uint8_t((x == 29 && y == 25) || (x == 69 && y == 54) ? 1 : 0);
    });
    Streams s(BuildGif({first.get()}), SolidGif(41, 30, 1, 3));
    ASSERT_EQ(s.Run(), kResultOk);
    const std::vector<CxImage> out = DecodeGif(s.destination->written());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].GetWidth(), 41u);
    EXPECT_EQ(out[0].GetHeight(), 30u);
    EXPECT_TRUE(PixelIs(out[0], 0, 0, Distinct(0)));
    EXPECT_TRUE(PixelIs(out[0], 40, 29, Distinct(0)));
    // The corners' neighbours must be the other colour, which shows that each marker is a single
    // pixel and the corners did not match by chance.
    EXPECT_TRUE(PixelIs(out[0], 1, 0, Distinct(1)));
    EXPECT_TRUE(PixelIs(out[0], 0, 1, Distinct(1)));
    EXPECT_TRUE(PixelIs(out[0], 39, 29, Distinct(1)));
}

// Every refusal of the stream overload: E_FAIL, nothing written, the
// caller's streams open and alive.
TEST(Overlap, RefusalsWriteNothing) {
    const std::vector<uint8_t> good = SolidGif(20, 20, 2);
    // A valid signature followed by three bytes, so the data ends inside the seven-byte logical
    // screen descriptor.
    const std::vector<uint8_t> garbage = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};
    struct Case {
        const char* what;
        std::vector<uint8_t> first, second;
    };
    // The size cases exceed the 20 x 20 first input by one pixel in one dimension, so each is
    // refused for that dimension alone.
    const Case cases[] = {
        {"second input wider", good, SolidGif(21, 20, 1)},
        {"second input taller", good, SolidGif(20, 21, 1)},
        {"first input does not load", garbage, good},
        {"second input does not load", good, garbage},
        {"first input without frames", BuildGif({}), good},
        {"second input empty", good, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Streams s(c.first, c.second);
        EXPECT_EQ(s.Run(), kResultFail);
        EXPECT_TRUE(s.destination->written().empty());
        s.ExpectUntouched();
    }
}

TEST(Overlap, NullStreamsAreRefusedBeforeLoading) {
    // Both inputs are valid, leaving the null argument as the only cause of failure.
    Streams s(SolidGif(4, 4, 1), SolidGif(4, 4, 1));
    EXPECT_EQ(Util::GIF::Overlap(nullptr, s.second.get(), s.destination.get(), 10), kResultFail);
    EXPECT_EQ(Util::GIF::Overlap(s.first.get(), nullptr, s.destination.get(), 10), kResultFail);
    EXPECT_EQ(Util::GIF::Overlap(s.first.get(), s.second.get(), nullptr, 10), kResultFail);
    // Covers all three calls, so a null destination too must be noticed before either input is
    // read.
    EXPECT_EQ(s.first->reads() + s.second->reads(), 0u);
    EXPECT_TRUE(s.destination->written().empty());
}

TEST(Overlap, EncoderFailureThroughTheDestinationIsReported) {
    // The inputs are valid and equal in size, so the failure can only come from the writes.
    Streams s(SolidGif(6, 6, 2), SolidGif(6, 6, 3));
    s.destination->FailWrites();
    EXPECT_EQ(s.Run(), kResultFail);
    s.ExpectUntouched();
}

// 673 and 661 one-pixel frames (two files of 15 KB) would make 444,853
// output frames, which hold 2.3 GB while they are built and written (about
// 5 KB a frame, whatever its size): refused with the reason before anything
// is built, as 1200 and 1201 frames are.
TEST(Overlap, OutputPastTheAnimationBudgetIsRefused) {
    // Both pairs are coprime, so the output count is the full product: 673 x 661 = 444,853 and
    // 1200 x 1201 = 1,441,200. The failure's first detail carries that count.
    for (int frames : {673, 1200}) {
        Streams s(SolidGif(1, 1, frames), SolidGif(1, 1, frames == 673 ? 661 : 1201));
        reason::Failure why;
        EXPECT_EQ(Util::GIF::Overlap(s.first.get(), s.second.get(), s.destination.get(), 5, &why), kResultFail);
        EXPECT_EQ(why.reason, reason::Reason::kResultPastLimit) << frames;
        EXPECT_EQ(why.file, reason::kDestination);
        EXPECT_EQ(why.detail[0], frames == 673 ? 444853 : 1441200);
        EXPECT_TRUE(s.destination->written().empty());
    }
}

TEST(OverlapPaths, WritesTheFileThatTheStreamsWould) {
    TempDir dir;
    WriteFile(dir.File("first.gif"), HalfTransparentGif(2));
    WriteFile(dir.File("second.gif"), SolidGif(8, 6, 3));
    const std::wstring first = dir.Wide("first.gif"), second = dir.Wide("second.gif"), out = dir.Wide("out.gif");
    ASSERT_EQ(Util::GIF::Overlap(first.c_str(), second.c_str(), out.c_str(), 30), kResultOk);

    const std::vector<CxImage> frames = DecodeGif(ReadFile(dir.File("out.gif")));
    ASSERT_EQ(frames.size(), 6u);
    // The last frame has index 5, pairing second frame 2 (5 mod 3) with first frame 1 (5 mod 2),
    // whose colour is Distinct(6 + 1).
    EXPECT_TRUE(PixelIs(frames[5], 1, 3, Distinct(2)));
    EXPECT_TRUE(PixelIs(frames[5], 6, 3, Distinct(7)));

    // The skip returns from the test, so it comes after the checks that do not need Pillow.
    if (!gifb::PillowAvailable()) GTEST_SKIP() << "Pillow is not installed";
    const std::vector<gifb::RgbaFrame> seen = gifb::PillowDecode(ReadFile(dir.File("out.gif")));
    ASSERT_EQ(seen.size(), 6u);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("Pillow frame " + std::to_string(i));
        EXPECT_EQ(seen[i].width, 8);
        EXPECT_EQ(seen[i].height, 6);
        // GIF delays are in hundredths of a second and Pillow reports milliseconds, so 30 becomes
        // 300.
        EXPECT_EQ(seen[i].duration, 300);
        EXPECT_TRUE(RgbaIs(seen[i].At(1, 3), Distinct(int(i % 3))));
        EXPECT_TRUE(RgbaIs(seen[i].At(6, 3), Distinct(6 + int(i % 2))));
    }
}

TEST(OverlapPaths, NullPathsAndMissingInputsLeaveTheDestinationAlone) {
    TempDir dir;
    WriteFile(dir.File("in.gif"), SolidGif(4, 4, 1));
    // These bytes are no GIF, so any write to the destination would show in the comparisons below.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteFile(dir.File("out.gif"), old);
    const std::wstring in = dir.Wide("in.gif"), missing = dir.Wide("missing.gif"), out = dir.Wide("out.gif");
    const std::wstring fresh = dir.Wide("fresh.gif");

    EXPECT_EQ(Util::GIF::Overlap(nullptr, in.c_str(), fresh.c_str(), 10), kResultFail);
    EXPECT_EQ(Util::GIF::Overlap(in.c_str(), nullptr, fresh.c_str(), 10), kResultFail);
    EXPECT_EQ(Util::GIF::Overlap(in.c_str(), in.c_str(), nullptr, 10), kResultFail);
    // A refused call must not leave a newly created file behind either.
    EXPECT_FALSE(Exists(dir.File("fresh.gif")));

    EXPECT_EQ(Util::GIF::Overlap(missing.c_str(), in.c_str(), out.c_str(), 10), kResultFail);
    EXPECT_EQ(Util::GIF::Overlap(in.c_str(), missing.c_str(), out.c_str(), 10), kResultFail);
    EXPECT_EQ(ReadFile(dir.File("out.gif")), old);

    // A second input wider than the first: refused after the destination was opened.
    WriteFile(dir.File("wide.gif"), SolidGif(5, 4, 1));
    const std::wstring wide = dir.Wide("wide.gif");
    EXPECT_EQ(Util::GIF::Overlap(in.c_str(), wide.c_str(), out.c_str(), 10), kResultFail);
    // The old contents must survive even this late refusal, so opening the destination may not
    // truncate it.
    EXPECT_EQ(ReadFile(dir.File("out.gif")), old);
}

}  // namespace
