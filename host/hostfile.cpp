// hostfile.cpp - the host library's file objects over operating-system files.
#include "hostfile.h"

#include <cerrno>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "qzobject.h"

namespace qzhost {
namespace {

class QZFile final : public RefCounted<QZFile, IQZFile> {
public:
    static constexpr const QZGUID& kInterfaceId = kIID_IQZFile;

    // A reader over handle, the file at path.
    QZFile(const wchar_t* name, qzhost::Handle handle, qzhost::NativeString path)
        : m_name(name), m_handle(handle), m_path(std::move(path)) {}
    // A writer over temp, committed to destination (whose directory handle
    // it takes over).
    QZFile(const wchar_t* name, const qzhost::TempFile& temp, qzhost::Resolved* destination)
        : m_name(name), m_handle(temp.handle), m_writing(true), m_temp(temp) {
        m_destination.parent = destination->parent;
        m_destination.leaf = destination->leaf;
        m_destination.kind = destination->kind;
        destination->parent.handle = qzhost::kInvalidHandle;
    }

    ~QZFile() override {
        if (!m_writing) {
            qzhost::CloseFile(m_handle);
            return;
        }
        Finish();
        qzhost::CloseResolved(&m_destination);
    }

    QZRESULT QZ_STDCALL GetName(const wchar_t** name) override {
        if (name == nullptr) return QZ_E_POINTER;
        *name = m_name.c_str();
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL GetPosition(int64_t* position) override {
        if (position == nullptr) return QZ_E_POINTER;
        return qzhost::CurrentPosition(m_handle, position) ? QZ_S_OK : QZ_E_FAIL;
    }
    // *result becomes 1 when the move fails (a bad origin, a place before the
    // start); the position then stays where it was.
    QZRESULT QZ_STDCALL Seek(int32_t offset, int32_t origin, uint32_t* result) override {
        int64_t position = 0;
        const bool moved = qzhost::SeekTo(m_handle, offset, origin, &position);
        if (result != nullptr) *result = moved ? 0 : 1;
        return moved ? QZ_S_OK : QZ_E_INVALIDARG;
    }
    // A file too large for 32 bits reports 0xFFFFFFFF and a failure status,
    // never a wrapped (small) size.
    QZRESULT QZ_STDCALL GetSize(uint32_t* size) override {
        if (size == nullptr) return QZ_E_POINTER;
        int64_t full = 0;
        if (!qzhost::SizeOf(m_handle, &full)) return QZ_E_FAIL;
        if (full > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
            *size = std::numeric_limits<uint32_t>::max();
            return QZ_E_FAIL;
        }
        *size = static_cast<uint32_t>(full);
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL GetSize64(int64_t* size) override {
        if (size == nullptr) return QZ_E_POINTER;
        return qzhost::SizeOf(m_handle, size) ? QZ_S_OK : QZ_E_FAIL;
    }
    // Fills the buffer's memory from the current position; fewer bytes than
    // its length only at the end of the file.
    QZRESULT QZ_STDCALL Read(IQZBuffer* buffer, uint32_t* count) override {
        if (count != nullptr) *count = 0;
        void* memory = nullptr;
        uint32_t length = 0;
        if (buffer == nullptr || count == nullptr || buffer->GetPointer(&memory) < 0 ||
            buffer->GetLength(&length) < 0 || (memory == nullptr && length != 0))
            return QZ_E_POINTER;
        return qzhost::ReadBytes(m_handle, memory, length, count) ? QZ_S_OK : QZ_E_FAIL;
    }
    // Any failed call, on a writer, keeps the file from being committed.
    QZRESULT QZ_STDCALL Write(IQZBuffer* buffer) override {
        const QZRESULT status = WriteAll(buffer);
        if (status < 0) m_writeFailed = true;
        return status;
    }
    QZRESULT QZ_STDCALL Flush() override { return QZ_S_OK; }
    QZRESULT QZ_STDCALL SetCompleted(int32_t completed) override {
        m_completionReported = true;
        m_completed = completed != 0;
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL Commit() override {
        if (!m_writing) return QZ_E_ACCESSDENIED;
        if (!Finish()) return m_commitError != 0 ? QzStatusOfError(m_commitError) : QZ_E_FAIL;
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL GetPath(const wchar_t** path) override {
        if (path == nullptr) return QZ_E_POINTER;
        *path = nullptr;
        if (m_writing) return QZ_E_ACCESSDENIED;
        if (m_widePath.empty()) {
            qzhost::NativeString native;
            if (!qzhost::PathOfOpenFile(m_handle, m_path, &native) || !Widen(native, &m_widePath)) return QZ_E_FAIL;
        }
        *path = m_widePath.c_str();
        return QZ_S_OK;
    }

private:
    // The commit rule, applied once: bytes written, no write failed, and the
    // last completion report (if any) said complete.
    bool Finish() {
        if (m_finished) return m_committed;
        m_finished = true;
        const bool complete = m_written && !m_writeFailed && (!m_completionReported || m_completed);
        qzhost::ClearLastError();
        m_committed = complete && qzhost::CommitTemp(&m_temp, m_destination);
        if (!m_committed && complete) m_commitError = qzhost::LastError() != 0 ? qzhost::LastError() : EIO;  // ENOSPC, ...
        if (!m_committed) qzhost::DiscardTemp(&m_temp, m_destination);
        m_handle = qzhost::kInvalidHandle;
        return m_committed;
    }

#if defined(_WIN32)
    static bool Widen(const qzhost::NativeString& native, std::wstring* wide) {
        *wide = native;
        return true;
    }
#else
    // Paths made by the host are ASCII ("/proc/self/fd/N"); another one is
    // passed only when it is ASCII too.
    static bool Widen(const qzhost::NativeString& native, std::wstring* wide) {
        wide->clear();
        for (const char c : native) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
            wide->push_back(static_cast<wchar_t>(c));
        }
        return true;
    }
#endif

    QZRESULT WriteAll(IQZBuffer* buffer) {
        if (!m_writing || m_finished) return QZ_E_ACCESSDENIED;
        void* memory = nullptr;
        uint32_t length = 0;
        if (buffer == nullptr || buffer->GetPointer(&memory) < 0 || buffer->GetLength(&length) < 0 ||
            (memory == nullptr && length != 0))
            return QZ_E_POINTER;
        if (length == 0) return QZ_S_OK;
        if (!qzhost::WriteBytes(m_handle, memory, length)) return QzStatusOfError(qzhost::LastError());  // ENOSPC, ...
        m_written = true;
        return QZ_S_OK;
    }

    std::wstring m_name;
    qzhost::Handle m_handle;
    qzhost::NativeString m_path;
    std::wstring m_widePath;
    bool m_writing = false;
    qzhost::TempFile m_temp;
    qzhost::Resolved m_destination;
    bool m_finished = false;
    bool m_committed = false;
    int m_commitError = 0;  // why a complete file could not be put in place
    bool m_written = false;
    bool m_writeFailed = false;
    bool m_completionReported = false;
    bool m_completed = false;
};

}  // namespace

IQZFile* OpenReadFile(const wchar_t* name, const qzhost::Resolved& file) {
    const qzhost::Handle handle = qzhost::OpenForReading(file);
    if (handle == qzhost::kInvalidHandle) return nullptr;
    IQZFile* made = new (std::nothrow) QZFile(name, handle, qzhost::JoinPath(file.parent.path, file.leaf));
    if (made == nullptr) qzhost::CloseFile(handle);
    return made;
}

IQZFile* OpenWriteFile(const wchar_t* name, qzhost::Resolved* destination) {
    qzhost::TempFile temp;
    if (!qzhost::CreateTemp(*destination, &temp)) return nullptr;
    IQZFile* file = new (std::nothrow) QZFile(name, temp, destination);
    if (file == nullptr) qzhost::DiscardTemp(&temp, *destination);
    return file;
}

}  // namespace qzhost
