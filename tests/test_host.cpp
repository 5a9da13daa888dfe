// test_host.cpp - the host library on real files in a temporary directory:
// reading, writing, seeking and sizing; "OSRoot:" names and the attempts to
// leave the root; the rule that commits a written file or keeps the old one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "iqzfile.h"
#include "os.h"
#include "posix_compat.h"
#include "qzstring.h"
#include "utilgif.h"
#include "xfsfile.h"

namespace fs = std::filesystem;

namespace {

// Widens char by char without decoding, so it is right only for plain ASCII names, such as the
// ones used here.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Byte i is (i * 31 + seed) mod 256, so seed 3 starts 3, 34, 65. As 31 is odd, values repeat only
// after 256 bytes, and a read from a slightly wrong offset shows up.
std::string Pattern(size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return bytes;
}

// The temporary stream closes at the end of the statement, so the bytes can be read back on the
// next line. An existing file is cut to the new content.
void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string Get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every name in dir, hidden ones included, sorted.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A buffer over bytes that only the host library's own buffer can make.
class Buffer {
public:
    // The memory is attached, not copied, so it must outlive this object.
    Buffer(void* memory, uint32_t length) {
        Util::Data::CreateQZBuffer(&m_buffer);
        m_buffer->Attach(memory, length);
    }
    // Detaches before giving up the creation reference, so the host's buffer no longer points at
    // the caller's memory when it is released.
    ~Buffer() {
        uint32_t length = 0;
        m_buffer->Detach(&length);
        m_buffer->Release();
    }
    IQZBuffer* get() const { return m_buffer; }

private:
    IQZBuffer* m_buffer = nullptr;
};

// Taking text by value gives Attach writable memory that stays alive until the write has returned
// and the buffer is gone.
QZRESULT WriteText(IQZFile* file, std::string text) {
    Buffer buffer(text.data(), static_cast<uint32_t>(text.size()));
    return file->Write(buffer.get());
}

// The string is cut to the count the file reports, so a short read gives a shorter text and the
// end of the file gives "". A failed read gives "<failed>", which cannot be mistaken for either.
std::string ReadText(IQZFile* file, uint32_t length) {
    std::string text(length, '\0');
    Buffer buffer(text.data(), length);
    uint32_t count = 0;
    if (file->Read(buffer.get(), &count) < 0) return "<failed>";
    text.resize(count);
    return text;
}

// A buffer whose memory cannot be had: a write through it fails.
class UnreadableBuffer final : public IQZBuffer {
public:
    QZRESULT QZ_STDCALL QueryInterface(const QZGUID&, void**) override { return QZ_E_NOINTERFACE; }
    // The counts are constant because the object lives on the test's stack and must not delete
    // itself.
    uint32_t QZ_STDCALL AddRef() override { return 1; }
    uint32_t QZ_STDCALL Release() override { return 1; }
    QZRESULT QZ_STDCALL Attach(void*, uint32_t) override { return QZ_S_OK; }
    QZRESULT QZ_STDCALL GetPointer(void**) override { return QZ_E_FAIL; }
    // It claims 16 bytes although GetPointer fails, so a writer cannot take it for an empty write
    // and has to meet the failure.
    QZRESULT QZ_STDCALL GetLength(uint32_t* length) override {
        *length = 16;
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL Detach(uint32_t*) override { return QZ_S_OK; }
};

// A recognisable non-null value that is only compared, never followed. It tells a pointer left
// alone from one that was set to null.
IQZFile* const kUntouched = reinterpret_cast<IQZFile*>(static_cast<uintptr_t>(0x5150));

// A scratch tree: base/root is the host root (UTILGIF_ROOT), base/outside
// holds what no "OSRoot:" name may reach.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the name must be a writable array. Each
        // test gets a tree of its own.
        char pattern[] = "/tmp/utilgif_host_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = fs::path(pattern);
        root = base / "root";
        outside = base / "outside";
        fs::create_directories(root / "sub");
        fs::create_directories(outside);
        // Each file has its own content, so the text read back tells which file was opened.
        Put(root / "a.gif", "ROOT-A");
        Put(root / "sub" / "b.gif", "ROOT-SUB-B");
        Put(outside / "secret", "SECRET");
#if defined(_WIN32)
        // Symbolic links need a privilege on Windows and Wine makes none: the
        // names stand for things that open the same way (no link is followed
        // here): a plain file where a directory link was, a directory where
        // a file link was, a copy for the link that stays inside.
        Put(root / "linkout", "");
        fs::create_directories(root / "secretlink");
        fs::copy_file(root / "a.gif", root / "inlink");
#else
        // One link leads to a folder outside, one to a file outside, and one stays within the
        // root. The first two must be refused and the third followed.
        fs::create_symlink(outside, root / "linkout");
        fs::create_symlink(outside / "secret", root / "secretlink");
        fs::create_symlink(root / "a.gif", root / "inlink");
#endif
        // The value is copied before setenv, which may invalidate the pointer from getenv. hadRoot
        // keeps an unset variable apart from an empty one, so TearDown can restore either state.
        const char* saved = std::getenv("UTILGIF_ROOT");
        hadRoot = saved != nullptr;
        if (hadRoot) savedRoot = saved;
        setenv("UTILGIF_ROOT", root.string().c_str(), 1);
    }
    void TearDown() override {
        if (hadRoot)
            setenv("UTILGIF_ROOT", savedRoot.c_str(), 1);
        else
            unsetenv("UTILGIF_ROOT");
        // With an error code, remove_all reports a failed removal without throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // The file the host opens for name, or null; a failed open must leave
    // the caller's pointer alone.
    IQZFile* Open(const std::wstring& name, unsigned long mode) {
        // The status must agree with the pointer: negative if it was left alone, otherwise zero or
        // more. The caller owns the returned reference and must Release it, which for a writer is
        // also the moment of the commit.
        IQZFile* file = kUntouched;
        const int status = FS::CreateFileW(name.c_str(), mode, &file);
        if (file == kUntouched) {
            EXPECT_LT(status, 0);
            return nullptr;
        }
        EXPECT_GE(status, 0);
        return file;
    }

    fs::path base, root, outside;
    bool hadRoot = false;
    std::string savedRoot;
};

TEST(HostBuffer, AttachesWithoutCopyingAndDetaches) {
    IQZBuffer* buffer = nullptr;
    ASSERT_GE(Util::Data::CreateQZBuffer(&buffer), 0);
    ASSERT_NE(buffer, nullptr);
    char memory[5] = "abcd";
    void* pointer = nullptr;
    // Starting from 99 shows that GetLength really writes 0 for a buffer with nothing attached.
    uint32_t length = 99;
    buffer->GetPointer(&pointer);
    buffer->GetLength(&length);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(length, 0u);

    EXPECT_GE(buffer->Attach(memory, 4), 0);
    buffer->GetPointer(&pointer);
    buffer->GetLength(&length);
    EXPECT_EQ(pointer, memory);
    EXPECT_EQ(length, 4u);
    // A null pointer with a length of 3 is refused, and the earlier attachment stays: Detach below
    // still reports 4 bytes.
    EXPECT_LT(buffer->Attach(nullptr, 3), 0);

    uint32_t detached = 0;
    EXPECT_GE(buffer->Detach(&detached), 0);
    EXPECT_EQ(detached, 4u);
    buffer->GetPointer(&pointer);
    EXPECT_EQ(pointer, nullptr);

    // Starting from a non-null value proves that a refused query clears the caller's pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(buffer->QueryInterface(kIID_IQZFile, &object), QZ_E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(buffer->QueryInterface(kIID_IQZBuffer, &object), QZ_S_OK);
    EXPECT_EQ(object, buffer);
    // Creation holds one reference and the successful query added a second, so AddRef makes three.
    // The three releases below pay them all back.
    EXPECT_EQ(buffer->AddRef(), 3u);
    EXPECT_EQ(buffer->Release(), 2u);
    EXPECT_EQ(buffer->Release(), 1u);
    EXPECT_EQ(buffer->Release(), 0u);  // gone; a leak here would fail the sanitizer run
    EXPECT_STREQ(memory, "abcd");      // attached memory is never freed or changed
}

TEST(HostString, ValueSemanticsAndConcatenation) {
    // A null pointer counts as the empty string, both here and when it is appended below.
    const CQZStringW empty(nullptr);
    EXPECT_STREQ(static_cast<const wchar_t*>(empty), L"");
    CQZStringW name(L"pic");
    const CQZStringW joined = CQZStringW(L"OSRoot:") + name;
    EXPECT_STREQ(static_cast<const wchar_t*>(joined), L"OSRoot:pic");
    EXPECT_STREQ(static_cast<const wchar_t*>(name + nullptr), L"pic");
    // The copy is made before name changes and must still say "pic" afterwards, so the two strings
    // may not influence each other.
    CQZStringW copy(name);
    name = joined;
    EXPECT_STREQ(static_cast<const wchar_t*>(copy), L"pic");
    EXPECT_STREQ(static_cast<const wchar_t*>(name), L"OSRoot:pic");
    // Assigning a string to itself must keep its text. An assignment that freed the old text
    // before copying it would fail here.
    const CQZStringW& self = name;
    name = self;
    EXPECT_STREQ(static_cast<const wchar_t*>(name), L"OSRoot:pic");
}

TEST(HostNames, WhichNamesAreFileSystemPaths) {
    // The form of the name decides, not whether the file exists. A drive letter needs a separator
    // after it, so "C:\pics\a.gif" counts and "C:a.gif" does not. Two backslashes need something
    // after them, and null is simply no path.
    const struct {
        const wchar_t* path;
        bool fileSystem;
    } cases[] = {
        {L"/tmp/a.gif", true},    {L"/", true},         {L"C:\\pics\\a.gif", true}, {L"z:/a.gif", true},
        {L"\\\\server\\share", true}, {L"a.gif", false}, {L"sub/a.gif", false},      {L"C:a.gif", false},
        {L"\\a.gif", false},      {L"\\\\", false},     {L"OSRoot:a.gif", false},   {L"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        // A null path cannot be turned into an fs::path, so the failure message needs its own text
        // for that case.
        EXPECT_EQ(FS::IsFileSystemFile(c.path) != 0, c.fileSystem) << (c.path ? fs::path(c.path).string() : "null");
    }
}

TEST_F(HostTest, ReadsSeeksAndSizesAFile) {
    const std::string bytes = Pattern(300, 3);
    Put(root / "data.bin", bytes);
    const std::wstring name = Wide((root / "data.bin").string());
    IQZFile* file = Open(name, 0x20);
    ASSERT_NE(file, nullptr);

    const wchar_t* reported = nullptr;
    file->GetName(&reported);
    EXPECT_STREQ(reported, name.c_str());
    uint32_t size = 0;
    int64_t size64 = 0;
    file->GetSize(&size);
    file->GetSize64(&size64);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(size64, 300);
    // This read leaves the position at 100, where the seek table below starts.
    EXPECT_EQ(ReadText(file, 100), bytes.substr(0, 100));

    // The rows build on each other: from 100, moving 50 gives 150, then -30 gives 120. Origin 0
    // counts from the start, 1 from the current position and 2 from the end, so -1 from the end of
    // 300 bytes is 299. A refused seek sets word to 1 and leaves the position alone, as with -301
    // from the end, -1 from the start and the unknown origin 3. Going past the end, to 400, is
    // allowed.
    const struct {
        int32_t offset;
        int32_t origin;
        uint32_t word;
        int64_t position;  // afterwards
    } seeks[] = {
        {0, 1, 0, 100},  {50, 1, 0, 150},  {-30, 1, 0, 120}, {10, 0, 0, 10}, {-1, 2, 0, 299},
        {-301, 2, 1, 299}, {-1, 0, 1, 299}, {0, 3, 1, 299},    {400, 0, 0, 400},
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(std::to_string(s.offset) + " from " + std::to_string(s.origin));
        uint32_t word = 0;
        file->Seek(s.offset, s.origin, &word);
        EXPECT_EQ(word, s.word);
        int64_t position = -1;
        file->GetPosition(&position);
        EXPECT_EQ(position, s.position);
    }
    // The last seek left the position at 400, beyond the 300 bytes. Reading there succeeds with no
    // bytes and does not fail.
    EXPECT_EQ(ReadText(file, 10), "") << "past the end reads nothing";
    uint32_t word = 0;
    // Only ten bytes follow position 290, so a request for 50 must return just those ten.
    file->Seek(290, 0, &word);
    EXPECT_EQ(ReadText(file, 50), bytes.substr(290)) << "a short read at the end";

    EXPECT_LT(WriteText(file, "x"), 0) << "a reader does not write";
    EXPECT_EQ(file->Release(), 0u);
    EXPECT_EQ(Get(root / "data.bin"), bytes);
}

// An input past the 1 GiB limit whose size is known (a sparse 100 GB file)
// is refused before a byte of it is read.
TEST_F(HostTest, InputPastTheLimitIsRefusedBeforeItIsRead) {
    const fs::path big = root / "huge.gif";
    Put(big, "GIF89a");
    std::error_code error;
    fs::resize_file(big, static_cast<uintmax_t>(100) << 30, error);
    if (error) GTEST_SKIP() << "no sparse 100 GB file here";
    CxFSFile input(Wide(big.string()).c_str(), Util::GIF::kOpenReadShared);
    ASSERT_TRUE(input.IsOpen());
    EXPECT_GT(input.Size(), 0) << "a large size, never a wrapped one";
    std::vector<uint8_t> bytes;
    reason::Failure why;
    EXPECT_FALSE(ximage::ReadAll(&input, bytes, &why));
    EXPECT_EQ(why.reason, reason::Reason::kInputTooLarge);
    EXPECT_EQ(input.Tell(), 0);
}

// A size beyond 32 bits is reported as the largest 32-bit value, with a
// failure status, never as its wrapped (small) low part.
TEST_F(HostTest, SizeBeyond32BitsDoesNotWrap) {
    const fs::path big = root / "sparse.bin";
    Put(big, "x");
    std::error_code error;
    // Growing the file leaves a hole, so it needs little disk space where sparse files are
    // supported. The low 32 bits of this size are 10, the value a wrapped size would show.
    fs::resize_file(big, (static_cast<uintmax_t>(1) << 32) + 10, error);
    if (error) GTEST_SKIP() << "no sparse 4 GiB file here";
    IQZFile* file = Open(Wide(big.string()), 0x20);
    ASSERT_NE(file, nullptr);
    uint32_t size = 0;
    int64_t size64 = 0;
    EXPECT_LT(file->GetSize(&size), 0);
    EXPECT_EQ(size, 0xFFFFFFFFu);
    file->GetSize64(&size64);
    EXPECT_EQ(size64, (static_cast<int64_t>(1) << 32) + 10);
    file->Release();
}

TEST_F(HostTest, WriterReadsBackAndCommitsOnRelease) {
    const fs::path target = root / "new.gif";
    IQZFile* file = Open(Wide(target.string()), 0x1001);
    ASSERT_NE(file, nullptr);
    EXPECT_GE(WriteText(file, "hello "), 0);
    EXPECT_GE(WriteText(file, "world"), 0);
    uint32_t size = 0, word = 0;
    file->GetSize(&size);
    EXPECT_EQ(size, 11u);
    // A writer can seek and read what it has written so far, before any of it is visible under the
    // target name.
    file->Seek(0, 0, &word);
    EXPECT_EQ(ReadText(file, 64), "hello world");
    EXPECT_FALSE(fs::exists(target)) << "nothing reaches the destination before the commit";
    EXPECT_EQ(file->Release(), 0u);
    EXPECT_EQ(Get(target), "hello world");
    // The exact listing also proves that the commit left no temporary file behind, hidden ones
    // included.
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"a.gif", "inlink", "linkout", "new.gif", "secretlink", "sub"}));
}

