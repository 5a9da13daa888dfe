// test_options.cpp - the operations with options: a default Options does what
// the export does, and the delay rule of overlap and merge.
#include <gtest/gtest.h>

#include "op_fixtures.h"
#include "options.h"
#include "utilgif.h"
#include "xfile.h"

namespace {

using namespace opfix;
using Util::GIF::Options;

// Two 8x8 animations of 2 and 4 frames, the first with delay 7 throughout.
struct Pair {
    // The counts 2 and 4 make both operations give four frames, lcm(2, 4) for the overlap and the
    // longer input for a merge with both starts at 0, so one expectation serves the two runs
    // below.
    std::vector<uint8_t> first = SolidGif(8, 8, 2, 0), second = SolidGif(8, 8, 4, 4);
};

// Gives the decoded frames of the merged output. The caller's check of the frame count is what
// stops a test after a failed run, since nothing here returns early.
std::vector<CxImage> RunMerge(const Options& options) {
    Pair in;
    // The streams are built over the vectors of `in`, which is declared first and so destroyed
    // after them.
    CxMemFile a(in.first.data(), in.first.size()), b(in.second.data(), in.second.size()), out;
    reason::Failure why;
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a
    // vector cannot do.
    EXPECT_EQ(Util::GIF::MergeWith({&a, &b}, {0, 0}, &out, options, &why), Util::GIF::kResultOk) << reason::Describe(why);
    return DecodeGif(out.Release());
}

// Unlike the merge, the overlap takes exactly two streams and no start positions; the rest matches
// RunMerge so that both can be held to the same expected delays.
std::vector<CxImage> RunOverlap(const Options& options) {
    Pair in;
    CxMemFile a(in.first.data(), in.first.size()), b(in.second.data(), in.second.size()), out;
    reason::Failure why;
    EXPECT_EQ(Util::GIF::OverlapWith(&a, &b, &out, options, &why), Util::GIF::kResultOk) << reason::Describe(why);
    return DecodeGif(out.Release());
}

TEST(Options, OverlapAndMergeTakeTheFirstInputsDelayUnlessOneIsAsked) {
    struct Case {
        long delay;
        unsigned long want;
    } cases[] = {{Options::kDelayFromInput, 7}, {3, 3}, {25, 25}};
    for (const Case& c : cases) {
        Options options;
        options.delay = c.delay;
        // Both operations run before the first check, the merge first. The failure message names
        // the delay but not the operation.
        for (const auto& frames : {RunMerge(options), RunOverlap(options)}) {
            ASSERT_EQ(frames.size(), 4u);  // lcm(2, 4)
            for (const CxImage& frame : frames) EXPECT_EQ(frame.GetFrameDelay(), c.want) << "delay " << c.delay;
        }
    }
}

TEST(Options, ScaleWithAnExactSizeIsTheExportsScale) {
    const std::vector<uint8_t> gif = SolidGif(16, 8, 2);
    CxMemFile source(gif.data(), gif.size()), out;
    Util::GIF::SizeRequest size;
    size.width = 8;
    size.height = 4;
    reason::Failure why;
    ASSERT_EQ(Util::GIF::ScaleWith(&source, &out, size, Options(), &why), 0) << reason::Describe(why);
    const auto frames = DecodeGif(out.Release());
    ASSERT_EQ(frames.size(), 2u);
    // 16x8 to 8x4 is exactly half on both sides, so no rounding or aspect rule has a part in this
    // result.
    EXPECT_EQ(frames[0].GetWidth(), 8u);
    EXPECT_EQ(frames[0].GetHeight(), 4u);
    // Looks at the second frame, so that a result repeating the first one would fail.
    EXPECT_TRUE(PixelIs(frames[1], 3, 2, Distinct(1)));
}

// A request as the tool's words give it.
Util::GIF::SizeRequest Asked(int64_t w, int64_t h, int64_t percent = 0, int64_t per = 1,
                             Util::GIF::SizeFit fit = Util::GIF::SizeFit::kRound, bool square = false) {
    // A side left at 0 is derived from the picture's ratio, and a percentage is percent / per, so
    // 125 over 10 is 12.5%.
    Util::GIF::SizeRequest size;
    size.width = w, size.height = h, size.percentNumerator = percent, size.percentDenominator = per;
    size.fit = fit, size.square = square;
    return size;
}

TEST(Options, SizesRoundToTheNearestPixel) {
    using Util::GIF::SizeFit;
    // With both sides given, the fit decides. For 128x89 asked as 64x40, width 64 would need
    // height 45, so kRound refuses; kFit lets the height rule, 128 * 40 / 89 = 57.53, giving
    // 58x40; kStretch takes 64x40 as it is. kExact refuses any rounding: half of 89 is 44.5, while
    // half of 256x178 is whole. For a square, two different sides are refused unless kFit takes
    // the smaller.
    struct Case {
        int64_t pictureW, pictureH;
        Util::GIF::SizeRequest size;
        int width, height;  // 0: refused with `reason`
        reason::Reason reason = reason::Reason::kOk;
    } cases[] = {
        {128, 89, Asked(0, 0, 50), 64, 45},        // 44.5: halves up
        {337, 193, Asked(240, 0), 240, 137},       // 137.45
        {499, 281, Asked(0, 72), 128, 72},         // 127.86
        {1, 1000, Asked(0, 0, 10), 1, 100},        // 0.1: never below 1
        {1000, 1, Asked(0, 0, 10), 100, 1},
        {160, 120, Asked(0, 0, 5, 10), 1, 1},      // 0.5%
        {15, 11, Asked(0, 0, 30), 5, 4},           // the shorter side from the rounded longer one (3.67, not 3.3)
        {20, 16, Asked(0, 0, 125, 10), 3, 2},      // 12.5%
        {200, 100, Asked(100, 50), 100, 50},       // exact
        {128, 89, Asked(64, 45), 64, 45},          // what 64x gives
        {128, 89, Asked(58, 40), 58, 40},          // what x40 gives (57.53)
        {128, 89, Asked(64, 40), 0, 0, reason::Reason::kAspectDiffers},
        {128, 89, Asked(64, 40, 0, 1, SizeFit::kFit), 58, 40},
        {128, 89, Asked(64, 50, 0, 1, SizeFit::kFit), 64, 45},
        {128, 89, Asked(64, 40, 0, 1, SizeFit::kStretch), 64, 40},
        {128, 89, Asked(64, 45, 0, 1, SizeFit::kExact), 0, 0, reason::Reason::kAspectDiffers},
        {128, 89, Asked(0, 0, 50, 1, SizeFit::kExact), 0, 0, reason::Reason::kAspectDiffers},
        {256, 178, Asked(0, 0, 50, 1, SizeFit::kExact), 128, 89},
        {337, 193, Asked(0, 0, 50, 1, SizeFit::kRound, true), 97, 97},  // of the shorter side, 96.5
        {337, 193, Asked(40, 0, 0, 1, SizeFit::kRound, true), 40, 40},
        {337, 193, Asked(40, 30, 0, 1, SizeFit::kRound, true), 0, 0, reason::Reason::kNotSquare},
        {337, 193, Asked(40, 30, 0, 1, SizeFit::kFit, true), 30, 30},
        {100, 100, Asked(20000, 0), 0, 0, reason::Reason::kPastSideLimit},
        {100, 100, Asked(0, 0, 100000000), 0, 0, reason::Reason::kPastSideLimit},
        {INT32_MAX, INT32_MAX - 1, Asked(0, 0, INT32_MAX), 0, 0, reason::Reason::kPastSideLimit},  // no overflow
        {0, 0, Asked(0, 0, 50), 0, 0, reason::Reason::kInvalidArgument},  // nothing to take a ratio from
        {100, 100, Asked(0, 0), 0, 0, reason::Reason::kInvalidArgument},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a call that reports success without setting both sides fails the
        // comparisons below.
        int w = -1, h = -1;
        reason::Failure why;
        const bool ok = Util::GIF::ResolveSize(c.size, c.pictureW, c.pictureH, w, h, &why);
        // The label leaves out the denominator, the fit and the square flag, so rows that differ
        // only in those read alike in a failure.
        const std::string what = std::to_string(c.pictureW) + "x" + std::to_string(c.pictureH) + " to " +
                                 std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + " / " +
                                 std::to_string(c.size.percentNumerator);
        // For a refused request only the return value and the reason count; what is left in w and
        // h is printed but not checked.
        if (c.width == 0) {
            EXPECT_FALSE(ok) << what << " gave " << w << "x" << h;
            EXPECT_EQ(why.reason, c.reason) << what << ": " << reason::Describe(why);
            continue;
        }
        ASSERT_TRUE(ok) << what << ": " << reason::Describe(why);
        EXPECT_EQ(w, c.width) << what;
        EXPECT_EQ(h, c.height) << what;
    }
}

TEST(Options, ScaleWithRoundsAndRetimes) {
    // An 89-pixel side at 50% is 44.5, so this also shows that ScaleWith rounds up to 45 as
    // ResolveSize does.
    const std::vector<uint8_t> gif = SolidGif(128, 89, 3);  // delay 7
    // Speed 0 leaves the delay alone, otherwise the delay is divided by it and rounded: 7 / 2 =
    // 3.5 gives 4, 30 / 0.5 gives 60. 7 / 5 = 1.4 comes out as 2, the least a speed-up gives here,
    // yet an asked delay of 0 without a speed stays 0.
    struct Case {
        long delay;
        double speed;
        unsigned long want;
    } cases[] = {{Options::kDelayFromInput, 0, 7}, {Options::kDelayFromInput, 2, 4}, {Options::kDelayFromInput, 5, 2},
                 {30, 0, 30}, {30, 0.5, 60}, {0, 0, 0}};
    for (const Case& c : cases) {
        CxMemFile source(gif.data(), gif.size()), out;
        Options options;
        options.delay = c.delay, options.speed = c.speed;
        reason::Failure why;
        ASSERT_EQ(Util::GIF::ScaleWith(&source, &out, Asked(0, 0, 50), options, &why), 0) << reason::Describe(why);
        const auto frames = DecodeGif(out.Release());
        ASSERT_EQ(frames.size(), 3u);
        for (const CxImage& frame : frames) {
            EXPECT_EQ(frame.GetWidth(), 64u);
            EXPECT_EQ(frame.GetHeight(), 45u);
            EXPECT_EQ(frame.GetFrameDelay(), c.want) << c.delay << " at " << c.speed;
        }
        // (63, 44) has the highest x and y of a 64x45 frame, so the row gained by rounding up must
        // carry the full colour too.
        EXPECT_TRUE(PixelIs(frames[2], 63, 44, Distinct(2)));
    }
}

TEST(Options, OverlapAndMergeSpeedUpTheirDelay) {
    // 40 / 3 = 13.33 gives 13, and 7 / 100 stops at 2. Delay 1 at speed 2 is expected as 5, which
    // is 10 / 2 and not a rounded 0.5.
    struct Case {
        long delay;
        double speed;
        unsigned long want;
    } cases[] = {{Options::kDelayFromInput, 2, 4}, {Options::kDelayFromInput, 0.25, 28}, {40, 3, 13}, {1, 2, 5},
                 {Options::kDelayFromInput, 100, 2}};
    for (const Case& c : cases) {
        Options options;
        options.delay = c.delay, options.speed = c.speed;
        for (const auto& frames : {RunMerge(options), RunOverlap(options)}) {
            ASSERT_EQ(frames.size(), 4u);
            for (const CxImage& frame : frames) EXPECT_EQ(frame.GetFrameDelay(), c.want) << c.delay << " at " << c.speed;
        }
    }
}

}  // namespace

