// info.cpp - describes pictures: type, size, frames, delays, loop count and
// transparency, as the image library decodes them.
#include <memory>

#include "cli.h"
#include "ximagif.h"

namespace cli {
namespace {

// Delays one by one for short animations; runs ("10 x12") for long ones.
std::string DelayList(const CxImage* frames, int count) {
    std::string text;
    if (count <= 20) {
        for (int i = 0; i < count; ++i) text += (i ? " " : "") + std::to_string(frames[i].GetFrameDelay());
        return text;
    }
    for (int i = 0; i < count;) {
        int j = i;
        while (j < count && frames[j].GetFrameDelay() == frames[i].GetFrameDelay()) ++j;
        text += (i ? ", " : "") + std::to_string(frames[i].GetFrameDelay());
        if (j - i > 1) text += " x" + std::to_string(j - i);
        i = j;
    }
    return text;
}

std::string Transparency(const CxImage& image) {
    if (image.GetTransIndex() >= 0) return "yes (transparent index " + std::to_string(image.GetTransIndex()) + ")";
    return image.HasTransparency() ? "yes (alpha)" : "no";
}

}  // namespace

bool DescribeFile(const std::string& path, std::string& text, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadInput(path, bytes, error)) return false;
    CxMemFile file(bytes.data(), bytes.size());
    CxImage first;
    if (!first.Decode(&file, CXIMAGE_FORMAT_UNKNOWN)) {
        const bool gif = bytes.size() >= 4 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F';
        error = gif ? "not a readable GIF" : "not a GIF, BMP, JPEG or PNG picture";
        return false;
    }
    text = DisplayName(path) + "\n";
    text += std::string("  type: ") + TypeName(first.GetType()) + "\n";
    text += "  size: " + std::to_string(first.GetWidth()) + "x" + std::to_string(first.GetHeight()) + "\n";
    if (first.GetType() != CXIMAGE_FORMAT_GIF) {
        text += "  frames: 1\n  transparency: " + Transparency(first) + "\n";
        return true;
    }
    file.Seek(0, SEEK_SET);
    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&file, count));
    if (!frames || count <= 0) {
        error = "not a readable GIF";
        return false;
    }
    text += "  frames: " + std::to_string(count) + "\n";
    text += "  delays: " + DelayList(frames.get(), count) + " (hundredths of a second)\n";
    const int loops = first.GetLoops();
    text += "  loops: " + (loops == 0 ? std::string("forever")
                           : loops < 0 ? std::string("no loop count (plays once)")
                                       : std::to_string(loops)) + "\n";
    // The first frame as stored tells the transparent index; the composited
    // frames tell whether any pixel is actually see-through.
    bool seeThrough = false;
    for (int i = 0; i < count && !seeThrough; ++i) seeThrough = frames[i].HasTransparency();
    text += std::string("  transparency: ") + (seeThrough ? "yes" : "no");
    if (first.GetTransIndex() >= 0) text += " (transparent index " + std::to_string(first.GetTransIndex()) + ")";
    text += "\n";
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