// The adapters over the real host: relative names go under the root.
TEST_F(HostTest, StreamsOverHostFiles) {
    CxFile* in = nullptr;
    Util::GIF::CreatexFile(&in, CQZStringW(L"sub/b.gif"), 0x20);
    ASSERT_NE(in, nullptr);
    // "ROOT-SUB-B" has ten characters, so seeking to -1 from the end lands on 9, the final B.
    EXPECT_EQ(in->Size(), 10);
    char bytes[4] = {};
    // Read returns whole items, here 2 items of 2 bytes. Write further down returns bytes instead:
    // 3 items of 2 bytes give 6.
    EXPECT_EQ(in->Read(bytes, 2, 2), 2u);
    EXPECT_EQ(std::string(bytes, 4), "ROOT");
    EXPECT_TRUE(in->Seek(-1, 2));
    EXPECT_EQ(in->Tell(), 9);
    EXPECT_EQ(in->GetC(), 'B');
    EXPECT_EQ(in->GetC(), -1);
    delete in;

    {
        CxFSFile out(L"made.gif", 0x9001);
        ASSERT_TRUE(out.IsOpen());
        // The file is first reported incomplete, so it is kept only because of the last
        // SetCompleted(true). The commit happens when out goes out of scope, which is why the
        // content is checked after the block.
        EXPECT_TRUE(out.SetCompleted(false));
        EXPECT_EQ(out.Write("GIF89a", 2, 3), 6u);
        EXPECT_TRUE(out.PutC(';'));
        EXPECT_TRUE(out.SetCompleted(true));
    }
    EXPECT_EQ(Get(root / "made.gif"), "GIF89a;");
    // CreatexFile must set the pointer to null on failure, unlike FS::CreateFileW, which leaves it
    // alone. The made-up start value makes that difference visible.
    CxFile* missing = reinterpret_cast<CxFile*>(static_cast<uintptr_t>(0x5150));
    Util::GIF::CreatexFile(&missing, CQZStringW(L"none.gif"), 0x20);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(HostTest, RootNamesResolveUnderTheRootOfEachOpen) {
    // A "." part and a doubled slash are harmless and accepted; ".." is not, as the next test
    // shows.
    const struct {
        const wchar_t* name;
        const char* content;
    } cases[] = {
        {L"OSRoot:a.gif", "ROOT-A"},       {L"OSRoot:sub/b.gif", "ROOT-SUB-B"}, {L"OSRoot:./a.gif", "ROOT-A"},
        {L"OSRoot:sub//b.gif", "ROOT-SUB-B"}, {L"OSRoot:inlink", "ROOT-A"},  // a link that stays inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(c.name).string());
        IQZFile* file = Open(c.name, 0x20);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ReadText(file, 64), c.content);
        file->Release();
    }

    // The root is read again at each open: from the variable, else the
    // current directory.
    fs::create_directories(base / "other");
    Put(base / "other" / "a.gif", "OTHER-A");
    // The root changes while the process runs, so a host that remembered the first root would
    // still answer "ROOT-A".
    setenv("UTILGIF_ROOT", (base / "other").string().c_str(), 1);
    IQZFile* other = Open(L"OSRoot:a.gif", 0x20);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ReadText(other, 64), "OTHER-A");
    other->Release();

    unsetenv("UTILGIF_ROOT");
    const fs::path savedCwd = fs::current_path();
    // The root is now root/sub. ../a.gif does exist from there, so its refusal comes from leaving
    // the root and not from a missing file.
    fs::current_path(root / "sub");
    IQZFile* here = Open(L"OSRoot:b.gif", 0x20);
    IQZFile* up = Open(L"OSRoot:../a.gif", 0x20);
    // The directory is restored before the assertions, because a failed ASSERT returns at once and
    // would leave later tests running in the scratch tree.
    fs::current_path(savedCwd);
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(ReadText(here, 64), "ROOT-SUB-B");
    here->Release();
    EXPECT_EQ(up, nullptr);
}

