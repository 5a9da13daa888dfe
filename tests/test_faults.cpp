// test_faults.cpp - the operations when the world misbehaves: a destination
// in a read-only directory or on a full disk, a source that vanishes or is
// cut short between GIFScale's probe and its load, and streams whose Read or
// Write stops partway.
//
// What must hold: each operation gives the result its failure rules name
// (Overlap and Merge E_FAIL; GIFScale 0 once its checks have passed, as the
// encoder's answer does not enter its result), and a good file in the
// destination's place keeps its old content, with no temporary file left
// beside it. Leaks show under the sanitizer build.
//
// The disk tests mount a small tmpfs (read-only for the first); they skip
// where mounting is not allowed. Off Linux they are left out, with the
// source-swap tests that hook the host library's open.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "iqzfile.h"
#include "op_fixtures.h"
#include "utilgif.h"
#include "utilgif_reasons.h"
#include "ximage.h"
#include "ximagif.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Util::GIF::kResultFail;
using Util::GIF::kResultOk;

// Frame k of `frames` all of colour k (of a 4-entry table).
Bytes SolidGif(int width, int height, int frames) {
    gifb::Gif gif;
    gif.width = width;
    gif.height = height;
    gif.globalPalette = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {250, 250, 10}};
    for (int k = 0; k < frames; ++k) gif.frames.push_back(gifb::Solid(0, 0, width, height, uint8_t(k % 4), 5, 1));
    return gifb::Build(gif);
}

// --- streams that stop partway ---------------------------------------------

// Reads from bytes and delivers at most `readLimit` of them; accepts at most
// `writeLimit` written bytes. Past a limit every call moves nothing and
// Error() turns non-zero, as a stream whose device has failed.
class FailingFile : public CxFile {
public:
    FailingFile(Bytes content, size_t readLimit, size_t writeLimit = 0)
        : m_content(std::move(content)), m_readLimit(readLimit), m_writeLimit(writeLimit) {}

    bool Close() override { return true; }
    size_t Read(void* buffer, size_t size, size_t count) override {
        if (size == 0) return 0;
        const size_t end = std::min(m_content.size(), m_readLimit);
        const size_t items = std::min(count, (end - std::min(end, m_position)) / size);
        if (items < count && m_position + size * count > m_readLimit) m_failed = true;
        std::memcpy(buffer, m_content.data() + m_position, items * size);
        m_position += items * size;
        return items;
    }
    size_t Write(const void* buffer, size_t size, size_t count) override {
        if (size == 0) return 0;
        const size_t room = (m_writeLimit - std::min(m_writeLimit, m_written.size())) / size;
        const size_t items = std::min(count, room);
        if (items < count) m_failed = true;
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        m_written.insert(m_written.end(), p, p + items * size);
        return items;
    }
    bool Seek(long offset, int origin) override {
        const long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? long(m_position) : long(m_content.size());
        if (base + offset < 0) return false;
        m_position = size_t(base + offset);
        return true;
    }
    long Tell() override { return long(m_position); }
    long Size() override { return long(m_content.size()); }
    bool Flush() override { return !m_failed; }
    bool Eof() override { return m_position >= m_content.size(); }
    long Error() override { return m_failed ? 1 : 0; }
    long GetC() override {
        uint8_t c = 0;
        return Read(&c, 1, 1) == 1 ? long(c) : -1;
    }

    const Bytes& written() const { return m_written; }

private:
    Bytes m_content;
    size_t m_readLimit, m_writeLimit;
    size_t m_position = 0;
    Bytes m_written;
    bool m_failed = false;
};

// One operation on streams, with the hostile stream in the place under test.
struct StreamOp {
    const char* name;
    // Runs the operation with `source` as the input under test and `out` as
    // the destination; returns its result.
    std::function<long(CxFile* source, CxFile* out)> run;
    long failed;  // the result when the input under test loads nothing
};

std::vector<StreamOp> StreamOps(const Bytes& partner) {
    return {
        {"Overlap, first input",
         [partner](CxFile* source, CxFile* out) {
             CxMemFile second(partner.data(), partner.size());
             return Util::GIF::Overlap(source, &second, out, 3);
         },
         kResultFail},
        {"Merge, second input",
         [partner](CxFile* source, CxFile* out) {
             CxMemFile first(partner.data(), partner.size());
             std::vector<CxFile*> inputs = {&first, source};
             std::vector<int> starts = {0, 1};
             return Util::GIF::Merge(inputs, starts, out, 3);
         },
         kResultFail},
        {"GIFScale", [](CxFile* source, CxFile* out) { return Util::GIF::GIFScale(source, out, 6, 6, 0); }, 1},
    };
}

