// gif_codec.cpp - placeholder until the GIF codec lands.
#include "codecs.h"
#include "ximagif.h"

namespace ximage {
bool DecodeGif(const uint8_t*, size_t, long, CxImage&) { return false; }
bool EncodeGif(const CxImage&, CxFile*) { return false; }
}  // namespace ximage

bool CxImageGIF::Encode(CxFile*, CxImage**, int, bool) { return false; }

CxImage* CxImageHelper::LoadGif(CxFile*, int& count) {
    count = 0;
    return nullptr;
}
