// options.cpp - the operations with options, over the steps the exports run.
#include "options.h"

#include <algorithm>
#include <cmath>

#include "scale.h"
#include "ximagif.h"
#include "utilgif.h"
#include "utilgif_reasons.h"

namespace Util {
namespace GIF {

namespace {

// Overlap's and merge's delay: the one asked for, else the first input's.
FrameDelay DelayOf(const Options& options) {
    // kDelayFromInput is -1, so it has to be caught before the cast below, which would turn it
    // into a huge unsigned delay.
    if (options.delay == Options::kDelayFromInput) return FrameDelay{kDefaultDelay, true};
    return FrameDelay{(unsigned long)options.delay, false};
}

// The longest delay a GIF states.
constexpr double kSlowestDelay = 65535;

}  // namespace

ximage::ThreadBudget BudgetOf(const Options& options) {
    // Read even when options.threads is set, because its count is the ceiling for the number
    // asked: 8 asked where 4 are allowed gives 4.
    const ximage::ThreadBudget all = ximage::ThreadBudget::FromEnvironment();
    return options.threads > 0 ? ximage::ThreadBudget::Of(std::min(options.threads, all.threads)) : all;
}

unsigned long DelayWith(unsigned long own, const Options& options) {
    unsigned long delay = options.delay == Options::kDelayFromInput ? own : (unsigned long)options.delay;
    // Written as a negation so that a NaN speed also counts as none. Without a speed the delay
    // passes through unclamped, even 0 or 1.
    if (!(options.speed > 0)) return delay;
    if (delay < kFastestDelay) delay = Options::kDefaultDelay;
    // Rounds halves up: a delay of 5 at speed 2 is 2.5 and becomes 3.
    const double sped = std::floor(double(delay) / options.speed + 0.5);
    // The clamp is done on the double, before the cast: a tiny speed can give a quotient no
    // unsigned long holds, and converting that would be undefined. A delay of 3 at speed 10 rounds
    // to 0 and comes out as 2.
    return (unsigned long)std::clamp(sped, double(kFastestDelay), kSlowestDelay);
}

// Everything else keeps its default, including the cap of 40 frames, which WithFrameCap in
// scale.cpp then replaces.
Options Telling(const FrameProgress& progress, const InputsRead& read) {
    Options options;
    options.progress = progress;
    options.read = read;
    return options;
}

void ApplyLoopSetting(CxImageGIF& encoder, const LoopSetting& loop, int inputLoops) {
    switch (loop.kind) {
        // Leaves what the caller set earlier, so this must run after the export's own setting:
        // ScaleGif calls SetLoops(-1) first.
        case LoopSetting::Kind::kAsExport: return;
        case LoopSetting::Kind::kKeep:
            // Only a negative count means no loop extension; 0 means forever and has to reach
            // SetLoops.
            if (inputLoops < 0)
                encoder.SetPlayOnce();
            else
                encoder.SetLoops(inputLoops);
            return;
        case LoopSetting::Kind::kNone: encoder.SetPlayOnce(); return;
        case LoopSetting::Kind::kCount: encoder.SetLoops(loop.count); return;
    }
}

int ResampleModeOf(Filter filter) {
    switch (filter) {
        case Filter::kArea: break;
        case Filter::kNearest: return ximage::kResampleNearestColour;
        case Filter::kCatrom: return ximage::kResampleCatrom;
        case Filter::kLanczos3: return ximage::kResampleLanczos3;
    }
    // Reached by kArea, and by a value outside the enumerators, so the function returns a mode in
    // every case.
    return ximage::kResampleQuality;
}

void PlaceFirst(const Placement& placement, int64_t firstWidth, int64_t firstHeight, int64_t secondWidth,
                int64_t secondHeight, long& x, long& y) {
    int64_t left, top;
    if (placement.at) {
        left = placement.x;
        top = placement.y;
    } else {
        // Centred: half the difference, rounded towards zero (when the first
        // is the larger, the export's offset); at an edge: flush with it.
        const int64_t centreX = (secondWidth - firstWidth) / 2, centreY = (secondHeight - firstHeight) / 2;
        // Both are negative when the first input is larger: 100 wide on 60 gives east -40, which
        // makes the right edges meet, and centreX -20.
        const int64_t east = secondWidth - firstWidth, south = secondHeight - firstHeight;
        left = centreX;
        top = centreY;
        // Each case overrides only the sides it names: kNorth keeps the centred left, and kCenter
        // keeps both.
        switch (placement.gravity) {
            case Gravity::kCenter: break;
            case Gravity::kNorth: top = 0; break;
            case Gravity::kSouth: top = south; break;
            case Gravity::kEast: left = east; break;
            case Gravity::kWest: left = 0; break;
            case Gravity::kNorthEast: left = east, top = 0; break;
            case Gravity::kNorthWest: left = 0, top = 0; break;
            case Gravity::kSouthEast: left = east, top = south; break;
            case Gravity::kSouthWest: left = 0, top = south; break;
        }
    }
    // Past these nothing of the first input lies on the second, whatever
    // further; the bounds keep the offset within a 32-bit long.
    left = std::max(-firstWidth - 1, std::min(secondWidth + 1, left));
    // With a first input 20 high on a second 50 high, top stays within -21 to 51, so a requested y
    // of 500 becomes 51.
    top = std::max(-firstHeight - 1, std::min(secondHeight + 1, top));
    // This is the first input's position on the second; ComposeAndEncode negates it to get the
    // offset it hands to MixFrom.
    x = long(left);
    y = long(top);
}

// The delay is settled in two steps: DelayOf only states the rule, and OverlapFrames applies it
// once the first input is loaded, then lets DelayWith apply the speed.
long OverlapWith(wchar_t const* first, wchar_t const* second, wchar_t const* destination, const Options& options,
                 reason::Failure* why) {
    return OverlapFrames(first, second, destination, DelayOf(options), options, why);
}

// Works on the caller's streams directly, without the commit step by which the path form keeps the
// old file on failure.
long OverlapWith(CxFile* first, CxFile* second, CxFile* destination, const Options& options, reason::Failure* why) {
    return OverlapFrames(first, second, destination, DelayOf(options), options, why);
}

long MergeWith(const std::vector<wchar_t const*>& inputs, const std::vector<int>& startFrames,
               wchar_t const* destination, const Options& options, reason::Failure* why) {
    // MergeFrames takes its lists by non-const reference, so it gets copies and the caller's
    // vectors stay as they were.
    std::vector<wchar_t const*> in = inputs;
    std::vector<int> starts = startFrames;
    return MergeFrames(in, starts, destination, DelayOf(options), options, why);
}

long MergeWith(const std::vector<CxFile*>& inputs, const std::vector<int>& startFrames, CxFile* destination,
               const Options& options, reason::Failure* why) {
    // Only the pointers are copied; the streams behind them are still the caller's own.
    std::vector<CxFile*> in = inputs;
    std::vector<int> starts = startFrames;
    return MergeFrames(in, starts, destination, DelayOf(options), options, why);
}

}  // namespace GIF
}  // namespace Util
