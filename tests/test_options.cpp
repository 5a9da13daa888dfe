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
    std::vector<uint8_t> first = SolidGif(8, 8, 2, 0), second = SolidGif(8, 8, 4, 4);
};

std::vector<CxImage> RunMerge(const Options& options) {
    Pair in;
    CxMemFile a(in.first.data(), in.first.size()), b(in.second.data(), in.second.size()), out;
    reason::Failure why;
    EXPECT_EQ(Util::GIF::MergeWith({&a, &b}, {0, 0}, &out, options, &why), Util::GIF::kResultOk) << reason::Describe(why);
    return DecodeGif(out.Release());
}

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
    EXPECT_EQ(frames[0].GetWidth(), 8u);
    EXPECT_EQ(frames[0].GetHeight(), 4u);
    EXPECT_TRUE(PixelIs(frames[1], 3, 2, Distinct(1)));
}

}  // namespace
