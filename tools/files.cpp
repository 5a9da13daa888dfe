// files.cpp - reading inputs into memory and writing outputs whole, through
// the library's own layers: a named file is opened by the host library (a
// regular file only, never blocking on a FIFO or a device), read whole by the
// image library's one stream reader, and written by the host's atomic
// replacement (an unnamed temporary, made durable, then put in the
// destination's place; a symbolic link as destination is written through).
// So the tool follows the rules the operations follow, and a failure comes
// with the reason the layer below observed.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#endif

#include "cli.h"
#include "utilgif/utilgif.h"
#include "xfsfile.h"
#include "xstdfile.h"

namespace cli {
namespace {

std::string Reason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

// The tool's own calls on the file system (directories: what they are, making
// them; whether two names are one file), on UTF-8 names. On Windows they go
// to the wide functions: the narrow ones take the ANSI code page, which
// cannot hold every name.
#if defined(_WIN32)
std::wstring Native(const std::string& path) {
    std::wstring wide;
    Utf8ToWide(path, wide);
    return wide;
}
// 0 and whether path is a directory, or -1 with errno.
int PathKind(const std::string& path, bool& directory) {
    struct _stat64 info;
    if (_wstat64(Native(path).c_str(), &info) != 0) return -1;
    directory = (info.st_mode & _S_IFMT) == _S_IFDIR;
    return 0;
}
// The bytes a file holds, or 0 when that is not known.
unsigned long long Bytes(const std::string& path) {
    struct _stat64 info;
    return _wstat64(Native(path).c_str(), &info) == 0 && info.st_size > 0 ? (unsigned long long)info.st_size : 0;
}
int MakeDirectory(const std::string& path) { return _wmkdir(Native(path).c_str()); }
int Unlink(const std::string& path) { return _wremove(Native(path).c_str()); }
// The volume and index that name a file (the stat numbers of a Windows file
// are 0); false when it cannot be opened.
bool FileIdentity(const std::string& path, unsigned long long& volume, unsigned long long& index) {
    const HANDLE file = CreateFileW(Native(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    volume = info.dwVolumeSerialNumber;
    index = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    return known;
}
const char kSeparators[] = "/\\";
bool IsDrive(const std::string& path) { return path.size() == 2 && path[1] == ':'; }
#else
const char kSeparators[] = "/";
bool IsDrive(const std::string&) { return false; }
int PathKind(const std::string& path, bool& directory) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    directory = S_ISDIR(info.st_mode);
    return 0;
}
unsigned long long Bytes(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && info.st_size > 0 ? (unsigned long long)info.st_size : 0;
}
int MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777); }
int Unlink(const std::string& path) { return unlink(path.c_str()); }
bool FileIdentity(const std::string& path, unsigned long long& volume, unsigned long long& index) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    volume = (unsigned long long)info.st_dev;
    index = (unsigned long long)info.st_ino;
    return true;
}
#endif

// A path the host library takes, or the reason it cannot be one.
bool HostPath(const std::string& path, std::wstring& wide, reason::Failure* why) {
    if (LibraryPath(path, wide)) return true;
    reason::Note(why, reason::Make(reason::Reason::kInvalidArgument));
    return false;
}

}  // namespace

unsigned long long FileBytes(const std::string& path) { return Bytes(path); }

bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, reason::Failure* why) {
    bytes.clear();
    bool whole;
    if (IsStdio(path)) {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);  // no CR-LF translation
#endif
        CxStdFile input(stdin, false);
        errno = 0;
        whole = ximage::ReadAll(&input, bytes, why);
        if (whole && input.Error() != 0) {
            reason::Note(why, reason::FromSystem(reason::Reason::kCannotRead, errno != 0 ? errno : EIO));
            whole = false;
        }
    } else {
        std::wstring wide;
        if (!HostPath(path, wide, why)) return false;
        CxFSFile input(wide.c_str(), Util::GIF::kOpenReadShared);
        if (!input.IsOpen()) return reason::Note(why, input.Failure()), false;
        whole = ximage::ReadAll(&input, bytes, why) && !input.Failure();
        reason::Note(why, input.Failure());
    }
    if (!whole) bytes.clear();
    return whole;
}

bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    reason::Failure why;
    if (ReadInput(path, bytes, &why)) return true;
    error = reason::Describe(why);
    return false;
}

bool WriteOutput(const std::string& path, const std::vector<uint8_t>& data, reason::Failure* why) {
    using reason::Reason;
    if (IsStdio(path)) {
#if defined(_WIN32)
        _setmode(_fileno(stdout), _O_BINARY);  // no LF to CR-LF translation
#endif
        errno = 0;
        const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), stdout) == data.size();
        if (written && std::fflush(stdout) == 0) return true;
        reason::Note(why, reason::FromSystem(Reason::kCannotWrite, errno != 0 ? errno : EIO, reason::kDestination));
        return false;
    }
    std::wstring wide;
    if (!HostPath(path, wide, why)) return false;
    CxFSFile output(wide.c_str(), Util::GIF::kOpenWriteCompleted);
    if (!output.IsOpen()) return reason::Note(why, output.Failure(), reason::kDestination), false;
    DestinationCommit commit(&output);
    // The host counts a transfer in 32 bits.
    constexpr size_t kChunk = size_t(1) << 30;
    bool written = !data.empty();
    for (size_t at = 0; written && at < data.size(); at += kChunk) {
        const size_t n = std::min(kChunk, data.size() - at);
        written = output.Write(data.data() + at, 1, n) == n;
    }
    if (!written) reason::Note(why, reason::Make(Reason::kCannotWrite, reason::kDestination));
    return commit.Finish(written, why);
}

bool WriteOutput(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
    reason::Failure why;
    if (WriteOutput(path, data, &why)) return true;
    error = reason::Describe(why);
    return false;
}

int ExitWithOutputFlushed(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return status;
    // A command that failed has said why already.
    if (status != kExitOk) return status;
    // An earlier write failed: its error is no longer known.
    const std::string why = !flushed && errno != 0 ? Reason("cannot write", errno) : std::string("cannot write");
    std::fprintf(stderr, "utilgif: standard output: %s\n", why.c_str());
    return kExitFailed;
}

std::vector<std::string> DirectoryNames(const std::string& path) {
    std::vector<std::string> names;
    std::error_code failed;
    for (std::filesystem::directory_iterator entry(std::filesystem::u8path(path), failed), end;
         !failed && entry != end; entry.increment(failed))
        names.push_back(entry->path().filename().u8string());
    return names;
}

bool RemoveFile(const std::string& path, std::string& error) {
    if (Unlink(path) == 0) return true;
    error = Reason("cannot remove", errno);
    return false;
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

bool IsDirectory(const std::string& path) {
    bool directory = false;
    return !IsStdio(path) && PathKind(path, directory) == 0 && directory;
}

bool SameFile(const std::string& a, const std::string& b) {
    unsigned long long volumeA, indexA, volumeB, indexB;
    return FileIdentity(a, volumeA, indexA) && FileIdentity(b, volumeB, indexB) && volumeA == volumeB &&
           indexA == indexB;
}

}  // namespace cli
