// os_posix.cpp - the host library's operating-system layer on POSIX systems
// (Linux first: unnamed temporary files where the file system has them).
#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include "os.h"
#include "temp_name.h"
#include "utf8.h"

namespace qzhost {
namespace {

int Fd(Handle handle) { return static_cast<int>(handle); }

PathKind KindOfMode(mode_t mode) {
    return S_ISREG(mode) ? PathKind::kRegular : S_ISDIR(mode) ? PathKind::kDirectory : PathKind::kOther;
}

// What tells this host's processes from those of another host, or of
// another process-id namespace, sharing a folder: a hash of the host's name
// and (on Linux) of the namespace's identity. A process id means something
// only where the tag is the same.
uint32_t HostTag() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    uint64_t h = HashBytes(kHashStart, host, std::strlen(host));
#if defined(__linux__)
    struct stat ns {};
    if (stat("/proc/self/ns/pid", &ns) == 0) {
        h = HashBytes(h, &ns.st_dev, sizeof ns.st_dev);
        h = HashBytes(h, &ns.st_ino, sizeof ns.st_ino);
    }
#endif
    return uint32_t(h ^ (h >> 32));
}

}  // namespace

NativeString TempName(unsigned attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char name[80];
    std::snprintf(name, sizeof name, ".utilgif-%ld-%08x-%lx-%u.tmp", static_cast<long>(getpid()),
                  static_cast<unsigned>(HostTag()),
                  static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(now.tv_sec), attempt);
    return name;
}

void RemoveStaleTemps(const Resolved& destination) {
    const int dir = Fd(destination.parent.handle);
    if (dir < 0) return;
    const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = fdopendir(listed);
    if (!entries) {
        close(listed);
        return;
    }
    // This host's tag and this process's id, worked out at the first name
    // that may be a temporary (most folders hold none).
    bool known = false;
    uint32_t mine = 0;
    unsigned long self = 0;
    const int savedErrno = errno;
    while (const dirent* entry = readdir(entries)) {
        unsigned long pid = 0;
        uint32_t tag = 0;
        if (!ParseTempName(entry->d_name, &pid, &tag)) continue;
        if (!known) {
            mine = HostTag();
            self = static_cast<unsigned long>(getpid());
            known = true;
        }
        if (tag != mine || pid == self || pid > 0x7fffffff) continue;
        // Gone: no process has the id. One that exists (or that we may not
        // signal) may be the writer, or one that took its id since: kept.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        unlinkat(dir, entry->d_name, 0);
    }
    closedir(entries);
    errno = savedErrno;
}

