// os.h - the few operating-system calls of the host library, behind one
// small interface: paths, plain files, and temporary files that replace a
// destination in one step. os_posix.cpp implements it for POSIX systems; a
// Windows build adds os_win32.cpp (UTF-16 paths, CreateFileW handles,
// MoveFileExW with MOVEFILE_REPLACE_EXISTING) and nothing else changes.
//
// Nothing here prints; every failure is a false or an invalid handle, and
// LastError tells why where the system said.
//
// The host library has two kinds of names: those of its interface, as hosts
// know them (FS::*, Util::Data::*, IQZFile, IQZBuffer, CQZStringW), and
// qzhost, everything behind them (this layer, utf8.h, the file objects).
#pragma once

#include <cstdint>
#include <string>

namespace qzhost {

// A path in the operating system's own encoding.
#if defined(_WIN32)
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif

// An open file (a descriptor, or a HANDLE), or kInvalidHandle.
using Handle = intptr_t;
constexpr Handle kInvalidHandle = -1;

// --- why a call failed ------------------------------------------------------------

// The errno value saying why the last call here that failed did (on Windows
// mapped from the system's own error code; EIO for one without a match), or
// 0 when the system said nothing since ClearLastError.
int LastError();
void ClearLastError();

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

enum class PathKind { kMissing, kRegular, kDirectory, kOther };
// What path names, following symbolic links.
PathKind KindOf(const NativeString& path);

// --- names beneath a directory ---------------------------------------------------

// An open directory and its canonical path. Names are resolved relative to
// the open directory, never again by its path, so that a directory renamed
// or swapped for a link meanwhile cannot move them somewhere else.
struct Directory {
    Handle handle = kInvalidHandle;
    NativeString path;
};

// Opens the existing directory at path (links followed).
bool OpenDirectory(const NativeString& path, Directory* dir);
void CloseDirectory(Directory* dir);

// Splits an absolute path into its root ("/", "C:\", "\\server\share\")
// and the rest; false when path is not absolute.
bool SplitAbsolute(const NativeString& path, NativeString* root, NativeString* rest);

// Where a name beneath a directory leads: the directory that holds the file
// (open) and the file's name in it. A link in the name's last place is
// followed when its target exists (the file written is the target) and is
// itself the leaf when it dangles (a write replaces it).
struct Resolved {
    Directory parent;
    NativeString leaf;
    PathKind kind = PathKind::kMissing;
};

// Resolves relative beneath base, each step relative to an open directory
// (openat2 with RESOLVE_BENEATH where the kernel has it, else one component
// at a time with O_NOFOLLOW; on Windows the opened handles' final paths are
// checked): no link and no ".." leads out of base, also when the tree
// changes during the call. A link may name base by its absolute path. False
// when the name leaves base or a directory on the way is missing.
bool ResolveBeneath(const Directory& base, const NativeString& relative, Resolved* out);
void CloseResolved(Resolved* resolved);

// --- plain files ---------------------------------------------------------------

// Opens the existing regular file resolved for reading. Never blocks on a
// device or a pipe: anything but a regular file gives kInvalidHandle.
Handle OpenForReading(const Resolved& file);
// A path by which stdio opens this very file while handle stays open
// ("/proc/self/fd/N" where there is one; else the file's resolved path).
bool PathOfOpenFile(Handle handle, const NativeString& resolvedPath, NativeString* out);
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
// even if the process dies). Its name, when it has one, is short whatever
// the destination's leaf is, so it always fits where the leaf fits.
struct TempFile {
    Handle handle = kInvalidHandle;
    NativeString path;  // the name inside the destination's directory
};

// The name of this process's temporary file (attempt: the how-manyth name
// tried): ".utilgif-PID-HOST-CLOCK-N.tmp", which holds the process id and a
// tag of the host and process namespace it means something in.
NativeString TempName(unsigned attempt);
// Removes from the destination's directory the temporaries that writers on
// this host left when they were killed: names TempName made, with this
// host's tag, regular files of this user, whose process is gone. A name
// whose process id is in use (by the writer or by a process that took its
// id since), or that another host made, is left alone.
void RemoveStaleTemps(const Resolved& destination);
// Makes a readable, writable temporary file in the destination's (open)
// directory, with the permissions of an existing destination (else the
// default ones). Stale temporaries there go first (RemoveStaleTemps).
bool CreateTemp(const Resolved& destination, TempFile* temp);
// Makes the temporary file's content durable, puts it in destination's
// place in one step (an existing destination is replaced), relative to the
// directory opened when the name was resolved, and makes that durable too:
// true only once the new file is on disk under its name. Closes the file;
// on failure removes it and leaves destination as it was, but for a
// failure to make the directory durable after an existing destination was
// replaced: the name then holds the whole new file (a replacement cannot
// be taken back).
bool CommitTemp(TempFile* temp, const Resolved& destination);
// Closes and removes the temporary file.
void DiscardTemp(TempFile* temp, const Resolved& destination);

}  // namespace qzhost
