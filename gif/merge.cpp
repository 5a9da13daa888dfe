// merge.cpp - Merge: animations of equal height side by side.
//
// Input j fills the columns from the sum of the first-frame widths before it,
// showing in output frame i its frame (s_j + i) mod n_j. The output has as
// many frames as the running least common multiple L of the frame counts,
// which must never exceed the largest count M met so far (so L ends as M).
// The entries with options may keep the inputs' holes and the first input's
// loop setting.
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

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

// The start frame brought into 0 .. n - 1 (floor modulo: -1 is the last frame).
int StartInRange(int start, int n) {
    const int r = start % n;
    return r < 0 ? r + n : r;
}

}  // namespace

long Merge(std::vector<CxFile*>& inputs, std::vector<int>& startFrames, CxFile* destination, unsigned long delay) {
    return Merge(inputs, startFrames, destination, delay, nullptr);
}

long Merge(std::vector<CxFile*>& inputs, std::vector<int>& startFrames, CxFile* destination, unsigned long delay,
           reason::Failure* why) {
    return MergeWithProgress(inputs, startFrames, destination, delay, why, nullptr);
}

// The lists are copied: the steps take them by plain reference, as the
// exports always have.
long Merge(const std::vector<CxFile*>& inputs, const std::vector<int>& startFrames, CxFile* destination,
           unsigned long delay) {
    return Merge(inputs, startFrames, destination, delay, nullptr);
}

long Merge(const std::vector<CxFile*>& inputs, const std::vector<int>& startFrames, CxFile* destination,
           unsigned long delay, reason::Failure* why) {
    std::vector<CxFile*> files(inputs);
    std::vector<int> starts(startFrames);
    return Merge(files, starts, destination, delay, why);
}

long MergeWithProgress(std::vector<CxFile*>& inputs, std::vector<int>& startFrames, CxFile* destination,
                       unsigned long delay, reason::Failure* why, const FrameProgress& progress,
                       const InputsRead& read) {
    return MergeFrames(inputs, startFrames, destination, FrameDelay{delay}, Telling(progress, read), why);
}

