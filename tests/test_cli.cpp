// test_cli.cpp - runs the built utilgif tool on small generated GIFs and
// checks what it writes (decoded frames, sizes, delays, pixels), its exit
// statuses and its messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "op_fixtures.h"
#include "posix_compat.h"
#include "ximage.h"

namespace {

using opfix::Distinct;
using opfix::DistinctIndexAt;

// What one run of the tool left behind. A status of -1 stands until a run sets it, and no test
// expects that value, so a run without a proper exit code fails the check on status.
struct Result {
    int status = -1;
    std::string out, err;
};

// Counts newline characters, not pieces of text: "a\nb" gives 1 and an empty string 0. Tests use
// it after finding the messages they expect, to show that nothing else was printed.
int CountLines(const std::string& text) {
    int lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

#if defined(_WIN32)
namespace fs = std::filesystem;

// The tool's path made absolute while the working directory is still the
// test's own (under Wine a "/..." path is relative to the current drive).
const std::string& ToolPath() {
    // A function-local static is computed at the first call and then kept. Tool() makes that call
    // while building its command, before it changes the working directory, so the stored path
    // stays right for later runs from other folders.
    static const std::string path = fs::absolute(fs::u8path(UTILGIF_TOOL_PATH)).u8string();
    return path;
}
#endif

// Runs the real executable through the system shell in a folder that belongs to one test.
// GoogleTest constructs a new fixture for each test, so dir_ and the files SetUp() writes are
// fresh, and tests may overwrite or remove them without affecting each other. Tool() runs a
// command line and collects the result, and Decoded() reads back a GIF the run wrote.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // first.gif: 20x16, 2 frames; columns 0-9 transparent, the rest
        // Distinct(frame). second.gif: 10x8, 3 solid frames Distinct(4 + frame).
        const std::vector<opfix::Rgb> palette = {{0, 0, 0}, Distinct(0), Distinct(1)};
        // The unique_ptrs own the images while frames holds plain pointers to them for BuildGif,
        // so owned must live until the GIF has been built.
        std::vector<std::unique_ptr<CxImage>> owned;
        std::vector<CxImage*> frames;
        for (int k = 0; k < 2; ++k) {
            // The lambda gives the palette index of each pixel: 0 for columns 0-9, and 1 + k for
            // the rest. Frame 0 therefore uses entry 1, Distinct(0), and frame 1 uses entry 2,
            // Distinct(1), which lets a test tell the frames apart by colour.
            owned.push_back(opfix::IndexedFrame(20, 16, palette, [k](long x, long) { return uint8_t(x < 10 ? 0 : 1 + k); }, 0));
            frames.push_back(owned.back().get());
        }
        // The delay of 25 differs from the 7 that tests expect of second.gif, so a result's delay
        // shows which input it was taken from.
        opfix::WriteFile(File("first.gif"), opfix::BuildGif(frames, 25));
        opfix::WriteFile(File("second.gif"), opfix::SolidGif(10, 8, 3, 4));
        // An empty subfolder, used as another working directory for relative paths and as a place
        // for inputs that do not lie beside the others.
        mkdir(File("sub").c_str(), 0777);
    }

    std::string File(const std::string& name) const { return dir_.File(name); }

    // Runs the tool in the folder (or its subfolder `cwd`) with the shell
    // words in args; stdin is a file of the folder, or nothing.
    Result Tool(const std::string& args, const std::string& stdinName = "", const std::string& cwd = "") const {
        // The tool may run in a subfolder, but its input and the two capture files are still named
        // through File(), so they stay in the main folder whatever cwd is.
        const std::string where = cwd.empty() ? dir_.path() : File(cwd);
        Result r;
#if defined(_WIN32)
        // cmd.exe: the child inherits the folder entered here, and the line
        // (UTF-8 made UTF-16) is quoted once more, as /c drops the outer quotes.
        const std::string in = stdinName.empty() ? "NUL" : File(stdinName);
        const std::string command = "\"\"" + ToolPath() + "\" " + args + " <\"" + in + "\" >\"" + File("tool.out") +
                                    "\" 2>\"" + File("tool.err") + "\"\"";
        // The current directory belongs to the whole process, so it is saved here and put back
        // right after the run; otherwise later file access through relative paths would start from
        // the tool's folder.
        const fs::path previous = fs::current_path();
        fs::current_path(fs::u8path(where));
        // The wide call keeps names outside the active code page intact: the UTF-8 command is
        // converted to UTF-16 through fs::path.
        r.status = _wsystem(fs::u8path(command).wstring().c_str());
        fs::current_path(previous);
#else
        // Without a named input the tool reads an immediate end of file, so a run cannot wait for
        // somebody to type.
        const std::string in = stdinName.empty() ? "/dev/null" : File(stdinName);
        // Paths stand in single quotes, but args goes in bare so that the shell splits it into
        // words. The redirections belong to the command after the cd and are resolved there, so
        // the paths from File() and the tool's own path must hold from the new directory too. With
        // && the tool does not start if the cd fails.
        const std::string command = "cd '" + where + "' && '" UTILGIF_TOOL_PATH "' " + args + " <'" + in + "' >'" +
                                    File("tool.out") + "' 2>'" + File("tool.err") + "'";
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not an exit code, and WEXITSTATUS has a meaning only
        // after a normal exit. If the tool itself dies from a signal, the shell usually exits with
        // 128 plus the signal number, which differs from the 0, 1 and 2 that tests expect.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
        // Each run writes to the same two files, so they are read into the result before the next
        // run replaces them.
        r.out = opfix::ReadText(File("tool.out"));
        r.err = opfix::ReadText(File("tool.err"));
#if defined(_WIN32)
        // Text output ends its lines with CR-LF there; a GIF on standard
        // output is binary and stays as it is.
        const auto unix_lines = [](std::string text) {
            // Removes the CR of the first CR-LF pair until no pair is left. Each turn shortens the
            // text by one character, so the loop ends; a lone CR is kept.
            for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
            return text;
        };
        r.err = unix_lines(r.err);
        // rfind with start position 0 can match only at the beginning, so this is a test for a
        // prefix. Dropping bytes from a GIF that happens to contain CR-LF would damage its data.
        if (r.out.rfind("GIF8", 0) != 0) r.out = unix_lines(r.out);
#endif
        return r;
    }

    std::vector<CxImage> Decoded(const std::string& name) const { return opfix::DecodeGif(opfix::ReadFile(File(name))); }

    // The overlay of first.gif into second.gif: 6 frames of 10x8; columns
    // 0-4 show the second input through the first's transparent half.
    void ExpectOverlay(const std::vector<CxImage>& frames, unsigned long delay) const {
        // In a helper, a failed ASSERT returns from the helper only. That keeps the indexing below
        // within the vector, while the calling test goes on with its next step.
        ASSERT_EQ(frames.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(frames[i].GetWidth(), 10u);
            EXPECT_EQ(frames[i].GetHeight(), 8u);
            EXPECT_EQ(frames[i].GetFrameDelay(), delay);
            // Column 1 lies in the transparent half, so the second input shows. Its three colours
            // start at 4 and repeat: 4, 5, 6, 4, 5, 6.
            EXPECT_EQ(DistinctIndexAt(frames[i], 1, 3), 4 + i % 3) << "frame " << i;
            // Column 8 lies in the opaque half and shows the first input, whose two frames
            // alternate 0, 1, 0, 1, 0, 1. Six frames are the shortest run in which cycles of 2 and
            // 3 both end together.
            EXPECT_EQ(DistinctIndexAt(frames[i], 8, 3), i % 2) << "frame " << i;
        }
    }

    opfix::TempDir dir_;
};

