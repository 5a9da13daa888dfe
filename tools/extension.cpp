// extension.cpp - whether an output name says the type that scale writes.
//
// scale writes a GIF as a GIF and a still in its own type, so a JPEG scaled
// to "photo.gif" would be JPEG bytes under a GIF's name. The source's type is
// read from its first bytes (no decoding) before the operation starts.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#    include <io.h>
#else
#    include <unistd.h>
#endif

#include "cli.h"
#include "ximadef.h"

namespace cli {
namespace {

struct Extension {
    const char* name;
    unsigned long type;
};
// Extensions of the types the image library knows, and the one to suggest first.
constexpr Extension kExtensions[] = {
    {"gif", CXIMAGE_FORMAT_GIF}, {"jpg", CXIMAGE_FORMAT_JPG}, {"jpeg", CXIMAGE_FORMAT_JPG},
    {"jpe", CXIMAGE_FORMAT_JPG}, {"jfif", CXIMAGE_FORMAT_JPG}, {"bmp", CXIMAGE_FORMAT_BMP},
    {"dib", CXIMAGE_FORMAT_BMP}, {"png", CXIMAGE_FORMAT_PNG},
};

// The type named by the last extension of the file name, or unknown.
unsigned long TypeOfName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return CXIMAGE_FORMAT_UNKNOWN;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const Extension& e : kExtensions)
        if (ext == e.name) return e.type;
    return CXIMAGE_FORMAT_UNKNOWN;
}

// The type that a file's first n bytes name (as the image library tells
// them apart), or unknown.
unsigned long TypeOfBytes(const unsigned char* head, size_t n) {
    if (n < 3) return CXIMAGE_FORMAT_UNKNOWN;
    if (n >= 4 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F' && head[3] == '8') return CXIMAGE_FORMAT_GIF;
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return CXIMAGE_FORMAT_JPG;
    if (head[0] == 'B' && head[1] == 'M') return CXIMAGE_FORMAT_BMP;
    if (n >= 8 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') return CXIMAGE_FORMAT_PNG;
    return CXIMAGE_FORMAT_UNKNOWN;
}

// The type that a regular file's first bytes name; unknown for anything else
// (a FIFO or device is not opened for reading: that could block or consume).
unsigned long SniffType(const std::string& path) {
    unsigned char head[8] = {};
    long got = -1;
#if defined(_WIN32)
    std::wstring wide;
    if (!Utf8ToWide(path, wide)) return CXIMAGE_FORMAT_UNKNOWN;
    struct _stat64 info;
    if (_wstat64(wide.c_str(), &info) != 0 || !(info.st_mode & _S_IFREG)) return CXIMAGE_FORMAT_UNKNOWN;
    if (FILE* f = _wfopen(wide.c_str(), L"rb")) {
        got = long(std::fread(head, 1, sizeof head, f));
        std::fclose(f);
    }
#else
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return CXIMAGE_FORMAT_UNKNOWN;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = long(read(fd, head, sizeof head));
    close(fd);
#endif
    return got < 0 ? CXIMAGE_FORMAT_UNKNOWN : TypeOfBytes(head, size_t(got));
}

}  // namespace

std::string OutputTypeProblem(const std::string& input, const std::string& output, const std::vector<uint8_t>* bytes) {
    if (IsStdio(output) || (IsStdio(input) && !bytes)) return std::string();
    const unsigned long named = TypeOfName(output);
    if (named == CXIMAGE_FORMAT_UNKNOWN) return std::string();
    const unsigned long source = bytes ? TypeOfBytes(bytes->data(), bytes->size()) : SniffType(input);
    // PNG and unknown sources are refused by the operation itself.
    if (source != CXIMAGE_FORMAT_GIF && source != CXIMAGE_FORMAT_JPG && source != CXIMAGE_FORMAT_BMP)
        return std::string();
    if (named == source) return std::string();
    const char* fits = "";
    for (const Extension& e : kExtensions)
        if (e.type == source) {
            fits = e.name;
            break;
        }
    return DisplayName(output, true) + " names a " + TypeName(named) + " file, but a " + TypeName(source) +
           " source is written as " + TypeName(source) + ": use ." + fits;
}

}  // namespace cli
