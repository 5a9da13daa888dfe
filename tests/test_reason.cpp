// The failure reasons: every reason has a sentence, the details a message
// needs appear in it, and the first failure noted stays the cause.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "reason.h"

namespace {

using reason::Failure;
using reason::Reason;

TEST(Reason, EveryReasonHasItsOwnSentence) {
    std::set<std::string> seen;
    for (int32_t r = 0; r <= int32_t(Reason::kEncodeFailed); ++r) {
        const std::string text = reason::Text(Reason(r));
        EXPECT_NE(text, "unknown reason") << r;
        EXPECT_TRUE(seen.insert(text).second) << "twice: " << text;
    }
    EXPECT_STREQ(reason::Text(Reason(9999)), "unknown reason");
}

TEST(Reason, SentencesCarryTheirDetails) {
    const struct {
        Failure failure;
        const char* sentence;
    } cases[] = {
        {Failure{}, "success"},
        {reason::FromSystem(Reason::kCannotWrite, ENOSPC), "cannot write (No space left on device)"},
        {reason::FromSystem(Reason::kCannotOpen, ENOENT), "cannot open (No such file or directory)"},
        {reason::Make(Reason::kCannotWrite), "cannot write"},
        {reason::Make(Reason::kPastSideLimit, 0, 20480, 15360, 16384), "past the limit of 16384 pixels a side (20480x15360)"},
        {reason::Make(Reason::kPastPixelLimit, 0, 16384, 16385, 1 << 28),
         "past the limit of 268,435,456 pixels (16384x16385)"},
        {reason::Make(Reason::kPastAnimationLimit, 0, 40000, 1000, 1000, int64_t(1) << 30),
         "40,000 frames of 1000x1000, past the limit of 1 GiB of decoded frames"},
        {reason::Make(Reason::kResultPastLimit, -1, 902491, 1, 1), "the result would be 902,491 frames of 1x1, past the limit"},
        {reason::Make(Reason::kInputTooLarge, 0, int64_t(1) << 30), "larger than the limit of 1 GiB"},
        {reason::Make(Reason::kDamaged, 0, 2), "not a readable GIF"},
        {reason::Make(Reason::kNotAGif, 1, 3), "not a GIF (a JPEG picture)"},
        {reason::Make(Reason::kAspectDiffers, 0, 640, 480, 100, 100), "aspect ratio differs (640x480 to 100x100)"},
        {reason::Make(Reason::kTooManyFramesToScale, 0, 41, 40), "has 41 frames, more than the 40 that can be scaled"},
        {reason::Make(Reason::kFrameCountsDiffer, 1, 4, 3), "frame counts 4 and 3 are incompatible"},
        {reason::Make(Reason::kHeightsDiffer, 1, 8, 10), "heights differ (8, the first input is 10)"},
        {reason::Make(Reason::kSecondLarger, 1, 20, 10, 10, 10), "second input is larger than the first (20x10 over 10x10)"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason::Describe(c.failure), c.sentence);
}

TEST(Reason, TheFirstFailureNotedIsTheCause) {
    Failure why;
    EXPECT_FALSE(why);
    reason::Note(&why, reason::FromSystem(Reason::kCannotWrite, ENOSPC), reason::kDestination);
    reason::Note(&why, reason::Make(Reason::kEncodeFailed));
    reason::Note(nullptr, reason::Make(Reason::kEncodeFailed));
    EXPECT_TRUE(why);
    EXPECT_EQ(why.reason, Reason::kCannotWrite);
    EXPECT_EQ(why.file, reason::kDestination);
    EXPECT_EQ(why.osError, ENOSPC);
}

}  // namespace