// Performs one overlay in three ways, by plain paths, through standard streams and by relative
// paths from another folder, and holds each result to the same pixel checks. Only the expected
// delay changes, 30 when given and 25 when inherited.
TEST_F(Cli, OverlapByPathsStreamsAndRelativePaths) {
    Result r = Tool("overlap first.gif second.gif -o out.gif --delay 30");
    ASSERT_EQ(r.status, 0) << r.err;
    // A successful small job prints nothing at all on standard error.
    EXPECT_EQ(r.err, "");
    ExpectOverlay(Decoded("out.gif"), 30);

    // "-" on both sides: standard input in, standard output out. Without
    // --delay every frame takes the first input's first-frame delay.
    r = Tool("overlap - second.gif -o -", "first.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectOverlay(opfix::DecodeGif(std::vector<uint8_t>(r.out.begin(), r.out.end())), 25);

    // Paths relative to the working directory, ".." and UTF-8 names included.
    opfix::WriteFile(File("na\xC3\xAFve.gif"), opfix::ReadFile(File("first.gif")));
    // Runs from sub, so every "../" leads back to the main folder. The output lands there too,
    // which is why Decoded() finds it without a subfolder.
    r = Tool("overlap ../na\xC3\xAFve.gif ../second.gif -o ../\xC3\xBC.gif", "", "sub");
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectOverlay(Decoded("\xC3\xBC.gif"), 25);
}

// FIRST smaller than SECOND goes on it too, centred or where --gravity and
// --at say (partly off it as well); where neither input shows anything the
// result stays transparent (first.gif's columns 0-9).
TEST_F(Cli, OverlapEitherWayRoundAndAnywhere) {
    struct Case {
        const char* options;
        long x, y;  // where second.gif's 10x8 lands on first.gif's 20x16
    } cases[] = {{"", 5, 4}, {"--gravity southeast", 10, 8}, {"--gravity NorthWest", 0, 0}, {"--at -5,-4", -5, -4},
                 {"--at=13,12", 13, 12}};
    for (const Case& c : cases) {
        const Result r = Tool(std::string("overlap second.gif first.gif -o out.gif ") + c.options);
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        const std::vector<CxImage> frames = Decoded("out.gif");
        ASSERT_EQ(frames.size(), 6u) << c.options;
        for (int i = 0; i < 6; ++i)
            for (long y = 0; y < 16; y += 3)
                for (long x = 0; x < 20; ++x) {
                    const bool top = x >= c.x && x < c.x + 10 && y >= c.y && y < c.y + 8;
                    const RGBQUAD p = frames[size_t(i)].GetPixelColor(x, y, true);
                    const int want = top ? 4 + i % 3 : x < 10 ? -1 : i % 2;  // -1: transparent
                    if (want < 0) {
                        ASSERT_EQ(p.rgbReserved, 0) << c.options << " " << x << "," << y;
                    } else {
                        ASSERT_EQ(DistinctIndexAt(frames[size_t(i)], x, y), want) << c.options << " " << x << "," << y;
                    }
                }
    }
}

// Loop counts (none, forever and counts up to the largest) survive every
// command, or --loop sets them, as our decoder and gifsicle read them back.
TEST_F(Cli, LoopCountsKeptOrSetByEveryCommand) {
#if defined(_WIN32)
    const bool gifsicle = false;
    const auto gifsicleLoops = [](const std::string&) { return 0; };
#else
    const bool gifsicle = std::system("gifsicle --version >/dev/null 2>&1") == 0;
    // -1 for no loop extension, 0 forever, else the count.
    const auto gifsicleLoops = [&](const std::string& name) {
        FILE* pipe = popen(("gifsicle --info '" + File(name) + "' 2>&1").c_str(), "r");
        std::string text;
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        if (pipe) pclose(pipe);
        if (text.find("loop forever") != std::string::npos) return 0;
        const size_t at = text.find("loop count ");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 11);
    };
#endif
    const char* commands[] = {"scale in.gif -o out.gif --size 50%", "overlap in.gif other.gif -o out.gif",
                              "merge in.gif other.gif -o out.gif"};
    struct Setting {
        const char* option;
        int loops;  // what the output holds; 1000: the input's own
    } settings[] = {{"", 1000}, {"--loop once", -1}, {"--loop forever", 0}, {"--loop 0", 0}, {"--loop 7", 7},
                    {"--loop=65535", 65535}};
    for (const int loops : {-1, 0, 1, 3, 65535}) {
        gifb::Gif in;
        in.width = in.height = 8;
        in.globalPalette = {{0, 0, 0}, {200, 30, 30}};
        in.loops = loops;
        in.frames = {gifb::Solid(0, 0, 8, 8, 1, 5), gifb::Solid(2, 2, 4, 4, 0, 5)};
        opfix::WriteFile(File("in.gif"), gifb::Build(in));
        in.loops = loops == 3 ? 9 : 3;  // the second input's own never shows
        opfix::WriteFile(File("other.gif"), gifb::Build(in));
        for (const char* command : commands)
            for (const Setting& s : settings) {
                const std::string args = std::string(command) + " " + s.option;
                const int want = s.loops == 1000 ? loops : s.loops;
                const Result r = Tool(args);
                ASSERT_EQ(r.status, 0) << args << ": " << r.err;
                const std::vector<CxImage> frames = Decoded("out.gif");
                ASSERT_FALSE(frames.empty()) << args;
                EXPECT_EQ(frames[0].GetLoops(), want) << args << ", input loops " << loops;
                if (gifsicle) {
                    EXPECT_EQ(gifsicleLoops("out.gif"), want) << args << ", input loops " << loops;
                }
            }
    }
}

