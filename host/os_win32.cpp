// os_win32.cpp - the host library's operating-system layer on Windows: paths
// stay UTF-16, files are CreateFileW handles, and a finished write replaces
// its destination with MoveFileExW(MOVEFILE_REPLACE_EXISTING).
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "os.h"
#include "temp_name.h"

namespace qzhost {
namespace {

HANDLE Win(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle Ours(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Calls a Win32 function of the form f(length, buffer) -> needed length, which
// returns the length it needs (with the terminator) when the buffer is short.
template <typename Fill>
bool FillString(NativeString* out, Fill fill) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = fill(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) return false;
        if (n < buffer.size()) {
            out->assign(buffer.data(), n);
            return true;
        }
        buffer.resize(n + 1);
    }
    return false;
}

// True when canonical path lies inside canonical root (or is root itself);
// names on Windows file systems compare without regard to case.
bool IsWithinPath(const NativeString& root, const NativeString& path) {
    auto same = [](const NativeString& a, const NativeString& b, size_t n) {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(n), b.c_str(), static_cast<int>(n), TRUE) ==
               CSTR_EQUAL;
    };
    if (path.size() == root.size()) return same(root, path, root.size());
    if (path.size() < root.size() || !same(root, path, root.size())) return false;
    return IsSeparator(root.back()) || IsSeparator(path[root.size()]);
}

// Opens path for no access but its attributes, following reparse points;
// directories open too.
HANDLE OpenForQuery(const NativeString& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share".
NativeString StripVerbatimPrefix(const NativeString& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

// The length of the part of path that names a root: "C:\" (3), "\\server\share\"
// or "\" (1); 0 when path has none.
size_t RootLength(const NativeString& path) {
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) return 3;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t i = 2, parts = 0;
        while (i < path.size() && parts < 2) {
            while (i < path.size() && !IsSeparator(path[i])) ++i;
            ++parts;
            if (i < path.size()) ++i;
        }
        return i;
    }
    if (!path.empty() && IsSeparator(path[0])) return 1;
    return 0;
}

// What tells this computer's processes from those of another one sharing
// a folder: a hash of its name. A process id means something only where
// the tag is the same.
uint32_t HostTag() {
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(host, &length)) length = 0;
    const uint64_t h = HashBytes(kHashStart, host, length * sizeof(wchar_t));
    return uint32_t(h ^ (h >> 32));
}

