// os.h - the few operating-system calls of the host library, behind one
// small interface: paths, plain files, and temporary files that replace a
// destination in one step. os_posix.cpp implements it for POSIX systems; a
// Windows build adds os_win32.cpp (UTF-16 paths, CreateFileW handles,
// MoveFileExW with MOVEFILE_REPLACE_EXISTING) and nothing else changes.
//
// Nothing here prints; every failure is a false or an invalid handle.
#pragma once

#include <cstdint>
#include <string>

namespace qzos {

// A path in the operating system's own encoding.
#if defined(_WIN32)
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif

// An open file (a descriptor, or a HANDLE), or kInvalidHandle.
using Handle = intptr_t;
constexpr Handle kInvalidHandle = -1;

// --- paths -------------------------------------------------------------------

// Converts a wide path; false when it holds no valid character sequence.
bool ToNative(const wchar_t* wide, NativeString* out);
// The value of an environment variable; false when it is unset or empty.
bool EnvironmentValue(const char* name, NativeString* out);
bool CurrentDirectory(NativeString* out);
// The absolute path of an existing file or directory with every symbolic
// link, "." and ".." resolved; false when it does not exist.
bool CanonicalPath(const NativeString& path, NativeString* out);
// dir followed by one separator and name.
NativeString JoinPath(const NativeString& dir, const NativeString& name);
// Splits path at its last separator. False when there is none or the last
// component is empty, "." or "..".
bool SplitLeaf(const NativeString& path, NativeString* dir, NativeString* leaf);
// True when canonical path lies inside canonical root (or is root itself).
bool IsWithin(const NativeString& root, const NativeString& path);

enum class PathKind { kMissing, kRegular, kOther };
// What path names, following symbolic links.
PathKind KindOf(const NativeString& path);

// --- plain files ---------------------------------------------------------------

// Opens an existing regular file for reading. Never blocks on a device or a
// pipe: anything but a regular file gives kInvalidHandle.
Handle OpenForReading(const NativeString& path);
void CloseFile(Handle handle);
// Reads until length bytes or the end of the file; *done gets the count.
bool ReadBytes(Handle handle, void* memory, uint32_t length, uint32_t* done);
// Writes all length bytes.
bool WriteBytes(Handle handle, const void* memory, uint32_t length);
// origin 0, 1, 2 as for fseek; *position gets the new position. A move
// before the start fails and keeps the position.
bool SeekTo(Handle handle, int64_t offset, int origin, int64_t* position);
bool CurrentPosition(Handle handle, int64_t* position);
bool SizeOf(Handle handle, int64_t* size);

// --- temporary files -----------------------------------------------------------

// A file made to take a destination's place. path is empty when the system
// keeps the file unnamed until it is committed (then nothing is left behind
// even if the process dies).
struct TempFile {
    Handle handle = kInvalidHandle;
    NativeString path;
};

// Makes a readable, writable temporary file in the directory of destination,
// with the permissions of an existing destination (else the default ones).
bool CreateTemp(const NativeString& destination, TempFile* temp);
// Makes the temporary file's content durable and puts it in destination's
// place in one step (an existing destination is replaced). Closes the file;
// on failure removes it and leaves destination as it was.
bool CommitTemp(TempFile* temp, const NativeString& destination);
// Closes and removes the temporary file.
void DiscardTemp(TempFile* temp);

}  // namespace qzos
