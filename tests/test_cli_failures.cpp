// test_cli_failures.cpp - the tool under faults, run through a shell: each
// case ends with exit status 1 and one line saying which file and why, the
// reason being the one the library observed (a FIFO, a full or refusing
// disk, memory that runs out, a GIF past the decoder's limits), and no
// destination torn or left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "op_fixtures.h"
#include "posix_compat.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out, err;
};

class CliFailures : public ::testing::Test {
protected:
    void SetUp() override {
        opfix::WriteFile(File("a.gif"), opfix::SolidGif(8, 8, 2));
        opfix::WriteFile(File("b.gif"), opfix::SolidGif(8, 8, 2, 3));
        opfix::WriteFile(File("c.gif"), opfix::SolidGif(160, 120, 12));
        opfix::WriteFile(File("m.gif"), opfix::SolidGif(160, 120, 4));  // frames of 75 KiB
        // A valid GIF whose one frame needs the whole decoded-frames budget
        // for its 16384x16384 screen: past the decoder's limit, not damaged.
        std::vector<uint8_t> big = opfix::SolidGif(1, 1, 1);
        big[6] = 0x00, big[7] = 0x40, big[8] = 0x00, big[9] = 0x40;
        opfix::WriteFile(File("big.gif"), big);
        ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
    }
    std::string File(const std::string& name) const { return dir_.File(name); }

    // Runs `script` with sh in the folder; $T is the tool. Ten seconds at
    // most: a tool that blocks on a FIFO fails the case instead of hanging.
    Ran Shell(const std::string& script) const {
        const std::string command = "cd '" + dir_.path() + "' && T='" UTILGIF_TOOL_PATH "' timeout 10 sh -c '" +
                                    script + "' >'" + File("run.out") + "' 2>'" + File("run.err") + "'";
        const int raw = std::system(command.c_str());
        Ran r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = opfix::ReadText(File("run.out"));
        r.err = opfix::ReadText(File("run.err"));
        return r;
    }
    // The names in the folder other than the fixtures.
    std::vector<std::string> Made() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "a.gif" && name != "b.gif" && name != "c.gif" && name != "m.gif" && name != "big.gif" &&
                name != "fifo" && name != "run.out" && name != "run.err" && name != "ro")
                names.push_back(name);
        }
        return names;
    }

    opfix::TempDir dir_;
};

TEST_F(CliFailures, EachFailureSaysWhichFileAndWhy) {
    mkdir(File("ro").c_str(), 0500);
    const bool root = geteuid() == 0;  // root writes into a read-only folder
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"$T scale fifo -o x.gif --size 4x4", "utilgif: fifo: not a regular file\n"},
        {"$T overlap a.gif fifo -o x.gif", "utilgif: fifo: not a regular file\n"},
        {"$T merge a.gif fifo -o x.gif", "utilgif: fifo: not a regular file\n"},
        {"$T frames fifo -o shots", "utilgif: fifo: not a regular file\n"},
        {"$T overlap big.gif a.gif -o x.gif",
         "utilgif: big.gif: 1 frame of 16384x16384, past the limit of 1 GiB of decoded frames\n"},
        {"$T info big.gif", "utilgif: big.gif: 1 frame of 16384x16384, past the limit of 1 GiB of decoded frames\n"},
        {"$T scale a.gif -o x.gif --size 20480x20480",
         "utilgif: x.gif: past the limit of 16384 pixels a side (20480x20480)\n"},
        {"$T overlap a.gif b.gif -o no/such/x.gif", "utilgif: no/such/x.gif: cannot write (No such file or directory)\n"},
        {"$T scale - -o no/such/x.gif --size 4x4 <a.gif",
         "utilgif: no/such/x.gif: cannot write (No such file or directory)\n"},
        {"$T merge a.gif b.gif -o ro/x.gif", root ? nullptr : "utilgif: ro/x.gif: cannot write (Permission denied)\n"},
        {"$T overlap a.gif b.gif -o .", "utilgif: .: not a regular file\n"},
        // The file-size limit stands in for a full disk: the write fails
        // with the system's error, as ENOSPC would.
        {"trap \"\" XFSZ; ulimit -f 2; $T merge c.gif c.gif -o x.gif --start 0,1", "utilgif: x.gif: cannot write (File too large)\n"},
        {"trap \"\" XFSZ; ulimit -f 2; $T overlap c.gif c.gif -o x.gif", "utilgif: x.gif: cannot write (File too large)\n"},
    };
    for (const auto& c : cases) {
        if (c.message == nullptr) continue;
        const Ran r = Shell(c.script);
        EXPECT_EQ(r.status, 1) << c.script << "\n" << r.err;
        EXPECT_EQ(r.err, c.message) << c.script;
        EXPECT_EQ(Made(), std::vector<std::string>{}) << c.script;
    }
}

