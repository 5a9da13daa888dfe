// extension.cpp - whether an output name says the type that is written.
//
// scale writes a GIF as a GIF and a still in its own type, so a JPEG scaled
// to "photo.gif" would be JPEG bytes under a GIF's name; overlap and merge
// write GIFs. A name of a type that is never written is refused before
// anything is read. For scale, the type a GIF, JPEG or BMP name asks for
// goes to the library, which refuses a source of another type on the very
// bytes it decodes; the message names the extension that fits.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cli.h"
#include "scale.h"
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

}  // namespace

std::string OutputTypeProblem(const std::string& output) {
    if (IsStdio(output)) return std::string();
    const Extension* named = ExtensionOf(output);
    if (!named || Util::GIF::ScalesType(named->format)) return std::string();
    // "a GIF as .gif, a JPEG as .jpg and a BMP as .bmp": each type scale
    // writes, with its first extension.
    std::vector<std::string> written;
    for (const Extension& e : kExtensions)
        if (Util::GIF::ScalesType(e.format) && ExtensionFor(e.format) == e.name)
            written.push_back(std::string("a ") + e.type + " as ." + e.name);
    std::string list;
    for (size_t i = 0; i < written.size(); ++i)
        list += (i == 0 ? "" : i + 1 == written.size() ? " and " : ", ") + written[i];
    return Says(output, *named) + "scale writes " + list;
}

unsigned long NamedType(const std::string& output) {
    const Extension* named = IsStdio(output) ? nullptr : ExtensionOf(output);
    return named ? named->format : CXIMAGE_FORMAT_UNKNOWN;
}

std::string OtherTypeNamed(const std::string& output, const reason::Failure& why) {
    const Extension* named = ExtensionOf(output);
    const unsigned long written = (unsigned long)why.detail[0];
    if (!named) return DisplayName(output, true) + " " + reason::Describe(why);
    return Says(output, *named) + "a " + TypeName(written) + " source is written as " + TypeName(written) +
           ": use ." + ExtensionFor(written);
}

std::string GifOutputProblem(const std::string& command, const std::string& output) {
    if (IsStdio(output)) return std::string();
    const Extension* named = ExtensionOf(output);
    if (!named || named->format == CXIMAGE_FORMAT_GIF) return std::string();
    return Says(output, *named) + command + " writes a GIF: use .gif";
}

}  // namespace cli