namespace {

// The mode bits a new file gets: those of an existing destination, else none
// to set (the creation mode 0666 with the process's umask stands).
bool ExistingMode(const Resolved& destination, mode_t* mode) {
    struct stat st {};
    if (fstatat(Fd(destination.parent.handle), destination.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    *mode = st.st_mode & 07777;
    return true;
}

PathKind KindAt(int dir, const NativeString& leaf) {
    struct stat st {};
    if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return PathKind::kMissing;
    return KindOfMode(st.st_mode);
}

constexpr unsigned kMaxLinks = 40;  // as the kernel's own limit on a path's links

// Components of a relative path, in order; empty ones and "." left out.
std::vector<NativeString> Components(const NativeString& path) {
    std::vector<NativeString> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == NativeString::npos) end = path.size();
        NativeString part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// The directories from base down to where a walk stands, each held open;
// the first is base's own (not ours to close).
class DirectoryChain {
public:
    explicit DirectoryChain(const Directory& base) : m_base(base) {}
    ~DirectoryChain() { Unwind(); }
    DirectoryChain(const DirectoryChain&) = delete;
    DirectoryChain& operator=(const DirectoryChain&) = delete;

    int Current() const { return m_fds.empty() ? Fd(m_base.handle) : m_fds.back(); }
    NativeString Path() const {
        NativeString path = m_base.path;
        for (const NativeString& name : m_names) path = JoinPath(path, name);
        return path;
    }
    void Push(int fd, const NativeString& name) {
        m_fds.push_back(fd);
        m_names.push_back(name);
    }
    // False at base: ".." would leave it.
    bool Pop() {
        if (m_fds.empty()) return false;
        close(m_fds.back());
        m_fds.pop_back();
        m_names.pop_back();
        return true;
    }
    void Unwind() {
        while (Pop()) {
        }
    }
    // Hands over the current directory (a new descriptor) as a Directory.
    bool Take(Directory* out) const {
        const int fd = fcntl(Current(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return false;
        out->handle = fd;
        out->path = Path();
        return true;
    }

private:
    const Directory& m_base;
    std::vector<int> m_fds;
    std::vector<NativeString> m_names;
};

// The walk taken where openat2 cannot serve: one component at a time, each
// opened with O_NOFOLLOW relative to the directory before it. A link is read
// and its target walked the same way (an absolute target only when it lies
// in base), so nothing swapped in meanwhile can lead out of base.
bool WalkBeneath(const Directory& base, const NativeString& relative, Resolved* out) {
    DirectoryChain chain(base);
    std::vector<NativeString> pending = Components(relative);
    std::reverse(pending.begin(), pending.end());
    if (pending.empty()) return false;
    unsigned links = 0;
    // A link in the last place whose target is missing is itself the leaf.
    bool haveDangling = false;
    Directory danglingDir;
    NativeString danglingLeaf;
    auto finish = [&](const NativeString& leaf, PathKind kind) {
        if (kind == PathKind::kMissing && haveDangling) {
            out->parent = danglingDir;
            out->leaf = danglingLeaf;
            out->kind = PathKind::kMissing;  // a write replaces the link
            haveDangling = false;
            return true;
        }
        if (!chain.Take(&out->parent)) return false;
        out->leaf = leaf;
        out->kind = kind;
        return true;
    };
    bool ok = false;
    while (!pending.empty()) {
        const NativeString part = pending.back();
        pending.pop_back();
        if (part == "..") {
            // Above base, or a name that ends in no file: no way out of base.
            if (!chain.Pop() || pending.empty()) {
                errno = EXDEV;
                break;
            }
            continue;
        }
        const bool last = pending.empty();
        struct stat st {};
        if (fstatat(chain.Current(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && (last || haveDangling)) ok = finish(part, PathKind::kMissing);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                break;
            }
            std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
            const ssize_t n = readlinkat(chain.Current(), part.c_str(), target.data(), target.size() - 1);
            if (n <= 0 || size_t(n) >= target.size() - 1) break;
            NativeString to(target.data(), size_t(n));
            if (last && !haveDangling) {
                haveDangling = chain.Take(&danglingDir);
                if (!haveDangling) break;
                danglingLeaf = part;
            }
            if (to[0] == '/') {
                if (!IsWithin(base.path, to)) {
                    errno = EXDEV;
                    break;
                }
                to = to.substr(base.path.size());
                chain.Unwind();
            }
            std::vector<NativeString> more = Components(to);
            if (more.empty()) break;
            pending.insert(pending.end(), more.rbegin(), more.rend());
            continue;
        }
        if (last) {
            ok = finish(part, KindOfMode(st.st_mode));
            break;
        }
        if (!S_ISDIR(st.st_mode)) break;
        const int fd = openat(chain.Current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) break;
        chain.Push(fd, part);
    }
    if (haveDangling) CloseDirectory(&danglingDir);
    return ok;
}

#if defined(__linux__) && defined(SYS_openat2)
// openat2 beneath dir; -1 with errno when it cannot serve (an old kernel
// gives ENOSYS, a filter EPERM, a link it will not follow EXDEV or ELOOP).
int OpenAt2Beneath(int dir, const NativeString& relative, int flags) {
    open_how how{};
    how.flags = uint64_t(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return int(syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
}
#endif

// The fast way: the directory part opened by openat2 beneath base, when the
// leaf is no link (a link in the leaf's place, or a kernel without openat2,
// takes the walk).
bool FastBeneath(const Directory& base, const NativeString& relative, Resolved* out) {
#if defined(__linux__) && defined(SYS_openat2)
    const size_t slash = relative.rfind('/');
    const NativeString dirPart = slash == NativeString::npos ? NativeString(".") : relative.substr(0, slash);
    const NativeString leaf = slash == NativeString::npos ? relative : relative.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return false;
    for (const NativeString& part : Components(dirPart))
        if (part == "..") return false;  // the walk keeps track of where ".." leads
    const int fd = OpenAt2Beneath(Fd(base.handle), dirPart, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstatat(fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        close(fd);
        return false;
    }
    // The directory's path, for reports and fallbacks: where the kernel found it.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::vector<char> where(4096 + 1);
    const ssize_t n = readlink(link, where.data(), where.size() - 1);
    NativeString path = n > 0 ? NativeString(where.data(), size_t(n)) : JoinPath(base.path, dirPart);
    if (!IsWithin(base.path, path)) {
        close(fd);
        return false;
    }
    out->parent.handle = fd;
    out->parent.path = path;
    out->leaf = leaf;
    out->kind = KindAt(fd, leaf);
    return true;
#else
    (void)base;
    (void)relative;
    (void)out;
    return false;
#endif
}

constexpr unsigned kNameAttempts = 64;

}  // namespace

int LastError() { return errno; }
void ClearLastError() { errno = 0; }

bool ToNative(const wchar_t* wide, NativeString* out) {
    out->clear();
    return qzhost::WideToUtf8(wide, out);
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
    return KindOfMode(st.st_mode);
}

bool OpenDirectory(const NativeString& path, Directory* dir) {
    NativeString canonical;
    if (!CanonicalPath(path, &canonical)) return false;
    const int fd = open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    dir->handle = fd;
    dir->path = canonical;
    return true;
}

void CloseDirectory(Directory* dir) {
    if (dir->handle != kInvalidHandle) close(Fd(dir->handle));
    dir->handle = kInvalidHandle;
}

bool SplitAbsolute(const NativeString& path, NativeString* root, NativeString* rest) {
    if (path.empty() || path[0] != '/') return false;
    *root = "/";
    *rest = path.substr(1);
    return true;
}

bool ResolveBeneath(const Directory& base, const NativeString& relative, Resolved* out) {
    CloseResolved(out);
    if (relative.empty() || relative[0] == '/') return false;
    return FastBeneath(base, relative, out) || WalkBeneath(base, relative, out);
}

void CloseResolved(Resolved* resolved) { CloseDirectory(&resolved->parent); }

Handle OpenForReading(const Resolved& file) {
    if (file.parent.handle == kInvalidHandle) return kInvalidHandle;
    // O_NOFOLLOW: a link swapped into the leaf's place since it was resolved
    // is not followed. O_NONBLOCK keeps a FIFO from blocking the open; it is
    // refused just after.
    const int fd = openat(Fd(file.parent.handle), file.leaf.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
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

bool PathOfOpenFile(Handle handle, const NativeString& resolvedPath, NativeString* out) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", Fd(handle));
    struct stat viaLink {}, held {};
    if (stat(link, &viaLink) == 0 && fstat(Fd(handle), &held) == 0 && viaLink.st_dev == held.st_dev &&
        viaLink.st_ino == held.st_ino) {
        *out = link;
        return true;
    }
    *out = resolvedPath;
    return !out->empty();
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

bool CreateTemp(const Resolved& destination, TempFile* temp) {
    const int dir = Fd(destination.parent.handle);
    if (dir < 0) return false;
    RemoveStaleTemps(destination);
    mode_t mode = 0;
    const bool keepMode = ExistingMode(destination, &mode);
    int fd = -1;
    NativeString path;
#if defined(O_TMPFILE)
    // An unnamed file disappears by itself when the process dies before the
    // commit. Committing links it through /proc, so use it only when that works.
    fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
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
        path = TempName(attempt);
        fd = openat(dir, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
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

namespace {

// Makes the directory's entries durable (a name just linked or renamed in
// it). The resolved handle is O_PATH, which fsync does not take, so the
// directory is opened for reading for it. A file system that cannot sync a
// directory at all says EINVAL: there the entry is as durable as it gets.
bool SyncDirectory(int dir) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

}  // namespace

bool CommitTemp(TempFile* temp, const Resolved& destination) {
    const int fd = Fd(temp->handle);
    const int dir = Fd(destination.parent.handle);
    // The content first, so that no name ever leads to a part of it; then
    // the name, which is on disk only once its directory is (one sync of
    // the directory, after the link or the rename). fsync and not
    // fdatasync: for a file just written both must put its size and blocks
    // on disk, and cost the same; fsync also keeps the mode it was given.
    bool ok = fsync(fd) == 0;
    bool linkedNew = false;  // the unnamed file took a missing destination's name
    if (ok && temp->path.empty()) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // A new destination takes the unnamed file's name in one step: no
        // moment with a named temporary that a killed process would leave.
        linkedNew = destination.kind == PathKind::kMissing &&
                    linkat(AT_FDCWD, link, dir, destination.leaf.c_str(), AT_SYMLINK_FOLLOW) == 0;
        // Else give it a name next to the destination, then rename: linkat
        // cannot replace an existing file, renameat does so atomically.
        bool linked = linkedNew;
        for (unsigned attempt = 0; ok && !linked && attempt < kNameAttempts; ++attempt) {
            temp->path = TempName(attempt);
            linked = linkat(AT_FDCWD, link, dir, temp->path.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!linked && errno != EEXIST) ok = false;
        }
        if (!linked) {
            temp->path.clear();
            ok = false;
        }
    }
    close(fd);
    temp->handle = kInvalidHandle;
    if (ok && !linkedNew) ok = renameat(dir, temp->path.c_str(), dir, destination.leaf.c_str()) == 0;
    if (!ok && !temp->path.empty()) unlinkat(dir, temp->path.c_str(), 0);
    temp->path.clear();
    if (ok && !SyncDirectory(dir)) {
        // Not known to be on disk: the call fails. A name made just now goes
        // again; a replaced file cannot come back (the new one stands whole).
        const int saved = errno;
        if (linkedNew) unlinkat(dir, destination.leaf.c_str(), 0);
        errno = saved;
        ok = false;
    }
    return ok;
}

void DiscardTemp(TempFile* temp, const Resolved& destination) {
    if (temp->handle != kInvalidHandle) close(Fd(temp->handle));
    temp->handle = kInvalidHandle;
    if (!temp->path.empty()) unlinkat(Fd(destination.parent.handle), temp->path.c_str(), 0);
    temp->path.clear();
}

}  // namespace qzhost

#endif  // !_WIN32
