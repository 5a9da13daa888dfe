// encoding.h - what the command-line tool and the C interface may ask of the
// GIF encoder beyond what the exports give it: fewer colours, another
// mapping of colours, lossy coding, and a byte budget (encode_within.cpp).
// A default Encoding asks for none of it.
#pragma once

#include <cstdint>

#include "failure_reasons.h"
#include "ximagif.h"

namespace Util {
namespace GIF {

// How colours are mapped onto an output frame's table.
enum class Dither : uint8_t {
    kDiffusion,  // error diffusion (the export's)
    kOrdered,    // a fixed pattern, the same in every frame, so animations do not shimmer
    kNone,       // every pixel on its nearest entry
};

// The encoder's trade of size for quality.
struct Encoding {
    static constexpr int kFewestColours = 2, kMostColours = 256;
    static constexpr int kMostLossy = CxGifSettings::kMaxLossy;
    static constexpr int kLossyWithoutLevel = 80;  // --lossy with no value

    int colours = 0;                    // at most this many colours in every table (2 to 256; 0: 256)
    Dither dither = Dither::kDiffusion;
    int lossy = 0;                      // lossy LZW coding, 0 (exact) to 200
    uint64_t maxBytes = 0;              // the best-looking result no larger than this (0: no budget)
    bool dropFrames = false;            // with maxBytes: frames may be merged in pairs, delays summed
};

// The encoder settings that `encoding` asks for, without the budget.
CxGifSettings SettingsOf(const Encoding& encoding);
// How an operation that reduces its own frames (overlap, merge) reduces
// them for `encoding`: its cap of colours and its mapping.
ximage::ReduceStyle ReduceStyleOf(const Encoding& encoding);

// Writes the frames with `encoder` (its loops and disposal set) into
// `destination`: with the encoding's settings, or, with a budget, the
// least lossy of a ladder of settings (from those asked for up) whose
// output fits it, the frames merged in pairs when dropFrames allows and
// nothing else fits. Every try is made in memory from the same frames; only
// the chosen one is written. False when nothing fits (noted in *why as
// kOverBudget with the smallest size reached and its settings, the
// destination not written) or the encoder fails. May change the delays of
// the frames it keeps.
bool EncodeWithin(CxImageGIF& encoder, CxFile* destination, CxImage** frames, int count, const Encoding& encoding,
                  reason::Failure* why);

}  // namespace GIF
}  // namespace Util
