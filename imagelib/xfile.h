// xfile.h - the image library's byte stream, and a stream over memory.
//
// Every codec reads and writes through CxFile. Codecs always transfer bytes
// as items of size 1 (Read(buf, 1, n)), never through GetC/PutC in a loop:
// some streams cost a host round trip per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ximadef.h"

// Abstract stream. The order of the virtual operations is part of the binary
// interface shared with host applications; do not reorder.
class XIMAGE_API CxFile {
public:
    virtual ~CxFile() {}
    virtual bool Close() = 0;
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
    virtual bool Seek(long offset, int origin) = 0;  // origin as for fseek
    virtual long Tell() = 0;
    virtual long Size() = 0;
    virtual bool Flush() = 0;
    virtual bool Eof() = 0;
    virtual long Error() = 0;
    virtual bool PutC(unsigned char c) { return Write(&c, 1, 1) == 1; }
    virtual long GetC() = 0;  // 0..255, or -1
};

// A stream over memory: either a read-only view of bytes the caller keeps
// alive, or a growing buffer that the stream owns (for writing).
class XIMAGE_API CxMemFile : public CxFile {
public:
    CxMemFile();                                      // empty, growing
    CxMemFile(const void* data, size_t size);         // read-only view
    ~CxMemFile() override;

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

    // The bytes held (the view, or what was written so far).
    const uint8_t* Data() const { return m_view ? m_view : m_buffer.data(); }
    size_t Length() const { return m_view ? m_viewSize : m_buffer.size(); }
    // Takes the written bytes out of a growing stream.
    std::vector<uint8_t> Release();

private:
    const uint8_t* m_view = nullptr;
    size_t m_viewSize = 0;
    std::vector<uint8_t> m_buffer;
    size_t m_pos = 0;
    bool m_eof = false;
};

namespace ximage {

// Reads everything left in the stream into out, up to kMaxInputBytes: the
// one way the image library and its callers take a whole stream in. False,
// with out emptied and kInputTooLarge noted in *why, when the stream holds
// more than that.
// A stream that says how much it holds (a regular file) and holds more is
// refused before anything is read.
XIMAGE_API bool ReadAll(CxFile* file, std::vector<uint8_t>& out, reason::Failure* why = nullptr);
// ReadAll with a limit of its own (ReadAll's is kMaxInputBytes): never reads
// more than limit + 1 bytes.
XIMAGE_API bool ReadAllUpTo(CxFile* file, std::vector<uint8_t>& out, uint64_t limit, reason::Failure* why = nullptr);

// Everything left in the stream, as ReadAll takes it, at *data with *size
// bytes: a memory stream's own bytes where it is one (no copy of a file
// already in memory; the stream is left at its end, as a read leaves it),
// else what ReadAll reads into `held`. The bytes stay valid while the stream
// and `held` do.
XIMAGE_API bool StreamBytes(CxFile* file, std::vector<uint8_t>& held, const uint8_t** data, size_t* size,
                            reason::Failure* why = nullptr);

}  // namespace ximage