TEST_F(Cli, MergeFromStartFrames) {
    // second.gif (3 frames, from frame 1) beside a 4x8 strip of 6 frames
    // (from frame -1, that is 5).
    opfix::WriteFile(File("strip.gif"), opfix::SolidGif(4, 8, 6, 0));
    Result r = Tool("merge second.gif strip.gif -o merged.gif --start 1,-1 --delay 7");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto frames = Decoded("merged.gif");
    // The inputs have 3 and 6 frames, so the shorter one plays twice.
    ASSERT_EQ(frames.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        // Widths add up to 10 + 4 = 14. Column 2 below therefore belongs to second.gif, and column
        // 12 is the third column of the strip.
        EXPECT_EQ(frames[i].GetWidth(), 14u);
        EXPECT_EQ(frames[i].GetFrameDelay(), 7u);
        // Starting at frame 1, the first input runs 5, 6, 4, 5, 6, 4. The strip starts at its last
        // frame and wraps at once: 5, 0, 1, 2, 3, 4.
        EXPECT_EQ(DistinctIndexAt(frames[i], 2, 2), 4 + (1 + i) % 3) << "frame " << i;
        EXPECT_EQ(DistinctIndexAt(frames[i], 12, 2), (5 + i) % 6) << "frame " << i;
    }
    // Start frames default to 0; an input from standard input; the delay is
    // the first input's (7), or 10 when its first frame has none.
    r = Tool("merge - strip.gif -o merged2.gif", "second.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto again = Decoded("merged2.gif");
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(DistinctIndexAt(again[0], 2, 2), 4);
    EXPECT_EQ(DistinctIndexAt(again[0], 12, 2), 0);
    EXPECT_EQ(again[0].GetFrameDelay(), 7u);
    auto still = opfix::SolidFrame(4, 8, Distinct(1));
    opfix::WriteFile(File("nodelay.gif"), opfix::BuildGif({still.get()}, 0));
    r = Tool("merge nodelay.gif strip.gif -o merged3.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    // at() throws when nothing was decoded, which GoogleTest reports as a failure, where
    // operator[] on an empty vector would be undefined.
    EXPECT_EQ(Decoded("merged3.gif").at(0).GetFrameDelay(), 10u);
}

TEST_F(Cli, DelayAndSpeedOnEveryCommand) {
    // first.gif's frames show 25 hundredths; --speed divides, rounded, at least 2.
    struct Case {
        const char* args;
        unsigned long delay;
    } cases[] = {
        {"scale first.gif -o out.gif --size 10x --delay 4", 4},
        {"scale first.gif -o out.gif --size 10x --speed 2", 13},
        {"scale first.gif -o out.gif --size 10x --speed 0.5", 50},
        {"scale first.gif -o out.gif --size 10x --delay 9 --speed 3", 3},
        {"scale first.gif -o out.gif --size 10x --speed 100", 2},
        {"overlap first.gif second.gif -o out.gif --speed 2", 13},
        {"overlap first.gif second.gif -o out.gif --delay 30 --speed 1.5", 20},
        {"merge first.gif first.gif -o out.gif --speed 5", 5},
    };
    for (const Case& c : cases) {
        const Result r = Tool(c.args);
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        const auto frames = Decoded("out.gif");
        ASSERT_FALSE(frames.empty()) << c.args;
        for (const CxImage& frame : frames) EXPECT_EQ(frame.GetFrameDelay(), c.delay) << c.args;
    }
}

TEST_F(Cli, ScaleWholeAndSquare) {
    // A 20x10 still-like GIF: left half Distinct(0), right half Distinct(1).
    const std::vector<opfix::Rgb> palette = {Distinct(0), Distinct(1)};
    auto frame = opfix::IndexedFrame(20, 10, palette, [](long x, long) { return uint8_t(x < 10 ? 0 : 1); });
    opfix::WriteFile(File("wide.gif"), opfix::BuildGif({frame.get()}));

    Result r = Tool("scale wide.gif -o half.gif --size 10x5");
    ASSERT_EQ(r.status, 0) << r.err;
    auto frames = Decoded("half.gif");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].GetWidth(), 10u);
    EXPECT_EQ(frames[0].GetHeight(), 5u);
    // The picture is exactly halved, so the colour border moves from column 10 to column 5.
    // Columns 1 and 8 keep clear of it, and blending at the border cannot affect the check.
    EXPECT_EQ(DistinctIndexAt(frames[0], 1, 2), 0);
    EXPECT_EQ(DistinctIndexAt(frames[0], 8, 2), 1);

    r = Tool("scale - -o - --size 6x6 --square", "wide.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    frames = opfix::DecodeGif(std::vector<uint8_t>(r.out.begin(), r.out.end()));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].GetWidth(), 6u);
    EXPECT_EQ(frames[0].GetHeight(), 6u);
    // The centred square is columns 5-14: both halves show.
    EXPECT_EQ(DistinctIndexAt(frames[0], 0, 3), 0);
    // The cut is 10 pixels wide and scaled to 6, so each result column covers about 1.67 source
    // columns. Column 0 starts at source column 5 in the left colour, and column 5 covers roughly
    // 13.3 to 15 in the right one.
    EXPECT_EQ(DistinctIndexAt(frames[0], 5, 3), 1);
}

// The colours of a GIF's global table, as its bytes hold them.
std::vector<opfix::Rgb> GlobalTable(const std::vector<uint8_t>& gif) {
    std::vector<opfix::Rgb> table;
    if (gif.size() < 13 || !(gif[10] & 0x80)) return table;
    const size_t entries = size_t(2) << (gif[10] & 7);
    for (size_t i = 0; i < entries && 13 + 3 * i + 2 < gif.size(); ++i)
        table.push_back(opfix::Rgb{gif[13 + 3 * i], gif[13 + 3 * i + 1], gif[13 + 3 * i + 2]});
    return table;
}

// Frames scaled whole go back onto the input's table where it holds their
// colours (its entry that no pixel draws stays in the output's table);
// --own-palettes gives them the encoder's palette instead, with the same
// pixels.
TEST_F(Cli, ScaleKeepsTheInputsTableUnlessOwnPalettesAsked) {
    const opfix::Rgb unused{1, 2, 3};
    const std::vector<opfix::Rgb> palette = {unused, Distinct(0), Distinct(1)};
    auto frame = opfix::IndexedFrame(20, 10, palette, [](long x, long) { return uint8_t(x < 10 ? 1 : 2); });
    opfix::WriteFile(File("blocks.gif"), opfix::BuildGif({frame.get(), frame.get()}));
    const auto holds = [&](const std::string& name) {
        for (const opfix::Rgb& c : GlobalTable(opfix::ReadFile(File(name))))
            if (c.r == unused.r && c.g == unused.g && c.b == unused.b) return true;
        return false;
    };

    Result r = Tool("scale blocks.gif -o kept.gif --size 10x5");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Tool("scale blocks.gif -o own.gif --size 10x5 --own-palettes");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holds("kept.gif"));
    EXPECT_FALSE(holds("own.gif"));
    for (const char* name : {"kept.gif", "own.gif"}) {
        const auto frames = Decoded(name);
        ASSERT_EQ(frames.size(), 2u) << name;
        for (const CxImage& f : frames) {
            EXPECT_EQ(DistinctIndexAt(f, 1, 2), 0) << name;
            EXPECT_EQ(DistinctIndexAt(f, 8, 2), 1) << name;
        }
    }
}

