// os_posix.cpp - the host library's operating-system layer on POSIX systems
// (Linux first: unnamed temporary files where the file system has them).
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "os.h"
#include "utf8.h"

namespace qzos {
namespace {

int Fd(Handle handle) { return static_cast<int>(handle); }

// Makes a name for a file next to the destination's leaf that no other
// writer picks: process id, clock and attempt number.
NativeString TempName(const NativeString& dir, const NativeString& leaf, unsigned attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%lx.%u.tmp", static_cast<long>(getpid()),
                  static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(now.tv_sec), attempt);
    return JoinPath(dir, "." + leaf + suffix);
}

// The mode bits a new file gets: those of an existing destination, else none
// to set (the creation mode 0666 with the process's umask stands).
bool ExistingMode(const NativeString& destination, mode_t* mode) {
    struct stat st {};
    if (stat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *mode = st.st_mode & 07777;
    return true;
}

constexpr unsigned kNameAttempts = 64;

}  // namespace

bool ToNative(const wchar_t* wide, NativeString* out) {
    out->clear();
    return qzutf8::WideToUtf8(wide, out);
}

bool EnvironmentValue(const char* name, NativeString* out) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return false;
    *out = value;
    return true;
}

bool CurrentDirectory(NativeString* out) {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return false;
    *out = cwd.get();
    return true;
}

bool CanonicalPath(const NativeString& path, NativeString* out) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;
    *out = real.get();
    return true;
}

NativeString JoinPath(const NativeString& dir, const NativeString& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool SplitLeaf(const NativeString& path, NativeString* dir, NativeString* leaf) {
    const size_t slash = path.rfind('/');
    if (slash == NativeString::npos) return false;
    *leaf = path.substr(slash + 1);
    if (leaf->empty() || *leaf == "." || *leaf == "..") return false;
    *dir = slash == 0 ? NativeString("/") : path.substr(0, slash);
    return true;
}

bool IsWithin(const NativeString& root, const NativeString& path) {
    if (path == root) return true;
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

PathKind KindOf(const NativeString& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return PathKind::kMissing;
    return S_ISREG(st.st_mode) ? PathKind::kRegular : PathKind::kOther;
}

Handle OpenForReading(const NativeString& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just after.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return kInvalidHandle;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kInvalidHandle;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return kInvalidHandle;
    }
    return fd;
}

void CloseFile(Handle handle) {
    if (handle != kInvalidHandle) close(Fd(handle));
}

bool ReadBytes(Handle handle, void* memory, uint32_t length, uint32_t* done) {
    *done = 0;
    auto* bytes = static_cast<unsigned char*>(memory);
    while (*done < length) {
        const ssize_t n = read(Fd(handle), bytes + *done, length - *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        *done += static_cast<uint32_t>(n);
    }
    return true;
}

bool WriteBytes(Handle handle, const void* memory, uint32_t length) {
    const auto* bytes = static_cast<const unsigned char*>(memory);
    uint32_t written = 0;
    while (written < length) {
        const ssize_t n = write(Fd(handle), bytes + written, length - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        written += static_cast<uint32_t>(n);
    }
    return true;
}

bool SeekTo(Handle handle, int64_t offset, int origin, int64_t* position) {
    int whence;
    switch (origin) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: return false;
    }
    const off_t result = lseek(Fd(handle), static_cast<off_t>(offset), whence);
    if (result < 0) return false;
    *position = static_cast<int64_t>(result);
    return true;
}

bool CurrentPosition(Handle handle, int64_t* position) {
    const off_t result = lseek(Fd(handle), 0, SEEK_CUR);
    if (result < 0) return false;
    *position = static_cast<int64_t>(result);
    return true;
}

bool SizeOf(Handle handle, int64_t* size) {
    struct stat st {};
    if (fstat(Fd(handle), &st) != 0) return false;
    *size = static_cast<int64_t>(st.st_size);
    return true;
}

bool CreateTemp(const NativeString& destination, TempFile* temp) {
    NativeString dir, leaf;
    if (!SplitLeaf(destination, &dir, &leaf)) return false;
    mode_t mode = 0;
    const bool keepMode = ExistingMode(destination, &mode);
    int fd = -1;
    NativeString path;
#if defined(O_TMPFILE)
    // An unnamed file disappears by itself when the process dies before the
    // commit. Committing links it through /proc, so use it only when that works.
    fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (access(link, F_OK) != 0) {
            close(fd);
            fd = -1;
        }
    }
#endif
    for (unsigned attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
        path = TempName(dir, leaf, attempt);
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    if (keepMode) {
        // Best effort: a mode we may not set (another owner) leaves the default.
        (void)fchmod(fd, mode);
    }
    temp->handle = fd;
    temp->path = path;
    return true;
}

bool CommitTemp(TempFile* temp, const NativeString& destination) {
    const int fd = Fd(temp->handle);
    bool ok = fsync(fd) == 0;
    if (ok && temp->path.empty()) {
        // Give the unnamed file a name next to the destination, then rename:
        // linkat cannot replace an existing file, rename does so atomically.
        NativeString dir, leaf;
        ok = SplitLeaf(destination, &dir, &leaf);
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        bool linked = false;
        for (unsigned attempt = 0; ok && !linked && attempt < kNameAttempts; ++attempt) {
            temp->path = TempName(dir, leaf, attempt);
            linked = linkat(AT_FDCWD, link, AT_FDCWD, temp->path.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!linked && errno != EEXIST) ok = false;
        }
        if (!linked) {
            temp->path.clear();
            ok = false;
        }
    }
    close(fd);
    temp->handle = kInvalidHandle;
    if (ok) ok = rename(temp->path.c_str(), destination.c_str()) == 0;
    if (!ok && !temp->path.empty()) unlink(temp->path.c_str());
    temp->path.clear();
    return ok;
}

void DiscardTemp(TempFile* temp) {
    if (temp->handle != kInvalidHandle) close(Fd(temp->handle));
    temp->handle = kInvalidHandle;
    if (!temp->path.empty()) unlink(temp->path.c_str());
    temp->path.clear();
}

}  // namespace qzos

#endif  // !_WIN32
