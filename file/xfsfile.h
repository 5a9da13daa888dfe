// xfsfile.h - CxFSFile, the image-library stream over a host file.
#pragma once

#include <atomic>

#include "iqzfile.h"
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
    bool IsOpen() const { return m_file.load() != nullptr; }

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
    std::atomic<IQZFile*> m_file{nullptr};
};