long MergeFrames(std::vector<CxFile*>& inputs, std::vector<int>& startFrames, CxFile* destination,
                 FrameDelay delay, const Options& options, reason::Failure* why) {
    const reason::Failure invalid = reason::Make(Reason::kInvalidArgument);
    if (inputs.size() != startFrames.size()) return reason::Note(why, invalid), kResultFail;
    if (!destination) return reason::Note(why, invalid), kResultFail;
    for (CxFile* input : inputs)
        if (!input) return reason::Note(why, invalid), kResultFail;

    ximage::WorkerPool workers;  // the call's threads, joined when it returns
    const ximage::ThreadBudget budget = BudgetOf(options).With(&workers);
    OwnedList<LoadedFrames> records;  // the accepted inputs in input order
    int largest = 0;     // M
    int multiple = 0;    // L
    uint32_t height = 0;  // H
    uint64_t width = 0;   // W
    long result = kResultOk;

    for (size_t j = 0; j < inputs.size(); ++j) {
        const int file = int(j);
        LoadedFrames loaded;
        reason::Failure loadedWhy;
        loaded.Load(inputs[j], 0, &loadedWhy, budget);
        const int n = loaded.Count();
        if (loaded.Empty()) {
            reason::Note(why, loadedWhy, file);
            result = kResultFail;
            break;
        }
        const int before = largest;
        if (n > largest) largest = n;
        const int64_t next = multiple == 0 ? n : LeastCommonMultiple(multiple, n);
        if (next > INT_MAX || next > largest) {
            reason::Note(why, reason::Make(Reason::kFrameCountsDiffer, file, before, n));
            result = kResultInvalidArg;
            break;
        }
        multiple = int(next);
        const uint32_t frameHeight = uint32_t(loaded[0].GetHeight());
        if (height == 0) height = frameHeight;
        if (frameHeight != height) {
            reason::Note(why, reason::Make(Reason::kHeightsDiffer, file, frameHeight, height));
            result = kResultFail;
            break;
        }
        width += uint32_t(loaded[0].GetWidth());
        // Wider than any picture may be: no need to load the rest.
        if (width > ximage::kMaxDimension) {
            reason::Note(why, reason::Make(Reason::kPastSideLimit, reason::kDestination, int64_t(width), height,
                                           ximage::kMaxDimension));
            result = kResultFail;
            break;
        }
        // The frames stay with `loaded` when the list cannot grow.
        LoadedFrames& kept = records.Append(std::make_unique<LoadedFrames>());
        kept.Adopt(loaded.Take(), n);
    }

    // Every output frame is reduced on a palette of its own.
    if (result == kResultOk &&
        !OutputWithinLimits(multiple, width, height, kColourFrameBytesPerPixel, kReducedFramesCost)) {
        reason::Note(why, reason::Make(Reason::kResultPastLimit, reason::kDestination, multiple, int64_t(width), height));
        result = kResultFail;
    }

    if (result == kResultOk) {
        const std::vector<LoadedFrames*>& list = records.Items();
        std::vector<int> starts(list.size());
        for (size_t j = 0; j < list.size(); ++j) starts[j] = StartInRange(startFrames[j], list[j]->Count());
        if (options.read) {
            Plan plan{{}, multiple, (unsigned long)width, height};
            for (const LoadedFrames* record : list) {
                const CxImage& head = (*record)[0];
                plan.inputs.push_back({record->Count(), head.GetWidth(), head.GetHeight(), head.GetFrameDelay()});
            }
            options.read(plan);
        }
        const unsigned long frameDelay =
            DelayWith(delay.For(list.empty() ? 0 : (*list[0])[0].GetFrameDelay()), options);
        // Which input frames have holes to keep, each found once.
        std::vector<std::vector<char>> clear(list.size());
        if (options.keepTransparency)
            for (size_t j = 0; j < list.size(); ++j) {
                clear[j].resize(size_t(list[j]->Count()));
                ximage::ParallelFor(budget, clear[j].size(), clear[j].size() * size_t((*list[j])[0].GetWidth()) * (*list[j])[0].GetHeight(), [&](size_t f) {
                    clear[j][f] = (*list[j])[f].HasTransparency();
                });
            }

        OutputFrames output(static_cast<size_t>(multiple));
        for (int i = 0; i < multiple; ++i) output[size_t(i)] = new CxImage(CXIMAGE_FORMAT_GIF);
        // Output frames are independent: each is made on a worker thread, and
        // progress counts the frames done.
        const size_t pixels = size_t(width) * height;
        FramesDone done(options.progress, multiple);
        std::atomic<bool> refused{false}, holes{false};
        const ximage::ReduceStyle style = ReduceStyleOf(options.encoding);
        ximage::ParallelFor(budget, size_t(multiple), size_t(multiple) * pixels * ximage::kReducedPixelWork, [&](size_t k) {
            const int i = int(k);
            CxImage* frame = output[k];
            if (!frame->Create(uint32_t(width), height, 24, 0)) {
                refused = true;
                return;
            }
            long left = 0;
            for (size_t j = 0; j < list.size(); ++j) {
                const LoadedFrames& record = *list[j];
                const int n = record.Count();
                int64_t index = int64_t(starts[j]) + i % n;  // (s + i) mod n without overflow
                if (index >= n) index -= n;
                frame->PasteFrom(record[index], left, 0);  // points past the edges are left out
                if (!clear[j].empty() && clear[j][size_t(index)]) frame->PasteAlphaFrom(record[index], left, 0);
                left += long(uint32_t(record[0].GetWidth()));
            }
            frame->SetFrameDelay(frameDelay);
            if (ReduceOutputFrame(*frame, options.keepTransparency, style)) holes = true;
            done.One();
        }, 10 * pixels);  // the joined colour frame, the diffusion's rows, the palette search
        if (refused) {
            reason::Note(why, reason::Make(Reason::kResultPastLimit, reason::kDestination, multiple, int64_t(width),
                                           height));
            result = kResultFail;
        }

        if (result == kResultOk) {
            CxImageGIF encoder;
            encoder.SetThreads(budget);
            ApplyLoopSetting(encoder, options.loop, list.empty() ? -1 : (*list[0])[0].GetLoops());
            // Frames with holes show alone: nothing of the frame before through them.
            if (holes) encoder.SetDisposalMethod(2);
            reason::Failure encodedWhy;
            result = EncodeWithin(encoder, destination, output.Data(), multiple, options.encoding, &encodedWhy)
                         ? kResultOk
                         : kResultFail;
            reason::Note(why, encodedWhy);
            if (result != kResultOk) reason::Note(why, reason::Make(Reason::kCannotWrite, reason::kDestination));
        }
        output.Release(true);
    }

    records.Release();
    return result;
}