// The type the output's name asks for is checked on the bytes the library
// decodes: a source checked as a GIF by its name and replaced by a BMP
// before the decode (here: the entry told "GIF" and given a BMP) is refused,
// the destination untouched, where it was once written as BMP bytes under a
// GIF's name.
TEST(Options, ScaleRefusesASourceOfAnotherTypeThanTheNameAsks) {
    CxImage still;
    ASSERT_TRUE(still.Create(16, 8, 24));
    CxMemFile bmpFile, pngFile;
    ASSERT_TRUE(still.Encode(&bmpFile, CXIMAGE_FORMAT_BMP));
    ASSERT_TRUE(still.Encode(&pngFile, CXIMAGE_FORMAT_PNG));
    const std::vector<uint8_t> bmp = bmpFile.Release(), png = pngFile.Release(), gif = SolidGif(16, 8, 2);
    struct Case {
        const char* name;
        // A reference to one of the vectors above, which must outlive the table.
        const std::vector<uint8_t>& source;
        unsigned long named;
        reason::Reason want;  // kOk: written
    } cases[] = {
        {"a BMP named GIF", bmp, CXIMAGE_FORMAT_GIF, reason::Reason::kOtherTypeNamed},
        {"a GIF named JPEG", gif, CXIMAGE_FORMAT_JPG, reason::Reason::kOtherTypeNamed},
        {"a BMP named BMP", bmp, CXIMAGE_FORMAT_BMP, reason::Reason::kOk},
        {"a GIF of any name", gif, CXIMAGE_FORMAT_UNKNOWN, reason::Reason::kOk},
        {"a PNG, which no name makes scalable", png, CXIMAGE_FORMAT_PNG, reason::Reason::kCannotScaleType},
    };
    // Exactly half of 16x8, so a refusal can only come from the type and not from the aspect.
    Util::GIF::SizeRequest size;
    size.width = 8, size.height = 4;
    TempDir dir;
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.namedType = c.named;
        WriteFile(dir.File("in"), c.source);
        // Written anew for each case, so that the output of an earlier one cannot pass for a
        // change or for the old file.
        WriteFile(dir.File("out"), old);
        reason::Failure why;
        const long result = Util::GIF::ScaleWith(dir.Wide("in").c_str(), dir.Wide("out").c_str(), size, options, &why);
        EXPECT_EQ(result, c.want == reason::Reason::kOk ? 0 : 1);
        EXPECT_EQ(why.reason, c.want) << reason::Describe(why);
        // Compares two truths: the file is unchanged exactly when a refusal is wanted, so a
        // success that wrote nothing fails as well.
        EXPECT_EQ(ReadFile(dir.File("out")) == old, c.want != reason::Reason::kOk);

        // The same request on streams must give the same result and reason as on paths, with an
        // empty output standing for the untouched file.
        CxMemFile source(c.source.data(), c.source.size()), out;
        // Cleared so that the reason checked next comes from this call and not from the path run.
        why = reason::Failure();
        EXPECT_EQ(Util::GIF::ScaleWith(&source, &out, size, options, &why), result);
        EXPECT_EQ(why.reason, c.want);
        EXPECT_EQ(out.Length() == 0, c.want != reason::Reason::kOk);
    }
    Options options;
    options.namedType = CXIMAGE_FORMAT_GIF;
    reason::Failure why;
    CxMemFile source(bmp.data(), bmp.size()), out;
    ASSERT_EQ(Util::GIF::ScaleWith(&source, &out, size, options, &why), 1);
    // The failure is laid to the destination, because it is the output's name that disagrees with
    // a readable BMP source.
    EXPECT_EQ(why.file, reason::kDestination);
    EXPECT_EQ(reason::Describe(why), "names a GIF file, but a BMP source is written as BMP");
}
