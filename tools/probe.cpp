// probe.cpp - what a file holds, for descriptions and for the reasons given
// when an operation fails.
#include <cstring>

#include "cli.h"
#include "ximage.h"

namespace cli {

Probe ProbeBytes(const std::vector<uint8_t>& bytes) {
    Probe probe;
    probe.read = true;
    probe.gifSignature = bytes.size() >= 6 && std::memcmp(bytes.data(), "GIF8", 4) == 0;
    CxMemFile file(bytes.data(), bytes.size());
    CxImage image;
    if (!image.Decode(&file, CXIMAGE_FORMAT_UNKNOWN, &probe.failure)) return probe.failure.file = 0, probe;
    probe.decoded = true;
    probe.type = image.GetType();
    probe.width = image.GetWidth();
    probe.height = image.GetHeight();
    probe.frames = probe.type == CXIMAGE_FORMAT_GIF ? image.GetNumFrames() : 1;
    probe.delay = image.GetFrameDelay();
    return probe;
}

Probe ProbeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    Probe probe;
    if (!ReadInput(path, bytes, &probe.failure)) {
        probe.failure.file = 0;
        probe.readError = reason::Describe(probe.failure);
        return probe;
    }
    return ProbeBytes(bytes);
}

Probe ReadByLibrary(long frames, unsigned long width, unsigned long height, unsigned long delay) {
    Probe probe;
    probe.read = probe.gifSignature = probe.decoded = true;
    probe.type = CXIMAGE_FORMAT_GIF;
    probe.width = width;
    probe.height = height;
    probe.frames = frames;
    probe.delay = delay;
    return probe;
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
