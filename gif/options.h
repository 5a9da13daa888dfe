// options.h - what the command-line tool and the C interface may ask of an
// operation beyond what its export does, and the internal entries that take
// it. Both callers go through these entries only, so the tool and the C
// interface cannot drift apart.
//
// A default-made Options asks for nothing more: each entry then does what
// its export does (GIFScale's 40-frame cap and exact aspect ratio, the
// export's delay, loop and encoder settings, opaque frames).
#pragma once

#include <cstdint>
#include <vector>

#include "encoding.h"
#include "failure_reasons.h"
#include "frame_progress.h"
#include "parallel.h"
#include "ximage.h"

class CxImageGIF;

namespace Util {
namespace GIF {

// How a requested size that does not keep the picture's aspect ratio
// exactly is taken.
enum class SizeFit : uint8_t {
    kExact,    // refused unless the ratio is kept exactly (the export's rule)
    kRound,    // a side not given comes from the ratio, rounded to the nearest whole pixel, halves up, at least 1
    kFit,      // the largest size inside width x height that keeps the ratio, rounded
    kStretch,  // exactly width x height, whatever the ratio
};

// A size as asked: WxH, Wx or xH (a side of 0 comes from the other), or
// P% of both sides (percentNumerator / percentDenominator percent).
struct SizeRequest {
    int64_t width = 0, height = 0;
    int64_t percentNumerator = 0, percentDenominator = 1;
    bool square = false;  // the largest centred square, scaled to width x width
    SizeFit fit = SizeFit::kExact;

    bool Percent() const { return percentNumerator > 0; }
    bool Exact() const { return width > 0 && height > 0 && !Percent(); }
};

// The size in pixels that `size` asks of a picture of width x height, under
// its fit: Wx, xH and P% round (P% rounds the longer side, the other comes
// from the ratio); WxH is taken as the fit says (kRound also takes a WxH that
// is what Wx or xH would give). A square cut's side is W or H, or P% of the
// picture's shorter side. False, with the reason in *why, for a WxH off the
// ratio (kAspectDiffers: {width, height, requested width, requested height}),
// a square cut of another shape (kNotSquare; kFit takes the square inside),
// a result past the image library's limits, or a request that makes no sense.
bool ResolveSize(const SizeRequest& size, int64_t width, int64_t height, int& outWidth, int& outHeight,
                 reason::Failure* why);

// The resampling filter of scaling.
enum class Filter : uint8_t {
    kArea,      // exact box averaging over the area each output pixel covers (the export's)
    kNearest,   // every output pixel is one input pixel (pixel art)
    kCatrom,    // Catmull-Rom cubic, sharper
    kLanczos3,  // Lanczos with three lobes, sharpest
};

// The loop setting written into the output.
struct LoopSetting {
    enum class Kind : uint8_t {
        kAsExport,  // what the export writes
        kKeep,      // the (first) input's own setting, exactly: none stays none, N stays N
        kNone,      // no loop extension: plays once
        kCount,     // the loop extension with `count` (0: forever)
    };
    Kind kind = Kind::kAsExport;
    uint16_t count = 0;
};

// Where overlap lays its first input on its second.
enum class Gravity : uint8_t {
    kCenter, kNorth, kSouth, kEast, kWest, kNorthEast, kNorthWest, kSouthEast, kSouthWest,
};
struct Placement {
    Gravity gravity = Gravity::kCenter;
    bool at = false;   // true: the first input's top-left corner at (x, y) of the second, whatever the gravity
    int32_t x = 0, y = 0;
};

struct Options {
    // Scaling: GIFs of more frames are refused (kNoFrameCap: none; the export's 40 by default).
    long maxFrames = 40;
    Filter filter = Filter::kArea;
    // Scaling whole, every frame on the first frame's colour table: a
    // scaled frame that the table serves goes back onto it (as square cuts
    // do), in place of a palette the encoder builds for it; the export hands
    // every frame scaled whole to the encoder in colour.
    bool ontoInputTable = false;

    // Scaling: the type the output's name asks for (CXIMAGE_FORMAT_*;
    // unknown: any). A source of another type that scales is refused
    // (kOtherTypeNamed) as the probe that decides what is written finds it,
    // before the destination is touched.
    unsigned long namedType = CXIMAGE_FORMAT_UNKNOWN;
    // Scaling: a GIF is probed for its shape alone (its size, frame count and
    // first delay, and that a frame decodes: what the export's probe reads
    // of it) without making its first frame, which the load makes again;
    // the same requests are taken and refused. False: the export's probe.
    bool probeShape = false;