TEST_F(Cli, ScaleSizesAsTyped) {
    // first.gif is 20x16 (5:4). A side that comes from the ratio is rounded
    // (halves up, at least 1); WxH must keep the ratio unless --fit or --stretch.
    struct Case {
        const char* size;
        unsigned long width, height;  // 0: refused with `message`
        const char* message;
    } cases[] = {
        {"10x", 10, 8, ""},
        {"x12", 15, 12, ""},
        {"50%", 10, 8, ""},
        {"7x", 7, 6, ""},      // 5.6 rounds up
        {"x9", 11, 9, ""},     // 11.25 rounds down
        {"12.5%", 3, 2, ""},   // 2.5 rounds up; the height from the width: 2.4
        {"33%", 7, 6, ""},
        {"0.5%", 1, 1, ""},    // never below 1
        {"7x6", 7, 6, ""},     // what 7x gives
        {"11x9", 11, 9, ""},   // what x9 gives
        {"10x9", 0, 0, "aspect ratio differs (20x16 to 10x9); the nearest sizes that keep it are 10x8 and 11x9 "
                       "(--fit gives the one inside 10x9, --stretch takes 10x9 as it is)"},
        {"12x12", 0, 0, "aspect ratio differs (20x16 to 12x12); the nearest sizes that keep it are 12x10 and 15x12 "
                        "(--fit gives the one inside 12x12, --stretch takes 12x12 as it is), "
                        "or --square cuts the centred square"},
        // Never the picture's own size, never 0x0.
        {"1x9", 0, 0, "aspect ratio differs (20x16 to 1x9); the nearest sizes that keep it are 1x1 and 11x9"},
        {"10x9 --fit", 10, 8, ""},
        {"12x9 --fit", 11, 9, ""},
        {"10x9 --stretch", 10, 9, ""},
        {"25% --square", 4, 4, ""},   // of the shorter side
        {"10% --square", 2, 2, ""},   // 1.6 rounds up
        {"6x --square", 6, 6, ""},
        {"x6 --square", 6, 6, ""},
        {"6x4 --square --fit", 4, 4, ""},
        {"6x4 --square", 0, 0, "a square cut needs a square size, not 6x4 (--fit takes the 4x4 square inside it; "
                               "without --square the whole picture is scaled)"},
    };
    for (const auto& c : cases) {
        std::remove(File("out.gif").c_str());
        const Result r = Tool(std::string("scale first.gif -o out.gif --size ") + c.size);
        if (!c.width) {
            EXPECT_EQ(r.status, 1) << c.size;
            EXPECT_NE(r.err.find(std::string("first.gif: ") + c.message), std::string::npos) << c.size << ": " << r.err;
            EXPECT_FALSE(opfix::Exists(File("out.gif"))) << c.size;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.size << ": " << r.err;
        const auto frames = Decoded("out.gif");
        ASSERT_EQ(frames.size(), 2u) << c.size;
        EXPECT_EQ(frames[0].GetWidth(), c.width) << c.size;
        EXPECT_EQ(frames[0].GetHeight(), c.height) << c.size;
    }
}

TEST_F(Cli, ScaleTakesAnyNumberOfFrames) {
    // Past the 40 frames of the library's exported GIFScale.
    opfix::WriteFile(File("long.gif"), opfix::SolidGif(8, 4, 60));
    const Result r = Tool("scale long.gif -o short.gif --size 4x");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto frames = Decoded("short.gif");
    ASSERT_EQ(frames.size(), 60u);
    // Frame 41 is the 42nd, just past 40, and 59 is the last. The expected colours repeat every 12
    // frames, so frame 41 shows 5 and frame 59 shows 11.
    for (int i : {0, 41, 59}) {
        EXPECT_EQ(frames[i].GetWidth(), 4u);
        EXPECT_EQ(DistinctIndexAt(frames[i], 1, 1), i % 12) << "frame " << i;
    }
    // The help text must mention the 40-frame limit as well.
    EXPECT_NE(Tool("scale --help").out.find("40 frames"), std::string::npos);
}

TEST_F(Cli, ScaleBatchIntoADirectory) {
    opfix::WriteFile(File("junk.gif"), {'n', 'o', 'p', 'e'});
    opfix::WriteFile(File("sub/third.gif"), opfix::SolidGif(40, 32, 2));
    // small/ does not exist yet; the trailing slash marks it as a directory for the tool to
    // create. Good and bad inputs are mixed so that the run shows a failure does not stop the
    // others.
    Result r = Tool("scale first.gif junk.gif sub/third.gif missing.gif -o small/ --size 50% -j 2");
    EXPECT_EQ(r.status, 1);
    // A line per failed input, in any order, and a count.
    EXPECT_NE(r.err.find("utilgif: junk.gif: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("utilgif: missing.gif: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 of 4 inputs failed"), std::string::npos) << r.err;
    // Two failures and the closing count make three lines, so the successful inputs printed
    // nothing.
    EXPECT_EQ(CountLines(r.err), 3) << r.err;
    // Only the file name of an input is kept: sub/third.gif becomes small/third.gif, without its
    // folder.
    const auto first = Decoded("small/first.gif"), third = Decoded("small/third.gif");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].GetWidth(), 10u);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(third[0].GetWidth(), 20u);
    EXPECT_FALSE(opfix::Exists(File("small/junk.gif")));

    // One input into an existing directory goes to DIR/NAME as well, but
    // never over the input itself.
    r = Tool("scale second.gif -o small --size 5x4");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Decoded("small/second.gif").size(), 3u);
    // Here DIR/NAME is ./second.gif, the input itself.
    r = Tool("scale second.gif -o . --size 5x4");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "utilgif: second.gif: would be replaced by its own result\n");
    // The width is still 10, not 5, so the refused run left the input as it was.
    EXPECT_EQ(Decoded("second.gif").at(0).GetWidth(), 10u);
}

TEST_F(Cli, ScaleBatchOfMixedSizesAllComeOut) {
    struct Input {
        const char* name;
        unsigned long width, height, wantWidth, wantHeight;  // at 50%
    } inputs[] = {{"a.gif", 37, 23, 19, 12}, {"b.gif", 13, 7, 7, 4}, {"c.gif", 1, 50, 1, 25}, {"d.gif", 64, 64, 32, 32}};
    std::string names;
    for (const Input& in : inputs) {
        opfix::WriteFile(File(in.name), opfix::SolidGif(in.width, in.height, 2));
        names += std::string(in.name) + " ";
    }
    const Result r = Tool("scale " + names + "-o half/ --size 50% -j 3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const Input& in : inputs) {
        const auto frames = Decoded(std::string("half/") + in.name);
        ASSERT_EQ(frames.size(), 2u) << in.name;
        EXPECT_EQ(frames[1].GetWidth(), in.wantWidth) << in.name;
        EXPECT_EQ(frames[1].GetHeight(), in.wantHeight) << in.name;
        EXPECT_EQ(DistinctIndexAt(frames[1], long(in.wantWidth) - 1, long(in.wantHeight) - 1), 1) << in.name;
    }
}

TEST_F(Cli, FramesAsRgbaPngs) {
    Result r = Tool("frames first.gif -o shots/a");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int k = 0; k < 2; ++k) {
        const std::string name = File("shots/a/frame-000" + std::to_string(k) + ".png");
        const std::vector<uint8_t> png = opfix::ReadFile(name);
        // The size check comes first because the next line reads byte 25. An ASSERT is needed, as
        // an EXPECT would go on and index past the end of a short or empty file.
        ASSERT_GT(png.size(), 26u) << name;
        // A PNG begins with 8 signature bytes, 4 of chunk length, 4 of chunk type, then width and
        // height of 4 each. That makes 24, so the bit depth is at offset 24 and the colour type at
        // 25; type 6 is truecolour with alpha.
        EXPECT_EQ(png[25], 6) << "colour type RGBA";
        CxMemFile in(png.data(), png.size());
        CxImage image;
        ASSERT_TRUE(image.Decode(&in, CXIMAGE_FORMAT_PNG)) << name;
        EXPECT_EQ(image.GetWidth(), 20u);
        EXPECT_EQ(image.GetHeight(), 16u);
        // With the third argument true the alpha value comes back in rgbReserved, and 0 means
        // fully transparent.
        EXPECT_EQ(image.GetPixelColor(3, 3, true).rgbReserved, 0) << "transparent half";
        EXPECT_EQ(DistinctIndexAt(image, 15, 3), k);
    }
    // Numbering starts at 0, so two frames end at 0001 and a third file would be one too many.
    EXPECT_FALSE(opfix::Exists(File("shots/a/frame-0002.png")));
}

TEST_F(Cli, FramesKeepAnEarlierRunUnlessOverwritten) {
    opfix::WriteFile(File("four.gif"), opfix::SolidGif(6, 4, 4));
    ASSERT_EQ(Tool("frames four.gif -o shots").status, 0);
    opfix::WriteFile(File("shots/notes.txt"), {'x'});
    opfix::WriteFile(File("shots/frame-old.png"), {'x'});
    const auto stamp = [&](int k) { return opfix::ReadFile(File("shots/frame-000" + std::to_string(k) + ".png")); };
    const std::vector<uint8_t> before = stamp(0);

    // Refused before anything is read or written.
    Result r = Tool("frames first.gif -o shots");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "utilgif: shots: holds 4 frames of an earlier run (frame-0000.png ...); --overwrite replaces them\n");
    EXPECT_EQ(stamp(0), before);
    EXPECT_EQ(Tool("frames missing.gif -o shots").status, 1);

    // Two frames over four: the two past the new end go, other files stay.
    r = Tool("frames first.gif -o shots --overwrite");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(stamp(0), before);
    EXPECT_TRUE(opfix::Exists(File("shots/frame-0001.png")));
    EXPECT_FALSE(opfix::Exists(File("shots/frame-0002.png")));
    EXPECT_FALSE(opfix::Exists(File("shots/frame-0003.png")));
    EXPECT_TRUE(opfix::Exists(File("shots/notes.txt")));
    EXPECT_TRUE(opfix::Exists(File("shots/frame-old.png")));
    // A folder that holds no frames takes them without --overwrite.
    EXPECT_EQ(Tool("frames first.gif -o sub").status, 0);
}

