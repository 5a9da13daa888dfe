// fs.cpp - FS::IsFileSystemFile and FS::CreateFileW: which names are paths,
// how "OSRoot:" names resolve, and which file object an open makes.
#include <cwchar>

#include "hostfile.h"
#include "iqzfile.h"
#include "os.h"

namespace {

constexpr wchar_t kRootPrefix[] = L"OSRoot:";
constexpr size_t kRootPrefixLength = sizeof kRootPrefix / sizeof kRootPrefix[0] - 1;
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

// Where an open of name leads: beneath the resolved root for an "OSRoot:"
// name, beneath the path's own root ("/", "C:\\") for an absolute path.
bool ResolveName(const wchar_t* name, qzos::Resolved* resolved) {
    qzos::NativeString base, relative;
    if (std::wcsncmp(name, kRootPrefix, kRootPrefixLength) == 0) {
        const wchar_t* inRoot = name + kRootPrefixLength;
        if (!IsContainedName(inRoot) || !qzos::ToNative(inRoot, &relative)) return false;
        if (!qzos::EnvironmentValue(kRootVariable, &base) && !qzos::CurrentDirectory(&base)) return false;
    } else {
        qzos::NativeString path;
        if (FS::IsFileSystemFile(name) == 0 || !qzos::ToNative(name, &path) ||
            !qzos::SplitAbsolute(path, &base, &relative))
            return false;
    }
    qzos::Directory root;
    if (!qzos::OpenDirectory(base, &root)) return false;
    const bool found = qzos::ResolveBeneath(root, relative, resolved);
    qzos::CloseDirectory(&root);
    return found;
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
    qzos::Resolved resolved;
    if (!ResolveName(name, &resolved)) return QZ_E_ACCESSDENIED;
    IQZFile* made = nullptr;
    if (!writing) {
        if (resolved.kind == qzos::PathKind::kRegular) made = qzhost::OpenReadFile(name, resolved);
    } else if (resolved.kind != qzos::PathKind::kOther &&
               (resolved.kind == qzos::PathKind::kRegular || (mode & kModeCreate) != 0)) {
        made = qzhost::OpenWriteFile(name, &resolved);
    }
    qzos::CloseResolved(&resolved);
    if (made == nullptr) return QZ_E_FAIL;
    *file = made;
    return QZ_S_OK;
}
