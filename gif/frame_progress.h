// frame_progress.h - how far an operation has come, for programs built with the
// library that show it (the command-line tool's progress line). The
// exported operations are these with no one to tell.
#pragma once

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
// Called once an operation has read its inputs and taken the request, before
// the first output frame is made, with every input in order. `delay` is the
// delay that every output frame will get, which the caller may change; null
// where frames keep their own (scaling).
using InputsRead = std::function<void(const std::vector<InputFrames>& inputs, unsigned long* delay)>;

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