// Sets UTILGIF_THREADS for the tool runs that follow (0: unset).
void SetThreads(int n) {
#if defined(_WIN32)
    // On Windows an empty value removes the variable, which matches unsetenv in the other branch.
    _putenv_s("UTILGIF_THREADS", n > 0 ? std::to_string(n).c_str() : "");
#else
    // The tool is a child process and inherits this environment. The last argument, 1, lets a new
    // count replace the one set before.
    if (n > 0) setenv("UTILGIF_THREADS", std::to_string(n).c_str(), 1);
    else unsetenv("UTILGIF_THREADS");
#endif
}

// The output does not depend on how many threads do the work: the demo's
// samples through every operation (scaled up as well, so that there is
// enough work to share out) give the same bytes with 1, 2 and 8 threads.
TEST_F(Cli, SameBytesForEveryThreadCount) {
    // The samples are made once, before the loop, so each thread count works on identical input
    // files.
    ASSERT_EQ(Tool("demo -o samples").status, 0);
    // The order matters: the frames job reads up.gif, which the first job of the same round
    // writes.
    const char* jobs[] = {
        "scale samples/ball.gif -o OUT/up.gif --size 1024x768",
        "scale samples/photo.gif -o OUT/down.gif --size 96x48",
        "scale samples/ring.gif -o OUT/square.gif --size 200x200 --square",
        "overlap samples/bar.gif samples/ring.gif -o OUT/overlap.gif",
        "merge samples/ball.gif samples/bar.gif samples/photo.gif -o OUT/merge.gif",
        "frames OUT/up.gif -o OUT/frames",
    };
    const std::vector<std::string> outputs = {"up.gif", "down.gif", "square.gif", "overlap.gif", "merge.gif",
                                              "frames/frame-0000.png", "frames/frame-0011.png"};
    std::vector<std::vector<uint8_t>> first;
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        SetThreads(threads);
        const std::string out = "t" + std::to_string(threads);
        mkdir(File(out).c_str(), 0777);
        // Each job is copied into a string because the next line edits it; the table must keep OUT
        // for the following rounds.
        for (std::string job : jobs) {
            // The replacement, such as t8, does not contain OUT, so the search comes to an end. A
            // job can name OUT twice, as the frames job does.
            for (size_t at; (at = job.find("OUT")) != std::string::npos;) job.replace(at, 3, out);
            const Result r = Tool(job);
            ASSERT_EQ(r.status, 0) << job << ": " << r.err;
        }
        for (size_t k = 0; k < outputs.size(); ++k) {
            const std::vector<uint8_t> bytes = opfix::ReadFile(File(out + "/" + outputs[k]));
            ASSERT_FALSE(bytes.empty()) << outputs[k];
            // The one-thread round must come first in the list: it fills first in the order of
            // outputs, so that index k names the same file in later rounds.
            if (threads == 1) first.push_back(bytes);
            else EXPECT_TRUE(bytes == first[k]) << outputs[k] << " differs from the one-thread run";
        }
    }
    // Later tests in this process would inherit the variable, so it is unset at the end.
    SetThreads(0);
}

TEST_F(Cli, InfoDescribesEachFile) {
    opfix::WriteFile(File("junk.gif"), {'n', 'o', 'p', 'e'});
    const Result r = Tool("info first.gif junk.gif -", "second.gif");
    // One unreadable input makes the status 1, yet the files before and after it are still
    // described.
    EXPECT_EQ(r.status, 1);
    // The durations are sums of the delays in hundredths of a second: 2 * 25 = 50 gives 0.5 s, and
    // 3 * 7 = 21 gives 0.21 s.
    for (const char* want : {"first.gif\n", "type: GIF", "size: 20x16", "frames: 2", "delays: 25 x2 (hundredths",
                             "duration: 0.5 s", "loops: no loop count", "transparency: yes (transparent index 0)\n",
                             "standard input\n", "size: 10x8", "frames: 3", "delays: 7 x3", "duration: 0.21 s",
                             "transparency: no\n"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << " in\n" << r.out;
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("junk.gif: not a GIF"), std::string::npos) << r.err;
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
}

TEST_F(Cli, InfoWarnsOfCutAndTrailingData) {
    const std::vector<uint8_t> whole = opfix::ReadFile(File("second.gif"));
    // Stills that the decoders read whole or in part: a JPEG cut in its scan
    // decodes with the missing rows grey.
    CxImage photo;
    // The values written into this picture stay within a byte: 15 * 16 = 240 and 63 * 4 = 252.
    ASSERT_TRUE(photo.Create(16, 64, 24));
    for (long y = 0; y < 64; ++y)
        for (long x = 0; x < 16; ++x) photo.SetPixelColor(x, y, RGBQUAD{uint8_t(x * 16), uint8_t(y * 4), 99, 0});
    CxMemFile jpegFile, pngFile;
    ASSERT_TRUE(photo.Encode(&jpegFile, CXIMAGE_FORMAT_JPG));
    ASSERT_TRUE(photo.Encode(&pngFile, CXIMAGE_FORMAT_PNG));
    const std::vector<uint8_t> jpeg = jpegFile.Release(), png = pngFile.Release();
    // Takes the bytes by value, so the untouched original remains available for the other cases.
    const auto with = [](std::vector<uint8_t> bytes, const std::string& tail) {
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    // The cuts hit different places. Dropping the last byte of the GIF removes only its trailer,
    // so the data ends after frame 3, while dropping 8 reaches into that frame's own data.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* warning;  // nullptr: none
    } cases[] = {
        {"cut.gif", std::vector<uint8_t>(whole.begin(), whole.end() - 8), "warning: the data is cut short in frame 3's"},
        {"notrailer.gif", std::vector<uint8_t>(whole.begin(), whole.end() - 1), "warning: the data is cut short after frame 3"},
        {"tail.gif", with(whole, "hello"), "warning: 5 bytes that are not GIF data follow at byte "},
        {"whole.jpg", jpeg, nullptr},
        {"cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 40), "warning: the data is cut short in the image data\n"},
        {"tail.jpg", with(jpeg, "hello"), "warning: 5 bytes that are not JPEG data follow at byte "},
        {"whole.png", png, nullptr},
        {"tail.png", with(png, "hi"), "warning: 2 bytes that are not PNG data follow at byte "},
    };
    for (const auto& c : cases) {
        opfix::WriteFile(File(c.name), c.bytes);
        const Result r = Tool(std::string("info ") + c.name);
        // Damage that still leaves something to describe is a warning on standard output and not a
        // failure, so the status stays 0.
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        // A case without a warning must not contain the word at all, which guards against false
        // alarms on whole files.
        if (c.warning) EXPECT_NE(r.out.find(c.warning), std::string::npos) << c.name << ":\n" << r.out;
        else EXPECT_EQ(r.out.find("warning"), std::string::npos) << c.name << ":\n" << r.out;
    }
}

// A GIF without an image is a readable file of 0 frames; one whose only
// image is damaged still fails.
TEST_F(Cli, InfoOfAGifWithoutFrames) {
    gifb::Raw empty, damaged;
    empty.Header(7, 5, 1).Trailer();
    damaged.Header(7, 5, 1).Descriptor(0, 0, 2, 1).ImageData(12, {1}).Trailer();
    opfix::WriteFile(File("empty.gif"), empty.bytes());
    opfix::WriteFile(File("damaged.gif"), damaged.bytes());
    Result r = Tool("info empty.gif");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "empty.gif\n  type: GIF\n  size: 7x5\n  frames: 0 (the file holds no picture)\n"
                     "  duration: 0 s\n  loops: no loop count (plays once)\n  transparency: no\n");
    r = Tool("info damaged.gif");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged.gif: not a readable GIF"), std::string::npos) << r.err;
}

TEST_F(Cli, TyposGetAHint) {
    struct Case {
        const char* args;
        const char* message;  // the first line on standard error
    } cases[] = {
        {"scal first.gif", "utilgif: unknown command scal (did you mean scale?)"},
        {"mrege first.gif", "utilgif: unknown command mrege (did you mean merge?)"},
        {"help ovrlap", "utilgif: unknown command ovrlap (did you mean overlap?)"},
        {"fly first.gif", "utilgif: unknown command fly"},
        {"scale first.gif -o out.gif --szie 10x", "utilgif: scale: unknown option --szie (did you mean --size?)"},
        {"scale first.gif -o out.gif -size 10x", "utilgif: scale: unknown option -size (did you mean --size?)"},
        {"scale first.gif -o out.gif --size 10x --quite", "utilgif: scale: unknown option --quite (did you mean --quiet?)"},
        {"merge first.gif -o out.gif --size 10x", "utilgif: merge: unknown option --size (scale takes it)"},
        {"overlap first.gif second.gif -o out.gif --fast", "utilgif: overlap: unknown option --fast"},
        {"overlap first.gif second.gif -o out.gif -x", "utilgif: overlap: unknown option -x"},
    };
    for (const Case& c : cases) {
        const Result r = Tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message) << c.args;
    }
}

