// The failure reasons: every reason has a sentence, the details a message
// needs appear in it, and the first failure noted stays the cause.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

#include "op_fixtures.h"
#include "posix_compat.h"
#include "failure_reasons.h"
#include "utilgif_reasons.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace reason = Util::GIF::reason;
using reason::Failure;
using reason::Reason;

// The loop treats the reasons as consecutive numbers from 0 to kOverBudget. A reason numbered
// beyond kOverBudget is not visited until this bound moves, and a gap in the numbering would show
// up as "unknown reason".
TEST(Reason, EveryReasonHasItsOwnSentence) {
    std::set<std::string> seen;
    for (int32_t r = 0; r <= int32_t(Reason::kOverBudget); ++r) {
        const std::string text = reason::Text(Reason(r));
        EXPECT_NE(text, "unknown reason") << r;
        // insert() gives false in second when the text is already in the set, so two reasons
        // sharing one sentence fail here, at the later of the two.
        EXPECT_TRUE(seen.insert(text).second) << "twice: " << text;
    }
    // A number outside the enum must still give a printable string; the loop above relies on that
    // same string to spot a reason without a sentence.
    EXPECT_STREQ(reason::Text(Reason(9999)), "unknown reason");
}

TEST(Reason, SentencesCarryTheirDetails) {
    // Make takes the reason, the file index, then the numbers in the order its sentence needs
    // them. The file index does not show in the text. Numbers may change the wording: type 3 after
    // kNotAGif adds "(a JPEG picture)", type 0 adds nothing. Limits are details too: 1 << 28
    // prints as 268,435,456 and int64_t(1) << 30 as 1 GiB.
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
        {reason::Make(Reason::kNotAGif, 1, 0), "not a GIF"},
        {reason::Make(Reason::kAspectDiffers, 0, 640, 480, 100, 100), "aspect ratio differs (640x480 to 100x100)"},
        {reason::Make(Reason::kTooManyFramesToScale, 0, 41, 40), "has 41 frames, more than the 40 that can be scaled"},
        {reason::Make(Reason::kFrameCountsDiffer, 1, 4, 3), "frame counts 4 and 3 are incompatible"},
        {reason::Make(Reason::kHeightsDiffer, 1, 8, 10), "heights differ (8, the first input is 10)"},
        {reason::Make(Reason::kSecondLarger, 1, 20, 10, 10, 10), "second input is larger than the first (20x10 over 10x10)"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason::Describe(c.failure), c.sentence);
}

// The top-level spelling, kept for a release, names the same types.
static_assert(std::is_same<::reason::Failure, Util::GIF::reason::Failure>::value &&
                  std::is_same<::reason::Reason, Util::GIF::reason::Reason>::value,
              "reason:: is Util::GIF::reason::");

TEST(Reason, TheFirstFailureNotedIsTheCause) {
    Failure why;
    // A default Failure converts to false, so callers can test it directly for "nothing went
    // wrong".
    EXPECT_FALSE(why);
    // FromSystem is not told which file was involved; the third argument of Note adds it.
    reason::Note(&why, reason::FromSystem(Reason::kCannotWrite, ENOSPC), reason::kDestination);
    reason::Note(&why, reason::Make(Reason::kEncodeFailed));
    // Note has to accept a null target, so that code can report a failure without checking whether
    // its caller wanted the reason.
    reason::Note(nullptr, reason::Make(Reason::kEncodeFailed));
    EXPECT_TRUE(why);
    EXPECT_EQ(why.reason, Reason::kCannotWrite);
    EXPECT_EQ(why.file, reason::kDestination);
    // The later kEncodeFailed carries no system error, so ENOSPC here shows that the whole first
    // record survived, not just its reason.
    EXPECT_EQ(why.osError, ENOSPC);
}

// --- the reasons the operations give, each where it arises -----------------------

