// test_merge.cpp - Merge, judged by the decoded output.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

#include "frames.h"
#include "gif_builder.h"
#include "op_fixtures.h"
#include "utilgif.h"
#include "utilgif_reasons.h"

using namespace opfix;
using Util::GIF::kResultFail;
using Util::GIF::kResultInvalidArg;
using Util::GIF::kResultOk;

namespace {

// Input streams over GIFs, the caller's lists, and a destination to read back.
struct MergeCall {
    // Owns the streams. Each one sits on the heap, so the raw pointers in inputs stay good when
    // this vector grows.
    std::vector<std::unique_ptr<FakeFile>> files;
    std::vector<CxFile*> inputs;
    std::vector<int> starts;
    // Made with the call, so a test can arm it before Run, as the encoder failure test does, and
    // read what was written after.
    std::unique_ptr<FakeFile> destination{new FakeFile()};

    // Appends to the input list and the start list together, so entry j of both belongs to the
    // same input. Tests that need lists of unequal length push to or pop from them directly.
    void Add(std::vector<uint8_t> gif, int start = 0) {
        files.emplace_back(new FakeFile(std::move(gif)));
        inputs.push_back(files.back().get());
        starts.push_back(start);
    }
    // Copies both lists before the call and compares after it, on refusals as well as on success,
    // so every test that goes through here also checks that Merge neither edits the caller's lists
    // nor closes a stream it was lent.
    long Run(unsigned long delay = 20) {
        const std::vector<CxFile*> inputsBefore = inputs;
        const std::vector<int> startsBefore = starts;
        const long result = Util::GIF::Merge(inputs, starts, destination.get(), delay);
        // The caller's lists and streams are left as they were.
        EXPECT_EQ(inputs, inputsBefore);
        EXPECT_EQ(starts, startsBefore);
        for (const auto& f : files) EXPECT_EQ(f->closes(), 0);
        EXPECT_EQ(destination->closes(), 0);
        return result;
    }
    // Decodes whatever has been written so far; meaningful only after Run.
    std::vector<CxImage> Output() const { return DecodeGif(destination->written()); }
};

// One row of the table: the frame count of each input in order, and what Merge must answer. For a
// refused row outputFrames is not looked at, since the test returns before reading it.
struct CountCase {
    std::vector<int> counts;
    long result;
    int outputFrames;
};

// GoogleTest finds this overload by argument lookup and uses it to show the counts when it prints
// a parameter, in place of a dump of the struct's bytes.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << "counts";
    for (int n : c.counts) *os << ' ' << n;
}

class MergeCounts : public ::testing::TestWithParam<CountCase> {};

// Four-pixel-wide inputs whose frame k is Distinct(k): column block j of
// output frame i shows frame (i mod n_j) of input j.
TEST_P(MergeCounts, OutputHasTheLongestInputsFrameCount) {
    const CountCase c = GetParam();
    MergeCall call;
    // All inputs take their colours from Distinct(0) on, so inputs showing the same frame index
    // look alike; what tells them apart is the column block and the modulo.
    for (int n : c.counts) call.Add(SolidGif(4, 5, n));
    ASSERT_EQ(call.Run(), c.result);
    if (c.result != kResultOk) {
        EXPECT_TRUE(call.destination->written().empty());
        return;
    }
    const std::vector<CxImage> out = call.Output();
    ASSERT_EQ(int(out.size()), c.outputFrames);
    for (int i = 0; i < c.outputFrames; ++i) {
        SCOPED_TRACE("output frame " + std::to_string(i));
        EXPECT_EQ(out[size_t(i)].GetWidth(), 4u * c.counts.size());
        EXPECT_EQ(out[size_t(i)].GetHeight(), 5u);
        EXPECT_EQ(out[size_t(i)].GetFrameDelay(), 20u);
        // Input j covers columns 4j to 4j+3, and 4j+2 samples inside that block. For counts 6, 2,
        // 3, output frame 4 must show Distinct(4), Distinct(0) and Distinct(1) from left to right.
        for (size_t j = 0; j < c.counts.size(); ++j)
            EXPECT_TRUE(PixelIs(out[size_t(i)], long(4 * j + 2), 2, Distinct(i % c.counts[j]))) << "input " << j;
    }
}

