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

// The path that an open of name reaches: the file itself when it exists (every
// link followed), else the resolved directory with the new leaf. For an
// "OSRoot:" name the result must also lie inside the resolved root.
bool ResolveName(const wchar_t* name, bool mustExist, qzos::NativeString* resolved) {
    qzos::NativeString path;
    qzos::NativeString root;
    const bool underRoot = std::wcsncmp(name, kRootPrefix, kRootPrefixLength) == 0;
    if (underRoot) {
        const wchar_t* relative = name + kRootPrefixLength;
        qzos::NativeString rootSetting, relativeNative;
        if (!IsContainedName(relative) || !qzos::ToNative(relative, &relativeNative)) return false;
        if (!qzos::EnvironmentValue(kRootVariable, &rootSetting) && !qzos::CurrentDirectory(&rootSetting))
            return false;
        if (!qzos::CanonicalPath(rootSetting, &root)) return false;
        path = qzos::JoinPath(root, relativeNative);
    } else {
        if (FS::IsFileSystemFile(name) == 0 || !qzos::ToNative(name, &path)) return false;
    }

    if (qzos::KindOf(path) != qzos::PathKind::kMissing) {
        if (!qzos::CanonicalPath(path, resolved)) return false;
    } else {
        qzos::NativeString dir, leaf, realDir;
        if (mustExist || !qzos::SplitLeaf(path, &dir, &leaf) || !qzos::CanonicalPath(dir, &realDir)) return false;
        *resolved = qzos::JoinPath(realDir, leaf);
        // A dangling link in the leaf's place would be replaced, not followed.
    }
    return !underRoot || qzos::IsWithin(root, *resolved);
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
    qzos::NativeString resolved;
    if (!ResolveName(name, !writing || (mode & kModeCreate) == 0, &resolved)) return QZ_E_ACCESSDENIED;
    if (writing && qzos::KindOf(resolved) == qzos::PathKind::kOther) return QZ_E_ACCESSDENIED;
    IQZFile* made = writing ? qzhost::OpenWriteFile(name, resolved) : qzhost::OpenReadFile(name, resolved);
    if (made == nullptr) return QZ_E_FAIL;
    *file = made;
    return QZ_S_OK;
}