// A Read that stops after n bytes is the same to every operation as a file
// cut short after n bytes: same result, same output. Cut in the header
// nothing loads, so the operation fails and writes nothing.
TEST(StreamFaults, ReadStoppingPartwayActsAsAFileCutThere) {
    const Bytes source = SolidGif(12, 12, 3);
    const Bytes partner = SolidGif(12, 12, 1);
    const size_t cuts[] = {0, 7, 20, source.size() / 2, source.size() - 1, source.size()};
    for (const StreamOp& op : StreamOps(partner)) {
        for (const size_t cut : cuts) {
            SCOPED_TRACE(std::string(op.name) + ", read stops after " + std::to_string(cut) + " bytes");
            FailingFile failing(source, cut);
            CxMemFile failingOut;
            const long result = op.run(&failing, &failingOut);

            CxMemFile prefix(source.data(), cut);
            CxMemFile prefixOut;
            EXPECT_EQ(result, op.run(&prefix, &prefixOut));
            EXPECT_EQ(failingOut.Release(), prefixOut.Release());
            if (cut <= 20) {
                EXPECT_EQ(result, op.failed);
            }
            if (cut == source.size()) {
                EXPECT_EQ(result, 0);
            }
        }
    }
}

// A destination that takes only n bytes: Overlap and Merge report E_FAIL,
// GIFScale still 0; what did get written is the start of the full output.
TEST(StreamFaults, WriteStoppingPartwayIsReported) {
    const Bytes source = SolidGif(12, 12, 3);
    const Bytes partner = SolidGif(12, 12, 1);
    for (const StreamOp& op : StreamOps(partner)) {
        CxMemFile in(source.data(), source.size());
        CxMemFile fullOut;
        ASSERT_EQ(op.run(&in, &fullOut), 0) << op.name;
        const Bytes full = fullOut.Release();
        ASSERT_GT(full.size(), 40u);
        for (const size_t limit : {size_t(0), size_t(13), full.size() / 2, full.size() - 1}) {
            SCOPED_TRACE(std::string(op.name) + ", write stops after " + std::to_string(limit) + " bytes");
            CxMemFile again(source.data(), source.size());
            FailingFile out({}, 0, limit);
            const long result = op.run(&again, &out);
            EXPECT_EQ(result, op.failed == 1 ? 1 : kResultFail);
            ASSERT_LE(out.written().size(), limit);
            EXPECT_TRUE(std::equal(out.written().begin(), out.written().end(), full.begin()));
        }
    }
}

#if defined(__linux__)

// --- destinations on a read-only or full file system -------------------------

// A GIF of `frames` frames of w x h pixels of random indices into a
// 256-colour table: it compresses badly, so its outputs are large.
Bytes NoiseGif(int width, int height, int frames, unsigned seed) {
    std::mt19937 random(seed);
    gifb::Gif gif;
    gif.width = width;
    gif.height = height;
    for (int i = 0; i < 256; ++i) gif.globalPalette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    for (int k = 0; k < frames; ++k) {
        gifb::Frame f = gifb::Solid(0, 0, width, height, 0, 5, 1);
        for (uint8_t& index : f.indices) index = uint8_t(random());
        gif.frames.push_back(f);
    }
    return gifb::Build(gif);
}

int FrameCount(const Bytes& gif) {
    CxMemFile in(gif.data(), gif.size());
    int count = 0;
    delete[] CxImageHelper::LoadGif(&in, count);
    return count;
}

