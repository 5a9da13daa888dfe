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
    const char* type;      // as messages name it
    unsigned long format;  // CXIMAGE_FORMAT_* of a type the image library knows, else unknown
};
// Extensions of image and video types, the first of each type the one to
// suggest. Only GIF, JPEG and BMP are ever written; a name of any other
// known type would promise what the file is not.
constexpr Extension kExtensions[] = {
    {"gif", "GIF", CXIMAGE_FORMAT_GIF},     {"jpg", "JPEG", CXIMAGE_FORMAT_JPG},
    {"jpeg", "JPEG", CXIMAGE_FORMAT_JPG},   {"jpe", "JPEG", CXIMAGE_FORMAT_JPG},
    {"jfif", "JPEG", CXIMAGE_FORMAT_JPG},   {"bmp", "BMP", CXIMAGE_FORMAT_BMP},
    {"dib", "BMP", CXIMAGE_FORMAT_BMP},     {"png", "PNG", CXIMAGE_FORMAT_PNG},
    {"apng", "APNG", CXIMAGE_FORMAT_UNKNOWN}, {"webp", "WebP", CXIMAGE_FORMAT_UNKNOWN},
    {"avif", "AVIF", CXIMAGE_FORMAT_UNKNOWN}, {"heic", "HEIF", CXIMAGE_FORMAT_UNKNOWN},
    {"heif", "HEIF", CXIMAGE_FORMAT_UNKNOWN}, {"jxl", "JPEG XL", CXIMAGE_FORMAT_UNKNOWN},
    {"tif", "TIFF", CXIMAGE_FORMAT_UNKNOWN},  {"tiff", "TIFF", CXIMAGE_FORMAT_UNKNOWN},
    {"ico", "ICO", CXIMAGE_FORMAT_UNKNOWN},   {"svg", "SVG", CXIMAGE_FORMAT_UNKNOWN},
    {"mp4", "MP4", CXIMAGE_FORMAT_UNKNOWN},   {"m4v", "MP4", CXIMAGE_FORMAT_UNKNOWN},
    {"mov", "QuickTime", CXIMAGE_FORMAT_UNKNOWN}, {"webm", "WebM", CXIMAGE_FORMAT_UNKNOWN},
    {"mkv", "Matroska", CXIMAGE_FORMAT_UNKNOWN},  {"avi", "AVI", CXIMAGE_FORMAT_UNKNOWN},
};

// The known type that the last extension of the file name names, or null.
const Extension* ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return nullptr;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const Extension& e : kExtensions)
        if (ext == e.name) return &e;
    return nullptr;
}

// The extension to suggest for a format that is written.
const char* ExtensionFor(unsigned long format) {
    for (const Extension& e : kExtensions)
        if (e.format == format) return e.name;
    return "";
}

// "out.webp: the extension says WebP, but " (the start of every refusal).
std::string Says(const std::string& output, const Extension& named) {
    return DisplayName(output, true) + ": the extension says " + named.type + ", but ";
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
    return got < 0 ? CXIMAGE_FORMAT_UNKNOWN : ximage::DetectFormat(head, size_t(got));
}

}  // namespace

std::string OutputTypeProblem(const std::string& input, const std::string& output, const std::vector<uint8_t>* bytes) {
    if (IsStdio(output)) return std::string();
    const Extension* named = ExtensionOf(output);
    if (!named) return std::string();
    const bool known = !IsStdio(input) || bytes;
    const unsigned long source = !known ? CXIMAGE_FORMAT_UNKNOWN
                                 : bytes  ? ximage::DetectFormat(bytes->data(), bytes->size())
                                          : SniffType(input);
    const bool written = source == CXIMAGE_FORMAT_GIF || source == CXIMAGE_FORMAT_JPG || source == CXIMAGE_FORMAT_BMP;
    if (!written) {
        // A PNG source is refused by the operation, which says why. Whatever
        // else the source is (unknown, not read yet), scale never writes the
        // other types.
        if (source == CXIMAGE_FORMAT_PNG) return std::string();
        if (named->format != CXIMAGE_FORMAT_UNKNOWN && named->format != CXIMAGE_FORMAT_PNG) return std::string();
        return Says(output, *named) + "scale writes a GIF as .gif, a JPEG as .jpg and a BMP as .bmp";
    }
    if (named->format == source) return std::string();
    return Says(output, *named) + "a " + TypeName(source) + " source is written as " + TypeName(source) + ": use ." +
           ExtensionFor(source);
}

std::string GifOutputProblem(const std::string& command, const std::string& output) {
    if (IsStdio(output)) return std::string();
    const Extension* named = ExtensionOf(output);
    if (!named || named->format == CXIMAGE_FORMAT_GIF) return std::string();
    return Says(output, *named) + command + " writes a GIF: use .gif";
}

}  // namespace cli
