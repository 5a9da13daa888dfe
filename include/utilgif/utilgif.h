// utilgif.h - operations on animated GIFs: scale, overlay, join side by side,
// and two single-image helpers. Include this header alone: it brings the
// image classes (CxImage, CxImageGIF, CxFile) and the host string CQZStringW
// that the operations take.
//
// Results: Overlap and Merge return S_OK, E_FAIL or E_INVALIDARG (Merge's
// frame-count rule); GIFScale and CreateCompatibleImage return 0 (accepted)
// or 1 (refused).
#pragma once

#include <cstdint>
#include <vector>

#include "iqzfile.h"
#include "qzstring.h"
#include "ximage.h"
#include "ximagif.h"

#if defined(_WIN32)
#  if defined(UTILGIF_BUILD)
#    define UTILGIF_API __declspec(dllexport)
#  else
#    define UTILGIF_API __declspec(dllimport)
#  endif
#else
#  define UTILGIF_API __attribute__((visibility("default")))
#endif

namespace Util {
namespace GIF {

constexpr long kResultOk = 0;                                         // S_OK
constexpr long kResultFail = static_cast<long>(static_cast<int32_t>(0x80004005u));  // E_FAIL
constexpr long kResultInvalidArg = static_cast<long>(static_cast<int32_t>(0x80070057u));  // E_INVALIDARG

// Scales source to width x height into destination. wholePicture non-zero:
// the whole picture, when the aspect ratio agrees exactly; zero: the largest
// centred square, when width == height. GIFs of up to 40 frames, BMP and
// JPEG stills. 0 when destination holds the whole new picture; 1 refused or
// failed (sizes past 16384 a side or 2^28 pixels, an output past the
// decoded-frames budget, a step or the write failed): destination as it was.
UTILGIF_API long GIFScale(wchar_t const* source, wchar_t const* destination, int width, int height, int wholePicture);
UTILGIF_API long GIFScale(CxFile* source, CxFile* destination, int width, int height, int wholePicture);

// Overlays first (mixed in, centred) onto second (no wider, no taller),
// frame by frame, for lcm(frame counts) frames of the given delay.
UTILGIF_API long Overlap(wchar_t const* first, wchar_t const* second, wchar_t const* destination, unsigned long delay);
UTILGIF_API long Overlap(CxFile* first, CxFile* second, CxFile* destination, unsigned long delay);

// Joins inputs of equal height side by side, input j starting at frame
// startFrames[j], every output frame with the given delay.
UTILGIF_API long Merge(std::vector<wchar_t const*>& inputs, std::vector<int>& startFrames, wchar_t const* destination, unsigned long delay);
UTILGIF_API long Merge(std::vector<CxFile*>& inputs, std::vector<int>& startFrames, CxFile* destination, unsigned long delay);
// The same for lists the caller cannot or need not change: brace lists,
// temporaries, const vectors (Merge never changes its lists).
UTILGIF_API long Merge(const std::vector<wchar_t const*>& inputs, const std::vector<int>& startFrames,
                       wchar_t const* destination, unsigned long delay);
UTILGIF_API long Merge(const std::vector<CxFile*>& inputs, const std::vector<int>& startFrames, CxFile* destination,
                       unsigned long delay);

// Makes destination a copy of source at width x height (nearest neighbour),
// with the source's palette and transparency. 0 made, 1 refused.
UTILGIF_API long CreateCompatibleImage(CxImage& source, unsigned long width, unsigned long height, CxImage* destination);

// Stores in index the palette entry of image nearest to (red, green, blue);
// returns 1 when that entry is the colour exactly, else 0.
UTILGIF_API int GetPaletteIndex(CxImage& image, unsigned char red, unsigned char green, unsigned char blue, unsigned char& index);

// Open modes of CreatexFile, passed to the host unchanged (the bits are
// FS::kMode* of iqzfile.h).
// Read an existing file (GIFScale's source).
constexpr unsigned long kOpenRead = 0;
// Read an existing file that others may read meanwhile (Overlap's and Merge's inputs).
constexpr unsigned long kOpenReadShared = FS::kModeShareRead;  // 0x20
// Create or replace; the file takes the destination's place when the last
// reference goes, if anything was written (Overlap's and Merge's output).
constexpr unsigned long kOpenWrite = FS::kModeCreate | FS::kModeWrite;  // 0x1001
// As kOpenWrite, for a writer that says with SetCompleted whether it finished
// (GIFScale's destination).
constexpr unsigned long kOpenWriteCompleted = FS::kModeCommit | FS::kModeCreate | FS::kModeWrite;  // 0x9001

// Opens a host file (one of the modes above, passed to the host) as a stream;
// stores the open stream in *file (the caller deletes it), or null.
// A host passes an absolute path ("/data/in.gif", "C:\\data\\in.gif"), or a
// name under the host root ($UTILGIF_ROOT, else the working directory) as
// "OSRoot:in.gif" or plainly "in.gif" (the prefix is added when missing,
// never twice). Every path overload takes the same names.
UTILGIF_API void CreatexFile(CxFile** file, CQZStringW path, unsigned long mode);

}  // namespace GIF
}  // namespace Util
