// still_codecs.cpp - placeholder until the BMP, PNG and JPEG codecs land.
#include "codecs.h"

namespace ximage {
bool DecodeBmp(const uint8_t*, size_t, CxImage&) { return false; }
bool EncodeBmp(const CxImage&, CxFile*) { return false; }
bool DecodePng(const uint8_t*, size_t, CxImage&) { return false; }
bool EncodePng(const CxImage&, CxFile*) { return false; }
bool DecodeJpeg(const uint8_t*, size_t, CxImage&) { return false; }
bool EncodeJpeg(const CxImage&, CxFile*) { return false; }
}  // namespace ximage
