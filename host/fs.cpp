// fs.cpp - FS::IsFileSystemFile and FS::CreateFileW: which names are paths,
// how "OSRoot:" names resolve, and which file object an open makes.
#include <cerrno>
#include <cwchar>
#include <string>

#include "hostfile.h"
#include "iqzfile.h"
#include "os.h"

namespace {

using FS::kRootPrefix;
using FS::kRootPrefixLength;
constexpr char kRootVariable[] = "UTILGIF_ROOT";

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A name under the root that stays there by its letters alone: not empty, no
// leading separator, no drive ("C:"), no ".." component. Both separators
// count, so a name meant for either system is judged the same way.
bool IsContainedName(const wchar_t* name) {
    if (name[0] == L'\0' || IsSeparator(name[0])) return false;
    if (IsDriveLetter(name[0]) && name[1] == L':') return false;
    for (const wchar_t* part = name; *part != L'\0';) {
        const wchar_t* end = part;
        while (*end != L'\0' && !IsSeparator(*end)) ++end;
        if (end - part == 2 && part[0] == L'.' && part[1] == L'.') return false;
        part = *end == L'\0' ? end : end + 1;
    }
    return true;
}

// True when the name ends in a separator of this system ("in.gif/", and
// "in.gif\\" on Windows): a folder's name, never a file's.
bool NamesAFolder(const wchar_t* name) {
    const size_t n = std::wcslen(name);
    if (n == 0) return false;
#if defined(_WIN32)
    return IsSeparator(name[n - 1]);
#else
    return name[n - 1] == L'/';
#endif
}

// The status of a system call that failed just now.
QZRESULT LastError() { return QzStatusOfError(qzhost::LastError()); }

// Where an open of name leads: beneath the resolved root for an "OSRoot:"
// name, beneath the path's own root ("/", "C:\\") for an absolute path. A
// failure status says why.
QZRESULT ResolveName(const wchar_t* name, qzhost::Resolved* resolved) {
    qzhost::NativeString base, relative;
    if (std::wcsncmp(name, kRootPrefix, kRootPrefixLength) == 0) {
        const wchar_t* inRoot = name + kRootPrefixLength;
        if (!IsContainedName(inRoot)) return QZ_E_OUTSIDE_ROOT;
        if (!qzhost::ToNative(inRoot, &relative)) return QZ_E_INVALIDARG;
        if (!qzhost::EnvironmentValue(kRootVariable, &base) && !qzhost::CurrentDirectory(&base)) return LastError();
    } else {
        qzhost::NativeString path;
        if (FS::IsFileSystemFile(name) == 0) return QZ_E_OUTSIDE_ROOT;
        if (!qzhost::ToNative(name, &path) || !qzhost::SplitAbsolute(path, &base, &relative)) return QZ_E_INVALIDARG;
    }
    qzhost::Directory root;
    if (!qzhost::OpenDirectory(base, &root)) return LastError();
    qzhost::ClearLastError();
    const bool found = qzhost::ResolveBeneath(root, relative, resolved);
    // A missing or unreadable directory on the way is the system's reason;
    // anything else that stops the walk is a way out of the root.
    const int error = qzhost::LastError();
    qzhost::CloseDirectory(&root);
    if (found) return QZ_S_OK;
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ENAMETOOLONG ? QzStatusOfError(error)
                                                                                             : QZ_E_OUTSIDE_ROOT;
}

// Why a folder's name opens no file, as the system says it: "Not a
// directory" when a file (or anything but a folder) stands under the name
// without its separators, "Is a directory" for a folder or a file that
// would be made, and the reason the name does not resolve otherwise.
QZRESULT FolderNameStatus(const wchar_t* name, bool writing) {
    std::wstring trimmed(name);
    while (!trimmed.empty() && NamesAFolder(trimmed.c_str())) trimmed.pop_back();
    // The name of a file system's root ("/", "C:\\") is a folder's.
    const bool root = trimmed.empty() || (trimmed.size() == 2 && IsDriveLetter(trimmed[0]) && trimmed[1] == L':');
    if (root) return QzStatusOfError(EISDIR);
    qzhost::Resolved resolved;
    const QZRESULT found = ResolveName(trimmed.c_str(), &resolved);
    const qzhost::PathKind kind = resolved.kind;
    qzhost::CloseResolved(&resolved);
    if (found < 0) return found;
    switch (kind) {
    case qzhost::PathKind::kMissing: return QzStatusOfError(writing ? EISDIR : ENOENT);
    case qzhost::PathKind::kDirectory: return QzStatusOfError(EISDIR);
    default: return QzStatusOfError(ENOTDIR);
    }
}

}  // namespace

int FS::IsFileSystemFile(const wchar_t* path) {
    if (path == nullptr) return 0;
    if (path[0] == L'/') return 1;
    if (path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\0' && !IsSeparator(path[2])) return 1;
    if (IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) return 1;
    return 0;
}

int FS::CreateFileW(const wchar_t* name, unsigned long mode, IQZFile** file) {
    if (file == nullptr) return QZ_E_POINTER;
    if (name == nullptr) return QZ_E_INVALIDARG;
    const bool writing = (mode & kModeWrite) != 0;
    if (NamesAFolder(name)) return FolderNameStatus(name, writing);
    qzhost::Resolved resolved;
    const QZRESULT found = ResolveName(name, &resolved);
    if (found < 0) return found;
    // Only a regular file is read or replaced: a FIFO or a device could block
    // the call, a directory is no picture.
    QZRESULT status = QZ_E_FAIL;
    IQZFile* made = nullptr;
    qzhost::ClearLastError();
    if (resolved.kind == qzhost::PathKind::kOther || resolved.kind == qzhost::PathKind::kDirectory) {
        status = QZ_E_NOT_REGULAR_FILE;
    } else if (resolved.kind == qzhost::PathKind::kMissing && (!writing || (mode & kModeCreate) == 0)) {
        status = QzStatusOfError(ENOENT);
    } else {
        made = writing ? qzhost::OpenWriteFile(name, &resolved) : qzhost::OpenReadFile(name, resolved);
        if (made == nullptr && qzhost::LastError() != 0) status = LastError();
    }
    qzhost::CloseResolved(&resolved);
    if (made == nullptr) return status;
    *file = made;
    return QZ_S_OK;
}