// Names that would leave the root, or are neither root names nor absolute
// paths, open nothing, for reading or for writing, and create nothing.
TEST_F(HostTest, EscapesAndForeignNamesOpenNothing) {
    const std::wstring absoluteSecret = Wide((outside / "secret").string());
    // Some of these would reach a real file if resolved loosely: "sub/../a.gif" never leaves the
    // root, yet it is refused for its "..". "linkout/new.gif" would create a file outside through
    // a link, and "osroot:" shows that the prefix must match in case.
    const std::wstring names[] = {
        L"OSRoot:../outside/secret", L"OSRoot:sub/../../outside/secret", L"OSRoot:..",
        L"OSRoot:sub/../a.gif",      L"OSRoot:..\\outside\\secret",      L"OSRoot:" + absoluteSecret,
        L"OSRoot:\\a.gif",           L"OSRoot:C:\\a.gif",                 L"OSRoot:c:a.gif",
        L"OSRoot:linkout/secret",    L"OSRoot:secretlink",                L"OSRoot:linkout/new.gif",
        L"OSRoot:",                  L"osroot:a.gif",                     L"Other:a.gif",
        L"a.gif",                    L"",                                 L"sub/b.gif",
    };
    for (const std::wstring& name : names) {
        // Each name is tried with reading and writing modes. 0x1001 and 0x9001 can create a file,
        // so a wrongly accepted name would leave a trace in the listings below.
        for (unsigned long mode : {0x0ul, 0x20ul, 0x1001ul, 0x9001ul}) {
            SCOPED_TRACE(fs::path(name).string() + " mode " + std::to_string(mode));
            IQZFile* file = Open(name, mode);
            EXPECT_EQ(file, nullptr);
            // Should a name open after all, writing and releasing commits the text, so the checks
            // below show where it landed.
            if (file) {
                WriteText(file, "ESCAPED");
                file->Release();
            }
        }
    }
    EXPECT_EQ(Entries(outside), std::vector<std::string>{"secret"});
    EXPECT_EQ(Get(outside / "secret"), "SECRET");
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"a.gif", "inlink", "linkout", "secretlink", "sub"}));
    EXPECT_EQ(Get(root / "a.gif"), "ROOT-A");
}

