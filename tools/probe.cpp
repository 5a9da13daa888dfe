// probe.cpp - what a file holds, for the demo's captions and layout: a GIF as
// the image library surveys its blocks, a still as it decodes; and the names
// of the types.
#include "cli.h"
#include "ximagif.h"

namespace cli {

namespace {

Probe ProbeBytes(const std::vector<uint8_t>& bytes) {
    Probe probe;
    if (ximage::DetectFormat(bytes.data(), bytes.size()) == CXIMAGE_FORMAT_GIF) {
        // A GIF from its blocks; one of no frames has no picture to go by.
        GifSurvey gif;
        if (!CxImageHelper::SurveyGif(bytes.data(), bytes.size(), gif, &probe.failure) || gif.Frames() == 0) {
            reason::Note(&probe.failure, reason::Make(reason::Reason::kDamaged, 0, CXIMAGE_FORMAT_GIF));
            return probe.failure.file = 0, probe;
        }
        probe.decoded = true;
        probe.type = CXIMAGE_FORMAT_GIF;
        probe.width = gif.width;
        probe.height = gif.height;
        probe.frames = long(gif.Frames());
        return probe;
    }
    CxMemFile file(bytes.data(), bytes.size());
    CxImage image;
    if (!image.Decode(&file, CXIMAGE_FORMAT_UNKNOWN, &probe.failure)) return probe.failure.file = 0, probe;
    probe.decoded = true;
    probe.type = image.GetType();
    probe.width = image.GetWidth();
    probe.height = image.GetHeight();
    probe.frames = 1;
    return probe;
}

}  // namespace

Probe ProbeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    Probe probe;
    if (!ReadInput(path, bytes, &probe.failure)) return probe.failure.file = 0, probe;
    return ProbeBytes(bytes);
}

const char* TypeName(unsigned long type) {
    switch (type) {
        case CXIMAGE_FORMAT_BMP: return "BMP";
        case CXIMAGE_FORMAT_GIF: return "GIF";
        case CXIMAGE_FORMAT_JPG: return "JPEG";
        case CXIMAGE_FORMAT_PNG: return "PNG";
        default: return "unknown";
    }
}

}  // namespace cli