TEST_F(Cli, UsageErrorsExitWith2) {
    const char* cases[] = {
        "",
        "fly first.gif",
        "overlap first.gif second.gif",
        "overlap first.gif -o out.gif",
        "overlap first.gif second.gif -o out.gif --delay ten",
        "overlap first.gif second.gif -o out.gif --delay 70000",
        "overlap first.gif second.gif -o out.gif --fast",
        "overlap first.gif second.gif -o out.gif --speed 0",
        "merge first.gif -o out.gif --speed -2",
        "scale first.gif -o out.gif --size 10x --speed fast",
        "scale first.gif -o out.gif --size 10x8 --fit --stretch",
        "scale first.gif -o out.gif --size 10x10 --square --stretch",
        "scale first.gif -o out.gif --size 10x --filter box",
        "merge first.gif -o out.gif --filter nearest",
        "merge first.gif -o out.gif --loop 65536",
        "scale first.gif -o out.gif --size 10x --loop sometimes",
        "overlap first.gif second.gif -o out.gif --at 3",
        "overlap first.gif second.gif -o out.gif --at 3,x",
        "overlap first.gif second.gif -o out.gif --gravity up",
        "overlap first.gif second.gif -o out.gif --at 1,1 --gravity north",
        "overlap - - -o out.gif",
        "merge -o out.gif",
        "merge first.gif second.gif -o out.gif --start 1",
        "merge first.gif -o out.gif --start x",
        "scale first.gif -o out.gif",
        "scale first.gif -o out.gif --size 10",
        "scale first.gif -o out.gif --size 0x5",
        "scale first.gif -o out.gif --size x",
        "scale first.gif -o out.gif --size 0%",
        "scale first.gif -o out.gif --size 10x8 -j 0",
        "scale first.gif second.gif -o out.gif --size 10x8",
        "scale first.gif sub/first.gif -o sub/ --size 10x8",
        "overlap first.gif second.gif -o a.gif -o out.gif",
        "overlap -o out.gif -- first.gif second.gif -x",
        "frames first.gif",
        "frames first.gif -o -",
        "info",
        "demo extra",
        // Bad trades of size for quality, refused before the (missing) input is read.
        "scale missing.gif -o out.gif --size 10x8 --colors 1",
        "scale missing.gif -o out.gif --size 10x8 --colors 300",
        "scale missing.gif -o out.gif --size 10x8 --lossy=-5",
        "scale missing.gif -o out.gif --size 10x8 --lossy=201",
        "scale missing.gif -o out.gif --size 10x8 --max-bytes 0",
        "scale missing.gif -o out.gif --size 10x8 --max-bytes 12Q",
        "scale missing.gif -o out.gif --size 10x8 --dither floyd",
        "scale missing.gif -o out.gif --size 10x8 --drop-frames",
        "overlap missing.gif second.gif -o out.gif --colors 0",
        "merge missing.gif second.gif -o out.gif --max-bytes K",
    };
    for (const char* args : cases) {
        const Result r = Tool(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.err.rfind("utilgif: ", 0), 0u) << args << ": " << r.err;
        EXPECT_FALSE(opfix::Exists(File("out.gif"))) << args;
    }
    for (const char* args : {"--help", "overlap --help", "merge -h", "scale --help", "frames --help", "info --help",
                             "demo --help", "--version"}) {
        const Result r = Tool(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.out.find(std::string(args) == "--version" ? "utilgif 0." : "Usage: utilgif"), std::string::npos)
            << args;
    }
}

// scale writes a GIF as a GIF and a still in its own type, overlap and merge
// a GIF: an output name whose extension says another image or video type is
// refused before the work, naming the extension that fits.
TEST_F(Cli, OutputNameMustSayTheTypeWritten) {
    CxImage photo;
    ASSERT_TRUE(photo.Create(16, 12, 24));
    CxMemFile jpeg;
    ASSERT_TRUE(photo.Encode(&jpeg, CXIMAGE_FORMAT_JPG));
    opfix::WriteFile(File("photo.jpg"), jpeg.Release());
    struct Case {
        const char* args;
        const char* input;  // standard input, or ""
        int status;
        const char* output;  // the file made, or refused with the extension that fits
        const char* fits;
    } cases[] = {
        {"scale photo.jpg -o out.gif --size 8x6", "", 2, "out.gif", ".jpg"},
        {"scale - -o out.gif --size 8x6", "photo.jpg", 2, "out.gif", ".jpg"},
        {"scale first.gif -o out.JPG --size 10x8", "", 2, "out.JPG", ".gif"},
        {"scale second.gif -o out.bmp --size 5x4", "", 2, "out.bmp", ".gif"},
        {"scale photo.jpg -o out.JPEG --size 8x6", "", 0, "out.JPEG", ""},
        {"scale photo.jpg -o out.picture --size 8x6", "", 0, "out.picture", ""},
        {"scale first.gif -o out --size 10x8", "", 0, "out", ""},
        {"scale - -o out.gif --size 10x8", "first.gif", 0, "out.gif", ""},
        {"scale first.gif -o out.webp --size 10x8", "", 2, "out.webp", ".gif"},
        {"scale first.gif -o out.png --size 10x8", "", 2, "out.png", ".gif"},
        {"scale photo.jpg -o out.avif --size 8x6", "", 2, "out.avif", ".jpg"},
        {"scale - -o out.apng --size 10x8", "first.gif", 2, "out.apng", ".gif"},  // before standard input is read
        {"scale missing.gif -o out.mp4 --size 10x8", "", 2, "out.mp4", ".gif"},   // before the input is opened
        {"overlap first.gif second.gif -o out.MP4", "", 2, "out.MP4", ".gif"},
        {"overlap missing.gif second.gif -o out.jpg", "", 2, "out.jpg", ".gif"},
        {"merge first.gif first.gif -o out.webm", "", 2, "out.webm", ".gif"},
        {"merge first.gif first.gif -o out.bmp", "", 2, "out.bmp", ".gif"},
        {"merge first.gif first.gif -o out.gif.tmp", "", 0, "out.gif.tmp", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Tool(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(opfix::Exists(File(c.output)), c.status == 0);
        if (c.status != 0) {
            EXPECT_NE(r.err.find(std::string(c.output) + ": the extension says "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.fits), std::string::npos) << r.err;
        }
        std::remove(File(c.output).c_str());
    }
    // Standard output takes whatever is written.
    const Result r = Tool("scale photo.jpg -o - --size 8x6");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, 3, "\xFF\xD8\xFF"), 0);
}