// The order of the inputs matters: 6, 2, 3 is accepted while 2, 3, 6 is refused, although every
// count divides 6 in both. That fits a check of each count against the longest one before it,
// where 3 meets 2 and neither divides the other. A change that compares only with the overall
// longest would break the fourth row.
INSTANTIATE_TEST_SUITE_P(Table, MergeCounts,
                         ::testing::Values(CountCase{{6, 2, 3}, kResultOk, 6}, CountCase{{2, 4, 8}, kResultOk, 8},
                                           CountCase{{8, 4, 2}, kResultOk, 8}, CountCase{{5}, kResultOk, 5},
                                           CountCase{{2, 3, 6}, kResultInvalidArg, 0},
                                           CountCase{{3, 5}, kResultInvalidArg, 0}));

// A 3-frame input beside a 6-frame one shows its frames from its start frame
// on; any int is brought into range (floor modulo).
// What merge holds (its loaded inputs, the streams of the path overload) is
// destroyed from the last to the first, and the list is empty after.
TEST(Merge, HeldObjectsGoFromTheLastToTheFirst) {
    // Writes its id to a shared list when destroyed, which makes the order of destruction visible.
    struct Noted {
        Noted(std::vector<int>& into, int n) : order(into), id(n) {}
        ~Noted() { order.push_back(id); }
        std::vector<int>& order;
        int id;
    };
    // Must be declared outside the block: the destructor of the object left in held still writes
    // to it when the block ends.
    std::vector<int> order;
    {
        Util::GIF::OwnedList<Noted> held;
        for (int id = 0; id < 4; ++id) held.Append(std::make_unique<Noted>(order, id));
        held.Release();
        EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
        EXPECT_TRUE(held.Items().empty());
        // Appending after Release shows that the emptied list can be used again; this object is
        // never released by hand, so id 9 can only come from the owner's own destruction.
        held.Append(std::make_unique<Noted>(order, 9));
    }
    EXPECT_EQ(order.back(), 9);  // and what is left goes with the owner
}

TEST(Merge, StartFramesSelectTheFirstFrameShown) {
    struct Case {
        int start;
        int shown[6];
    };
    // Output frame i shows frame (start + i) mod 3 with a result that is never negative: start -1
    // gives 2, 0, 1. For 32-bit ints both INT_MAX and INT_MIN come to 1. The start has to be
    // reduced before i is added, as INT_MAX + 1 would overflow.
    const Case cases[] = {
        {0, {0, 1, 2, 0, 1, 2}}, {1, {1, 2, 0, 1, 2, 0}},       {4, {1, 2, 0, 1, 2, 0}},
        {3, {0, 1, 2, 0, 1, 2}}, {-1, {2, 0, 1, 2, 0, 1}},      {-3, {0, 1, 2, 0, 1, 2}},
        {INT_MAX, {1, 2, 0, 1, 2, 0}}, {INT_MIN, {1, 2, 0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start));
        MergeCall call;
        call.Add(SolidGif(3, 3, 6), 0);
        // Colours begin at Distinct(6), past the six of the first input, so a pixel taken from the
        // wrong input cannot pass for the right frame. The block of this input is columns 3 to 5,
        // sampled at 4 below.
        call.Add(SolidGif(3, 3, 3, 6), c.start);
        ASSERT_EQ(call.Run(), kResultOk);
        const std::vector<CxImage> out = call.Output();
        ASSERT_EQ(out.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(PixelIs(out[i], 1, 1, Distinct(int(i))));
            EXPECT_TRUE(PixelIs(out[i], 4, 1, Distinct(6 + c.shown[i]))) << "output frame " << i;
        }
    }
}

