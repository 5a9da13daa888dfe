// failure_reasons.h - why something failed: the one list of failure reasons that the
// image library, the host library and the operations set where they fail,
// and the sentence for each. It includes nothing of the project, so every
// layer may include it.
//
// A reason travels as a Failure value, always on an explicit channel of one
// call (an out-parameter, or the stream or file object that failed, for as
// long as that object lives); nothing of it is kept between calls. The
// exported operations keep their fixed result codes; their internal entry
// points also fill a Failure, which the tool and the C interface read.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace Util {
namespace GIF {
namespace reason {

// The reasons. 0 is success; the numbers are stable, so they may be shown
// through a C interface. Each entry names the details (Failure::detail) it
// carries.
enum class Reason : int32_t {
    kOk = 0,
    kInvalidArgument = 1,     // a null pointer, lists of unequal length, a size of 0 or less
    kOutOfMemory = 2,         // an allocation failed
    kCannotOpen = 3,          // the file cannot be opened (osError)
    kNotRegularFile = 4,      // a directory, a FIFO, a device
    kOutsideRoot = 5,         // the host name leads outside the host's root
    kCannotRead = 6,          // reading failed (osError)
    kCannotWrite = 7,         // writing or putting the file in place failed (osError)
    kInputTooLarge = 8,       // the file is larger than a decoder takes: {limit in bytes}
    kNotAPicture = 9,         // no GIF, BMP, JPEG or PNG signature
    kNotAGif = 10,            // not a GIF where one is needed: {CXIMAGE_FORMAT_* of what it is, 0 unknown}
    kDamaged = 11,            // the signature of a known type, but no picture decodes
    kNoFrames = 12,           // a GIF without a frame that decodes
    kPastSideLimit = 13,      // {width, height, limit a side}
    kPastPixelLimit = 14,     // {width, height, limit of pixels}
    kPastAnimationLimit = 15, // the decoded frames need more than the budget: {frames, width, height, limit in bytes}
    kAspectDiffers = 16,      // {width, height, requested width, requested height}
    kNotSquare = 17,          // a square cut asked for a size that is not square: {width, height}
    kCannotScaleType = 18,    // only GIF, BMP and JPEG are scaled: {CXIMAGE_FORMAT_*}
    kTooManyFramesToScale = 19,  // {frames, limit}
    kSecondLarger = 20,       // Overlap's second input is wider or taller: {width, height, first width, first height}
    kTooManyFrames = 21,      // the least common multiple of the frame counts passes 2^31 - 1: {count, other count}
    kFrameCountsDiffer = 22,  // Merge: neither count divides the other: {largest before, count}
    kHeightsDiffer = 23,      // Merge: {height, first height}
    kResultPastLimit = 24,    // the output would be past what a decoder takes: {frames, width, height}
    kEncodeFailed = 25,       // the encoder wrote nothing (no frame, or the stream refused)
    kOtherTypeNamed = 26,     // the output is named for another type than the one written: {type written, type named}
    kOverBudget = 27,         // no setting fits the byte budget: {smallest bytes reached, its colours, its lossy level, budget}
};

// Which file a failure is about.
constexpr int kNoFile = -2;
constexpr int kDestination = -1;  // 0 and up: the input of that index

struct Failure {
    Reason reason = Reason::kOk;
    int file = kNoFile;
    int osError = 0;  // errno value, where the system gave one
    int64_t detail[4] = {};