TEST_F(Cli, MergeRefusalsSayWhatWouldPass) {
    opfix::WriteFile(File("twelve.gif"), opfix::SolidGif(6, 8, 12));
    opfix::WriteFile(File("eight.gif"), opfix::SolidGif(6, 8, 8));
    opfix::WriteFile(File("four.gif"), opfix::SolidGif(6, 8, 4));
    opfix::WriteFile(File("my tall.gif"), opfix::SolidGif(12, 18, 4));
    Result r = Tool("merge twelve.gif eight.gif -o out.gif");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("after 12 frames, 1, 2, 3, 4, 6, 12, 24, 36, ... would pass"), std::string::npos) << r.err;
    EXPECT_EQ(Tool("merge twelve.gif four.gif -o out.gif").status, 0);

    // The command offered makes the input as high as the first, its names
    // quoted for the shell; then the merge works.
#if defined(_WIN32)
    const auto quoted = [](const std::string& name) { return "\"" + name + "\""; };
#else
    const auto quoted = [](const std::string& name) { return "'" + name + "'"; };
#endif
    r = Tool("merge twelve.gif " + quoted("my tall.gif") + " -o out.gif");
    EXPECT_EQ(r.status, 1);
    const std::string offered =
        "utilgif scale " + quoted("my tall.gif") + " -o " + quoted("my tall-x8.gif") + " --size x8";
    ASSERT_NE(r.err.find(offered), std::string::npos) << r.err;
    ASSERT_EQ(Tool(offered.substr(std::string("utilgif ").size())).status, 0);
    r = Tool("merge twelve.gif " + quoted("my tall-x8.gif") + " -o out.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Decoded("out.gif").at(0).GetWidth(), 6u + 5u);  // 12x18 to 5.33x8, rounded
}

TEST_F(Cli, FailuresNameTheFileAndTheReason) {
    opfix::WriteFile(File("text.gif"), std::vector<uint8_t>(40, 'x'));
    opfix::WriteFile(File("three.gif"), opfix::SolidGif(6, 8, 3));
    opfix::WriteFile(File("five.gif"), opfix::SolidGif(6, 8, 5));
    opfix::WriteFile(File("tall.gif"), opfix::SolidGif(6, 9, 3));
    // A GIF that decodes wider than a PNG may be written (one pixel at its right end).
    opfix::WriteFile(File("strip.gif"), gifb::Raw()
                                            .Header(20000, 1, 1)
                                            .Descriptor(19999, 0, 1, 1)
                                            .ImageData(2, gifb::Lzw({1}, 2))
                                            .Trailer()
                                            .Take());
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"overlap missing.gif second.gif -o out.gif", "utilgif: missing.gif: cannot open (No such file or directory)"},
        {"overlap first.gif text.gif -o out.gif", "utilgif: text.gif: not a GIF"},
        {"overlap text.gif second.gif -o out.gif", "utilgif: text.gif: not a GIF"},
        {"overlap first.gif second.gif -o nodir/out.gif", "utilgif: nodir/out.gif: cannot write (No such file or directory)"},
        {"merge three.gif five.gif -o out.gif", "utilgif: five.gif: frame counts 3 and 5 are incompatible: each frame "
                                                "count must divide, or be a multiple of, the largest count before it; "
                                                "after 3 frames, 1, 3, 6, 9, ... would pass"},
        {"merge three.gif tall.gif -o out.gif", "utilgif: tall.gif: heights differ (9, the first input is 8); to make "
                                                "it as high: utilgif scale tall.gif -o tall-x8.gif --size x8"},
        {"scale first.gif -o out.gif --size 10x9", "utilgif: first.gif: aspect ratio differs (20x16 to 10x9); the nearest sizes that keep it are 10x8 and 11x9 (--fit gives the one inside 10x9, --stretch takes 10x9 as it is)"},
        {"scale first.gif -o out.gif --size 6x4 --square", "utilgif: first.gif: a square cut needs a square size, not 6x4 "
                                                            "(--fit takes the 4x4 square inside it; without --square the whole picture is scaled)"},
        {"merge three.gif five.gif -o out.gif --verbose", "utilgif: five.gif: frame counts 3 and 5 are incompatible: each frame count must divide, or be a multiple of, "
                                                            "the largest count before it; after 3 frames, 1, 3, 6, 9, ... would pass (result 0x80070057)"},
        {"scale text.gif -o out.gif --size 6x4 -v", "utilgif: text.gif: not a GIF, BMP, JPEG or PNG picture (result 1)"},
        {"scale text.gif -o out.gif --size 50% -v", "utilgif: text.gif: not a GIF, BMP, JPEG or PNG picture (result 1)"},
        {"-q --verbose merge three.gif five.gif -o out.gif", "utilgif: five.gif: frame counts 3 and 5 are incompatible: each frame count must divide, or be a multiple of, "
                                                            "the largest count before it; after 3 frames, 1, 3, 6, 9, ... would pass (result 0x80070057)"},
        {"frames text.gif -o shots", "utilgif: text.gif: not a GIF"},
        {"frames strip.gif -o shots", "utilgif: shots/frame-0000.png: past the limit of 16384 pixels a side (20000x1)"},
        // A name that ends in a slash names a folder.
        {"info first.gif/", "utilgif: first.gif/: cannot open (Not a directory)"},
        {"scale first.gif/ -o out.gif --size 10x8", "utilgif: first.gif/: cannot open (Not a directory)"},
        {"overlap first.gif second.gif -o out.gif/", "utilgif: out.gif/: cannot write (Is a directory)"},
    };
    for (const auto& c : cases) {
        const Result r = Tool(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, std::string(c.message) + "\n") << c.args;
        EXPECT_FALSE(opfix::Exists(File("out.gif"))) << c.args;
    }
}

TEST_F(Cli, DoubleDashEndsOptions) {
    opfix::WriteFile(File("-first.gif"), opfix::ReadFile(File("first.gif")));
    // Without the double dash the leading "-" would make the file name look like options.
    const Result r = Tool("scale -o out.gif --size 10x8 -- -first.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Decoded("out.gif").size(), 2u);
}

TEST_F(Cli, LargeResultIsAnnouncedFirst) {
    // 11 and 13 frames overlap into 143, more than ten times the longer input.
    opfix::WriteFile(File("eleven.gif"), opfix::SolidGif(4, 4, 11));
    opfix::WriteFile(File("thirteen.gif"), opfix::SolidGif(4, 4, 13));
    Result r = Tool("overlap eleven.gif thirteen.gif -o out.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "utilgif: overlap: the result will have 143 frames of 4x4 (0 MB decoded), 11 times the 13 of the "
                     "longest input; this may take a while\n");
    EXPECT_EQ(Decoded("out.gif").size(), 143u);
    r = Tool("overlap eleven.gif thirteen.gif -o out.gif --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A result the library refuses is not announced as one that will come.
    opfix::WriteFile(File("p953.gif"), opfix::SolidGif(1, 1, 953));
    opfix::WriteFile(File("p947.gif"), opfix::SolidGif(1, 1, 947));
    r = Tool("overlap p953.gif p947.gif -o out.gif");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "utilgif: out.gif: the result would be 902,491 frames of 1x1, past the limit\n");
    EXPECT_EQ(Decoded("out.gif").size(), 143u);
    // Scaling keeps the frame count; past 100 MB of frames is announced too,
    // in a batch with the file's name; a size the library refuses is not.
    opfix::WriteFile(File("dot.gif"), opfix::SolidGif(1, 1, 2));
    r = Tool("scale dot.gif -o out.gif --size 4000x4000");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "utilgif: scale: the result will have 2 frames of 4000x4000 (128 MB decoded); this may take a "
                     "while\n");
    r = Tool("scale dot.gif -o big/ --size 4000x");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "utilgif: scale: dot.gif: the result will have 2 frames of 4000x4000 (128 MB decoded); this may "
                     "take a while\n");
    r = Tool("scale dot.gif -o out.gif --size 4001x4000");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("may take a while"), std::string::npos) << r.err;
}