TEST(Merge, SecondInputBeginsAtTheFirstInputsWidth) {
    MergeCall call;
    call.Add(SolidGif(40, 50, 1, 0));
    call.Add(SolidGif(60, 50, 1, 1));
    ASSERT_EQ(call.Run(), kResultOk);
    const std::vector<CxImage> out = call.Output();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].GetWidth(), 100u);
    EXPECT_EQ(out[0].GetHeight(), 50u);
    // First and last row, and on each the outer columns plus 39 and 40, the two sides of the seam,
    // so a shift by a single pixel is caught.
    for (long y : {0l, 49l}) {
        EXPECT_TRUE(PixelIs(out[0], 0, y, Distinct(0)));
        EXPECT_TRUE(PixelIs(out[0], 39, y, Distinct(0)));
        EXPECT_TRUE(PixelIs(out[0], 40, y, Distinct(1)));
        EXPECT_TRUE(PixelIs(out[0], 99, y, Distinct(1)));
    }
}

// Loading refusals: nothing is written, whatever was loaded is released.
TEST(Merge, LoadingRulesRefuseWithTheirOwnResult) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> gifs;
        long result;
    };
    // The second row breaks two rules at once and expects the frame count's result, which fixes
    // which refusal wins: 2 and 3 frames give kResultInvalidArg even though the heights differ
    // too.
    const Case cases[] = {
        {"heights 50 and 51", {SolidGif(4, 50, 2), SolidGif(4, 51, 2)}, kResultFail},
        {"height and frame count both broken", {SolidGif(4, 50, 2), SolidGif(4, 51, 3)}, kResultInvalidArg},
        {"an input that does not load", {SolidGif(4, 4, 2), {'G', 'I', 'F'}}, kResultFail},
        {"an input without frames", {SolidGif(4, 4, 2), BuildGif({})}, kResultFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MergeCall call;
        for (const auto& gif : c.gifs) call.Add(gif);
        EXPECT_EQ(call.Run(), c.result);
        EXPECT_TRUE(call.destination->written().empty());
    }
}

TEST(Merge, ValidationRefusesBeforeAnythingIsRead) {
    MergeCall call;
    call.Add(SolidGif(4, 4, 1));
    call.Add(SolidGif(4, 4, 1));

    // Each defect is introduced alone and undone before the next, so every refusal has one cause.
    call.starts.push_back(0);  // one start frame too many
    EXPECT_EQ(call.Run(), kResultFail);
    call.starts.pop_back();

    // Called directly, because Run always passes the fixture's own destination.
    EXPECT_EQ(Util::GIF::Merge(call.inputs, call.starts, nullptr, 10), kResultFail);

    call.inputs.push_back(nullptr);  // a null input stream
    // Keeps the lists equally long, so that the null stream and not the length is what gets
    // refused.
    call.starts.push_back(0);
    EXPECT_EQ(call.Run(), kResultFail);

    // The same streams served all three calls, so a zero here covers each of them.
    for (const auto& f : call.files) EXPECT_EQ(f->reads(), 0u);
    EXPECT_TRUE(call.destination->written().empty());
}

TEST(Merge, EmptyListsWriteAnAnimationWithoutFrames) {
    MergeCall call;
    ASSERT_EQ(call.Run(), kResultOk);
    const std::vector<uint8_t>& written = call.destination->written();
    // Guards the signature check below, which reads the first three bytes.
    ASSERT_GE(written.size(), 6u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 3), "GIF");
    EXPECT_TRUE(call.Output().empty());
}

TEST(Merge, EncoderFailureThroughTheDestinationIsReported) {
    MergeCall call;
    call.Add(SolidGif(4, 4, 2));
    call.destination->FailWrites();
    EXPECT_EQ(call.Run(), kResultFail);
}

