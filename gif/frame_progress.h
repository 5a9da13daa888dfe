// frame_progress.h - how far an operation has come, for programs built with the
// library that show it (the command-line tool's progress line). The
// exported operations are these with no one to tell.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "failure_reasons.h"
#include "ximage.h"

namespace Util {
namespace GIF {

// Called after each output frame is made: frames done and frames in all.
// The encoding of all of them follows the last call.
using FrameProgress = std::function<void(int done, int total)>;

// Counts the output frames made on worker threads and tells `progress` (may
// be empty) of each, one call at a time.
class FramesDone {
public:
    FramesDone(const FrameProgress& progress, int total) : m_progress(progress), m_total(total) {}
    void One() {
        if (!m_progress) return;
        std::lock_guard<std::mutex> hold(m_lock);
        m_progress(++m_done, m_total);
    }

private:
    const FrameProgress& m_progress;
    const int m_total;
    std::mutex m_lock;
    int m_done = 0;
};

// An input as the operation read it: its frame count and its first frame's
// size and delay (hundredths of a second).
struct InputFrames {
    long frames;
    unsigned long width, height;
    unsigned long delay;
};
// What an operation read and what it will make: its inputs in order, and
// the output's frame count and size.
struct Plan {
    std::vector<InputFrames> inputs;
    int64_t frames = 0;
    unsigned long width = 0, height = 0;
};
// Called once an operation has read its inputs and taken the request, before
// the first output frame is made.
using InputsRead = std::function<void(const Plan& plan)>;

// The delay of every frame of overlap and merge when none is asked for and
// the first input's first frame has none.
constexpr unsigned long kDefaultDelay = 10;
// The delay every output frame of overlap and merge gets: `delay`, or the
// first input's first-frame delay (kDefaultDelay when it has none).
struct FrameDelay {
    unsigned long delay = kDefaultDelay;
    bool fromFirstInput = false;

    unsigned long For(unsigned long firstInputDelay) const {
        if (!fromFirstInput) return delay;
        return firstInputDelay ? firstInputDelay : kDefaultDelay;
    }
};

// Overlap and Merge of utilgif_reasons.h, telling progress and what they
// read (either may be empty).
long OverlapWithProgress(CxFile* first, CxFile* second, CxFile* destination, unsigned long delay,
                         reason::Failure* why, const FrameProgress& progress, const InputsRead& read = nullptr);
long OverlapWithProgress(wchar_t const* first, wchar_t const* second, wchar_t const* destination,
                         unsigned long delay, reason::Failure* why, const FrameProgress& progress,
                         const InputsRead& read = nullptr);
long MergeWithProgress(std::vector<CxFile*>& inputs, std::vector<int>& startFrames, CxFile* destination,
                       unsigned long delay, reason::Failure* why, const FrameProgress& progress,
                       const InputsRead& read = nullptr);
long MergeWithProgress(std::vector<wchar_t const*>& inputs, std::vector<int>& startFrames,
                       wchar_t const* destination, unsigned long delay, reason::Failure* why,
                       const FrameProgress& progress, const InputsRead& read = nullptr);

}  // namespace GIF
}  // namespace Util
