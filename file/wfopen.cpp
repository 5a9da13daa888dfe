// wfopen.cpp - _wfopen where the C runtime has none: the wide path and mode
// become UTF-8, the file system's encoding here, and go to fopen.
#if !defined(_WIN32)

#include "wfopen.h"

#include <cerrno>
#include <string>

#include "utf8.h"

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::string narrowPath, narrowMode;
    if (!qzhost::WideToUtf8(path, &narrowPath) || !qzhost::WideToUtf8(mode, &narrowMode)) {
        errno = EILSEQ;
        return nullptr;
    }
    return std::fopen(narrowPath.c_str(), narrowMode.c_str());
}

#endif  // !_WIN32
