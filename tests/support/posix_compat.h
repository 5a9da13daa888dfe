// posix_compat.h - the POSIX calls the tests use that the Windows C runtime
// lacks: mkdtemp, setenv, unsetenv, fcntl's F_GETFD, mkdir with a mode and
// the exit status macros. Elsewhere it adds nothing.
#pragma once

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

// Replaces the trailing "XXXXXX" of pattern and makes that directory.
inline char* mkdtemp(char* pattern) {
    const size_t n = std::strlen(pattern);
    if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = n - 6; i < n; ++i) pattern[i] = kLetters[random() % (sizeof kLetters - 1)];
        if (_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    return _putenv((std::string(name) + "=" + value).c_str());
}

// "name=" with nothing after it removes the variable.
inline int unsetenv(const char* name) { return _putenv((std::string(name) + "=").c_str()); }

// Only the question whether a descriptor is open.
#ifndef F_GETFD
#define F_GETFD 1
#endif
inline int fcntl(int fd, int) {
    if (_get_osfhandle(fd) != -1) return 0;
    errno = EBADF;
    return -1;
}

// mkdir with a mode (ignored: Windows has no POSIX permissions).
inline int mkdir(const char* path, int) { return _mkdir(path); }

// std::system's result is the exit status itself.
#ifndef WIFEXITED
#define WIFEXITED(status) ((status) != -1)
#define WEXITSTATUS(status) (status)
#endif
#endif