    explicit operator bool() const { return reason != Reason::kOk; }
};

// A failure of reason with up to four details.
inline Failure Make(Reason why, int file = kNoFile, int64_t a = 0, int64_t b = 0, int64_t c = 0, int64_t d = 0) {
    Failure f;
    f.reason = why;
    f.file = file;
    f.detail[0] = a, f.detail[1] = b, f.detail[2] = c, f.detail[3] = d;
    return f;
}
inline Failure FromSystem(Reason why, int osError, int file = kNoFile) {
    Failure f = Make(why, file);
    f.osError = osError;
    return f;
}

// A Failure means something only beside a failed result: a call that
// succeeds may have noted a reason on a path it then recovered from.

// Records f in *out unless out is null or already holds a reason: the first
// failure met is the cause, what the callers above it see follows from it.
inline void Note(Failure* out, const Failure& f) {
    if (out != nullptr && out->reason == Reason::kOk) *out = f;
}
// The same, turning a file index of an inner call into the caller's.
inline void Note(Failure* out, Failure f, int file) {
    if (f.file == kNoFile) f.file = file;
    Note(out, f);
}

// A short sentence for a reason, without its details (as spng_strerror
// gives one): never null.
inline const char* Text(Reason why) {
    switch (why) {
        case Reason::kOk: return "success";
        case Reason::kInvalidArgument: return "invalid argument";
        case Reason::kOutOfMemory: return "out of memory";
        case Reason::kCannotOpen: return "cannot open";
        case Reason::kNotRegularFile: return "not a regular file";
        case Reason::kOutsideRoot: return "outside the root";
        case Reason::kCannotRead: return "cannot read";
        case Reason::kCannotWrite: return "cannot write";
        case Reason::kInputTooLarge: return "too large to read";
        case Reason::kNotAPicture: return "not a GIF, BMP, JPEG or PNG picture";
        case Reason::kNotAGif: return "not a GIF";
        case Reason::kDamaged: return "not a readable picture";
        case Reason::kNoFrames: return "holds no frames";
        case Reason::kPastSideLimit: return "past the limit of a side";
        case Reason::kPastPixelLimit: return "past the limit of pixels";
        case Reason::kPastAnimationLimit: return "past the limit of decoded frames";
        case Reason::kAspectDiffers: return "aspect ratio differs";
        case Reason::kNotSquare: return "a square cut needs a square size";
        case Reason::kCannotScaleType: return "this type of picture cannot be scaled";
        case Reason::kTooManyFramesToScale: return "too many frames to scale";
        case Reason::kSecondLarger: return "second input is larger than the first";
        case Reason::kTooManyFrames: return "frame counts give too many frames";
        case Reason::kFrameCountsDiffer: return "frame counts are incompatible";
        case Reason::kHeightsDiffer: return "heights differ";
        case Reason::kResultPastLimit: return "the result would be past the limit";
        case Reason::kEncodeFailed: return "nothing could be encoded";
        case Reason::kOtherTypeNamed: return "the name asks for another type than the one written";
        case Reason::kOverBudget: return "no setting fits the size asked";
    }
    return "unknown reason";
}

namespace detail {
inline std::string Number(int64_t v) { return std::to_string(v); }
// 1234567 as "1,234,567".
inline std::string Grouped(int64_t v) {
    std::string digits = std::to_string(v < 0 ? -v : v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return v < 0 ? "-" + out : out;
}
inline std::string Size(int64_t w, int64_t h) { return Number(w) + "x" + Number(h); }
inline std::string Bytes(int64_t n) {
    if (n >= (int64_t(1) << 30) && n % (int64_t(1) << 30) == 0) return Number(n >> 30) + " GiB";
    if (n >= (int64_t(1) << 20) && n % (int64_t(1) << 20) == 0) return Number(n >> 20) + " MiB";
    return Grouped(n) + " bytes";
}
// Sizes of files as people give them: 1 KB is 1024 bytes, rounded up so
// that a size past a budget never reads as within it.
inline std::string Kilobytes(int64_t n) {
    if (n < 1024) return Grouped(n) + " bytes";
    if (n % (int64_t(1) << 20) == 0) return Grouped(n >> 20) + " MB";
    return Grouped((n + 1023) / 1024) + " KB";
}
inline const char* TypeName(int64_t type) {
    switch (type) {
        case 1: return "BMP";
        case 2: return "GIF";
        case 3: return "JPEG";
        case 4: return "PNG";
        default: return "unknown";
    }
}
}  // namespace detail

// The sentence for a failure with its details, e.g. "cannot write (No space
// left on device)", "past the limit of 16384 pixels a side (20480x15360)".
// It does not name the file; the caller knows it by Failure::file.
inline std::string Describe(const Failure& f) {
    using namespace detail;
    const int64_t* d = f.detail;
    const std::string text = Text(f.reason);
    switch (f.reason) {
        case Reason::kCannotOpen:
        case Reason::kCannotRead:
        case Reason::kCannotWrite:
            return f.osError != 0 ? text + " (" + std::strerror(f.osError) + ")" : text;
        case Reason::kInputTooLarge: return "larger than the limit of " + Bytes(d[0]);
        case Reason::kNotAGif: return d[0] == 0 ? text : std::string("not a GIF (a ") + TypeName(d[0]) + " picture)";
        case Reason::kDamaged: return d[0] == 2 ? "not a readable GIF" : text;
        case Reason::kPastSideLimit:
            return "past the limit of " + Number(d[2]) + " pixels a side (" + Size(d[0], d[1]) + ")";
        case Reason::kPastPixelLimit:
            return "past the limit of " + Grouped(d[2]) + " pixels (" + Size(d[0], d[1]) + ")";
        case Reason::kPastAnimationLimit:
            return Grouped(d[0]) + (d[0] == 1 ? " frame of " : " frames of ") + Size(d[1], d[2]) + ", past the limit of " + Bytes(d[3]) +
                   " of decoded frames";
        case Reason::kAspectDiffers: return text + " (" + Size(d[0], d[1]) + " to " + Size(d[2], d[3]) + ")";
        case Reason::kNotSquare: return text + ", not " + Size(d[0], d[1]);
        case Reason::kCannotScaleType:
            return std::string("a ") + TypeName(d[0]) + " picture cannot be scaled (GIF, BMP and JPEG can)";
        case Reason::kTooManyFramesToScale:
            return "has " + Number(d[0]) + " frames, more than the " + Number(d[1]) + " that can be scaled";
        case Reason::kSecondLarger:
            return text + " (" + Size(d[0], d[1]) + " over " + Size(d[2], d[3]) + ")";
        case Reason::kTooManyFrames:
            return "frame counts " + Number(d[0]) + " and " + Number(d[1]) + " give too many frames";
        case Reason::kFrameCountsDiffer:
            return "frame counts " + Number(d[0]) + " and " + Number(d[1]) + " are incompatible";
        case Reason::kHeightsDiffer:
            return "heights differ (" + Number(d[0]) + ", the first input is " + Number(d[1]) + ")";
        case Reason::kResultPastLimit:
            return "the result would be " + Grouped(d[0]) + " frames of " + Size(d[1], d[2]) + ", past the limit";
        case Reason::kOtherTypeNamed:
            return std::string("names a ") + TypeName(d[1]) + " file, but a " + TypeName(d[0]) + " source is written as " +
                   TypeName(d[0]);
        case Reason::kOverBudget:
            return "the smallest is " + Kilobytes(d[0]) + " at " + Number(d[1]) + " colours, lossy " + Number(d[2]) +
                   ", over " + Kilobytes(d[3]);
        default: return text;
    }
}

}  // namespace reason
}  // namespace GIF
}  // namespace Util

// Deprecated: the old top-level spelling reason::Failure, reason::Reason, ...
// of Util::GIF::reason, kept for one release so that callers can move; it
// will be removed in the next one.
namespace reason = ::Util::GIF::reason;
