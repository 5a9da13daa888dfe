// xfsfile.h - CxFSFile, the image-library stream over a host file.
#pragma once

#include <atomic>

#include "iqzfile.h"
#include "qzstring.h"
#include "failure_reasons.h"
#include "xfile.h"

class CxFSFile : public CxFile {
public:
    // Opens path with mode when path is neither null nor empty.
    CxFSFile(const wchar_t* path, unsigned long mode);
    ~CxFSFile() override;

    // Opens a host file; false when already open or the host gave no file.
    bool Open(const wchar_t* path, unsigned long mode);
    // Tells the host whether the content written is complete.
    bool SetCompleted(bool completed);
    // Puts what was written in the destination's place now; false when the
    // host could not (the destination then keeps what it held) or nothing
    // is open.
    bool Commit();
    // A path by which stdio opens the very file this reader holds (valid
    // while it is open); null when the host gives none.
    const wchar_t* OpenedPath();
    bool IsOpen() const { return m_file.load() != nullptr; }
    // Why the open, or the first read, write or commit that failed, failed
    // (the host's status turned into a reason); no reason while none failed.
    const Util::GIF::reason::Failure& Failure() const { return m_failure; }

    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    bool Seek(long offset, int origin) override;
    long Tell() override;
    long Size() override;
    bool Flush() override;
    bool Eof() override;
    long Error() override;
    long GetC() override;

private:
    void Note(const Util::GIF::reason::Failure& failure) { Util::GIF::reason::Note(&m_failure, failure); }

    std::atomic<IQZFile*> m_file{nullptr};
    Util::GIF::reason::Failure m_failure;
};

// The destination of a path operation: marked incomplete as soon as it is
// taken, so that its release on every way out but Finish(true) - a failure
// result, an exception passing through - leaves the old file (or none).
class DestinationCommit {
public:
    explicit DestinationCommit(CxFSFile* file) : m_file(file) {
        if (m_file) m_file->SetCompleted(false);
    }
    DestinationCommit(const DestinationCommit&) = delete;
    DestinationCommit& operator=(const DestinationCommit&) = delete;

    // Given the operation's outcome, true only when it succeeded and its
    // whole output is now in the destination's place.
    bool Finish(bool succeeded) {
        CxFSFile* file = m_file;
        m_file = nullptr;
        return succeeded && file && file->SetCompleted(true) && file->Commit();
    }
    // The same; when the operation failed writing, or the commit failed, the
    // destination's own reason (the system's error) goes to *why in place of
    // a bare "cannot write".
    bool Finish(bool succeeded, Util::GIF::reason::Failure* why) {
        CxFSFile* file = m_file;
        const bool done = Finish(succeeded);
        if (file == nullptr || why == nullptr || done) return done;
        const Util::GIF::reason::Failure& host = file->Failure();
        if (!succeeded && why->reason == Util::GIF::reason::Reason::kCannotWrite && why->osError == 0 && host)
            *why = host, why->file = Util::GIF::reason::kDestination;
        if (succeeded) Util::GIF::reason::Note(why, host ? host : Util::GIF::reason::Make(Util::GIF::reason::Reason::kCannotWrite), Util::GIF::reason::kDestination);
        return done;
    }

private:
    CxFSFile* m_file;
};