// Directories, pipes and missing files are no files to read; a pipe must not
// block the open.
TEST_F(HostTest, OnlyRegularFilesOpen) {
#if defined(_WIN32)
    EXPECT_EQ(Open(L"OSRoot:NUL", 0x20), nullptr) << "a device";
#else
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a host
    // that waited would hang the test.
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(Open(L"OSRoot:pipe", 0x20), nullptr);
#endif
    EXPECT_EQ(Open(L"OSRoot:sub", 0x20), nullptr);
    EXPECT_EQ(Open(Wide(root.string()), 0x20), nullptr);
    // For writing, a folder is no destination, a missing parent folder is not created, and a name
    // ending in a slash names no file.
    EXPECT_EQ(Open(L"OSRoot:sub", 0x1001), nullptr);
    EXPECT_EQ(Open(L"OSRoot:missing.gif", 0x20), nullptr);
    EXPECT_EQ(Open(L"OSRoot:nodir/x.gif", 0x1001), nullptr);
    EXPECT_EQ(Open(Wide((root / "sub").string()) + L"/", 0x1001), nullptr);

    // Writing without the create bit needs an existing destination.
    EXPECT_EQ(Open(L"OSRoot:fresh.gif", 0x1), nullptr);
    EXPECT_FALSE(fs::exists(root / "fresh.gif"));
    // The same mode works when the destination exists. The new text is one byte shorter than
    // "ROOT-A", so the comparison also shows that nothing of the old content remains.
    IQZFile* existing = Open(L"OSRoot:a.gif", 0x1);
    ASSERT_NE(existing, nullptr);
    WriteText(existing, "NEW-A");
    existing->Release();
    EXPECT_EQ(Get(root / "a.gif"), "NEW-A");
}

