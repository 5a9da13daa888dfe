// stubs.cpp - placeholder until the operations land.
#include "utilgif.h"

namespace Util {
namespace GIF {
long GIFScale(wchar_t const*, wchar_t const*, int, int, int) { return 1; }
long GIFScale(CxFile*, CxFile*, int, int, int) { return 1; }
long CreateCompatibleImage(CxImage&, unsigned long, unsigned long, CxImage*) { return 1; }
int GetPaletteIndex(CxImage&, unsigned char, unsigned char, unsigned char, unsigned char& index) { index = 0; return 0; }
}  // namespace GIF
}  // namespace Util
