// gif_codec.cpp - placeholder until the GIF encoder lands.
#include "codecs.h"
#include "ximagif.h"

namespace ximage {
bool EncodeGif(const CxImage&, CxFile*) { return false; }
}  // namespace ximage

bool CxImageGIF::Encode(CxFile*, CxImage**, int, bool) { return false; }