#if !defined(_WIN32)
TEST_F(Cli, RefusesToWriteImageBytesToATerminal) {
    // script(1) gives the tool a terminal for its standard output.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    const std::string command = "cd '" + dir_.path() + "' && script -qec \"'" UTILGIF_TOOL_PATH
                                "' scale first.gif -o - --size 10x8\" /dev/null >'" + File("tty.out") + "' 2>&1";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    const std::string seen = opfix::ReadText(File("tty.out"));
    EXPECT_NE(seen.find("standard output is a terminal; use -o FILE or redirect"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("GIF8"), std::string::npos);
}
#endif

// --max-bytes: a budget the plain result passes comes out within it; one
// below the smallest setting fails with exit 1, says what the smallest was
// and what would do, and keeps the old destination; with --drop-frames
// fewer frames come out, their delays summed.
TEST_F(Cli, MaxBytesFitsOrFailsKeepingTheDestination) {
    // 24 frames of 64x48 noise over 200 colours.
    std::vector<opfix::Rgb> palette;
    for (int i = 0; i < 200; ++i) palette.push_back(opfix::Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> frames;
    uint32_t h = 12345;
    for (int k = 0; k < 24; ++k) {
        owned.push_back(opfix::IndexedFrame(64, 48, palette, [&h](long x, long) {
            h ^= h << 13, h ^= h >> 17, h ^= h << 5;
            return uint8_t((x * 3 + h % 24) % 200);
        }));
        frames.push_back(owned.back().get());
    }
    opfix::WriteFile(File("noise.gif"), opfix::BuildGif(frames, 5));
    ASSERT_EQ(Tool("scale noise.gif -o plain.gif --size 32x24").status, 0);
    const size_t plain = opfix::ReadFile(File("plain.gif")).size();

    const std::string budget = std::to_string(plain * 2 / 3);
    Result r = Tool("scale noise.gif -o fit.gif --size 32x24 --max-bytes " + budget);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LE(opfix::ReadFile(File("fit.gif")).size(), plain * 2 / 3);
    EXPECT_EQ(Decoded("fit.gif").size(), 24u);

    opfix::WriteFile(File("kept.gif"), {'o', 'l', 'd'});
    r = Tool("scale noise.gif -o kept.gif --size 32x24 --max-bytes 1K");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kept.gif: the smallest is "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; try a smaller size or --drop-frames"), std::string::npos) << r.err;
    EXPECT_EQ(opfix::ReadText(File("kept.gif")), "old");
    r = Tool("scale noise.gif -o - --size 32x24 --max-bytes 1K");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    // Overlap and merge take no size: what would do is smaller inputs.
    for (const char* command : {"overlap noise.gif noise.gif", "merge noise.gif noise.gif"}) {
        r = Tool(std::string(command) + " -o kept.gif --max-bytes 1K --drop-frames");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("; try smaller inputs (utilgif scale)\n"), std::string::npos) << r.err;
        EXPECT_EQ(opfix::ReadText(File("kept.gif")), "old");
    }
    // A destination that cannot be made: the search is not what fails.
    opfix::WriteFile(File("afile"), {'x'});
    r = Tool("scale noise.gif -o afile/out.gif --size 32x24 --max-bytes " + budget);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("afile/out.gif: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the smallest is"), std::string::npos) << r.err;

    r = Tool("scale noise.gif -o dropped.gif --size 32x24 --max-bytes 3K --drop-frames");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LE(opfix::ReadFile(File("dropped.gif")).size(), 3072u);
    const std::vector<CxImage> kept = Decoded("dropped.gif");
    ASSERT_LT(kept.size(), 24u);
    unsigned long total = 0;
    for (const CxImage& f : kept) total += f.GetFrameDelay();
    EXPECT_EQ(total, 24u * 5);
}

TEST_F(Cli, FailureKeepsAnExistingDestination) {
    // By path (the library's host files) and through streams (the tool's own writing).
    opfix::WriteFile(File("text.gif"), std::vector<uint8_t>(40, 'x'));
    for (const char* args : {"overlap text.gif first.gif -o keep.gif", "overlap - first.gif -o keep.gif"}) {
        opfix::WriteFile(File("keep.gif"), {'o', 'l', 'd'});
        const Result r = Tool(args, "text.gif");
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(opfix::ReadText(File("keep.gif")), "old") << args;
    }
}

TEST_F(Cli, DemoWritesAPageAndEveryOutput) {
    const Result r = Tool("demo -o show");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = opfix::ReadText(File("show/index.html"));
    for (const char* name : {"ball.gif", "ring.gif", "bar.gif", "photo.gif", "overlap.gif", "overlap-east.gif",
                             "merge.gif", "scale-whole.gif", "scale-square.gif", "scale-nearest.gif",
                             "frames/frame-0000.png"}) {
        EXPECT_NE(html.find(std::string("src=\"") + name + "\""), std::string::npos) << name;
        EXPECT_TRUE(opfix::Exists(File(std::string("show/") + name))) << name;
    }
    EXPECT_EQ(html.find("Failed"), std::string::npos);
    // No placeholder for a command; the square cut outlined on its input
    // (ball.gif, 128x96 at twice its size: a 192-pixel square from x = 32);
    // every picture, frames included, at twice its size; file sizes given.
    EXPECT_EQ(html.find("<code>("), std::string::npos);
    EXPECT_NE(html.find("class=\"square\" style=\"left: 32px; top: 0px; width: 192px"), std::string::npos);
    EXPECT_NE(html.find("src=\"frames/frame-0000.png\" alt=\"frames/frame-0000.png\" width=\"192\" height=\"192\""),
              std::string::npos);
    EXPECT_NE(html.find("merge.gif · 320x96, 12 frames, "), std::string::npos);
    struct Want {
        const char* name;
        size_t frames;
        unsigned long width, height;
    } wants[] = {{"overlap.gif", 12, 96, 96},      {"overlap-east.gif", 4, 192, 96},
                 {"merge.gif", 12, 320, 96},       {"scale-whole.gif", 4, 96, 48},
                 {"scale-square.gif", 12, 64, 64}, {"scale-nearest.gif", 4, 192, 192}};
    for (const auto& w : wants) {
        const auto frames = Decoded(std::string("show/") + w.name);
        ASSERT_EQ(frames.size(), w.frames) << w.name;
        EXPECT_EQ(frames[0].GetWidth(), w.width) << w.name;
        EXPECT_EQ(frames[0].GetHeight(), w.height) << w.name;
    }
    EXPECT_TRUE(opfix::Exists(File("show/frames/frame-0011.png")));
    EXPECT_NE(opfix::ReadText(File("show/info.txt")).find("loops: forever"), std::string::npos);
}

}  // namespace
