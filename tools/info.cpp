// info.cpp - describes pictures: type, size, frames, delays, loop count and
// transparency. A GIF is described from the image library's survey of its
// blocks (no frame is made); a still as the image library decodes it.
#include <cstring>

#include "cli.h"
#include "ximagif.h"

namespace cli {
namespace {

// Delays as runs: "10 x12, 4" is twelve frames of 10, then one of 4.
std::string DelayList(const std::vector<unsigned long>& delays) {
    std::string text;
    for (size_t i = 0; i < delays.size();) {
        size_t j = i;
        while (j < delays.size() && delays[j] == delays[i]) ++j;
        text += (i ? ", " : "") + std::to_string(delays[i]);
        if (j - i > 1) text += " x" + std::to_string(j - i);
        i = j;
    }
    return text;
}

// Hundredths of a second as seconds: "2.4 s", "0.05 s".
std::string Seconds(unsigned long long hundredths) {
    std::string text = std::to_string(hundredths / 100);
    const unsigned rest = unsigned(hundredths % 100);
    if (rest) text += (rest < 10 ? ".0" : ".") + std::to_string(rest % 10 ? rest : rest / 10);
    return text + " s";
}

// Where a file's structure ends: whether the data stops before its end
// marker (a JPEG's end of image, a PNG's IEND; a GIF's trailer as its survey
// tells it), and how many bytes follow it. A walk over the blocks' lengths
// only, every step checked against the end.
struct FileEnd {
    std::string cutShort;  // where the data stops, when it does before the end marker
    size_t trailing = 0;   // bytes after the end marker (or from a byte that begins no block)
    size_t trailingAt = 0;
};

// A JPEG: its segments by their lengths, the entropy-coded data
// after each start of scan up to the next marker, to the end of image.
FileEnd WalkJpeg(const std::vector<uint8_t>& b) {
    FileEnd shape;
    const size_t n = b.size();
    size_t pos = 2;  // after the start of image
    for (;;) {
        while (pos < n && b[pos] != 0xFF) ++pos;  // stray bytes, which decoders skip
        while (pos < n && b[pos] == 0xFF) ++pos;  // the marker's 0xFF and any fill bytes
        if (pos >= n) {
            shape.cutShort = "before the end of image";
            return shape;
        }
        const uint8_t marker = b[pos++];
        if (marker == 0xD9) {
            shape.trailing = n - pos, shape.trailingAt = pos;
            return shape;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (pos + 2 > n || pos + ((size_t(b[pos]) << 8) | b[pos + 1]) > n) {
            shape.cutShort = "in a segment";
            return shape;
        }
        pos += (size_t(b[pos]) << 8) | b[pos + 1];
        if (marker != 0xDA) continue;
        // Entropy-coded data: 0xFF 0x00 is a data byte, 0xFF 0xD0-0xD7 a restart.
        while (pos + 1 < n && !(b[pos] == 0xFF && b[pos + 1] != 0 && (b[pos + 1] < 0xD0 || b[pos + 1] > 0xD7))) ++pos;
        if (pos + 1 >= n) {
            shape.cutShort = "in the image data";
            return shape;
        }
    }
}

// A PNG: its chunks by their lengths, to IEND.
FileEnd WalkPng(const std::vector<uint8_t>& b) {
    FileEnd shape;
    const size_t n = b.size();
    for (size_t pos = 8;;) {
        if (pos + 8 > n) {
            shape.cutShort = "before IEND";
            return shape;
        }
        const size_t length = (size_t(b[pos]) << 24) | (size_t(b[pos + 1]) << 16) | (size_t(b[pos + 2]) << 8) | b[pos + 3];
        const bool end = std::memcmp(&b[pos + 4], "IEND", 4) == 0;
        if (length > n - pos - 8 || n - pos - 8 - length < 4) {
            shape.cutShort = "in a chunk";
            return shape;
        }
        pos += 12 + length;
        if (end) {
            shape.trailing = n - pos, shape.trailingAt = pos;
            return shape;
        }
    }
}

// A GIF's end as its survey tells it.
FileEnd GifEnd(const GifSurvey& gif) {
    using Cut = GifSurvey::Cut;
    FileEnd shape;
    const std::string frame = "frame " + std::to_string(gif.images);
    switch (gif.cut) {
        case Cut::kNone: shape.trailing = gif.trailing, shape.trailingAt = gif.end; break;
        case Cut::kAtBlock: shape.cutShort = gif.images ? "after " + frame + ", before the trailer" : "before the first frame"; break;
        case Cut::kInExtension: shape.cutShort = "in an extension block"; break;
        case Cut::kInDescriptor: shape.cutShort = "in " + frame + "'s descriptor"; break;
        case Cut::kInImageData: shape.cutShort = "in " + frame + "'s image data"; break;
    }
    return shape;
}

// Warnings about a file's end for the types whose structure tells it (a
// BMP's stated size is too often wrong to go by).
std::string Warnings(const FileEnd& shape, const char* type) {
    std::string text;
    if (!shape.cutShort.empty()) text += "  warning: the data is cut short " + shape.cutShort + "\n";
    if (shape.trailing)
        text += "  warning: " + std::to_string(shape.trailing) + " bytes that are not " + type +
                " data follow at byte " + std::to_string(shape.trailingAt) + "\n";
    return text;
}

std::string StillWarnings(const std::vector<uint8_t>& bytes, unsigned long type) {
    if (type == CXIMAGE_FORMAT_JPG) return Warnings(WalkJpeg(bytes), TypeName(type));
    if (type == CXIMAGE_FORMAT_PNG) return Warnings(WalkPng(bytes), TypeName(type));
    return std::string();
}

// A GIF from its survey.
bool DescribeGif(const std::string& path, const std::vector<uint8_t>& bytes, std::string& text, std::string& error) {
    GifSurvey gif;
    reason::Failure why;  // the library's own reason: a limit passed is not damage
    if (!CxImageHelper::SurveyGif(bytes.data(), bytes.size(), gif, &why)) {
        error = reason::Describe(why);
        return false;
    }
    unsigned long long total = 0;
    for (unsigned long delay : gif.delays) total += delay;
    text = DisplayName(path) + "\n  type: GIF\n";
    text += "  size: " + std::to_string(gif.width) + "x" + std::to_string(gif.height) + "\n";
    text += "  frames: " + std::to_string(gif.Frames()) + (gif.Frames() ? "" : " (the file holds no picture)") + "\n";
    if (gif.Frames()) text += "  delays: " + DelayList(gif.delays) + " (hundredths of a second)\n";
    text += "  duration: " + Seconds(total) + "\n";
    text += "  loops: " + (gif.loops == 0 ? std::string("forever")
                           : gif.loops < 0 ? std::string("no loop count (plays once)")
                                           : std::to_string(gif.loops)) + "\n";
    // The transparent index is named only where some pixel shows through,
    // as an index that no pixel uses makes nothing transparent.
    text += std::string("  transparency: ") + (gif.seeThrough ? "yes" : "no");
    if (gif.seeThrough && gif.transIndex >= 0) text += " (transparent index " + std::to_string(gif.transIndex) + ")";
    text += "\n" + Warnings(GifEnd(gif), "GIF");
    return true;
}

}  // namespace

bool DescribeFile(const std::string& path, std::string& text, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadInput(path, bytes, error)) return false;
    if (ximage::DetectFormat(bytes.data(), bytes.size()) == CXIMAGE_FORMAT_GIF)
        return DescribeGif(path, bytes, text, error);
    CxMemFile file(bytes.data(), bytes.size());
    CxImage picture;
    reason::Failure why;  // the decoder's own reason: a limit passed is not damage
    if (!picture.Decode(&file, CXIMAGE_FORMAT_UNKNOWN, &why)) {
        error = reason::Describe(why);
        return false;
    }
    text = DisplayName(path) + "\n";
    text += std::string("  type: ") + TypeName(picture.GetType()) + "\n";
    text += "  size: " + std::to_string(picture.GetWidth()) + "x" + std::to_string(picture.GetHeight()) + "\n";
    text += std::string("  frames: 1\n  transparency: ") + (picture.HasTransparency() ? "yes" : "no") + "\n";
    text += StillWarnings(bytes, picture.GetType());
    return true;
}

Outcome RunInfo(const std::vector<std::string>& inputs, FILE* out, FILE* err) {
    Outcome outcome;
    for (const auto& path : inputs) {
        std::string text, error;
        if (DescribeFile(path, text, error)) {
            std::fputs(text.c_str(), out);
            continue;
        }
        std::fflush(out);
        std::fprintf(err, "utilgif: %s: %s\n", DisplayName(path).c_str(), error.c_str());
        outcome.status = kExitFailed;
    }
    std::fflush(out);
    return outcome;
}

}  // namespace cli