namespace ops {

using opfix::SolidGif;

// The length comes from strlen, so the terminating zero is left out and text with a zero inside
// would be cut short there.
std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// A GIF header whose logical screen is w x h, with one 1x1 frame: the screen
// alone decides whether the file passes a limit.
std::vector<uint8_t> ScreenGif(unsigned w, unsigned h) {
    std::vector<uint8_t> gif = SolidGif(1, 1, 1);
    // Bytes 6 to 9 of a GIF hold the screen width and height, low byte first: 8192 is stored as
    // 0x00 0x20. Each side has 16 bits, so 65535 is the largest value that fits.
    gif[6] = uint8_t(w), gif[7] = uint8_t(w >> 8), gif[8] = uint8_t(h), gif[9] = uint8_t(h >> 8);
    return gif;
}

// The vector is taken by value, so the caller's bytes keep their length. An n above the current
// size would pad with zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

// The pixels are never set: the tests use this picture for its type alone.
std::vector<uint8_t> Bmp(unsigned w, unsigned h) {
    CxImage image;
    image.Create(w, h, 24);
    CxMemFile out;
    image.Encode(&out, CXIMAGE_FORMAT_BMP);
    return out.Release();
}

struct Expected {
    Reason reason;
    int file;
    // Zero means "do not compare", so a case cannot demand that the first detail be zero.
    int64_t detail0 = 0;
};

void ExpectFailure(const Failure& why, const Expected& want, const std::string& label) {
    EXPECT_EQ(why.reason, want.reason) << label << ": " << reason::Describe(why);
    EXPECT_EQ(why.file, want.file) << label;
    if (want.detail0 != 0) {
        EXPECT_EQ(why.detail[0], want.detail0) << label;
    }
}

TEST(OperationReasons, OverlapTellsWhichInputAndWhy) {
    // The cut at 12 bytes ends one short of the 13 that signature and screen descriptor take.
    // 65535 x 8192 is 536,862,720 pixels, past 268,435,456; 16384 x 16384 is exactly that number,
    // so it passes the pixel limit and is refused by the animation limit, with its single frame as
    // first detail.
    const struct {
        const char* label;
        std::vector<uint8_t> first, second;
        Expected want;
    } cases[] = {
        {"garbage", Bytes("hello, not a picture"), SolidGif(4, 4, 1), {Reason::kNotAGif, 0}},
        {"a still", SolidGif(4, 4, 1), Bmp(2, 2), {Reason::kNotAGif, 1, CXIMAGE_FORMAT_BMP}},
        {"cut header", Cut(SolidGif(4, 4, 1), 12), SolidGif(4, 4, 1), {Reason::kDamaged, 0, CXIMAGE_FORMAT_GIF}},
        {"screen past the pixels", ScreenGif(65535, 8192), SolidGif(4, 4, 1), {Reason::kPastPixelLimit, 0, 65535}},
        {"one 16384x16384 frame", ScreenGif(16384, 16384), SolidGif(4, 4, 1), {Reason::kPastAnimationLimit, 0, 1}},
        {"second larger", SolidGif(4, 4, 1), SolidGif(5, 4, 1), {Reason::kSecondLarger, 1, 5}},
    };
    for (const auto& c : cases) {
        // Streams are built anew for each case, so no read position or output carries over.
        CxMemFile first(c.first.data(), c.first.size()), second(c.second.data(), c.second.size()), out;
        Failure why;
        EXPECT_EQ(Util::GIF::Overlap(&first, &second, &out, 10, &why), Util::GIF::kResultFail) << c.label;
        ExpectFailure(why, c.want, c.label);
    }
}

TEST(OperationReasons, MergeKeepsItsResultsAndTellsTheRule) {
    // The result codes differ by rule: unequal frame counts give kResultInvalidArg, the other
    // refusals kResultFail. The file is the position in the input list, so the third input is 2.
    // "GIF89a" alone has the signature but nothing after it, hence kDamaged and not kNotAGif.
    const struct {
        const char* label;
        std::vector<std::vector<uint8_t>> inputs;
        long result;
        Expected want;
    } cases[] = {
        {"counts 2 and 3", {SolidGif(4, 4, 2), SolidGif(4, 4, 3)}, Util::GIF::kResultInvalidArg,
         {Reason::kFrameCountsDiffer, 1, 2}},
        {"heights 4 and 5", {SolidGif(4, 4, 2), SolidGif(4, 5, 2)}, Util::GIF::kResultFail,
         {Reason::kHeightsDiffer, 1, 5}},
        {"third unreadable", {SolidGif(4, 4, 2), SolidGif(4, 4, 2), Bytes("GIF89a")}, Util::GIF::kResultFail,
         {Reason::kDamaged, 2}},
    };
    for (const auto& c : cases) {
        // files owns the streams and must outlive the raw pointers in streams. Growth of the
        // vector moves the unique_ptrs, not the objects they point to, so pointers taken earlier
        // stay valid.
        std::vector<std::unique_ptr<CxMemFile>> files;
        std::vector<CxFile*> streams;
        for (const auto& bytes : c.inputs) {
            files.push_back(std::make_unique<CxMemFile>(bytes.data(), bytes.size()));
            streams.push_back(files.back().get());
        }
        std::vector<int> starts(streams.size(), 0);
        CxMemFile out;
        Failure why;
        EXPECT_EQ(Util::GIF::Merge(streams, starts, &out, 10, &why), c.result) << c.label;
        ExpectFailure(why, c.want, c.label);
    }
    // An empty input list with one start value: the lists disagree in length and there is nothing
    // to merge.
    std::vector<CxFile*> none;
    std::vector<int> one{0};
    CxMemFile out;
    Failure why;
    EXPECT_EQ(Util::GIF::Merge(none, one, &out, 10, &why), Util::GIF::kResultFail);
    EXPECT_EQ(why.reason, Reason::kInvalidArgument);
}

TEST(OperationReasons, ScaleTellsTheRuleItRefusedBy) {
    std::vector<uint8_t> png;
    {
        CxImage image;
        image.Create(4, 4, 24);
        CxMemFile out;
        image.Encode(&out, CXIMAGE_FORMAT_PNG);
        png = out.Release();
    }
    // A whole of 0 asks for the centre square, so the 8x4 request is refused although the source
    // is square. The last case keeps the 4:3 shape of its source, so the aspect rule cannot refuse
    // it before the side limit does.
    const struct {
        const char* label;
        std::vector<uint8_t> source;
        int width, height, whole;
        Expected want;
    } cases[] = {
        {"aspect", SolidGif(8, 4, 1), 8, 8, 1, {Reason::kAspectDiffers, 0, 8}},
        {"square cut of 8x4", SolidGif(8, 8, 1), 8, 4, 0, {Reason::kNotSquare, 0, 8}},
        {"41 frames", SolidGif(2, 2, 41), 4, 4, 1, {Reason::kTooManyFramesToScale, 0, 41}},
        {"a PNG", png, 2, 2, 1, {Reason::kCannotScaleType, 0, CXIMAGE_FORMAT_PNG}},
        {"garbage", Bytes("not a picture at all"), 2, 2, 1, {Reason::kNotAPicture, 0}},
        {"no size", SolidGif(2, 2, 1), 0, 2, 1, {Reason::kInvalidArgument, reason::kNoFile}},
        {"past a side", SolidGif(4, 3, 1), 20480, 15360, 1, {Reason::kPastSideLimit, reason::kDestination, 20480}},
    };
    for (const auto& c : cases) {
        CxMemFile source(c.source.data(), c.source.size()), out;
        Failure why;
        // GIFScale reports refusal as plain 1, whatever the reason; only the Failure tells the
        // cases apart.
        EXPECT_EQ(Util::GIF::GIFScale(&source, &out, c.width, c.height, c.whole, &why), 1) << c.label;
        ExpectFailure(why, c.want, c.label);
    }
}

// Through the host: the system's own reason reaches the caller.
TEST(OperationReasons, HostFilesGiveTheSystemsReason) {
    opfix::TempDir dir;
    opfix::WriteFile(dir.File("a.gif"), SolidGif(4, 4, 2));
    const std::wstring a = dir.Wide("a.gif"), missing = dir.Wide("missing.gif");
    const std::wstring nowhere = dir.Wide("no/such/dir/out.gif"), out = dir.Wide("out.gif");
    {
        Failure why;
        EXPECT_EQ(Util::GIF::Overlap(a.c_str(), missing.c_str(), out.c_str(), 10, &why), Util::GIF::kResultFail);
        EXPECT_EQ(reason::Describe(why), "cannot open (No such file or directory)");
        EXPECT_EQ(why.file, 1);
    }
    {
        Failure why;
        // Both inputs are the same readable file, so the destination alone can fail. The system
        // error is the one a missing input gives, but the reason must say "write".
        EXPECT_EQ(Util::GIF::Overlap(a.c_str(), a.c_str(), nowhere.c_str(), 10, &why), Util::GIF::kResultFail);
        EXPECT_EQ(reason::Describe(why), "cannot write (No such file or directory)");
        EXPECT_EQ(why.file, reason::kDestination);
    }
    {
        Failure why;
        std::vector<wchar_t const*> inputs{a.c_str(), missing.c_str()};
        std::vector<int> starts{0, 0};
        EXPECT_EQ(Util::GIF::Merge(inputs, starts, out.c_str(), 10, &why), Util::GIF::kResultFail);
        EXPECT_EQ(why.reason, Reason::kCannotOpen);
        EXPECT_EQ(why.file, 1);
    }
    {
        Failure why;
        EXPECT_EQ(Util::GIF::GIFScale(missing.c_str(), out.c_str(), 2, 2, 1, &why), 1);
        EXPECT_EQ(reason::Describe(why), "cannot open (No such file or directory)");
    }
#if !defined(_WIN32)
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here: the
    // operations must refuse it without waiting.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    const std::wstring fifo = dir.Wide("fifo");
    {
        Failure why;
        EXPECT_EQ(Util::GIF::GIFScale(fifo.c_str(), out.c_str(), 2, 2, 1, &why), 1);
        EXPECT_EQ(why.reason, Reason::kNotRegularFile);
        // A second Failure is needed because the first one noted stays; reusing why would hide
        // what Overlap reports.
        Failure overlapWhy;
        EXPECT_EQ(Util::GIF::Overlap(a.c_str(), fifo.c_str(), out.c_str(), 10, &overlapWhy), Util::GIF::kResultFail);
        EXPECT_EQ(overlapWhy.reason, Reason::kNotRegularFile);
        EXPECT_EQ(overlapWhy.file, 1);
    }
    // Every call above that named out.gif failed, and none may leave a file behind.
    EXPECT_FALSE(opfix::Exists(dir.File("out.gif")));
#endif
}

#if !defined(_WIN32)
// A write that the system refuses halfway (the file-size limit stands in for
// a full disk) is told with the system's error, by the operation in a child.
TEST(OperationReasons, AFailedWriteCarriesTheSystemsError) {
    opfix::TempDir dir;
    opfix::WriteFile(dir.File("a.gif"), SolidGif(64, 64, 12));
    const std::wstring a = dir.Wide("a.gif"), out = dir.Wide("out.gif");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // The size limit and the ignored signal apply to a whole process, so a child takes them and
    // the test runner keeps its own settings.
    const pid_t pid = fork();
    if (pid == 0) {
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG, which
        // the operation can report.
        signal(SIGXFSZ, SIG_IGN);
        // 512 bytes for both the soft and the hard limit. It applies to files, not to pipes, so
        // the report still gets through.
        const rlimit limit{512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        Failure why;
        std::vector<wchar_t const*> inputs{a.c_str(), a.c_str()};
        std::vector<int> starts{0, 1};
        Util::GIF::Merge(inputs, starts, out.c_str(), 10, &why);
        const std::string text = std::to_string(why.file) + " " + reason::Describe(why);
        (void)!write(report[1], text.data(), text.size());
        // _exit skips destructors and exit handlers, so the child does not remove the parent's
        // temporary folder or run the test framework's shutdown.
        _exit(0);
    }
    // While the parent held the write end, read would wait forever if the child died without
    // reporting.
    close(report[1]);
    // Zero-filled and read one byte short, so the text is terminated whatever arrives.
    char text[256] = {};
    (void)!read(report[0], text, sizeof text - 1);
    close(report[0]);
    waitpid(pid, nullptr, 0);
    // The leading -1 is the file number the child put before the sentence.
    EXPECT_STREQ(text, "-1 cannot write (File too large)");
    EXPECT_FALSE(opfix::Exists(dir.File("out.gif")));
}
#endif

}  // namespace ops
}  // namespace