// 2000 one-pixel-wide frames beside a 16384-pixel-wide still would make
// 2000 frames of 16385 x 64: past the budget of a decoded animation.
TEST(Merge, OutputPastTheAnimationBudgetIsRefused) {
    // Heights match and 1 divides 2000, so no other rule can refuse this. Each input is modest,
    // 128,000 and 1,048,576 pixels over all its frames, but the output would be 2000 times
    // 1,048,640, about 2.1 billion.
    MergeCall call;
    call.Add(SolidGif(1, 64, 2000));
    call.Add(SolidGif(16384, 64, 1));
    EXPECT_EQ(call.Run(), kResultFail);
    EXPECT_TRUE(call.destination->written().empty());
}

// Lists that cannot bind to the plain references (brace lists, const
// vectors) reach the same merge, on paths and on streams, and tell why they
// are refused.
TEST(MergeConstLists, GiveWhatThePlainListsGive) {
    TempDir dir;
    WriteFile(dir.File("a.gif"), SolidGif(5, 6, 2, 0));
    WriteFile(dir.File("b.gif"), SolidGif(7, 6, 4, 4));
    const std::wstring a = dir.Wide("a.gif"), b = dir.Wide("b.gif");
    const std::wstring plain = dir.Wide("plain.gif"), braced = dir.Wide("braced.gif"), constant = dir.Wide("const.gif");
    // Holds pointers into the strings above, which must outlive every call that uses the list.
    std::vector<wchar_t const*> inputs = {a.c_str(), b.c_str()};
    std::vector<int> starts = {1, -1};
    ASSERT_EQ(Util::GIF::Merge(inputs, starts, plain.c_str(), 40), kResultOk);
    ASSERT_EQ(Util::GIF::Merge({a.c_str(), b.c_str()}, {1, -1}, braced.c_str(), 40), kResultOk);
    const std::vector<wchar_t const*> fixedInputs = inputs;
    const std::vector<int> fixedStarts = starts;
    Util::GIF::reason::Failure why;
    ASSERT_EQ(Util::GIF::Merge(fixedInputs, fixedStarts, constant.c_str(), 40, &why), kResultOk);
    const std::vector<uint8_t> expected = ReadFile(dir.File("plain.gif"));
    // Makes sure the reference is a real animation before the other outputs are compared with it
    // byte for byte.
    ASSERT_EQ(DecodeGif(expected).size(), 4u);
    EXPECT_EQ(ReadFile(dir.File("braced.gif")), expected);
    EXPECT_EQ(ReadFile(dir.File("const.gif")), expected);

    FakeFile first(ReadFile(dir.File("a.gif"))), second(ReadFile(dir.File("b.gif"))), out;
    ASSERT_EQ(Util::GIF::Merge({&first, &second}, {1, -1}, &out, 40), kResultOk);
    EXPECT_EQ(out.written(), expected);

    // One start for two inputs. The reason is checked as well as the result, since kResultFail
    // alone covers many refusals.
    EXPECT_EQ(Util::GIF::Merge(fixedInputs, {0}, dir.Wide("refused.gif").c_str(), 40, &why), kResultFail);
    EXPECT_EQ(why.reason, Util::GIF::reason::Reason::kInvalidArgument);
    EXPECT_FALSE(std::filesystem::exists(dir.File("refused.gif")));
}

