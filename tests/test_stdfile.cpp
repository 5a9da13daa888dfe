// test_stdfile.cpp - CxStdFile over real stdio streams, and _wfopen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "posix_compat.h"
#include "wfopen.h"
#include "xstdfile.h"

namespace {

// A temporary stream holding the bytes 0..9.
FILE* TenBytes() {
    // tmpfile opens the stream for both reading and writing in binary mode, so one helper serves
    // the read and the write tests; the file vanishes when the stream is closed.
    FILE* stream = std::tmpfile();
    for (int i = 0; i < 10; ++i) std::fputc(i, stream);
    std::rewind(stream);
    return stream;
}

// EBADF is what fcntl reports for a closed descriptor, so a failure with another errno still
// counts as open; errno is consulted just when fcntl returned -1.
bool FdIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Shared by the null-stream test and by the test of an owned stream after Close, so both states
// must answer alike. Close reports true because nothing is left to fail.
void ExpectNoStreamAnswers(CxStdFile& file) {
    unsigned char bytes[4] = {};
    EXPECT_EQ(file.Read(bytes, 1, 4), 0u);
    EXPECT_EQ(file.Write(bytes, 1, 4), 0u);
    EXPECT_FALSE(file.Seek(0, SEEK_SET));
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(file.Size(), -1);
    EXPECT_FALSE(file.Flush());
    EXPECT_TRUE(file.Eof());      // the host-file stream says false here
    EXPECT_EQ(file.Error(), -1);  // ... and 0 here
    EXPECT_FALSE(file.PutC(1));
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_TRUE(file.Close());
}

TEST(StdFile, WithoutStreamEveryOperationRefuses) {
    CxStdFile owning(nullptr, true);
    ExpectNoStreamAnswers(owning);
    CxStdFile borrowing(nullptr, false);
    ExpectNoStreamAnswers(borrowing);
}

// Size 4 x count 3 over 10 bytes reads 2 whole items; a full write reports
// 3 items (the host-file stream gives 0 and 12 for the same calls).
TEST(StdFile, ReadAndWriteCountItems) {
    FILE* stream = TenBytes();
    CxStdFile file(stream, true);
    unsigned char bytes[12] = {};
    // Ten bytes hold two items of 4 and a rest of 2; the rest is not counted, and bytes[7] is the
    // last byte of the second item.
    EXPECT_EQ(file.Read(bytes, 4, 3), 2u);
    EXPECT_EQ(bytes[7], 7);
    EXPECT_EQ(file.Read(bytes, 4, 0), 0u);

    // The seek is needed between a read and a write on the same stdio stream; it also puts the 12
    // bytes at offset 0, so they cover the old ten and grow the file by two.
    ASSERT_TRUE(file.Seek(0, SEEK_SET));
    for (int i = 0; i < 12; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
    EXPECT_EQ(file.Write(bytes, 4, 3), 3u);
    EXPECT_EQ(file.Size(), 12);
    ASSERT_TRUE(file.Seek(11, SEEK_SET));
    EXPECT_EQ(file.GetC(), 0xAB);
}

struct SeekCase {
    long offset;
    int origin;
    bool moved;
    long position;  // where Tell stands afterwards
};

// From position 5 of a 10-byte stream.
TEST(StdFile, SeekTellTable) {
    // -11 from the end would land at 10 - 11 = -1, before the start, so it is refused and position
    // 5 stays; 15 lies past the end, which stdio allows.
    const SeekCase cases[] = {
        {3, SEEK_SET, true, 3},   {2, SEEK_CUR, true, 7},  {-2, SEEK_CUR, true, 3},
        {-1, SEEK_END, true, 9},  {0, SEEK_END, true, 10}, {-20, SEEK_SET, false, 5},
        {-11, SEEK_END, false, 5}, {15, SEEK_SET, true, 15},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        CxStdFile file(TenBytes(), true);
        ASSERT_TRUE(file.Seek(5, SEEK_SET));
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.moved);
        EXPECT_EQ(file.Tell(), c.position);
    }
}

TEST(StdFile, SizeLeavesThePositionAlone) {
    CxStdFile file(TenBytes(), true);
    EXPECT_EQ(file.Size(), 10);
    EXPECT_EQ(file.Tell(), 0);
    ASSERT_TRUE(file.Seek(4, SEEK_SET));
    EXPECT_EQ(file.Size(), 10);
    EXPECT_EQ(file.Tell(), 4);
    EXPECT_EQ(file.GetC(), 4);
}

TEST(StdFile, ByteOperationsAndEndOfFile) {
    CxStdFile file(std::tmpfile(), true);
    EXPECT_TRUE(file.PutC(0xFF));
    EXPECT_TRUE(file.PutC(0x00));
    EXPECT_TRUE(file.Flush());
    ASSERT_TRUE(file.Seek(0, SEEK_SET));
    // 0xFF has to come back as 255, or it could not be told from the -1 that marks the end.
    EXPECT_EQ(file.GetC(), 255);
    EXPECT_EQ(file.GetC(), 0);
    // Both bytes are read, yet stdio raises the end-of-file mark once a read finds nothing, hence
    // false here and true after the next GetC.
    EXPECT_FALSE(file.Eof());
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.Error(), 0);
}