std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A tmpfs of `size` mounted on a fresh folder, unmounted when done.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir, const char* size) : m_dir(dir) {
        std::filesystem::create_directory(m_dir);
        m_mounted = mount("tmpfs", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (std::string("size=") + size).c_str()) == 0;
        m_error = errno;
    }
    ~SmallDisk() {
        if (m_mounted) umount2(m_dir.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const char* error() const { return std::strerror(m_error); }
    bool MakeReadOnly() {
        return mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    // Fills the disk with a file, then gives `free` bytes back.
    bool Fill(size_t free) {
        const std::string path = m_dir + "/filler";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        static const char block[4096] = {};
        off_t size = 0;
        for (ssize_t n; (n = write(fd, block, sizeof block)) > 0;) size += n;
        const bool full = errno == ENOSPC;
        const bool ok = full && ftruncate(fd, size > off_t(free) ? size - off_t(free) : 0) == 0;
        close(fd);
        return ok;
    }

private:
    std::string m_dir;
    bool m_mounted = false;
    int m_error = 0;
};

// The three path operations writing `destination` from inputs in `dir`.
struct PathOp {
    const char* name;
    std::function<long(const std::string& dir, const std::wstring& destination)> run;
    long failed;  // the result when the destination cannot be written
};

std::vector<PathOp> PathOps() {
    return {
        {"Overlap",
         [](const std::string& dir, const std::wstring& destination) {
             return Util::GIF::Overlap(opfix::Widen(dir + "/a.gif").c_str(), opfix::Widen(dir + "/b.gif").c_str(),
                                       destination.c_str(), 4);
         },
         kResultFail},
        {"Merge",
         [](const std::string& dir, const std::wstring& destination) {
             const std::wstring a = opfix::Widen(dir + "/a.gif");
             std::vector<const wchar_t*> inputs = {a.c_str()};
             std::vector<int> starts = {0};
             return Util::GIF::Merge(inputs, starts, destination.c_str(), 4);
         },
         kResultFail},
        {"GIFScale",
         [](const std::string& dir, const std::wstring& destination) {
             return Util::GIF::GIFScale(opfix::Widen(dir + "/a.gif").c_str(), destination.c_str(), 160, 160, 1);
         },
         1},
    };
}

class DiskFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        // Noise, so that every output is well past the room left on the disk.
        opfix::WriteFile(temp_.File("a.gif"), NoiseGif(160, 160, 2, 1));
        opfix::WriteFile(temp_.File("b.gif"), NoiseGif(160, 160, 2, 2));
    }
    // Runs every operation into `dir`/out.gif, which holds old bytes, and
    // checks the failure result and that out.gif is untouched.
    void ExpectEveryOperationKeepsTheOldFile(const std::string& dir) {
        const std::string out = dir + "/out.gif";
        const std::set<std::string> before = Listing(dir);
        for (const PathOp& op : PathOps()) {
            SCOPED_TRACE(op.name);
            EXPECT_EQ(op.run(temp_.path(), opfix::Widen(out)), op.failed);
            EXPECT_EQ(opfix::ReadFile(out), old_);
            EXPECT_EQ(Listing(dir), before) << "a temporary file was left behind";
        }
    }
    // Each operation's output on a good disk is larger than `bytes`.
    void ExpectOutputsLargerThan(size_t bytes) {
        for (const PathOp& op : PathOps()) {
            const std::string out = temp_.File(std::string("good-") + op.name + ".gif");
            ASSERT_EQ(op.run(temp_.path(), opfix::Widen(out)), 0) << op.name;
            EXPECT_GT(opfix::ReadFile(out).size(), bytes) << op.name;
            EXPECT_EQ(FrameCount(opfix::ReadFile(out)), 2) << op.name;
        }
    }

    opfix::TempDir temp_;
    const Bytes old_ = SolidGif(3, 3, 1);
};

// Root writes into a directory without write permission, so there a
// read-only mount stands in for it.
TEST_F(DiskFaults, ReadOnlyDirectory) {
    const std::string dir = temp_.File("ro");
    SmallDisk disk(dir, "256k");
    if (geteuid() == 0) {
        if (!disk.mounted()) GTEST_SKIP() << "root, but no tmpfs to make read-only: " << disk.error();
        opfix::WriteFile(dir + "/out.gif", old_);
        ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);
    } else {
        opfix::WriteFile(dir + "/out.gif", old_);
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    }
    ExpectEveryOperationKeepsTheOldFile(dir);
    chmod(dir.c_str(), 0755);
}

// A disk with no room at all, and one with 16 KB left: the writes fail at
// once or partway.
TEST_F(DiskFaults, FullDisk) {
    ExpectOutputsLargerThan(32768);
    for (const size_t free : {size_t(0), size_t(16384)}) {
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        const std::string dir = temp_.File("full" + std::to_string(free));
        SmallDisk disk(dir, "64k");
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
        opfix::WriteFile(dir + "/out.gif", old_);
        ASSERT_EQ(opfix::ReadFile(dir + "/out.gif"), old_);
        ASSERT_TRUE(disk.Fill(free));
        ExpectEveryOperationKeepsTheOldFile(dir);
    }
}

// --- a source that changes between GIFScale's probe and its load ------------
//
// FS::CreateFileW is defined again here, ahead of the host library's: it
// calls the library's own, and once armed, right after the host has opened
// the armed path for reading (GIFScale's probe), it swaps the file on disk.
// The probe still reads the file it opened; the load, which opens the path
// again with _wfopen, meets what the swap left.