// A name that ends in a separator names a folder: it opens no file, and says
// why as the system would ("in.gif/" of a file: not a directory), whatever
// stands under the name without it; nothing is written.
TEST_F(HostTest, NamesEndingInASeparatorAreFolders) {
    struct Case {
        std::wstring name;
        unsigned long mode;
        int error;
    };
    const std::wstring a = Wide((root / "a.gif").string());
    std::vector<Case> cases = {
        {L"OSRoot:a.gif/", 0x20, ENOTDIR},      {L"OSRoot:a.gif/", 0x1001, ENOTDIR},
        {L"OSRoot:a.gif//", 0x9001, ENOTDIR},   {a + L"/", 0x20, ENOTDIR},
        {L"OSRoot:sub/", 0x20, EISDIR},         {L"OSRoot:sub/", 0x1001, EISDIR},
        {L"OSRoot:fresh.gif/", 0x20, ENOENT},   {L"OSRoot:fresh.gif/", 0x1001, EISDIR},
        {L"OSRoot:nodir/x.gif/", 0x1001, ENOENT},
    };
#if defined(_WIN32)
    cases.push_back({L"OSRoot:a.gif\\", 0x1001, ENOTDIR});
#endif
    for (const Case& c : cases) {
        IQZFile* file = kUntouched;
        EXPECT_EQ(FS::CreateFileW(c.name.c_str(), c.mode, &file), QzStatusOfError(c.error)) << std::string(c.name.begin(), c.name.end()) << " " << c.mode;
        EXPECT_EQ(file, kUntouched);
    }
    EXPECT_EQ(Get(root / "a.gif"), "ROOT-A");
    EXPECT_FALSE(fs::exists(root / "fresh.gif"));
}