// Output that cannot be written to standard output fails the command.
TEST_F(CliFailures, StandardOutputThatCannotBeWrittenFails) {
    if (!opfix::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* script : {"$T info a.gif >/dev/full", "$T --help >/dev/full", "$T scale --help >/dev/full",
                               "$T scale a.gif -o - --size 4x4 >/dev/full", "$T demo -o shown >/dev/full"}) {
        const Ran r = Shell(script);
        EXPECT_EQ(r.status, 1) << script;
        EXPECT_NE(r.err.find("standard output: cannot write"), std::string::npos) << script << "\n" << r.err;
    }
}

// Memory that runs out ends the command with a message, not an abort. (With
// fewer colours asked, the frames go to the encoder in colour, 4 bytes a pixel.)
TEST_F(CliFailures, OutOfMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    const Ran r = Shell("ulimit -v 150000; $T scale a.gif -o x.gif --size 4096x4096 --colors 255 --quiet");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "utilgif: scale a.gif: out of memory\n");
    EXPECT_EQ(Made(), std::vector<std::string>{});
#endif
}

// For N = 0, 1, 2 ... until the command succeeds, the first N allocations
// of 64 KiB or more succeed and every later one fails, anywhere in the tool
// or the library. Every run ends with exit status 1, the line "out of
// memory" and the old out.gif with nothing beside it, or with exit status 0
// and the very GIF a run with all the memory writes; never with a signal.
TEST_F(CliFailures, MemoryRunningOutAtEachLargeAllocation) {
#if !defined(UTILGIF_FAILING_TOOL_PATH)
    GTEST_SKIP() << "no allocator to fail (sanitizer build)";
#else
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"scale m.gif -o out.gif --size 320x240", "utilgif: scale m.gif: out of memory\n"},
        {"scale m.gif -o out.gif --size 120x120 --square", "utilgif: scale m.gif: out of memory\n"},
        {"scale - -o out.gif --size 320x240 <m.gif", "utilgif: scale standard input: out of memory\n"},
        {"overlap m.gif m.gif -o out.gif", "utilgif: overlap m.gif: out of memory\n"},
        {"merge m.gif m.gif -o out.gif --start 0,1", "utilgif: merge m.gif: out of memory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(File("out.gif"));
        const std::string run = "UTILGIF_THREADS=1 UTILGIF_LARGE_ALLOWED=";
        ASSERT_EQ(Shell("UTILGIF_THREADS=1 $T " + std::string(c.command)).status, 0);
        const std::vector<uint8_t> wanted = opfix::ReadFile(File("out.gif"));
        ASSERT_FALSE(opfix::DecodeGif(wanted).empty());
        bool succeeded = false;
        int allowed = 0;
        for (; !succeeded && allowed < 1000; ++allowed) {
            SCOPED_TRACE("large allocations allowed: " + std::to_string(allowed));
            opfix::WriteFile(File("out.gif"), old);
            const Ran r = Shell(run + std::to_string(allowed) + " " UTILGIF_FAILING_TOOL_PATH " " + c.command);
            succeeded = r.status == 0;
            if (succeeded) {
                EXPECT_EQ(opfix::ReadFile(File("out.gif")), wanted);
            } else {
                ASSERT_EQ(r.status, 1) << r.err;
                ASSERT_EQ(r.err, c.message);
                ASSERT_EQ(opfix::ReadFile(File("out.gif")), old);
            }
            ASSERT_EQ(Made(), std::vector<std::string>{"out.gif"});
        }
        EXPECT_TRUE(succeeded);
        EXPECT_GT(allowed, 3) << "hardly a large allocation was refused";
    }
#endif
}

// A destination that is a symbolic link is written through, whether the
// input is a named file or standard input; the link stays a link.
TEST_F(CliFailures, ALinkedDestinationIsWrittenThrough) {
    for (const char* script : {"$T scale a.gif -o link.gif --size 4x4", "$T scale - -o link.gif --size 4x4 <a.gif"}) {
        fs::remove(File("target.gif"));
        fs::remove(File("link.gif"));
        opfix::WriteFile(File("target.gif"), {'o', 'l', 'd'});
        fs::create_symlink("target.gif", File("link.gif"));
        const Ran r = Shell(script);
        ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
        EXPECT_TRUE(fs::is_symlink(File("link.gif"))) << script;
        const std::vector<CxImage> frames = opfix::DecodeGif(opfix::ReadFile(File("target.gif")));
        ASSERT_EQ(frames.size(), 2u) << script;
        EXPECT_EQ(frames[0].GetWidth(), 4u);
    }
}

// frames writes through the host's atomic replacement: a killed run leaves
// whole PNGs and no temporary file.
TEST_F(CliFailures, KilledFramesLeavesNoTemporaryFiles) {
    opfix::WriteFile(File("long.gif"), opfix::SolidGif(600, 400, 60));
    for (const int delayMs : {30, 80, 150}) {
        fs::remove_all(File("shots"));
        Shell("$T frames long.gif -o shots & sleep " + std::to_string(delayMs / 1000.0) + "; kill -9 $!; wait");
        if (!fs::exists(File("shots"))) continue;
        for (const auto& entry : fs::directory_iterator(File("shots"))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.rfind("frame-", 0), 0u) << name;
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            EXPECT_EQ(name.substr(name.size() - 4), ".png") << name;
        }
    }
}

}  // namespace
#endif  // !_WIN32
