// xfsfile.cpp - CxFSFile: the image library's stream over a host file object.
//
// The adapter holds at most one reference to a host file. Every transfer goes
// through a buffer made for that one call, which works on the caller's memory
// itself; the adapter never copies bytes.
#include "xfsfile.h"

#include <climits>
#include <cstdint>
#include <cwchar>
#include <limits>

#include "qzstring.h"

namespace {

// A host transfer buffer for one call, released when the call ends.
class TransferBuffer {
public:
    TransferBuffer() { Util::Data::CreateQZBuffer(&m_buffer); }
    ~TransferBuffer() {
        if (m_buffer) m_buffer->Release();
    }
    TransferBuffer(const TransferBuffer&) = delete;
    TransferBuffer& operator=(const TransferBuffer&) = delete;

    IQZBuffer* get() const { return m_buffer; }

private:
    IQZBuffer* m_buffer = nullptr;
};

}  // namespace

CxFSFile::CxFSFile(const wchar_t* path, unsigned long mode) {
    if (path != nullptr && path[0] != L'\0') Open(path, mode);
}

CxFSFile::~CxFSFile() { CxFSFile::Close(); }

bool CxFSFile::Open(const wchar_t* path, unsigned long mode) {
    if (m_file.load() != nullptr || path == nullptr || path[0] == L'\0') return false;
    // Names that are not file-system paths belong to the host, which resolves
    // them under its root; a name that already says so is passed as it is.
    CQZStringW name(path);
    if (FS::IsFileSystemFile(path) == 0 && std::wcsncmp(path, FS::kRootPrefix, FS::kRootPrefixLength) != 0)
        name = CQZStringW(FS::kRootPrefix) + path;
    IQZFile* file = nullptr;
    const QZRESULT status = FS::CreateFileW(name, mode, &file);  // only the file object tells success
    if (file == nullptr) {
        const bool writing = (mode & FS::kModeWrite) != 0;
        Note(QzFailureOf(status, writing ? Util::GIF::reason::Reason::kCannotWrite : Util::GIF::reason::Reason::kCannotOpen));
        return false;
    }
    m_file.store(file);
    return true;
}

bool CxFSFile::SetCompleted(bool completed) {
    IQZFile* file = m_file.load();
    if (file == nullptr) return false;
    return file->SetCompleted(completed ? 1 : 0) >= 0;
}

bool CxFSFile::Commit() {
    IQZFile* file = m_file.load();
    if (file == nullptr) return false;
    const QZRESULT status = file->Commit();
    if (status < 0) Note(QzFailureOf(status, Util::GIF::reason::Reason::kCannotWrite));
    return status >= 0;
}

const wchar_t* CxFSFile::OpenedPath() {
    IQZFile* file = m_file.load();
    const wchar_t* path = nullptr;
    if (file == nullptr || file->GetPath(&path) < 0) return nullptr;
    return path;
}

bool CxFSFile::Close() {
    IQZFile* file = m_file.exchange(nullptr);
    if (file != nullptr) file->Release();
    return true;
}

// Whole items only: a short read that ends inside an item reports 0 items.
size_t CxFSFile::Read(void* buffer, size_t size, size_t count) {
    IQZFile* file = m_file.load();
    const uint32_t total = static_cast<uint32_t>(size * count);  // 32-bit, as the host counts
    if (file == nullptr || total == 0) return 0;
    TransferBuffer transfer;
    if (transfer.get() == nullptr) return 0;
    transfer.get()->Attach(buffer, total);
    uint32_t read = 0;
    const QZRESULT status = file->Read(transfer.get(), &read);
    uint32_t detached = 0;
    transfer.get()->Detach(&detached);
    if (status < 0) {
        Note(QzFailureOf(status, Util::GIF::reason::Reason::kCannotRead));
        return 0;
    }
    const uint32_t n = read < total ? read : total;
    return n % size == 0 ? n / size : 0;
}

// Returns bytes (size * count), not items, when the host took them all.
size_t CxFSFile::Write(const void* buffer, size_t size, size_t count) {
    IQZFile* file = m_file.load();
    if (file == nullptr) return 0;
    TransferBuffer transfer;
    if (transfer.get() == nullptr) return 0;
    const uint32_t total = static_cast<uint32_t>(size * count);
    // The buffer only reads from this memory on a write.
    transfer.get()->Attach(const_cast<void*>(buffer), total);
    const QZRESULT status = file->Write(transfer.get());
    uint32_t detached = 0;
    transfer.get()->Detach(&detached);
    if (status < 0) Note(QzFailureOf(status, Util::GIF::reason::Reason::kCannotWrite));
    return status >= 0 ? total : 0;
}

// The host moves by a 32-bit offset; a wider one cannot be passed without
// landing somewhere else, so it fails here.
bool CxFSFile::Seek(long offset, int origin) {
    IQZFile* file = m_file.load();
    if (file == nullptr) return false;
    if constexpr (sizeof(long) > sizeof(int32_t)) {
        if (offset < INT32_MIN || offset > INT32_MAX) return false;
    }
    uint32_t result = 0;
    file->Seek(static_cast<int32_t>(offset), origin, &result);
    return result == 0;
}

long CxFSFile::Tell() {
    IQZFile* file = m_file.load();
    if (file == nullptr) return 0;
    int64_t position = 0;
    file->GetPosition(&position);
    return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(position)));
}

long CxFSFile::Size() {
    IQZFile* file = m_file.load();
    if (file == nullptr) return -1;
    uint32_t size = 0;
    file->GetSize(&size);
    // A size that a long cannot hold (2 GiB and more where long has 32
    // bits) is the largest it can: a large file, never a small or negative one.
    if (size > static_cast<uint32_t>(std::numeric_limits<long>::max())) return std::numeric_limits<long>::max();
    return static_cast<long>(size);
}

bool CxFSFile::Flush() { return false; }

bool CxFSFile::Eof() { return false; }

long CxFSFile::Error() { return 0; }

long CxFSFile::GetC() {
    unsigned char byte = 0;
    if (Read(&byte, 1, 1) == 0) return -1;
    return byte;
}