// act runs between the open and the only Release; committed tells whether "NEW" or the old content
// must be there afterwards.
struct CommitCase {
    const char* what;
    unsigned long mode;
    std::function<void(IQZFile*)> act;
    bool committed;
};

// The destination changes only when bytes were written, no write failed and
// the last completion report (if any) said complete; nothing else is left.
TEST_F(HostTest, CommitRule) {
    // Declared before the cases because one of them captures it by reference.
    UnreadableBuffer unreadable;
    const CommitCase cases[] = {
        {"nothing written", 0x1001, [](IQZFile*) {}, false},
        {"only an empty write", 0x1001, [](IQZFile* f) { WriteText(f, ""); }, false},
        {"written", 0x1001, [](IQZFile* f) { WriteText(f, "NEW"); }, true},
        {"written, reported incomplete", 0x9001,
         [](IQZFile* f) {
             WriteText(f, "NEW");
             f->SetCompleted(0);
         },
         false},
        {"reported incomplete, written, reported complete", 0x9001,
         [](IQZFile* f) {
             // An early report of incomplete is not final; the later report of complete replaces
             // it.
             f->SetCompleted(0);
             WriteText(f, "NEW");
             f->SetCompleted(1);
         },
         true},
        {"complete then incomplete", 0x9001,
         [](IQZFile* f) {
             WriteText(f, "NEW");
             f->SetCompleted(1);
             // The later report wins in this direction too: the bytes were written and once called
             // complete, yet the old file stays.
             f->SetCompleted(0);
         },
         false},
        {"complete before writing", 0x1001,
         [](IQZFile* f) {
             // A report made before any byte still counts, and the write after it does not turn it
             // back to incomplete.
             f->SetCompleted(1);
             WriteText(f, "NEW");
         },
         true},
        {"a write failed", 0x1001,
         [&unreadable](IQZFile* f) {
             WriteText(f, "NEW");
             // A failed write is remembered. Neither the good write after it nor the report of
             // complete brings the commit back.
             EXPECT_LT(f->Write(&unreadable), 0);
             WriteText(f, "MORE");
             f->SetCompleted(1);
         },
         false},
    };
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The destination is reset for each case, since a committed case leaves "NEW" behind.
        Put(root / "sub" / "dest.gif", "OLD CONTENT");
        IQZFile* file = Open(L"OSRoot:sub/dest.gif", c.mode);
        ASSERT_NE(file, nullptr);
        c.act(file);
        EXPECT_EQ(Get(root / "sub" / "dest.gif"), "OLD CONTENT") << "untouched while open";
        EXPECT_EQ(file->Release(), 0u);
        EXPECT_EQ(Get(root / "sub" / "dest.gif"), c.committed ? "NEW" : "OLD CONTENT");
        EXPECT_EQ(Entries(root / "sub"), (std::vector<std::string>{"b.gif", "dest.gif"}));
    }

    // With no old file to keep, a writer that wrote nothing must not leave an empty file either.
    IQZFile* unused = Open(L"OSRoot:sub/never.gif", 0x1001);
    ASSERT_NE(unused, nullptr);
    unused->Release();
    EXPECT_FALSE(fs::exists(root / "sub" / "never.gif")) << "a new file written with nothing is not made";
}

// Only the last reference commits; the replaced file keeps its permissions.
TEST_F(HostTest, LastReleaseCommitsAndKeepsPermissions) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permissions";
#else
    const fs::path dest = root / "dest.gif";
    Put(dest, "OLD");
    // A replacement made with default permissions could lose these bits, so 0640 has to be carried
    // over from the old file.
    ASSERT_EQ(chmod(dest.c_str(), 0640), 0);
    IQZFile* file = Open(Wide(dest.string()), 0x1001);
    ASSERT_NE(file, nullptr);
    // The open gives one reference, AddRef a second and QueryInterface a third. The releases
    // therefore report 2 and 1 with "OLD" still in place, and only the one that reaches 0 commits.
    EXPECT_EQ(file->AddRef(), 2u);
    void* again = nullptr;
    EXPECT_EQ(file->QueryInterface(kIID_IQZFile, &again), QZ_S_OK);
    EXPECT_EQ(again, file);
    WriteText(file, "NEW");
    EXPECT_EQ(file->Release(), 2u);
    EXPECT_EQ(file->Release(), 1u);
    EXPECT_EQ(Get(dest), "OLD");
    EXPECT_EQ(file->Release(), 0u);
    EXPECT_EQ(Get(dest), "NEW");
    struct stat st {};
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
}