std::string g_swapPath;                 // armed when not empty
std::function<void()> g_swap;           // what happens to the file
int g_opens = 0;                        // every open the host is asked for
std::function<void()> g_afterWriteOpen;  // once, after the host opens a writer

}  // namespace

int FS::CreateFileW(const wchar_t* name, unsigned long mode, IQZFile** file) {
    using Real = int (*)(const wchar_t*, unsigned long, IQZFile**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN2FS11CreateFileWEPKwmPP7IQZFile"));
    if (!real) return QZ_E_FAIL;
    ++g_opens;
    const int status = real(name, mode, file);
    if (!g_swapPath.empty() && (mode & FS::kModeWrite) == 0 && file && *file &&
        opfix::Widen(g_swapPath) == name) {
        g_swapPath.clear();
        g_swap();
    }
    if (g_afterWriteOpen && (mode & FS::kModeWrite) != 0 && file && *file) {
        const std::function<void()> act = std::move(g_afterWriteOpen);
        g_afterWriteOpen = nullptr;
        act();
    }
    return status;
}

// fsync and fdatasync are defined again here too: once armed, a sync of a
// regular file (the content) or of a directory (the name) fails with EIO,
// as a disk that fails under the commit would.
enum class FailingSync { kNone, kFile, kFolder };
FailingSync g_failSync = FailingSync::kNone;

namespace {

int SyncOrFail(const char* name, int fd) {
    struct stat st {};
    const FailingSync kind = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? FailingSync::kFolder : FailingSync::kFile;
    if (g_failSync == kind) return errno = EIO, -1;
    using Real = int (*)(int);
    const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
    return real ? real(fd) : (errno = ENOSYS, -1);
}

}  // namespace

extern "C" int fsync(int fd) { return SyncOrFail("fsync", fd); }
extern "C" int fdatasync(int fd) { return SyncOrFail("fdatasync", fd); }

namespace {

class SourceSwap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        opfix::WriteFile(out_, old_);
    }
    void TearDown() override { g_swapPath.clear(); }
    long Scale() { return Util::GIF::GIFScale(opfix::Widen(source_).c_str(), opfix::Widen(out_).c_str(), 6, 6, 0); }

    opfix::TempDir temp_;
    const std::string source_ = temp_.File("source.gif");
    const std::string out_ = temp_.File("out.gif");
    const Bytes old_ = SolidGif(3, 3, 1);
};

