// options.cpp - the operations with options, over the steps the exports run.
#include "options.h"

#include "scale.h"
#include "utilgif.h"
#include "utilgif_reasons.h"

namespace Util {
namespace GIF {

namespace {

// The delay every output frame of overlap and merge gets: the one asked
// for, or the first input's first-frame delay as the library reads it.
InputsRead DelayFromInput(const Options& options) {
    const InputsRead& told = options.read;
    if (options.delay != Options::kDelayFromInput) return told;
    return [&told](const std::vector<InputFrames>& inputs, unsigned long* delay) {
        if (delay && !inputs.empty()) *delay = inputs[0].delay ? inputs[0].delay : Options::kDefaultDelay;
        if (told) told(inputs, delay);
    };
}

unsigned long DelayAsked(const Options& options) {
    return options.delay == Options::kDelayFromInput ? Options::kDefaultDelay : (unsigned long)options.delay;
}

}  // namespace

long ScaleWith(wchar_t const* source, wchar_t const* destination, const SizeRequest& size, const Options& options,
               reason::Failure* why) {
    if (!size.Exact()) return reason::Note(why, reason::Make(reason::Reason::kInvalidArgument)), 1;
    return ScaleWithFrameCap(source, destination, int(size.width), int(size.height), size.square ? 0 : 1,
                             options.maxFrames, options.progress, why, options.read);
}

long ScaleWith(CxFile* source, CxFile* destination, const SizeRequest& size, const Options& options,
               reason::Failure* why) {
    if (!size.Exact()) {
        if (source) source->Close();
        return reason::Note(why, reason::Make(reason::Reason::kInvalidArgument)), 1;
    }
    return ScaleWithFrameCap(source, destination, int(size.width), int(size.height), size.square ? 0 : 1,
                             options.maxFrames, options.progress, why, options.read);
}

long OverlapWith(wchar_t const* first, wchar_t const* second, wchar_t const* destination, const Options& options,
                 reason::Failure* why) {
    return OverlapWithProgress(first, second, destination, DelayAsked(options), why, options.progress,
                               DelayFromInput(options));
}

long OverlapWith(CxFile* first, CxFile* second, CxFile* destination, const Options& options, reason::Failure* why) {
    return OverlapWithProgress(first, second, destination, DelayAsked(options), why, options.progress,
                               DelayFromInput(options));
}

long MergeWith(const std::vector<wchar_t const*>& inputs, const std::vector<int>& startFrames,
               wchar_t const* destination, const Options& options, reason::Failure* why) {
    std::vector<wchar_t const*> in = inputs;
    std::vector<int> starts = startFrames;
    return MergeWithProgress(in, starts, destination, DelayAsked(options), why, options.progress,
                             DelayFromInput(options));
}

long MergeWith(const std::vector<CxFile*>& inputs, const std::vector<int>& startFrames, CxFile* destination,
               const Options& options, reason::Failure* why) {
    std::vector<CxFile*> in = inputs;
    std::vector<int> starts = startFrames;
    return MergeWithProgress(in, starts, destination, DelayAsked(options), why, options.progress,
                             DelayFromInput(options));
}

}  // namespace GIF
}  // namespace Util