#if !defined(_WIN32)
// Runs child in a forked process and returns its wait status.
int InChild(const std::function<int()>& child, const std::function<void(pid_t)>& whileRunning = {}) {
    const pid_t pid = fork();
    // _exit ends the child without running exit handlers or flushing stream buffers inherited from
    // the test program, which would otherwise act twice.
    if (pid == 0) _exit(child());
    // Runs in the parent before it waits, so it can end a child that would never exit by itself.
    if (whileRunning) whileRunning(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}
#endif

// A real write error (the file-size limit) in the middle of a file.
TEST_F(HostTest, FailedWriteKeepsTheOldFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs fork and a file-size limit";
#else
    const fs::path dest = root / "dest.gif";
    Put(dest, "OLD CONTENT");
    const int status = InChild([&]() {
        // By default SIGXFSZ kills the process at the limit. When it is ignored, the write returns
        // an error that the host has to handle.
        signal(SIGXFSZ, SIG_IGN);
        // The first write of 1000 bytes fits in 4096, while 8192 more would need 9192. The limit
        // is set in the child, so the test program keeps its own.
        const rlimit limit{4096, 4096};
        // Codes 2 and 3 mean the setup failed and 1 means a write gave the wrong result, so the
        // exit status tells the cases apart.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        IQZFile* file = nullptr;
        FS::CreateFileW(Wide(dest.string()).c_str(), 0x1001, &file);
        if (file == nullptr) return 3;
        const bool firstOk = WriteText(file, Pattern(1000, 1)) >= 0;
        const bool secondFailed = WriteText(file, Pattern(8192, 2)) < 0;
        file->Release();
        return firstOk && secondFailed ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Get(dest), "OLD CONTENT");
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"a.gif", "dest.gif", "inlink", "linkout", "secretlink", "sub"}));
#endif
}

// A writer killed halfway leaves the old file whole and no temporary file.
TEST_F(HostTest, KilledWriterLeavesTheOldFileWhole) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs fork and kill";
#else
    const fs::path dest = root / "sub" / "big.gif";
    const std::string old = Pattern(64 * 1024, 7);
    Put(dest, old);
    // The child sends one byte through this pipe once half of the new content is written, so the
    // kill cannot come too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const int status = InChild(
        [&]() {
            close(ready[0]);
            IQZFile* file = nullptr;
            FS::CreateFileW(L"OSRoot:sub/big.gif", 0x9001, &file);
            if (file == nullptr) return 3;
            file->SetCompleted(0);
            WriteText(file, Pattern(32 * 1024, 9));
            if (write(ready[1], "w", 1) != 1) return 4;
            // The child never reaches a Release, so no commit can happen before the signal
            // arrives.
            for (;;) pause();
        },
        [&](pid_t pid) {
            // With the parent's write end closed, a child that exits early makes the read return
            // 0, which fails the check; otherwise the read would wait forever.
            close(ready[1]);
            char signal = 0;
            EXPECT_EQ(read(ready[0], &signal, 1), 1);
            close(ready[0]);
            kill(pid, SIGKILL);
        });
    // An exit with 3 or 4 would mean the child never got as far as waiting, and the checks below
    // would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(Get(dest), old);
    EXPECT_EQ(Entries(root / "sub"), (std::vector<std::string>{"b.gif", "big.gif"}));
#endif
}

// A writer killed while it commits over an existing file leaves its named
// temporary. The next writer of the folder removes it once the writer's
// process is gone, and nothing else: not a live process's temporary (this
// one's, another's, or one whose id was taken since), not one another host
// made, not other names.
TEST_F(HostTest, NextWriterRemovesTheTemporariesOfWritersThatAreGone) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs fork";
#else
    const fs::path sub = root / "sub";
    // A writer that made its temporary and died.
    int made[2];
    ASSERT_EQ(pipe(made), 0);
    const int status = InChild([&]() {
        const std::string name = qzhost::TempName(0);
        Put(sub / name, "LEFT");
        return write(made[1], name.data(), name.size()) == ssize_t(name.size()) ? 0 : 5;
    });
    ASSERT_EQ(status, 0);
    char buffer[128] = {};
    ASSERT_GT(read(made[0], buffer, sizeof buffer - 1), 0);
    close(made[0]);
    close(made[1]);
    const std::string dead = buffer;
    // The same name with another host's tag (the digit after the process id).
    std::string foreign = dead;
    const size_t tag = foreign.find('-', std::strlen(".utilgif-")) + 1;
    foreign[tag] = foreign[tag] == '0' ? '1' : '0';
    const std::string mine = qzhost::TempName(7);  // this process's
    // A process that is alive (its id as a writer's would be).
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    std::string alive;
    const int held = InChild(
        [&]() {
            close(hold[1]);
            char c;
            return read(hold[0], &c, 1) >= 0 ? 0 : 6;
        },
        [&](pid_t pid) {
            alive = mine;
            const size_t dash = alive.find('-', std::strlen(".utilgif-"));
            alive.replace(std::strlen(".utilgif-"), dash - std::strlen(".utilgif-"), std::to_string(pid));
            for (const std::string& name : {foreign, mine, alive, std::string(".utilgif-1-2-3.tmp")}) Put(sub / name, "KEEP");
            fs::create_directory(sub / (dead.substr(0, dead.size() - 4) + "9.tmp"));  // not a file
            EXPECT_EQ(Entries(sub).size(), 7u);

            IQZFile* file = Open(L"OSRoot:sub/b.gif", 0x9001);
            EXPECT_NE(file, nullptr);
            if (file) {
                WriteText(file, "NEW");
                file->Release();
            }
            close(hold[0]);
            close(hold[1]);
        });
    EXPECT_EQ(held, 0);
    EXPECT_EQ(Get(sub / "b.gif"), "NEW");
    const std::vector<std::string> left = Entries(sub);
    EXPECT_EQ(std::count(left.begin(), left.end(), dead), 0) << "the dead writer's temporary stays";
    for (const std::string& name : {foreign, mine, alive, std::string(".utilgif-1-2-3.tmp")})
        EXPECT_EQ(Get(sub / name), "KEEP") << name;
    EXPECT_EQ(left.size(), 6u);
