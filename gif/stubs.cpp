// stubs.cpp - placeholder until the operations land.
#include "utilgif.h"

namespace Util {
namespace GIF {
long GIFScale(wchar_t const*, wchar_t const*, int, int, int) { return 1; }
long GIFScale(CxFile*, CxFile*, int, int, int) { return 1; }
long Merge(std::vector<wchar_t const*>&, std::vector<int>&, wchar_t const*, unsigned long) { return kResultFail; }
long Merge(std::vector<CxFile*>&, std::vector<int>&, CxFile*, unsigned long) { return kResultFail; }
long CreateCompatibleImage(CxImage&, unsigned long, unsigned long, CxImage*) { return 1; }
int GetPaletteIndex(CxImage&, unsigned char, unsigned char, unsigned char, unsigned char& index) { index = 0; return 0; }
}  // namespace GIF
}  // namespace Util