TEST(MergePaths, WritesTheMergedFile) {
    TempDir dir;
    WriteFile(dir.File("a.gif"), SolidGif(5, 6, 2, 0));
    WriteFile(dir.File("b.gif"), SolidGif(7, 6, 4, 4));
    const std::wstring a = dir.Wide("a.gif"), b = dir.Wide("b.gif"), out = dir.Wide("out.gif");
    std::vector<wchar_t const*> inputs = {a.c_str(), b.c_str()};
    // Over 2 frames start 1 stays 1, and over 4 frames -1 becomes 3, so the first output frame
    // shows Distinct(1) beside Distinct(7).
    std::vector<int> starts = {1, -1};
    ASSERT_EQ(Util::GIF::Merge(inputs, starts, out.c_str(), 40), kResultOk);
    EXPECT_EQ(inputs, (std::vector<wchar_t const*>{a.c_str(), b.c_str()}));
    EXPECT_EQ(starts, (std::vector<int>{1, -1}));

    const std::vector<CxImage> frames = DecodeGif(ReadFile(dir.File("out.gif")));
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Columns 0 to 4 belong to the first input and 5 to 11 to the second, so 2 and 8 are
        // inside their blocks.
        EXPECT_TRUE(PixelIs(frames[i], 2, 3, Distinct(int((1 + i) % 2))));
        EXPECT_TRUE(PixelIs(frames[i], 8, 3, Distinct(4 + int((3 + i) % 4))));
    }

    // Placed after the checks with our own decoder, so those still run where Pillow is absent.
    if (!gifb::PillowAvailable()) GTEST_SKIP() << "Pillow is not installed";
    const std::vector<gifb::RgbaFrame> seen = gifb::PillowDecode(ReadFile(dir.File("out.gif")));
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("Pillow frame " + std::to_string(i));
        EXPECT_EQ(seen[i].width, 12);
        EXPECT_EQ(seen[i].height, 6);
        // GIF delays count hundredths of a second and Pillow reports milliseconds, so 40 reads
        // back as 400.
        EXPECT_EQ(seen[i].duration, 400);
        EXPECT_TRUE(RgbaIs(seen[i].At(2, 3), Distinct(int((1 + i) % 2))));
        EXPECT_TRUE(RgbaIs(seen[i].At(8, 3), Distinct(4 + int((3 + i) % 4))));
    }
}

// Path refusals: nothing is created, an existing destination keeps its content.
TEST(MergePaths, RefusalsLeaveTheDestinationAlone) {
    TempDir dir;
    WriteFile(dir.File("a.gif"), SolidGif(4, 4, 2));
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteFile(dir.File("out.gif"), old);
    const std::wstring a = dir.Wide("a.gif"), missing = dir.Wide("missing.gif");
    const std::wstring out = dir.Wide("out.gif"), fresh = dir.Wide("fresh.gif");
    const std::wstring unopenable = dir.Wide("no-such-folder/out.gif");

    std::vector<wchar_t const*> inputs = {a.c_str(), nullptr, a.c_str()};
    std::vector<int> starts = {0, 0, 0};
    EXPECT_EQ(Util::GIF::Merge(inputs, starts, fresh.c_str(), 10), kResultFail);  // null path in the middle

    inputs = {a.c_str(), a.c_str()};
    std::vector<int> oneStart = {0};
    EXPECT_EQ(Util::GIF::Merge(inputs, oneStart, fresh.c_str(), 10), kResultFail);  // lengths differ
    EXPECT_EQ(Util::GIF::Merge(inputs, starts, nullptr, 10), kResultFail);
    EXPECT_FALSE(Exists(dir.File("fresh.gif")));

    // Back to one start per input, which leaves the missing folder as the only cause of the next
    // refusal.
    starts = {0, 0};
    EXPECT_EQ(Util::GIF::Merge(inputs, starts, unopenable.c_str(), 10), kResultFail);

    inputs = {a.c_str(), missing.c_str()};
    EXPECT_EQ(Util::GIF::Merge(inputs, starts, out.c_str(), 10), kResultFail);
    WriteFile(dir.File("b.gif"), SolidGif(4, 4, 3));
    const std::wstring b = dir.Wide("b.gif");
    inputs = {a.c_str(), b.c_str()};
    // Frame counts 2 and 3 are found incompatible only once both files have been loaded; the
    // destination must still be untouched then, as the last check shows for this call and the one
    // before.
    EXPECT_EQ(Util::GIF::Merge(inputs, starts, out.c_str(), 10), kResultInvalidArg);
    EXPECT_EQ(ReadFile(dir.File("out.gif")), old);
}

}  // namespace
