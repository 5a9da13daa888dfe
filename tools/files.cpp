// files.cpp - reading inputs into memory and writing outputs whole.
//
// Inputs are read into memory once: standard input cannot be rewound, and
// the image library's decoders work on the whole file in memory anyway.
// Outputs go to a temporary file beside the destination that is renamed over
// it only when everything was written.
#include <png.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#endif

#include "cli.h"
#include "ximadef.h"

namespace cli {
namespace {

std::string Reason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

// The file system calls on UTF-8 names. On Windows they go to the wide
// functions: the narrow ones take the ANSI code page, which cannot hold every
// name.
#if defined(_WIN32)
std::wstring Native(const std::string& path) {
    std::wstring wide;
    Utf8ToWide(path, wide);
    return wide;
}
FILE* OpenForReading(const std::string& path) { return _wfopen(Native(path).c_str(), L"rb"); }
// 0 and whether path is a directory, or -1 with errno.
int PathKind(const std::string& path, bool& directory) {
    struct _stat64 info;
    if (_wstat64(Native(path).c_str(), &info) != 0) return -1;
    directory = (info.st_mode & _S_IFMT) == _S_IFDIR;
    return 0;
}
int PathAccess(const std::string& path, int mode) { return _waccess(Native(path).c_str(), mode & ~X_OK); }
int MakeDirectory(const std::string& path) { return _wmkdir(Native(path).c_str()); }
int RemoveFile(const std::string& path) { return _wunlink(Native(path).c_str()); }
// mkstemp: replaces the trailing XXXXXX and creates the file, which must be new.
int MakeTemporary(std::string& name) {
    static unsigned made = 0;
    const size_t at = name.size() - 6;
    const auto seed = static_cast<unsigned>(std::time(nullptr)) ^ (static_cast<unsigned>(_getpid()) * 7919u);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(&name[at], 7, "%06u", (seed + ++made * 104729u) % 1000000u);
        const int fd = _wopen(Native(name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}
const char kSeparators[] = "/\\";
bool IsDrive(const std::string& path) { return path.size() == 2 && path[1] == ':'; }
#else
const char kSeparators[] = "/";
bool IsDrive(const std::string&) { return false; }
FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }
int PathKind(const std::string& path, bool& directory) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    directory = S_ISDIR(info.st_mode);
    return 0;
}
int PathAccess(const std::string& path, int mode) { return access(path.c_str(), mode); }
int MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777); }
int RemoveFile(const std::string& path) { return unlink(path.c_str()); }
int MakeTemporary(std::string& name) { return mkstemp(&name[0]); }
#endif

// Runs write on a temporary file in the destination's directory and renames
// it over the destination when write succeeded; otherwise removes it.
bool WriteAtomically(const std::string& path, const std::function<bool(FILE*)>& write, std::string& error) {
    const size_t slash = path.find_last_of(kSeparators);
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "." + base + ".tmp-XXXXXX";
    const int fd = MakeTemporary(temp);
    if (fd < 0) {
        error = Reason("cannot write", errno);
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        error = Reason("cannot write", errno);
        close(fd);
        RemoveFile(temp);
        return false;
    }
    // The new file gets the mode an ordinary create would give it, or the
    // mode of the file it replaces.
#if !defined(_WIN32)
    struct stat existing;
    mode_t mode;
    if (stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
#endif
    errno = 0;
    bool ok = write(file);
    if (!ok && error.empty()) error = Reason("cannot write", errno ? errno : EIO);
    if (std::fflush(file) != 0 && ok) {
        ok = false;
        error = Reason("cannot write", errno);
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = Reason("cannot write", errno);
    }
#if defined(_WIN32)
    // The C runtime's rename refuses an existing destination; this one
    // replaces it (MoveFileExW with MOVEFILE_REPLACE_EXISTING).
    std::error_code renameError;
    if (ok) std::filesystem::rename(Native(temp), Native(path), renameError);
    if (ok && renameError) {
        ok = false;
        error = Reason("cannot write", EACCES);
    }
#else
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = Reason("cannot write", errno);
    }
#endif
    if (!ok) RemoveFile(temp);
    return ok;
}

}  // namespace

bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    FILE* file = IsStdio(path) ? stdin : OpenForReading(path);
#if defined(_WIN32)
    if (file == stdin) _setmode(_fileno(stdin), _O_BINARY);  // no CR-LF translation
#endif
    if (!file) {
        error = Reason("cannot open", errno);
        return false;
    }
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (file != stdin) std::fclose(file);
        error = Reason("cannot open", EISDIR);
        return false;
    }
    bool ok = true;
    uint8_t chunk[1 << 16];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (bytes.size() + got > ximage::kMaxInputBytes) {
            error = "is larger than " + std::to_string(ximage::kMaxInputBytes >> 20) + " MiB";
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) {
            if (std::ferror(file)) {
                error = Reason("cannot read", errno);
                ok = false;
            }
            break;
        }
    }
    if (file != stdin) std::fclose(file);
    if (!ok) bytes.clear();
    return ok;
}

bool WriteOutput(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
    const auto write = [&data](FILE* file) {
        return data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
    };
    if (!IsStdio(path)) return WriteAtomically(path, write, error);
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // no LF to CR-LF translation
#endif
    if (!write(stdout) || std::fflush(stdout) != 0) {
        error = Reason("cannot write", errno ? errno : EIO);
        return false;
    }
    return true;
}

std::string DestinationProblem(const std::string& path) {
    if (IsStdio(path)) return std::string();
    bool directory = false;
    if (PathKind(path, directory) == 0) {
        if (directory) return Reason("cannot write", EISDIR);
        if (PathAccess(path, W_OK) != 0) return Reason("cannot write", errno);
        return std::string();
    }
    const size_t slash = path.find_last_of(kSeparators);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (PathAccess(dir, W_OK | X_OK) != 0) return Reason("cannot write", errno);
    return std::string();
}

bool MakeDirectories(const std::string& path, std::string& error) {
    std::string partial;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find_first_of(kSeparators, from);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        from = slash + 1;
        if (partial.empty() || partial == "." || partial == ".." || IsDrive(partial)) continue;
        if (MakeDirectory(partial) != 0 && errno != EEXIST) {
            error = Reason("cannot make the directory", errno);
            return false;
        }
    }
    bool directory = false;
    if (PathKind(path, directory) != 0 || !directory) {
        error = Reason("cannot make the directory", ENOTDIR);
        return false;
    }
    return true;
}

bool WritePngRgba(const std::string& path, unsigned width, unsigned height, const std::vector<uint8_t>& rgba,
                  std::string& error) {
    if (rgba.size() != size_t(width) * height * 4) {
        error = "cannot write (no pixels)";
        return false;
    }
    return WriteAtomically(path, [&](FILE* file) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = PNG_FORMAT_RGBA;
        const int ok = png_image_write_to_stdio(&image, file, 0, rgba.data(), 0, nullptr);
        if (!ok) error = std::string("cannot write (") + image.message + ")";
        png_image_free(&image);
        return ok != 0;
    }, error);
}

}  // namespace cli
