// test_fsfile.cpp - CxFSFile and CreatexFile against a fake host library.
//
// The host functions (FS::IsFileSystemFile, FS::CreateFileW,
// Util::Data::CreateQZBuffer) are defined again in this executable, where they
// forward to a GoogleMock object: the linker binds the adapter's calls to
// these definitions before the host library's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "iqzfile.h"
#include "utilgif.h"
#include "xfsfile.h"

using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::StrEq;
using ::testing::StrictMock;

namespace {

// The mock's methods repeat the signatures of the three host functions, so the free functions
// below can pass arguments and results straight through. An expectation set on this object is
// therefore what the adapter experiences as the host's behaviour.
class MockHost {
public:
    MOCK_METHOD(int, IsFileSystemFile, (const wchar_t* path));
    MOCK_METHOD(int, CreateFileW, (const wchar_t* name, unsigned long mode, IQZFile** file));
    MOCK_METHOD(int, CreateQZBuffer, (IQZBuffer** buffer));
};

// The host functions are free functions with no object to reach a mock through, so they use this
// pointer. It is valid only between SetUp and TearDown; a host call outside that span would go
// through null.
MockHost* g_host = nullptr;

// The interfaces' calling convention (stdcall on Windows) for the mocks.
#if defined(_WIN32)
#define QZ_MOCK_OVERRIDE override, Calltype(QZ_STDCALL)
#else
// Other platforms have no calling convention to state, so the specifier list passed to MOCK_METHOD
// shrinks to override alone.
#define QZ_MOCK_OVERRIDE override
#endif

// Release is mocked and deletes nothing, so a fixture can hold this object as a plain member. No
// reference count is kept; the tests count the Release calls themselves.
class MockFile : public IQZFile {
public:
    MOCK_METHOD(QZRESULT, QueryInterface, (const QZGUID& iid, void** object), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(uint32_t, AddRef, (), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(uint32_t, Release, (), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, GetName, (const wchar_t** name), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, GetPosition, (int64_t* position), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, Seek, (int32_t offset, int32_t origin, uint32_t* result), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, GetSize, (uint32_t* size), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, GetSize64, (int64_t* size), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, Read, (IQZBuffer* buffer, uint32_t* count), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, Write, (IQZBuffer* buffer), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, Flush, (), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, SetCompleted, (int32_t completed), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, Commit, (), (QZ_MOCK_OVERRIDE));
    MOCK_METHOD(QZRESULT, GetPath, (const wchar_t** path), (QZ_MOCK_OVERRIDE));
};

// A transfer buffer that logs what is done to it. It lives until its last
// Release, so a buffer the adapter forgets to release shows up as a leak.
class FakeBuffer final : public IQZBuffer {
public:
    // The log is borrowed and must outlive the buffer, because Release still writes to it. A new
    // buffer starts with one reference, which belongs to whoever asked for it.
    explicit FakeBuffer(std::vector<std::string>* log) : m_log(log) {}
    QZRESULT QZ_STDCALL QueryInterface(const QZGUID&, void**) override { return QZ_E_NOINTERFACE; }
    uint32_t QZ_STDCALL AddRef() override { return ++m_refs; }
    // The entry is logged first and the new count kept in a local, because no member may be
    // touched after delete this. Starting from 1, a single Release gives left = 0 and destroys the
    // buffer.
    uint32_t QZ_STDCALL Release() override {
        m_log->push_back("release");
        const uint32_t left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    // Only the pointer and length are stored, nothing is copied. Whatever a test writes through
    // GetPointer lands directly in the memory the adapter attached.
    QZRESULT QZ_STDCALL Attach(void* memory, uint32_t length) override {
        m_log->push_back("attach " + std::to_string(length));
        m_memory = memory;
        m_length = length;
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL GetPointer(void** memory) override {
        *memory = m_memory;
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL GetLength(uint32_t* length) override {
        *length = m_length;
        return QZ_S_OK;
    }
    // The word is read, not filled in: the caller has to set it to 0 beforehand. Any other value
    // produces a different log entry, which makes the exact log comparisons in the read and write
    // tests fail.
    QZRESULT QZ_STDCALL Detach(uint32_t* length) override {
        m_log->push_back(*length == 0 ? "detach" : "detach (word not preset)");
        m_memory = nullptr;
        m_length = 0;
        return QZ_S_OK;
    }

private:
    // With a private destructor, Release is the only way to destroy a buffer; a stack object or a
    // plain delete from outside would not compile.
    ~FakeBuffer() = default;
    std::vector<std::string>* m_log;
    uint32_t m_refs = 1;
    void* m_memory = nullptr;
    uint32_t m_length = 0;
};

}  // namespace

// These definitions stand outside the unnamed namespace because they must have external linkage to
// satisfy the adapter's calls.
int FS::IsFileSystemFile(const wchar_t* path) { return g_host->IsFileSystemFile(path); }
int FS::CreateFileW(const wchar_t* name, unsigned long mode, IQZFile** file) {
    return g_host->CreateFileW(name, mode, file);
}
int Util::Data::CreateQZBuffer(IQZBuffer** buffer) { return g_host->CreateQZBuffer(buffer); }

namespace {

class FsFileTest : public ::testing::Test {
protected:
    // The pointer is set before the test body runs, so adapters constructed there already find the
    // mock.
    void SetUp() override { g_host = &host; }
    void TearDown() override {
        // Destroying the adapter here makes it release its file while both mocks are still alive
        // and g_host is still set. Clearing g_host first would leave a host call during
        // destruction with a null pointer.
        adapter.reset();
        g_host = nullptr;
    }

    // Every transfer may make buffers; each one is logged.
    void AllowBuffers() {
        // WillRepeatedly accepts any number of calls, including none, so the number of buffers is
        // checked through the log instead. The slot must be null on entry; otherwise the entry
        // text differs and log comparisons fail.
        EXPECT_CALL(host, CreateQZBuffer(_)).WillRepeatedly(Invoke([this](IQZBuffer** out) {
            log.push_back(*out == nullptr ? "create" : "create (pointer not null)");
            *out = new FakeBuffer(&log);
            return 0;
        }));
    }

    // An open adapter over the mock file, which it must release exactly once.
    void OpenAdapter() {
        // IsFileSystemFile answers 1, so the path is used as it stands. SetArgPointee<2> stores
        // the mock file in the third argument of CreateFileW, the slot for the new object.
        EXPECT_CALL(host, IsFileSystemFile(_)).WillOnce(Return(1));
        EXPECT_CALL(host, CreateFileW(_, _, _)).WillOnce(DoAll(SetArgPointee<2>(&file), Return(0)));
        // Set up in advance, this covers a release by Close as well as one by the adapter's
        // destruction in TearDown. A second release would exceed WillOnce and fail the test.
        EXPECT_CALL(file, Release()).WillOnce(Return(0));
        adapter = std::make_unique<CxFSFile>(L"/data/a.gif", 0x20);
        ASSERT_TRUE(adapter->IsOpen());
    }

    StrictMock<MockHost> host;
    StrictMock<MockFile> file;
    // Shared by the fake buffers and the lambdas that play the host file, so one list shows the
    // order of steps across both.
    std::vector<std::string> log;
    std::unique_ptr<CxFSFile> adapter;  // last: goes before the mocks verify
};

// What every operation answers while no file object is held. Under strict
// mocks any host call fails the test.
void ExpectClosedAnswers(CxFSFile& stream) {
    unsigned char bytes[8] = {};
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Read(bytes, 1, 8), 0u);
    EXPECT_EQ(stream.Write(bytes, 1, 8), 0u);
    EXPECT_FALSE(stream.Seek(0, 0));
    EXPECT_EQ(stream.Tell(), 0);
    // Size gives -1 only for the closed state here; an open file for which the host stores no size
    // gives 0 instead. Tell makes no such distinction, since 0 is also a valid position.
    EXPECT_EQ(stream.Size(), -1);
    EXPECT_FALSE(stream.Flush());
    // Eof and Error give these same answers on an open adapter, so neither can be used to tell
    // whether a file is held.
    EXPECT_FALSE(stream.Eof());
    EXPECT_EQ(stream.Error(), 0);
    EXPECT_FALSE(stream.PutC(7));
    EXPECT_EQ(stream.GetC(), -1);
    EXPECT_FALSE(stream.SetCompleted(true));
    EXPECT_TRUE(stream.Close());
}

TEST_F(FsFileTest, NullOrEmptyPathStaysClosedWithoutHostCalls) {
    CxFSFile empty(L"", 0x20);
    ExpectClosedAnswers(empty);
    // The mode differs from the first case to show that the path alone decides. Open with an empty
    // path is refused in the same way as the constructor.
    CxFSFile none(nullptr, 0x1001);
    ExpectClosedAnswers(none);
    EXPECT_FALSE(none.Open(L"", 0x20));
}

// OpenAdapter allows exactly one Release, so neither the second Close nor the destruction in
// TearDown may release again. Close still returns true when nothing is held.
TEST_F(FsFileTest, CloseReleasesOnceThenAnswersAsClosed) {
    OpenAdapter();
    EXPECT_TRUE(adapter->Close());
    EXPECT_TRUE(adapter->Close());
    ExpectClosedAnswers(*adapter);
}

// Apart from Release, no expectation is set on the strict mock file, so forwarding any of these
// calls to it would fail. Flush returns false even though the file is open.
TEST_F(FsFileTest, OpenAnswersThatNeedNoHost) {
    OpenAdapter();
    EXPECT_FALSE(adapter->Flush());
    EXPECT_FALSE(adapter->Eof());
    EXPECT_EQ(adapter->Error(), 0);
}

// isFileSystem is the host's answer and name is the name CreateFileW must then receive, with or
// without the prefix.
struct OpenCase {
    const wchar_t* path;
    int isFileSystem;
    const wchar_t* name;
    unsigned long mode;
};

// GoogleTest finds this overload by argument type and uses it in messages. The wide path is
// narrowed character by character, with '?' for anything outside ASCII, and std::dec restores the
// shared stream after the hex mode.
void PrintTo(const OpenCase& c, std::ostream* os) {
    for (const wchar_t* p = c.path; *p; ++p) *os << (*p < 128 ? static_cast<char>(*p) : '?');
    *os << " mode 0x" << std::hex << c.mode << std::dec;
}

class FsFileOpenTest : public FsFileTest, public ::testing::WithParamInterface<OpenCase> {};

// The path goes to IsFileSystemFile exactly as given; CreateFileW gets the
// name (prefixed for host names), the mode unchanged and a null slot.
TEST_P(FsFileOpenTest, NamesAndModeReachTheHost) {
    const OpenCase& c = GetParam();
    // A bare pointer argument is matched by address, so the very pointer the caller gave must
    // arrive. The name below uses StrEq and is compared by content, because a prefixed name has to
    // be a new string.
    EXPECT_CALL(host, IsFileSystemFile(c.path)).WillOnce(Return(c.isFileSystem));
    EXPECT_CALL(host, CreateFileW(StrEq(std::wstring(c.name)), c.mode, _))
        .WillOnce(Invoke([this](const wchar_t*, unsigned long, IQZFile** out) {
            EXPECT_EQ(*out, nullptr);
            *out = &file;
            return 0;
        }));
    // This has to be in place before the stream is built, since the stream's destructor at the end
    // of the body makes the call.
    EXPECT_CALL(file, Release()).WillOnce(Return(0));
    CxFSFile stream(c.path, c.mode);
    EXPECT_TRUE(stream.IsOpen());
}

// With answer 0, pic.gif becomes OSRoot:pic.gif, while OSRoot:x.gif is not prefixed a second time.
// Answer 7 shows that any non-zero value, not just 1, leaves the name alone.
INSTANTIATE_TEST_SUITE_P(Names, FsFileOpenTest,
                         ::testing::Values(OpenCase{L"/data/a.gif", 1, L"/data/a.gif", 0x20},
                                           OpenCase{L"pic.gif", 0, L"OSRoot:pic.gif", 0x1001},
                                           OpenCase{L"C:\\pics\\a.gif", 7, L"C:\\pics\\a.gif", 0x9001},
                                           OpenCase{L"OSRoot:x.gif", 0, L"OSRoot:x.gif", 0},
                                           OpenCase{L"sub/b.gif", 0, L"OSRoot:sub/b.gif", 0x20}));

// Only the file object decides: a success status with no object is a
// failure, a failure status with an object is an open adapter.
TEST_F(FsFileTest, OpenGoesByTheObjectNotTheStatus) {
    EXPECT_CALL(host, IsFileSystemFile(_)).WillRepeatedly(Return(1));
    // The status is 0 but the slot stays null, so the adapter remains closed.
    EXPECT_CALL(host, CreateFileW(_, _, _)).WillOnce(Return(0));
    CxFSFile missing(L"/data/none.gif", 0x20);
    EXPECT_FALSE(missing.IsOpen());

    // GoogleMock tries the newest matching expectation first, so this one takes the second call.
    // The same adapter is reused, which shows that a failed open does not prevent a later one.
    EXPECT_CALL(host, CreateFileW(_, _, _)).WillOnce(DoAll(SetArgPointee<2>(&file), Return(-5)));
    EXPECT_TRUE(missing.Open(L"/data/a.gif", 0x20));
    EXPECT_TRUE(missing.IsOpen());
    EXPECT_CALL(file, Release()).WillOnce(Return(0));
}

// A second Open keeps the file held and asks the host nothing.
TEST_F(FsFileTest, OpenOnOpenAdapterKeepsItsFile) {
    // The host expectations in OpenAdapter are each good for one call, so a refused Open that
    // still asked the host would fail. Size then returns 55 from the original file, proving it is
    // still held.
    OpenAdapter();
    EXPECT_FALSE(adapter->Open(L"/data/other.gif", 0x20));
    EXPECT_CALL(file, GetSize(_)).WillOnce(DoAll(SetArgPointee<0>(55u), Return(0)));
    EXPECT_EQ(adapter->Size(), 55);
}

struct ReadCase {
    size_t size;
    size_t count;
    uint32_t hostBytes;  // what the host reports (it fills at most the attached length)
    QZRESULT status;
    size_t items;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.count << " items of " << c.size << ", host gives " << c.hostBytes << " status " << c.status;
}

class FsFileReadTest : public FsFileTest, public ::testing::WithParamInterface<ReadCase> {};

// One buffer per call over the caller's own memory: created, attached with
// size x count, read into, detached, released; whole items only.
TEST_P(FsFileReadTest, WholeItemsThroughOneBufferOnCallerMemory) {
    const ReadCase& c = GetParam();
    OpenAdapter();
    AllowBuffers();
    const uint32_t total = static_cast<uint32_t>(c.size * c.count);
    // The four extra bytes act as a guard: they start as 0xEE, and the first of them must still be
    // 0xEE after the read.
    std::vector<unsigned char> memory(total + 4, 0xEE);
    EXPECT_CALL(file, Read(_, _)).WillOnce(Invoke([&](IQZBuffer* buffer, uint32_t* count) {
        void* attached = nullptr;
        buffer->GetPointer(&attached);
        // The same address means the host fills the caller's memory directly, with no intermediate
        // copy.
        EXPECT_EQ(attached, memory.data());
        EXPECT_EQ(*count, 0u);
        // The fill stops at the attached length even when the reported count is larger: in the row
        // with 20, only 12 bytes are written but 20 are reported, so the adapter has to clip.
        std::memset(attached, 0x5A, c.hostBytes < total ? c.hostBytes : total);
        *count = c.hostBytes;
        log.push_back("read");
        return c.status;
    }));
    EXPECT_EQ(adapter->Read(memory.data(), c.size, c.count), c.items);
    // The order matters: detaching before the release means the buffer no longer refers to the
    // caller's memory when it is given up. A failed read must go through the same steps.
    const std::vector<std::string> expected = {"create", "attach " + std::to_string(total), "read", "detach", "release"};
    EXPECT_EQ(log, expected);
    // The memory is changed even in rows where Read returns 0, so callers cannot take a result of
    // 0 to mean that their buffer is untouched.
    EXPECT_EQ(memory[0], 0x5A);
    EXPECT_EQ(memory[total], 0xEE) << "nothing beyond size x count";
}

// With 4-byte items, 8 bytes give 8 / 4 = 2 items, and 20 is clipped to 12 and gives 3. A count of
// 10 is not a multiple of 4 and yields 0, while a negative status yields 0 whatever the count.
INSTANTIATE_TEST_SUITE_P(Rows, FsFileReadTest,
                         ::testing::Values(ReadCase{4, 3, 10, QZ_S_OK, 0},   // last item incomplete: 0, not 2
                                           ReadCase{4, 3, 20, QZ_S_OK, 3},   // count clipped to 12
                                           ReadCase{4, 3, 12, QZ_S_OK, 3},
                                           ReadCase{4, 3, 8, QZ_S_OK, 2},
                                           ReadCase{1, 10, 7, QZ_S_OK, 7},
                                           ReadCase{2, 5, 10, QZ_S_FALSE, 5},  // non-negative is success
                                           ReadCase{1, 10, 10, QZ_E_FAIL, 0}));

// AllowBuffers is deliberately not called, so creating a buffer would fail the strict mock. One
// byte of memory is enough because nothing is transferred.
TEST_F(FsFileTest, ZeroSizedReadMakesNoBuffer) {
    OpenAdapter();
    unsigned char byte = 0;
    EXPECT_EQ(adapter->Read(&byte, 0, 5), 0u);
    EXPECT_EQ(adapter->Read(&byte, 5, 0), 0u);
    if constexpr (sizeof(size_t) > 4) {
        // 0x10000 x 0x10000 wraps to 0 in the host's 32-bit length.
        EXPECT_EQ(adapter->Read(&byte, 0x10000, 0x10000), 0u);
    }
}

TEST_F(FsFileTest, NoBufferFromHostMeansNothingTransferred) {
    OpenAdapter();
    // The slot stays null and each of the four operations asks again, hence WillRepeatedly. The
    // strict mock file also proves that no Read or Write is attempted without a buffer.
    EXPECT_CALL(host, CreateQZBuffer(_)).WillRepeatedly(Return(-1));
    unsigned char bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(adapter->Read(bytes, 1, 4), 0u);
    EXPECT_EQ(adapter->Write(bytes, 1, 4), 0u);
    EXPECT_EQ(adapter->GetC(), -1);
    EXPECT_FALSE(adapter->PutC(9));
}

// result is in bytes, unlike the items field of ReadCase.
struct WriteCase {
    size_t size;
    size_t count;
    QZRESULT status;
    size_t result;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.count << " items of " << c.size << " status " << c.status;
}

class FsFileWriteTest : public FsFileTest, public ::testing::WithParamInterface<WriteCase> {};

// Bytes, not items; a zero-length write still reaches the host.
TEST_P(FsFileWriteTest, BytesThroughOneBufferOnCallerMemory) {
    const WriteCase& c = GetParam();
    OpenAdapter();
    AllowBuffers();
    const uint32_t total = static_cast<uint32_t>(c.size * c.count);
    // The extra byte keeps the vector non-empty in the row with count 0; data() of an empty vector
    // may be null, and the address check would then prove little.
    std::vector<unsigned char> memory(total + 1);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_CALL(file, Write(_)).WillOnce(Invoke([&](IQZBuffer* buffer) {
        void* attached = nullptr;
        uint32_t length = 0;
        buffer->GetPointer(&attached);
        buffer->GetLength(&length);
        EXPECT_EQ(attached, memory.data());
        EXPECT_EQ(length, total);
        log.push_back("write");
        return c.status;
    }));
    EXPECT_EQ(adapter->Write(memory.data(), c.size, c.count), c.result);
    const std::vector<std::string> expected = {"create", "attach " + std::to_string(total), "write", "detach", "release"};
    EXPECT_EQ(log, expected);
}

// The 4 x 0 row still logs all five steps with "attach 0", whereas a Read of zero size creates no
// buffer at all. QZ_S_FALSE is non-negative and so counts as success.
INSTANTIATE_TEST_SUITE_P(Rows, FsFileWriteTest,
                         ::testing::Values(WriteCase{4, 3, QZ_S_OK, 12},  // 12 bytes, not 3 items
                                           WriteCase{1, 5, QZ_S_OK, 5},
                                           WriteCase{1, 1, QZ_S_FALSE, 1},
                                           WriteCase{4, 0, QZ_S_OK, 0},
                                           WriteCase{4, 3, QZ_E_FAIL, 0}));

struct SeekCase {
    long offset;
    int origin;
    uint32_t wordAfter;
    QZRESULT status;
    bool moved;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << "offset " << c.offset << " origin " << c.origin << " word 0x" << std::hex << c.wordAfter << std::dec;
}

class FsFileSeekTest : public FsFileTest, public ::testing::WithParamInterface<SeekCase> {};

// Only the result word decides, whatever the status.
TEST_P(FsFileSeekTest, ResultWordDecides) {
    const SeekCase& c = GetParam();
    OpenAdapter();
    EXPECT_CALL(file, Seek(static_cast<int32_t>(c.offset), c.origin, _))
        .WillOnce(Invoke([&](int32_t, int32_t, uint32_t* result) {
            // The adapter must clear the word first. A host that stores nothing then leaves 0,
            // which reads as a successful move.
            EXPECT_EQ(*result, 0u);
            *result = c.wordAfter;
            return c.status;
        }));
    EXPECT_EQ(adapter->Seek(c.offset, c.origin), c.moved);
}

// A failing status with word 0 still counts as moved, and any non-zero word, even one with only
// the top bit set, does not. The lowest 32-bit offset is written as a subtraction because
// 2147483648 does not fit a 32-bit long.
INSTANTIATE_TEST_SUITE_P(Rows, FsFileSeekTest,
                         ::testing::Values(SeekCase{10, 0, 0, QZ_S_OK, true}, SeekCase{-4, 1, 0, QZ_E_FAIL, true},
                                           SeekCase{0, 2, 1, QZ_S_OK, false}, SeekCase{-1, 0, 0x80000000u, QZ_E_FAIL, false},
                                           SeekCase{-2147483647L - 1, 2, 0, QZ_S_OK, true}));

// An offset that the host's 32 bits cannot carry would move somewhere else.
TEST_F(FsFileTest, SeekBeyond32BitsFailsWithoutMoving) {
    if constexpr (sizeof(long) <= 4) GTEST_SKIP() << "long has 32 bits here";
    OpenAdapter();
    // The low 32 bits of this offset are all zero, so a truncated value would seek to the start of
    // the file. No Seek is expected on the strict mock, so the refusal must come before the host
    // is called.
    EXPECT_FALSE(adapter->Seek(static_cast<long>(int64_t(1) << 32), 0));
}

// stored says whether the host writes a position at all; when it does not, Tell must fall back to
// the preset 0.
struct PositionCase {
    bool stored;
    int64_t position;
    long tell;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << (c.stored ? "position " : "no position ") << c.position;
}

class FsFileTellTest : public FsFileTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(FsFileTellTest, LowThirtyTwoBitsSigned) {
    const PositionCase& c = GetParam();
    OpenAdapter();
    EXPECT_CALL(file, GetPosition(_)).WillOnce(Invoke([&](int64_t* position) {
        EXPECT_EQ(*position, 0);
        if (c.stored) *position = c.position;
        return c.stored ? QZ_S_OK : QZ_E_FAIL;
    }));
    EXPECT_EQ(adapter->Tell(), c.tell);
}

// Only the low 32 bits count: 0x100000005 gives 5, and 0xFFFFFFFF read as signed gives -1.
// Positions up to 0x7FFFFFFF come back unchanged.
INSTANTIATE_TEST_SUITE_P(Rows, FsFileTellTest,
                         ::testing::Values(PositionCase{true, 1234, 1234}, PositionCase{true, 0x100000005LL, 5},
                                           PositionCase{true, 0xFFFFFFFFLL, -1},
                                           PositionCase{true, 0x7FFFFFFFLL, 0x7FFFFFFFL}, PositionCase{false, 0, 0}));

TEST_F(FsFileTest, SizeIsWhatTheHostStoresElseZero) {
    OpenAdapter();
    // The two actions run in order, one per Size call. The first stores 4096 with a failing status
    // and the second stores nothing with a good one, so the results 4096 and 0 follow the word
    // alone.
    EXPECT_CALL(file, GetSize(_))
        .WillOnce(Invoke([](uint32_t* size) {
            EXPECT_EQ(*size, 0u);
            *size = 4096;
            return QZ_E_FAIL;  // not consulted
        }))
        .WillOnce(Invoke([](uint32_t* size) {
            EXPECT_EQ(*size, 0u);
            return QZ_S_OK;
        }));
    EXPECT_EQ(adapter->Size(), 4096);
    EXPECT_EQ(adapter->Size(), 0);
}

// Each GetC is a one-byte Read with its own buffer.
TEST_F(FsFileTest, GetCGivesUnsignedByteOrMinusOne) {
    OpenAdapter();
    AllowBuffers();
    // Byte 0xFF must come back as 255, since sign extension would turn it into -1 and make it look
    // like a failure. The last action reports one byte with a failing status, and the status wins.
    EXPECT_CALL(file, Read(_, _))
        .WillOnce(Invoke([](IQZBuffer* buffer, uint32_t* count) {
            void* memory = nullptr;
            buffer->GetPointer(&memory);
            *static_cast<unsigned char*>(memory) = 0xFF;
            *count = 1;
            return QZ_S_OK;
        }))
        .WillOnce(Return(QZ_S_OK))     // end of file: no byte
        .WillOnce(DoAll(SetArgPointee<1>(1u), Return(QZ_E_FAIL)));
    EXPECT_EQ(adapter->GetC(), 255);
    EXPECT_EQ(adapter->GetC(), -1);
    EXPECT_EQ(adapter->GetC(), -1);
    // Three of each shows that the empty read and the failed read also give their buffers back.
    EXPECT_EQ(std::count(log.begin(), log.end(), "create"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "release"), 3);
    EXPECT_FALSE(adapter->Eof()) << "no end-of-file state, even at the end";
}

TEST_F(FsFileTest, GetCReadsThroughTheVirtualRead) {
    // The null path keeps this stream closed, yet GetC still returns 0x80. Whether a byte is
    // available is therefore decided by the virtual Read, and a derived class can supply its own
    // data.
    struct CountingFile : CxFSFile {
        using CxFSFile::CxFSFile;
        size_t Read(void* buffer, size_t size, size_t count) override {
            ++calls;
            EXPECT_EQ(size, 1u);
            EXPECT_EQ(count, 1u);
            *static_cast<unsigned char*>(buffer) = 0x80;
            return 1;
        }
        int calls = 0;
    } stream(nullptr, 0);
    EXPECT_EQ(stream.GetC(), 0x80);
    EXPECT_EQ(stream.calls, 1);
}

TEST_F(FsFileTest, PutCIsAOneByteWrite) {
    OpenAdapter();
    AllowBuffers();
    // The value 0xC3 is above 127, and comparing it as unsigned char confirms that it arrives
    // unaltered. The second write fails, so PutC turns the host's status into its bool result.
    EXPECT_CALL(file, Write(_))
        .WillOnce(Invoke([](IQZBuffer* buffer) {
            void* memory = nullptr;
            uint32_t length = 0;
            buffer->GetPointer(&memory);
            buffer->GetLength(&length);
            EXPECT_EQ(length, 1u);
            EXPECT_EQ(*static_cast<unsigned char*>(memory), 0xC3);
            return QZ_S_OK;
        }))
        .WillOnce(Return(QZ_E_FAIL));
    EXPECT_TRUE(adapter->PutC(0xC3));
    EXPECT_FALSE(adapter->PutC(0xC3));
}

struct CompletedCase {
    bool flag;
    int32_t passed;
    QZRESULT status;
    bool result;
};

void PrintTo(const CompletedCase& c, std::ostream* os) {
    *os << "completed " << (c.flag ? "true" : "false") << " status " << c.status;
}

class FsFileCompletedTest : public FsFileTest, public ::testing::WithParamInterface<CompletedCase> {};

// SetCompleted(c.passed) matches only the exact integer, so true must reach the host as 1 and
// false as 0. The result depends on the status, not on the flag: QZ_S_FALSE with false still
// returns true.
TEST_P(FsFileCompletedTest, PassesFlagReportsStatus) {
    const CompletedCase& c = GetParam();
    OpenAdapter();
    EXPECT_CALL(file, SetCompleted(c.passed)).WillOnce(Return(c.status));
    EXPECT_EQ(adapter->SetCompleted(c.flag), c.result);
}

INSTANTIATE_TEST_SUITE_P(Rows, FsFileCompletedTest,
                         ::testing::Values(CompletedCase{true, 1, QZ_S_OK, true}, CompletedCase{false, 0, QZ_S_OK, true},
                                           CompletedCase{false, 0, QZ_S_FALSE, true},
                                           CompletedCase{true, 1, QZ_E_FAIL, false}));

// CreatexFile hands out an open adapter or null, never a closed one.
TEST_F(FsFileTest, CreatexFileNullOutPointerDoesNothing) {
    Util::GIF::CreatexFile(nullptr, CQZStringW(L"/data/a.gif"), 0x20);  // strict mocks: no host call
}

TEST_F(FsFileTest, CreatexFileStoresNullWhenNothingOpens) {
    // A non-null filler that is never dereferenced; it shows that the function actively stores
    // null instead of leaving the variable as it was.
    CxFile* stream = reinterpret_cast<CxFile*>(static_cast<uintptr_t>(0x1234));
    Util::GIF::CreatexFile(&stream, CQZStringW(L""), 0x20);  // no host call for an empty path
    EXPECT_EQ(stream, nullptr);

    // The filler is put back because the first call has already replaced it with null. This time
    // the host is asked, the name gets its prefix, and no object comes back.
    stream = reinterpret_cast<CxFile*>(static_cast<uintptr_t>(0x1234));
    EXPECT_CALL(host, IsFileSystemFile(_)).WillOnce(Return(0));
    EXPECT_CALL(host, CreateFileW(StrEq(std::wstring(L"OSRoot:gone.gif")), 0x20ul, _)).WillOnce(Return(QZ_E_FAIL));
    Util::GIF::CreatexFile(&stream, CQZStringW(L"gone.gif"), 0x20);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(FsFileTest, CreatexFileHandsOutAnOpenAdapterThatDeleteCloses) {
    EXPECT_CALL(host, IsFileSystemFile(_)).WillOnce(Return(1));
    EXPECT_CALL(host, CreateFileW(StrEq(std::wstring(L"/data/out.gif")), 0x1001ul, _))
        .WillOnce(DoAll(SetArgPointee<2>(&file), Return(0)));
    CxFile* stream = nullptr;
    Util::GIF::CreatexFile(&stream, CQZStringW(L"/data/out.gif"), 0x1001);
    ASSERT_NE(stream, nullptr);
    // The caller receives a base pointer, and IsOpen is checked on the concrete class, so the cast
    // also verifies what kind of object was made.
    auto* adapterMade = dynamic_cast<CxFSFile*>(stream);
    ASSERT_NE(adapterMade, nullptr);
    EXPECT_TRUE(adapterMade->IsOpen());
    // The expectation is set only now, so a Release made at any earlier point would hit the strict
    // mock and fail.
    EXPECT_CALL(file, Release()).WillOnce(Return(0));
    // The caller owns the stream. Deleting it through the base pointer must reach the adapter's
    // destructor, which releases the file without a separate Close.
    delete stream;
}

}  // namespace