// With the flag clear the stream is the caller's: Close and the destructor
// leave it open and usable.
TEST(StdFile, BorrowedStreamOutlivesTheAdapter) {
    FILE* stream = TenBytes();
    {
        CxStdFile file(stream, false);
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(file.GetC(), 0) << "still reads after Close";
        EXPECT_TRUE(file.Close());
    }
    EXPECT_TRUE(FdIsOpen(fileno(stream)));
    // The adapter and the raw stream share one position: GetC took byte 0, so the next byte is 1.
    EXPECT_EQ(std::fgetc(stream), 1);
    std::fclose(stream);
}

TEST(StdFile, OwnedStreamIsClosedOnceThenGone) {
    FILE* stream = TenBytes();
    const int fd = fileno(stream);
    CxStdFile file(stream, true);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(FdIsOpen(fd));
    EXPECT_TRUE(file.Close());
    ExpectNoStreamAnswers(file);

    FILE* second = TenBytes();
    const int secondFd = fileno(second);
    { CxStdFile owner(second, true); }
    EXPECT_FALSE(FdIsOpen(secondFd)) << "the destructor closes an owned stream";
}

// A failing fclose (the buffered byte cannot be flushed to /dev/full) gives
// false, and the stream is forgotten all the same.
TEST(StdFile, FailedCloseStillForgetsTheStream) {
#if defined(_WIN32)
    GTEST_SKIP() << "no /dev/full on Windows";
#endif
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    CxStdFile file(full, true);
    EXPECT_TRUE(file.PutC(1));  // buffered
    EXPECT_FALSE(file.Close());
    // True here is the no-stream answer, which shows that the pointer was dropped although fclose
    // failed; the second Close has nothing to close again.
    EXPECT_TRUE(file.Eof());
    EXPECT_TRUE(file.Close());
}

class WfopenTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/utilgif_wfopen_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // rmdir removes empty directories only, so the file goes first; in a test that did not
        // make it, remove just fails.
        std::remove((dir + "/b\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80.gif").c_str());
        rmdir(dir.c_str());
    }
    std::wstring WideDir() const { return std::wstring(dir.begin(), dir.end()); }
    std::string dir;
};

// The wide name reaches the file system as UTF-8, all planes included.
TEST_F(WfopenTest, WideNamesBecomeUtf8) {
    if (sizeof(wchar_t) == 2) GTEST_SKIP() << "Windows: _wfopen is the C runtime's, names stay UTF-16 (test_win32)";
    // The three characters take two, three and four bytes in UTF-8, the last lying beyond the
    // 16-bit range.
    const std::wstring name = WideDir() + L"/b\u00E9\u4E2D\U0001F600.gif";
    FILE* out = _wfopen(name.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    std::fputs("GIF", out);
    std::fclose(out);

    FILE* in = std::fopen((dir + "/b\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80.gif").c_str(), "rb");
    ASSERT_NE(in, nullptr) << "created under its UTF-8 name";
    std::fclose(in);
    in = _wfopen(name.c_str(), L"rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::fgetc(in), 'G');
    std::fclose(in);
}

TEST_F(WfopenTest, UnconvertibleOrMissingArgumentsOpenNothing) {
    if (sizeof(wchar_t) == 2) GTEST_SKIP() << "Windows: _wfopen is the C runtime's, names stay UTF-16 (test_win32)";
    const std::wstring missing = WideDir() + L"/none.gif";
    EXPECT_EQ(_wfopen(missing.c_str(), L"rb"), nullptr);
    EXPECT_EQ(_wfopen(nullptr, L"rb"), nullptr);
    EXPECT_EQ(_wfopen(missing.c_str(), nullptr), nullptr);
    // A lone surrogate has no UTF-8 form. Mode wb would create the file if the name got through,
    // and errno is cleared first so that EILSEQ must come from this call.
    const wchar_t surrogate[] = {L'/', L't', L'm', L'p', L'/', static_cast<wchar_t>(0xD800), L'\0'};
    errno = 0;
    EXPECT_EQ(_wfopen(surrogate, L"wb"), nullptr);
    EXPECT_EQ(errno, EILSEQ);
    const wchar_t beyond[] = {L'/', L't', L'm', L'p', L'/', static_cast<wchar_t>(0x110000), L'\0'};
    EXPECT_EQ(_wfopen(beyond, L"wb"), nullptr);
}

}  // namespace