// Whatever happens to the name after the probe - the file removed, replaced
// by a shorter one, or by a FIFO that no writer opens - the frames are read
// from the very file probed: the call neither blocks nor mixes two files.
// When that file itself is emptied, no frame loads: 1, the old file kept.
TEST_F(SourceSwap, TheFramesComeFromTheFileProbed) {
    const Bytes three = SolidGif(8, 8, 3);
    const struct {
        const char* what;
        std::function<void()> swap;
        size_t frames;
    } cases[] = {
        {"removed", [this] { std::filesystem::remove(source_); }, 3},
        {"replaced by a file of two frames",
         [this] {
             opfix::WriteFile(source_ + ".new", SolidGif(8, 8, 2));
             std::filesystem::rename(source_ + ".new", source_);
         },
         3},
        {"replaced by a FIFO",
         [this] {
             std::filesystem::remove(source_);
             ASSERT_EQ(mkfifo(source_.c_str(), 0600), 0);
         },
         3},
        {"emptied in place", [this] { std::filesystem::resize_file(source_, 0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(source_);
        opfix::WriteFile(source_, three);
        g_swapPath = source_;
        g_swap = c.swap;
        EXPECT_EQ(Scale(), c.frames ? 0 : 1);
        EXPECT_TRUE(g_swapPath.empty()) << "the probe did not open the source";
        if (c.frames == 0) {
            EXPECT_EQ(opfix::ReadFile(out_), old_);
            EXPECT_EQ(Listing(temp_.path()), (std::set<std::string>{"out.gif", "source.gif"}));
            continue;
        }
        const std::vector<CxImage> frames = opfix::DecodeGif(opfix::ReadFile(out_));
        ASSERT_EQ(frames.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(frames[size_t(k)].GetWidth(), 6u);
            const opfix::Rgb colours[] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}};
            EXPECT_TRUE(opfix::PixelIs(frames[size_t(k)], 3, 3, colours[k]));
        }
        opfix::WriteFile(out_, old_);
    }
}

// --- requests that must fail, and the file they must leave -----------------
//
// Each row: a request that once reported success, tore or replaced the
// destination, or ran for minutes; now a failure result, with out.gif as it
// was and nothing beside it. Sizes past the image library's limits are
// refused before anything is opened.
TEST(FailingRequests, LeaveTheDestinationAsItWas) {
    opfix::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string dir = temp.path();
    opfix::WriteFile(temp.File("a.gif"), SolidGif(4, 4, 2));
    opfix::WriteFile(temp.File("w9k.gif"), SolidGif(9000, 10, 1));
    opfix::WriteFile(temp.File("p953.gif"), SolidGif(1, 1, 953));
    opfix::WriteFile(temp.File("p947.gif"), SolidGif(1, 1, 947));
    opfix::WriteFile(temp.File("s16.gif"), SolidGif(16, 16, 1));
    std::filesystem::create_directory(temp.File("folder"));
    const Bytes old = SolidGif(3, 3, 1);
    const std::wstring a = temp.Wide("a.gif"), out = temp.Wide("out.gif");
    auto scale = [&](const std::wstring& to, int w, int h, int whole) {
        return Util::GIF::GIFScale(a.c_str(), to.c_str(), w, h, whole);
    };
    auto merge = [&](const std::vector<std::string>& names) {
        std::vector<std::wstring> paths;
        for (const std::string& name : names) paths.push_back(temp.Wide(name));
        std::vector<const wchar_t*> inputs;
        for (const std::wstring& path : paths) inputs.push_back(path.c_str());
        std::vector<int> starts(inputs.size(), 0);
        return Util::GIF::Merge(inputs, starts, out.c_str(), 4);
    };
    const struct {
        const char* what;
        std::function<long()> run;
        long result;
        bool opensNothing;
    } cases[] = {
        {"scale into a missing folder", [&] { return scale(temp.Wide("no/such/x.gif"), 2, 2, 1); }, 1, false},
        {"scale onto a folder", [&] { return scale(temp.Wide("folder"), 2, 2, 1); }, 1, false},
        {"scale onto /dev/full", [&] { return scale(L"/dev/full", 2, 2, 1); }, 1, false},
        {"scale to 16385 a side", [&] { return scale(out, 16385, 16385, 1); }, 1, true},
        {"scale to 65536 a side", [&] { return scale(out, 65536, 65536, 0); }, 1, true},
        {"scale to INT_MAX a side", [&] { return scale(out, INT_MAX, INT_MAX, 1); }, 1, true},
        {"scale to 20480x15360", [&] { return scale(out, 20480, 15360, 1); }, 1, true},
        {"scale to 4x67108867", [&] { return scale(out, 4, 67108867, 1); }, 1, true},
        {"scale 2 frames to 13500x13500, past the decoded-frames budget", [&] { return scale(out, 13500, 13500, 1); },
         1, false},
        {"merge 9000 + 9000 wide", [&] { return merge({"w9k.gif", "w9k.gif"}); }, kResultFail, false},
        {"merge 1100 inputs 16 wide", [&] { return merge(std::vector<std::string>(1100, "s16.gif")); }, kResultFail,
         false},
        {"overlap 953 and 947 one-pixel frames (902,491 output frames)",
         [&] {
             return Util::GIF::Overlap(temp.Wide("p953.gif").c_str(), temp.Wide("p947.gif").c_str(), out.c_str(), 4);
         },
         kResultFail, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        opfix::WriteFile(temp.File("out.gif"), old);
        const std::set<std::string> before = Listing(dir);
        g_opens = 0;
        EXPECT_EQ(c.run(), c.result);
        if (c.opensNothing) {
            EXPECT_EQ(g_opens, 0);
        }
        EXPECT_EQ(opfix::ReadFile(temp.File("out.gif")), old);
        EXPECT_EQ(Listing(dir), before);
    }
}

// The destination's folder removed while the operation writes: the commit
// fails, and so does the operation (never success without the file).
TEST(FailedCommit, FailsTheOperation) {
    opfix::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    opfix::WriteFile(temp.File("a.gif"), SolidGif(4, 4, 2));
    const std::wstring a = temp.Wide("a.gif"), out = temp.Wide("gone/out.gif");
    std::vector<const wchar_t*> inputs = {a.c_str()};
    std::vector<int> starts = {0};
    const struct {
        const char* what;
        std::function<long()> run;
        long failed;
    } cases[] = {
        {"Overlap", [&] { return Util::GIF::Overlap(a.c_str(), a.c_str(), out.c_str(), 4); }, kResultFail},
        {"Merge", [&] { return Util::GIF::Merge(inputs, starts, out.c_str(), 4); }, kResultFail},
        {"GIFScale", [&] { return Util::GIF::GIFScale(a.c_str(), out.c_str(), 2, 2, 1); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directory(temp.File("gone"));
        bool removed = false;
        g_afterWriteOpen = [&] { removed = std::filesystem::remove(temp.File("gone")); };
        EXPECT_EQ(c.run(), c.failed);
        g_afterWriteOpen = nullptr;
        EXPECT_TRUE(removed) << "the folder was not empty: the temporary file has a name";
        EXPECT_EQ(Listing(temp.path()), std::set<std::string>{"a.gif"});
    }
}

// A sync that fails under the commit fails the operation: the content's,
// before any name leads to it, keeps the old file or leaves none; the
// folder's, once the name is made, takes a new name back, and a replaced
// file stays replaced by the whole new one (a rename cannot be undone),
// never by part of it.
TEST(FailedCommit, ASyncThatFailsFailsTheOperation) {
    opfix::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    opfix::WriteFile(temp.File("a.gif"), SolidGif(4, 4, 2));
    const Bytes old = SolidGif(3, 3, 1);
    const struct {
        FailingSync failing;
        bool existing;
        int framesAfter;  // in out.gif after the call: 1 the old file, 2 the new one, 0 none
    } cases[] = {{FailingSync::kFile, true, 1},
                 {FailingSync::kFile, false, 0},
                 {FailingSync::kFolder, false, 0},
                 {FailingSync::kFolder, true, 2},
                 {FailingSync::kNone, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.failing == FailingSync::kFile ? "the file's sync" :
                                            c.failing == FailingSync::kFolder ? "the folder's sync" : "no sync")
                                        << " fails, " << (c.existing ? "over a file" : "a new file"));
        std::filesystem::remove(temp.File("out.gif"));
        if (c.existing) opfix::WriteFile(temp.File("out.gif"), old);
        g_failSync = c.failing;
        Util::GIF::reason::Failure why;
        const long result = Util::GIF::GIFScale(temp.Wide("a.gif").c_str(), temp.Wide("out.gif").c_str(), 2, 2, 1, &why);
        g_failSync = FailingSync::kNone;
        EXPECT_EQ(result, c.failing == FailingSync::kNone ? 0 : 1);
        if (c.failing != FailingSync::kNone) {
            EXPECT_EQ(why.osError, EIO);
        }
        const bool there = std::filesystem::exists(temp.File("out.gif"));
        ASSERT_EQ(there, c.framesAfter > 0);
        if (there) {
            EXPECT_EQ(FrameCount(opfix::ReadFile(temp.File("out.gif"))), c.framesAfter);
        }
        if (c.framesAfter == 1) {
            EXPECT_EQ(opfix::ReadFile(temp.File("out.gif")), old);
        }
        EXPECT_EQ(Listing(temp.path()), there ? (std::set<std::string>{"a.gif", "out.gif"}) : std::set<std::string>{"a.gif"});
    }
}

// A leaf name of 236 to 255 bytes is legal; the temporary file beside it
// must fit too, and the result is there when S_OK or 0 says so.
TEST(LongLeafNames, AreWritten) {
    opfix::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    opfix::WriteFile(temp.File("a.gif"), SolidGif(4, 4, 2));
    const std::wstring a = temp.Wide("a.gif");
    for (const size_t length : {size_t(236), size_t(240), size_t(255)}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string leaf(length, 'x');
        const std::wstring out = temp.Wide(leaf);
        std::vector<const wchar_t*> inputs = {a.c_str()};
        std::vector<int> starts = {0};
        const long results[] = {Util::GIF::Overlap(a.c_str(), a.c_str(), out.c_str(), 4),
                                Util::GIF::Merge(inputs, starts, out.c_str(), 4),
                                Util::GIF::GIFScale(a.c_str(), out.c_str(), 2, 2, 1)};
        for (const long result : results) EXPECT_EQ(result, 0);
        EXPECT_EQ(FrameCount(opfix::ReadFile(temp.File(leaf))), 2);
        EXPECT_EQ(Listing(temp.path()), (std::set<std::string>{"a.gif", leaf}));
        std::filesystem::remove(temp.File(leaf));
    }
}

#endif  // __linux__

}  // namespace