#endif
}

// A writer opened on "swap/new.gif", whose folder is then swapped for a link
// to outside: the commit goes into the folder that was resolved (now
// swap.old), never through the link.
TEST_F(HostTest, CommitGoesToTheFolderResolvedAtTheOpen) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links";
#else
    fs::create_directories(root / "swap");
    CxFile* file = nullptr;
    Util::GIF::CreatexFile(&file, CQZStringW(L"swap/new.gif"), 0x1001);
    ASSERT_NE(file, nullptr);
    // The rename happens while the writer is open, so a commit that looked up "swap" again would
    // follow the new link to the outside folder.
    fs::rename(root / "swap", root / "swap.old");
    fs::create_directory_symlink("../outside", root / "swap");
    EXPECT_EQ(file->Write("GIF89a;", 1, 7), 7u);
    // Deleting the adapter gives up the host file, and that is when the commit takes place.
    delete file;
    EXPECT_EQ(Entries(outside), std::vector<std::string>{"secret"});
    EXPECT_EQ(Get(root / "swap.old" / "new.gif"), "GIF89a;");
#endif
}

// A folder swapped for a link to outside (absolute or relative), again and
// again for a second, while names through it are opened for reading and
// writing: no read sees the outside file, no write lands outside.
TEST_F(HostTest, FolderSwappedForALinkNeverLeadsOutside) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links";
#else
    fs::create_directories(root / "race");
    fs::create_directories(outside / "race");
    // Both folders hold a file of the same name with different text, so the text read tells which
    // folder answered.
    Put(root / "race" / "secret.gif", "INSIDE");
    Put(outside / "race" / "secret.gif", "OUTSIDE");
    const std::string race = (root / "race").string(), real = (root / "race.real").string();
    const std::string targets[] = {(outside / "race").string(), "../outside/race"};
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (unsigned k = 0; !stop; ++k) {
            // Each round moves the real folder away, puts a link in its place, removes the link
            // and moves the folder back. If the first rename fails, the round is skipped, as there
            // is nothing to swap.
            if (rename(race.c_str(), real.c_str()) != 0) continue;
            if (symlink(targets[k % 2].c_str(), race.c_str()) == 0) unlink(race.c_str());
            rename(real.c_str(), race.c_str());
        }
    });
    int inside = 0, escaped = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        // An open may fail while the name is missing or is a link, so null is no error here; only
        // the content of a successful read counts.
        if (IQZFile* in = Open(L"OSRoot:race/secret.gif", 0x20)) {
            const std::string text = ReadText(in, 64);
            in->Release();
            (text == "INSIDE" ? inside : escaped)++;
        }
        if (IQZFile* out = Open(L"OSRoot:race/new.gif", 0x1001)) {
            WriteText(out, "NEW");
            out->Release();
        }
    }
    // The thread uses local variables of this test, so it must be joined before they go away, and
    // before the folders are checked.
    stop = true;
    swapper.join();
    EXPECT_EQ(escaped, 0);
    // Without at least one good read, the zero count of escapes would prove nothing.
    EXPECT_GT(inside, 0);
    EXPECT_EQ(Entries(outside / "race"), std::vector<std::string>{"secret.gif"});
    EXPECT_EQ(Get(outside / "race" / "secret.gif"), "OUTSIDE");
#endif
}

// The documented form of a host name: "OSRoot:" and a name under the root,
// as the host passes it; a name without the prefix means the same.
TEST_F(HostTest, DocumentedRootNamesOpen) {
    // The bare "a.gif" works because it goes through CreatexFile; FS::CreateFileW refuses the same
    // name. Both files used begin with "ROOT", so four bytes are enough to check.
    for (const wchar_t* name : {L"OSRoot:a.gif", L"a.gif", L"OSRoot:sub/b.gif"}) {
        SCOPED_TRACE(fs::path(name).string());
        CxFile* in = nullptr;
        Util::GIF::CreatexFile(&in, CQZStringW(name), 0x20);
        ASSERT_NE(in, nullptr);
        char bytes[4] = {};
        EXPECT_EQ(in->Read(bytes, 1, 4), 4u);
        EXPECT_EQ(std::string(bytes, 4), "ROOT");
        delete in;
    }
}

}  // namespace
