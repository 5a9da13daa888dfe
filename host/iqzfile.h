// iqzfile.h - the host's reference-counted file and buffer interfaces, and
// the functions that make them.
//
// Both interfaces are COM-style: the three IUnknown operations first, then the
// operations in a fixed table order, with reserved slots between them for
// operations that this library does not use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qzdef.h"

struct QZGUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// Interface identifiers for QueryInterface.
inline constexpr QZGUID kIID_IQZUnknown = {0x00000000u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr QZGUID kIID_IQZBuffer = {0x5A1B3C01u, 0x7D2Eu, 0x4F60u, {0x9A, 0x11, 0x42, 0x51, 0x5A, 0x42, 0x55, 0x46}};
inline constexpr QZGUID kIID_IQZFile = {0x5A1B3C02u, 0x7D2Eu, 0x4F60u, {0x9A, 0x11, 0x42, 0x51, 0x5A, 0x46, 0x49, 0x4C}};

class IQZUnknown {
public:
    virtual QZRESULT QZ_STDCALL QueryInterface(const QZGUID& iid, void** object) = 0;
    virtual uint32_t QZ_STDCALL AddRef() = 0;
    virtual uint32_t QZ_STDCALL Release() = 0;

protected:
    ~IQZUnknown() = default;
};

// A memory block that a file transfers into or out of.
class IQZBuffer : public IQZUnknown {
public:
    // From now on the buffer's contents are `memory` itself (not copied).
    virtual QZRESULT QZ_STDCALL Attach(void* memory, uint32_t length) = 0;
    virtual QZRESULT QZ_STDCALL GetPointer(void** memory) = 0;
    virtual QZRESULT QZ_STDCALL GetLength(uint32_t* length) = 0;
    // Lets go of attached memory without freeing it; *length gets its length.
    virtual QZRESULT QZ_STDCALL Detach(uint32_t* length) = 0;

protected:
    ~IQZBuffer() = default;
};

// An open host file.
class IQZFile : public IQZUnknown {
public:
    virtual QZRESULT QZ_STDCALL GetName(const wchar_t** name) = 0;
    virtual QZRESULT QZ_STDCALL GetPosition(int64_t* position) = 0;
    // origin as for fseek; *result stays 0 when the move succeeded.
    virtual QZRESULT QZ_STDCALL Seek(int32_t offset, int32_t origin, uint32_t* result) = 0;
    virtual QZRESULT QZ_STDCALL GetSize(uint32_t* size) = 0;
    virtual QZRESULT QZ_STDCALL GetSize64(int64_t* size) = 0;
    // Fills the buffer's memory; *count gets the bytes placed there.
    virtual QZRESULT QZ_STDCALL Read(IQZBuffer* buffer, uint32_t* count) = 0;
    // Writes all the buffer's bytes.
    virtual QZRESULT QZ_STDCALL Write(IQZBuffer* buffer) = 0;
    virtual QZRESULT QZ_STDCALL Flush() = 0;
    // Whether the content written so far is complete (1) or not (0).
    virtual QZRESULT QZ_STDCALL SetCompleted(int32_t completed) = 0;
    // A writer: puts what was written in the destination's place now, by the
    // rule its last Release would follow (see the open modes below); a
    // negative status when the rule refuses or the replacement fails, and
    // the destination then keeps what it held. Either way the file takes no
    // more writes and its Release changes nothing more.
    virtual QZRESULT QZ_STDCALL Commit() = 0;
    // A reader: a file-system path by which the C runtime's stdio opens this
    // very file (not whatever its name leads to by then) while the object
    // lives; valid until the object is released.
    virtual QZRESULT QZ_STDCALL GetPath(const wchar_t** path) = 0;

protected:
    ~IQZFile() = default;
};

namespace FS {

// Open modes (bits). Without kModeWrite an existing regular file is opened
// for reading. With kModeWrite the destination is not touched while the file
// is open: bytes go to a new temporary file in its directory (the destination
// must already exist unless kModeCreate is set). The last Release puts that
// file in the destination's place in one step when at least one byte was
// written, no write failed and the last SetCompleted call, if there was one,
// said 1; otherwise it is removed and the destination keeps what it held.
// kModeCommit marks a writer that reports completion with SetCompleted (the
// rule is the same for every writer); kModeShareRead has no further effect.
constexpr unsigned long kModeWrite = 0x1;
constexpr unsigned long kModeShareRead = 0x20;
constexpr unsigned long kModeCreate = 0x1000;
constexpr unsigned long kModeCommit = 0x8000;

// What a name that is not a file-system path opens as: this prefix followed
// directly by the name, which the host resolves under its root.
inline constexpr wchar_t kRootPrefix[] = L"OSRoot:";
inline constexpr size_t kRootPrefixLength = sizeof kRootPrefix / sizeof kRootPrefix[0] - 1;

// Non-zero when path is an absolute file-system path ("/...", "X:\...",
// "\\server\..."); 0 for every other name, which the host resolves itself.
QZCOMMON_API int IsFileSystemFile(const wchar_t* path);

// Opens a file-system path or an "OSRoot:" name. "OSRoot:" followed by a
// relative name opens that name under the root directory, taken at each
// open from the environment variable UTILGIF_ROOT, else the current
// directory. A name that would leave the root (a ".." component, an absolute
// or drive part, a symbolic link leading outside) opens nothing, and so does
// any other name that is not an absolute path. The name is resolved one
// directory at a time relative to open directories, so a directory swapped
// for a link during the call cannot lead it out of the root, and a writer
// replaces its destination relative to the directory it resolved. (A hard
// link inside the root to a file outside it is a file inside the root: no
// name check can tell it.) On success stores a file
// object with one reference in *file; otherwise leaves *file as it was.
// Returns 0 on success, a negative status otherwise.
QZCOMMON_API int CreateFileW(const wchar_t* name, unsigned long mode, IQZFile** file);

}  // namespace FS

namespace Util {
namespace Data {

// Stores a new, empty buffer with one reference in *buffer.
QZCOMMON_API int CreateQZBuffer(IQZBuffer** buffer);

}  // namespace Data
}  // namespace Util
