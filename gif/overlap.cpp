// overlap.cpp - Overlap: two animations combined frame by frame.
//
// Output frame i is a copy of frame (i mod N2) of the second input with frame
// (i mod N1) of the first mixed into it, offset by half the difference of the
// first frames' sizes. Both inputs cycle, so the output has lcm(N1, N2)
// frames. The entries with options may lay a first input of any size
// anywhere on the second, keep the holes of both and the loop setting.
#include <atomic>
#include <climits>
#include <memory>

#include "frames.h"
#include "gcd.h"
#include "frame_progress.h"
#include "options.h"
#include "parallel.h"
#include "utilgif.h"
#include "utilgif_reasons.h"
#include "xfsfile.h"

namespace Util {
namespace GIF {

namespace {

constexpr unsigned long kInputMode = kOpenReadShared;
constexpr unsigned long kOutputMode = kOpenWrite;

using reason::Reason;

// Builds the T output frames and encodes them; S_OK when the encoder wrote.
long ComposeAndEncode(const LoadedFrames& first, const LoadedFrames& second, int total, CxFile* destination,
                      unsigned long delay, reason::Failure* why, const Options& options, ximage::ThreadBudget budget) {
    const ximage::ReduceStyle style = ReduceStyleOf(options.encoding);
    const int n1 = first.Count(), n2 = second.Count();
    // The first frames' offset serves every frame. Without options the size
    // check has made sure that the second input's first frame is no larger,
    // so both halves are 0 or more.
    long x = long(uint32_t(first[0].GetWidth() - second[0].GetWidth()) / 2);
    long y = long(uint32_t(first[0].GetHeight() - second[0].GetHeight()) / 2);
    if (options.anySizes) {
        long left, top;
        PlaceFirst(options.placement, first[0].GetWidth(), first[0].GetHeight(), second[0].GetWidth(),
                   second[0].GetHeight(), left, top);
        x = -left;
        y = -top;
    }

    OutputFrames output(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) output[size_t(i)] = new CxImage(CXIMAGE_FORMAT_GIF);
    // Output frames are independent: each is made on a worker thread, and
    // progress counts the frames done.
    const size_t pixels = size_t(second[0].GetWidth()) * second[0].GetHeight();
    FramesDone done(options.progress, total);
    std::atomic<bool> holes{false};
    ximage::ParallelFor(budget, size_t(total), size_t(total) * pixels * ximage::kReducedPixelWork, [&](size_t k) {
        const int i = int(k);
        CxImage* frame = output[k];
        frame->Copy(second[i % n2], true, true, true);
        frame->MixFrom(first[i % n1], x, y);
        frame->SetFrameDelay(delay);
        if (ReduceOutputFrame(*frame, options.keepTransparency, style)) holes = true;
        done.One();
    }, 10 * pixels);  // the mixed colour frame, the diffusion's rows, the palette search

    long result;
    {
        CxImageGIF encoder;
        encoder.SetThreads(budget);
        ApplyLoopSetting(encoder, options.loop, first[0].GetLoops());
        // Frames with holes show alone: nothing of the frame before through them.
        if (holes) encoder.SetDisposalMethod(2);
        reason::Failure encodedWhy;
        result = EncodeWithin(encoder, destination, output.Data(), total, options.encoding, &encodedWhy) ? kResultOk
                                                                                                          : kResultFail;
        reason::Note(why, encodedWhy);
        output.Release(false);
    }
    if (result != kResultOk) reason::Note(why, reason::Make(Reason::kCannotWrite, reason::kDestination));
    return result;
}

}  // namespace

long Overlap(CxFile* first, CxFile* second, CxFile* destination, unsigned long delay) {
    return Overlap(first, second, destination, delay, nullptr);
}

long Overlap(CxFile* first, CxFile* second, CxFile* destination, unsigned long delay, reason::Failure* why) {
    return OverlapWithProgress(first, second, destination, delay, why, nullptr);
}

long OverlapWithProgress(CxFile* first, CxFile* second, CxFile* destination, unsigned long delay,
                         reason::Failure* why, const FrameProgress& progress, const InputsRead& read) {
    return OverlapFrames(first, second, destination, FrameDelay{delay}, Telling(progress, read), why);
}

long OverlapFrames(CxFile* first, CxFile* second, CxFile* destination, FrameDelay delay, const Options& options,
                   reason::Failure* why) {
    if (!first || !second || !destination) return reason::Note(why, reason::Make(Reason::kInvalidArgument)), kResultFail;

    ximage::WorkerPool workers;  // the call's threads, joined when it returns
    const ximage::ThreadBudget budget = BudgetOf(options).With(&workers);
    LoadedFrames frames1, frames2;
    reason::Failure loaded1, loaded2;
    frames1.Load(first, 0, &loaded1, budget);
    frames2.Load(second, 0, &loaded2, budget);

    long result = kResultFail;
    // An input without frames has no first frame to measure and no frame
    // count to divide by.
    if (frames1.Empty()) reason::Note(why, loaded1, 0);
    if (frames2.Empty()) reason::Note(why, loaded2, 1);
    if (!frames1.Empty() && !frames2.Empty()) {
        const int64_t total = LeastCommonMultiple(frames1.Count(), frames2.Count());
        const CxImage& head1 = frames1[0];
        const CxImage& head2 = frames2[0];
        const bool fits = options.anySizes || (uint32_t(head2.GetWidth()) <= uint32_t(head1.GetWidth()) &&
                                               uint32_t(head2.GetHeight()) <= uint32_t(head1.GetHeight()));
        // Every output frame is reduced on a palette of its own.
        if (!fits)
            reason::Note(why, reason::Make(Reason::kSecondLarger, 1, head2.GetWidth(), head2.GetHeight(),
                                           head1.GetWidth(), head1.GetHeight()));
        else if (total > INT_MAX)
            reason::Note(why, reason::Make(Reason::kTooManyFrames, 1, frames1.Count(), frames2.Count()));
        else if (!OutputWithinLimits(total, head2.GetWidth(), head2.GetHeight(), kColourFrameBytesPerPixel,
                                     kReducedFramesCost))
            reason::Note(why, reason::Make(Reason::kResultPastLimit, reason::kDestination, total, head2.GetWidth(),
                                           head2.GetHeight()));
        else {
            if (options.read)
                options.read(Plan{{{frames1.Count(), head1.GetWidth(), head1.GetHeight(), head1.GetFrameDelay()},
                                   {frames2.Count(), head2.GetWidth(), head2.GetHeight(), head2.GetFrameDelay()}},
                                  total, head2.GetWidth(), head2.GetHeight()});
            result = ComposeAndEncode(frames1, frames2, int(total), destination,
                                      DelayWith(delay.For(head1.GetFrameDelay()), options),
                                      why, options, budget);
        }
    }

    frames1.Release();
    frames2.Release();
    return result;
}

// The destination is committed only when the stream overload succeeded, after
// the inputs are closed; a failure result, a failed commit or an exception
// on the way leaves the old file.
long Overlap(wchar_t const* first, wchar_t const* second, wchar_t const* destination, unsigned long delay) {
    return Overlap(first, second, destination, delay, nullptr);
}

long Overlap(wchar_t const* first, wchar_t const* second, wchar_t const* destination, unsigned long delay,
             reason::Failure* why) {
    return OverlapWithProgress(first, second, destination, delay, why, nullptr);
}

long OverlapWithProgress(wchar_t const* first, wchar_t const* second, wchar_t const* destination,
                         unsigned long delay, reason::Failure* why, const FrameProgress& progress,
                         const InputsRead& read) {
    return OverlapFrames(first, second, destination, FrameDelay{delay}, Telling(progress, read), why);
}

long OverlapFrames(wchar_t const* first, wchar_t const* second, wchar_t const* destination, FrameDelay delay,
                   const Options& options, reason::Failure* why) {
    if (!first || !second || !destination) return reason::Note(why, reason::Make(Reason::kInvalidArgument)), kResultFail;

    reason::Failure opened[3];
    CxFile* raw = nullptr;
    CreatexFile(&raw, CQZStringW(first), kInputMode, &opened[0]);
    std::unique_ptr<CxFile> firstFile(raw);
    raw = nullptr;
    CreatexFile(&raw, CQZStringW(second), kInputMode, &opened[1]);
    std::unique_ptr<CxFile> secondFile(raw);
    raw = nullptr;
    CreatexFile(&raw, CQZStringW(destination), kOutputMode, &opened[2]);
    std::unique_ptr<CxFile> destinationFile(raw);
    DestinationCommit commit(static_cast<CxFSFile*>(destinationFile.get()));
    reason::Note(why, opened[0], 0);
    reason::Note(why, opened[1], 1);
    reason::Note(why, opened[2], reason::kDestination);

    long result = OverlapFrames(firstFile.get(), secondFile.get(), destinationFile.get(), delay, options, why);

    firstFile.reset();
    secondFile.reset();
    if (!commit.Finish(result == kResultOk, why)) result = kResultFail;
    destinationFile.reset();
    return result;
}

}  // namespace GIF
}  // namespace Util