// True when no process has the id any more (one that has ended but is
// still held open keeps its id, and counts as gone).
bool ProcessGone(DWORD pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// The final path of an open handle, without the verbatim prefix.
bool FinalPath(HANDLE h, NativeString* out) {
    NativeString finalPath;
    if (!FillString(&finalPath, [&](DWORD n, wchar_t* b) {
            return GetFinalPathNameByHandleW(h, b, n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        }))
        return false;
    *out = StripVerbatimPrefix(finalPath);
    return true;
}

// True when the handle's final path is path itself (without regard to case).
bool HandleIsAt(HANDLE h, const NativeString& path) {
    NativeString where;
    return FinalPath(h, &where) && where.size() == path.size() && IsWithinPath(path, where);
}

constexpr unsigned kNameAttempts = 64;

}  // namespace

// Names made by the same process in the same directory differ by the tick
// count and the attempt number; they are short whatever the destination's
// leaf, so they always fit where it fits.
NativeString TempName(unsigned attempt) {
    wchar_t name[80];
    std::swprintf(name, sizeof name / sizeof name[0], L".utilgif-%lu-%08x-%llx-%u.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned>(HostTag()),
                  static_cast<unsigned long long>(GetTickCount64()), attempt);
    return name;
}

void RemoveStaleTemps(const Resolved& destination) {
    if (destination.parent.handle == kInvalidHandle) return;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(JoinPath(destination.parent.path, L".utilgif-*.tmp").c_str(),
                                           FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    const DWORD savedError = GetLastError();
    const uint32_t mine = HostTag();
    do {
        unsigned long pid = 0;
        uint32_t tag = 0;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !ParseTempName(found.cFileName, &pid, &tag) || tag != mine || pid == GetCurrentProcessId() ||
            !ProcessGone(pid))
            continue;
        DeleteFileW(JoinPath(destination.parent.path, found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
    SetLastError(savedError);
}

int LastError() {
    switch (GetLastError()) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}
void ClearLastError() { SetLastError(ERROR_SUCCESS); }

bool ToNative(const wchar_t* wide, NativeString* out) {
    out->clear();
    if (wide == nullptr) return false;
    // wchar_t is UTF-16 here: the name passes as it is, once it is known to be
    // well formed (a lone surrogate names nothing faithfully).
    for (const wchar_t* p = wide; *p != L'\0'; ++p) {
        const unsigned c = static_cast<unsigned>(*p) & 0xFFFFu;
        if (c >= 0xD800u && c <= 0xDBFFu) {
            const unsigned low = static_cast<unsigned>(p[1]) & 0xFFFFu;
            if (low < 0xDC00u || low > 0xDFFFu) return false;
            ++p;
        } else if (c >= 0xDC00u && c <= 0xDFFFu) {
            return false;
        }
    }
    out->assign(wide);
    return true;
}

bool EnvironmentValue(const char* name, NativeString* out) {
    NativeString wideName;
    for (const char* p = name; *p != '\0'; ++p) wideName.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    NativeString value;
    if (!FillString(&value, [&](DWORD n, wchar_t* b) { return GetEnvironmentVariableW(wideName.c_str(), b, n); }))
        return false;
    if (value.empty()) return false;
    *out = value;
    return true;
}

bool CurrentDirectory(NativeString* out) {
    return FillString(out, [](DWORD n, wchar_t* b) { return GetCurrentDirectoryW(n, b); });
}

bool CanonicalPath(const NativeString& path, NativeString* out) {
    const HANDLE h = OpenForQuery(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = FinalPath(h, out);
    CloseHandle(h);
    return ok;
}

NativeString JoinPath(const NativeString& dir, const NativeString& name) {
    if (!dir.empty() && IsSeparator(dir.back())) return dir + name;
    return dir + L"\\" + name;
}

bool SplitLeaf(const NativeString& path, NativeString* dir, NativeString* leaf) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == NativeString::npos) return false;
    *leaf = path.substr(slash + 1);
    if (leaf->empty() || *leaf == L"." || *leaf == L"..") return false;
    // A root keeps its separator: "C:\x" lies in "C:\", not in "C:" (which is
    // the drive's current directory).
    const size_t root = RootLength(path);
    *dir = slash + 1 <= root ? path.substr(0, root) : path.substr(0, slash);
    return true;
}

bool IsWithin(const NativeString& root, const NativeString& path) { return IsWithinPath(root, path); }

PathKind KindOf(const NativeString& path) {
    const HANDLE h = OpenForQuery(path);
    if (h == INVALID_HANDLE_VALUE) {
        // Opening can fail for a file that exists (a sharing conflict); the
        // attributes still tell what it is.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kRegular;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!disk) return PathKind::kOther;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kRegular;
}

bool OpenDirectory(const NativeString& path, Directory* dir) {
    // Without FILE_SHARE_DELETE: while the handle is held, the directory
    // cannot be renamed or removed, so its path keeps naming it.
    const HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    NativeString where;
    if (GetFileInformationByHandle(h, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        !FinalPath(h, &where)) {
        CloseHandle(h);
        return false;
    }
    dir->handle = Ours(h);
    dir->path = where;
    return true;
}

void CloseDirectory(Directory* dir) {
    if (dir->handle != kInvalidHandle) CloseHandle(Win(dir->handle));
    dir->handle = kInvalidHandle;
}

bool SplitAbsolute(const NativeString& path, NativeString* root, NativeString* rest) {
    const size_t length = RootLength(path);
    // "C:\\", "\\\\server\\share\\", or "\\" alone (the current drive's root).
    if (length == 0 || !IsSeparator(path[length - 1])) return false;
    *root = path.substr(0, length);
    *rest = path.substr(length);
    return true;
}

// Names are resolved by path here, and every handle opened is checked by
// its final path: the file (every link followed) must lie beneath base, and
// its directory is held open so that it cannot be renamed meanwhile.
bool ResolveBeneath(const Directory& base, const NativeString& relative, Resolved* out) {
    CloseResolved(out);
    if (relative.empty() || IsSeparator(relative[0])) return false;
    const NativeString full = JoinPath(base.path, relative);
    NativeString target;
    if (KindOf(full) != PathKind::kMissing) {
        if (!CanonicalPath(full, &target)) return false;
    } else {
        NativeString dir, leaf, realDir;
        if (!SplitLeaf(full, &dir, &leaf) || !CanonicalPath(dir, &realDir)) return false;
        target = JoinPath(realDir, leaf);
    }
    NativeString dir, leaf;
    if (!IsWithin(base.path, target) || !SplitLeaf(target, &dir, &leaf)) return false;
    if (!OpenDirectory(dir, &out->parent)) return false;
    if (!IsWithin(base.path, out->parent.path)) {
        CloseResolved(out);
        return false;
    }
    out->leaf = leaf;
    out->kind = KindOf(JoinPath(out->parent.path, leaf));
    return true;
}

void CloseResolved(Resolved* resolved) { CloseDirectory(&resolved->parent); }

Handle OpenForReading(const Resolved& file) {
    if (file.parent.handle == kInvalidHandle) return kInvalidHandle;
    const NativeString path = JoinPath(file.parent.path, file.leaf);
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
    // Devices, consoles and pipes are refused: only disk files are read, and
    // only the one at the resolved place (not one a link swapped in leads to).
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !HandleIsAt(h, path)) {
        CloseHandle(h);
        return kInvalidHandle;
    }
    return Ours(h);
}

bool PathOfOpenFile(Handle handle, const NativeString& resolvedPath, NativeString* out) {
    if (!FinalPath(Win(handle), out)) *out = resolvedPath;
    return !out->empty();
}

void CloseFile(Handle handle) {
    if (handle != kInvalidHandle) CloseHandle(Win(handle));
}

bool ReadBytes(Handle handle, void* memory, uint32_t length, uint32_t* done) {
    *done = 0;
    auto* bytes = static_cast<unsigned char*>(memory);
    while (*done < length) {
        DWORD n = 0;
        if (!ReadFile(Win(handle), bytes + *done, length - *done, &n, nullptr)) return false;
        if (n == 0) break;
        *done += n;
    }
    return true;
}

bool WriteBytes(Handle handle, const void* memory, uint32_t length) {
    const auto* bytes = static_cast<const unsigned char*>(memory);
    uint32_t written = 0;
    while (written < length) {
        DWORD n = 0;
        if (!WriteFile(Win(handle), bytes + written, length - written, &n, nullptr) || n == 0) return false;
        written += n;
    }
    return true;
}

bool SeekTo(Handle handle, int64_t offset, int origin, int64_t* position) {
    DWORD method;
    switch (origin) {
        case 0: method = FILE_BEGIN; break;
        case 1: method = FILE_CURRENT; break;
        case 2: method = FILE_END; break;
        default: return false;
    }
    LARGE_INTEGER distance, result;
    distance.QuadPart = offset;
    // A move before the start fails (ERROR_NEGATIVE_SEEK) and keeps the position.
    if (!SetFilePointerEx(Win(handle), distance, &result, method)) return false;
    *position = result.QuadPart;
    return true;
}

bool CurrentPosition(Handle handle, int64_t* position) { return SeekTo(handle, 0, 1, position); }

bool SizeOf(Handle handle, int64_t* size) {
    LARGE_INTEGER result;
    if (!GetFileSizeEx(Win(handle), &result)) return false;
    *size = result.QuadPart;
    return true;
}

bool CreateTemp(const Resolved& destination, TempFile* temp) {
    if (destination.parent.handle == kInvalidHandle) return false;
    RemoveStaleTemps(destination);
    // A new file takes the directory's inherited security, as the destination
    // did when it was made; a read-only destination is not replaced (the
    // commit fails and leaves it).
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        const NativeString name = TempName(attempt);
        const NativeString path = JoinPath(destination.parent.path, name);
        const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            temp->handle = Ours(h);
            temp->path = name;
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool CommitTemp(TempFile* temp, const Resolved& destination) {
    bool ok = FlushFileBuffers(Win(temp->handle)) != 0;
    CloseHandle(Win(temp->handle));
    temp->handle = kInvalidHandle;
    const NativeString from = JoinPath(destination.parent.path, temp->path);
    if (ok) {
        // The directory is held open without delete sharing, so its path
        // still names the directory resolved.
        ok = MoveFileExW(from.c_str(), JoinPath(destination.parent.path, destination.leaf).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!ok) DeleteFileW(from.c_str());
    temp->path.clear();
    return ok;
}

void DiscardTemp(TempFile* temp, const Resolved& destination) {
    if (temp->handle != kInvalidHandle) CloseHandle(Win(temp->handle));
    temp->handle = kInvalidHandle;
    if (!temp->path.empty()) DeleteFileW(JoinPath(destination.parent.path, temp->path).c_str());
    temp->path.clear();
}

}  // namespace qzhost

#endif  // _WIN32