    // Timing: every output frame's delay in hundredths, then each delay
    // divided by speed (0: unchanged; see DelayWith). kDelayFromInput: scaled
    // frames keep their own; overlap and merge give every frame the first
    // input's first-frame delay (kDefaultDelay when it has none).
    static constexpr long kDelayFromInput = -1;
    static constexpr unsigned long kDefaultDelay = GIF::kDefaultDelay;
    long delay = kDelayFromInput;
    double speed = 0;

    LoopSetting loop;
    // Overlap and merge: a pixel that no input shows stays transparent.
    bool keepTransparency = false;
    // Overlap: where the first input goes; its size may then be any.
    Placement placement;
    bool anySizes = false;  // overlap: the first input need not be the larger

    Encoding encoding;

    // Worker threads the call may use (the output is the same on any
    // number): 0, UTILGIF_THREADS or the CPUs, read once when the call
    // begins; a caller running several calls at once gives each its share.
    // A budget never adds threads: more than the variable or the CPUs
    // allow count as those.
    unsigned threads = 0;

    // Called after each output frame is made, and once the inputs are read
    // with what will be made (either may be empty).
    FrameProgress progress;
    InputsRead read;
};

// The delay of an output frame whose own (or first input's) delay is `own`:
// options.delay when one is asked, then divided by options.speed, rounded,
// and at least kFastestDelay. A delay under kFastestDelay is played by
// browsers as kDefaultDelay, so that is what is sped up.
constexpr unsigned long kFastestDelay = 2;
unsigned long DelayWith(unsigned long own, const Options& options);

// The threads of one call with these options (reads the environment when
// options.threads is 0): taken once where the call begins, handed down.
ximage::ThreadBudget BudgetOf(const Options& options);

// The operations with options. Results and failures as their exports give
// them (GIFScale: 0 or 1; Overlap and Merge: S_OK, E_FAIL, E_INVALIDARG);
// why a request is refused or fails goes to *why (may be null).
long ScaleWith(wchar_t const* source, wchar_t const* destination, const SizeRequest& size, const Options& options,
               reason::Failure* why);
long ScaleWith(CxFile* source, CxFile* destination, const SizeRequest& size, const Options& options,
               reason::Failure* why);
long OverlapWith(wchar_t const* first, wchar_t const* second, wchar_t const* destination, const Options& options,
                 reason::Failure* why);
long OverlapWith(CxFile* first, CxFile* second, CxFile* destination, const Options& options, reason::Failure* why);
long MergeWith(const std::vector<wchar_t const*>& inputs, const std::vector<int>& startFrames,
               wchar_t const* destination, const Options& options, reason::Failure* why);
long MergeWith(const std::vector<CxFile*>& inputs, const std::vector<int>& startFrames, CxFile* destination,
               const Options& options, reason::Failure* why);

// The steps behind the entries, for the operations' own files. --------------

// A default Options that tells `progress` and `read` (either may be empty):
// what the exports' forms with progress take.
Options Telling(const FrameProgress& progress, const InputsRead& read);
// The encoder's loop setting as `loop` asks; inputLoops is the (first)
// input's own as decoded (CxImage::GetLoops: -1 none, 0 forever, N).
// kAsExport leaves the encoder as the export set it.
void ApplyLoopSetting(CxImageGIF& encoder, const LoopSetting& loop, int inputLoops);
// The image library's resampling mode (ximage::ResampleMode) of a filter;
// kArea is Resample's mode 0.
int ResampleModeOf(Filter filter);
// Where the first input's top-left corner goes on the second, of the given
// sizes, by options.placement (each side clamped to where something of it
// could still show).
void PlaceFirst(const Placement& placement, int64_t firstWidth, int64_t firstHeight, int64_t secondWidth,
                int64_t secondHeight, long& x, long& y);

// Overlap's and Merge's steps with the delay rule for every frame, and
// options' loop setting, transparency, placement and sizes.
long OverlapFrames(CxFile* first, CxFile* second, CxFile* destination, FrameDelay delay, const Options& options,
                   reason::Failure* why);
long OverlapFrames(wchar_t const* first, wchar_t const* second, wchar_t const* destination, FrameDelay delay,
                   const Options& options, reason::Failure* why);
long MergeFrames(std::vector<CxFile*>& inputs, std::vector<int>& startFrames, CxFile* destination,
                 FrameDelay delay, const Options& options, reason::Failure* why);
long MergeFrames(std::vector<wchar_t const*>& inputs, std::vector<int>& startFrames, wchar_t const* destination,
                 FrameDelay delay, const Options& options, reason::Failure* why);

}  // namespace GIF
}  // namespace Util