long Merge(std::vector<wchar_t const*>& inputs, std::vector<int>& startFrames, wchar_t const* destination,
           unsigned long delay) {
    return Merge(inputs, startFrames, destination, delay, nullptr);
}

long Merge(std::vector<wchar_t const*>& inputs, std::vector<int>& startFrames, wchar_t const* destination,
           unsigned long delay, reason::Failure* why) {
    return MergeWithProgress(inputs, startFrames, destination, delay, why, nullptr);
}

long Merge(const std::vector<wchar_t const*>& inputs, const std::vector<int>& startFrames, wchar_t const* destination,
           unsigned long delay) {
    return Merge(inputs, startFrames, destination, delay, nullptr);
}

long Merge(const std::vector<wchar_t const*>& inputs, const std::vector<int>& startFrames, wchar_t const* destination,
           unsigned long delay, reason::Failure* why) {
    std::vector<wchar_t const*> paths(inputs);
    std::vector<int> starts(startFrames);
    return Merge(paths, starts, destination, delay, why);
}

long MergeWithProgress(std::vector<wchar_t const*>& inputs, std::vector<int>& startFrames,
                       wchar_t const* destination, unsigned long delay, reason::Failure* why,
                       const FrameProgress& progress, const InputsRead& read) {
    return MergeFrames(inputs, startFrames, destination, FrameDelay{delay}, Telling(progress, read), why);
}

long MergeFrames(std::vector<wchar_t const*>& inputs, std::vector<int>& startFrames, wchar_t const* destination,
                 FrameDelay delay, const Options& options, reason::Failure* why) {
    const reason::Failure invalid = reason::Make(Reason::kInvalidArgument);
    if (!destination) return reason::Note(why, invalid), kResultFail;
    if (inputs.size() != startFrames.size()) return reason::Note(why, invalid), kResultFail;

    OwnedList<CxFile> opened;  // the input streams, destroyed from the last to the first
    long result = kResultFail;
    bool allOpened = true;
    for (size_t j = 0; j < inputs.size(); ++j) {
        CxFile* file = nullptr;
        reason::Failure openedWhy;
        if (inputs[j])
            CreatexFile(&file, CQZStringW(inputs[j]), kInputMode, &openedWhy);
        else
            openedWhy = invalid;
        if (!file) {
            reason::Note(why, openedWhy, int(j));
            allOpened = false;
            break;
        }
        opened.Append(std::unique_ptr<CxFile>(file));
    }

    // The destination is committed only when the stream overload succeeded,
    // after the inputs are closed; a failure result, a failed commit or an
    // exception on the way leaves the old file.
    if (allOpened) {
        CxFile* raw = nullptr;
        reason::Failure openedWhy;
        CreatexFile(&raw, CQZStringW(destination), kOutputMode, &openedWhy);
        std::unique_ptr<CxFile> destinationFile(raw);
        DestinationCommit commit(static_cast<CxFSFile*>(destinationFile.get()));
        reason::Note(why, openedWhy, reason::kDestination);
        result = MergeFrames(opened.Items(), startFrames, destinationFile.get(), delay, options, why);
        opened.Release();
        if (!commit.Finish(result == kResultOk, why) && result == kResultOk) result = kResultFail;
        destinationFile.reset();
    }

    opened.Release();
    return result;
}

}  // namespace GIF
}  // namespace Util
