// info.cpp - describes pictures: type, size, frames, delays, loop count and
// transparency, as the image library decodes them.
#include <cstring>
#include <memory>

#include "cli.h"
#include "ximagif.h"

namespace cli {
namespace {

// Delays as runs: "10 x12, 4" is twelve frames of 10, then one of 4.
std::string DelayList(const CxImage* frames, int count) {
    std::string text;
    for (int i = 0; i < count;) {
        int j = i;
        while (j < count && frames[j].GetFrameDelay() == frames[i].GetFrameDelay()) ++j;
        text += (i ? ", " : "") + std::to_string(frames[i].GetFrameDelay());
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
// marker (a GIF's trailer, a JPEG's end of image, a PNG's IEND), and how many
// bytes follow it. A walk over the blocks' lengths only, every step checked
// against the end.
struct FileEnd {
    std::string cutShort;  // where the data stops, when it does before the end marker
    size_t trailing = 0;   // bytes after the end marker (or from a byte that begins no block)
    size_t trailingAt = 0;
};

FileEnd WalkGif(const std::vector<uint8_t>& b) {
    FileEnd shape;
    const size_t n = b.size();
    size_t pos = 13;
    if (n < pos) {
        shape.cutShort = "in the screen descriptor";
        return shape;
    }
    if (b[10] & 0x80) pos += size_t(3) << ((b[10] & 7) + 1);
    // Skips data sub-blocks; false when the data ends first.
    const auto subBlocks = [&]() {
        for (;;) {
            if (pos >= n) return false;
            const size_t length = b[pos++];
            if (length == 0) return true;
            pos += length;
        }
    };
    int image = 0;
    for (;;) {
        if (pos >= n) {
            shape.cutShort = image ? "after frame " + std::to_string(image) + ", before the trailer" : "before the first frame";
            return shape;
        }
        const uint8_t kind = b[pos++];
        if (kind == 0x3B) {
            shape.trailing = n - pos, shape.trailingAt = pos;
            return shape;
        }
        if (kind == 0x21) {
            ++pos;  // the label
            if (!subBlocks()) {
                shape.cutShort = "in an extension block";
                return shape;
            }
        } else if (kind == 0x2C) {
            ++image;
            if (pos + 9 > n) {
                shape.cutShort = "in frame " + std::to_string(image) + "'s descriptor";
                return shape;
            }
            const uint8_t flags = b[pos + 8];
            pos += 9;
            if (flags & 0x80) pos += size_t(3) << ((flags & 7) + 1);
            ++pos;  // LZW minimum code size
            if (!subBlocks()) {
                shape.cutShort = "in frame " + std::to_string(image) + "'s image data";
                return shape;
            }
        } else {
            shape.trailing = n - (pos - 1), shape.trailingAt = pos - 1;
            return shape;
        }
    }
}

// The same for a JPEG: its segments by their lengths, the entropy-coded data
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

// The same for a PNG: its chunks by their lengths, to IEND.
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

// Warnings about a file's end for the types whose structure tells it (a
// BMP's stated size is too often wrong to go by).
std::string Warnings(const std::vector<uint8_t>& bytes, unsigned long type) {
    FileEnd shape;
    if (type == CXIMAGE_FORMAT_GIF) shape = WalkGif(bytes);
    else if (type == CXIMAGE_FORMAT_JPG) shape = WalkJpeg(bytes);
    else if (type == CXIMAGE_FORMAT_PNG) shape = WalkPng(bytes);
    std::string text;
    if (!shape.cutShort.empty()) text += "  warning: the data is cut short " + shape.cutShort + "\n";
    if (shape.trailing)
        text += "  warning: " + std::to_string(shape.trailing) + " bytes that are not " + TypeName(type) +
                " data follow at byte " + std::to_string(shape.trailingAt) + "\n";
    return text;
}

}  // namespace

bool DescribeFile(const std::string& path, std::string& text, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadInput(path, bytes, error)) return false;
    CxMemFile file(bytes.data(), bytes.size());
    CxImage first;
    reason::Failure why;  // the decoder's own reason: a limit passed is not damage
    if (!first.Decode(&file, CXIMAGE_FORMAT_UNKNOWN, &why)) {
        error = reason::Describe(why);
        return false;
    }
    text = DisplayName(path) + "\n";
    text += std::string("  type: ") + TypeName(first.GetType()) + "\n";
    text += "  size: " + std::to_string(first.GetWidth()) + "x" + std::to_string(first.GetHeight()) + "\n";
    if (first.GetType() != CXIMAGE_FORMAT_GIF) {
        text += std::string("  frames: 1\n  transparency: ") + (first.HasTransparency() ? "yes" : "no") + "\n";
        text += Warnings(bytes, first.GetType());
        return true;
    }
    file.Seek(0, SEEK_SET);
    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&file, count, &why));
    if (!frames || count <= 0) {
        error = why ? reason::Describe(why) : "not a readable GIF";
        return false;
    }
    unsigned long long total = 0;
    for (int i = 0; i < count; ++i) total += frames[i].GetFrameDelay();
    text += "  frames: " + std::to_string(count) + "\n";
    text += "  delays: " + DelayList(frames.get(), count) + " (hundredths of a second)\n";
    text += "  duration: " + Seconds(total) + "\n";
    const int loops = first.GetLoops();
    text += "  loops: " + (loops == 0 ? std::string("forever")
                           : loops < 0 ? std::string("no loop count (plays once)")
                                       : std::to_string(loops)) + "\n";
    // The composited frames tell whether any pixel is see-through; the
    // transparent index is named only then, as an index that no pixel uses
    // makes nothing transparent.
    bool seeThrough = false;
    for (int i = 0; i < count && !seeThrough; ++i) seeThrough = frames[i].HasTransparency();
    text += std::string("  transparency: ") + (seeThrough ? "yes" : "no");
    if (seeThrough && first.GetTransIndex() >= 0)
        text += " (transparent index " + std::to_string(first.GetTransIndex()) + ")";
    text += "\n" + Warnings(bytes, CXIMAGE_FORMAT_GIF);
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
