// parallel.h - worker threads that live for one call.
//
// Work on independent items (frames, rows) is shared out over threads that a
// call starts and joins before it returns: nothing outlives the call. Each
// item writes only its own results, and items are independent, so the output
// is the same for every thread count.
#pragma once

#include <cstddef>
#include <functional>

#include "ximadef.h"

namespace ximage {

// Most threads any call uses.
constexpr unsigned kMaxThreads = 16;

// Work (in pixels, summed over the items) that pays for one thread more:
// starting one costs about as much as some thousands of pixels of work, and
// each thread holds memory of its own (buffers, and the allocator's arena),
// so a job gets one thread for every this many pixels, and a small job none.
// A pixel counts once for a plain pass over it (decoding, resampling,
// coding); one that is colour-reduced counts kReducedPixelWork times.
constexpr size_t kPixelsPerThread = size_t(1) << 18;
constexpr size_t kReducedPixelWork = 16;

// Memory that the items in flight may hold between them: a job whose items
// each need `itemBytes` of working memory runs at most this much / itemBytes
// of them at once (at least one).
constexpr size_t kInFlightBytes = size_t(24) << 20;

// The hardware threads this process may run on: std::thread's count of the
// machine's, or fewer where the process is held to some of them (Linux:
// its CPU affinity, as taskset sets it); at least 1.
XIMAGE_API unsigned HardwareThreads();

// Threads a call may use: UTILGIF_THREADS when it holds a number from 1 on
// (at most kMaxThreads), else HardwareThreads, at most kMaxThreads; at most
// the budget the calling thread holds (ThreadBudget); at least 1.
XIMAGE_API unsigned WorkerThreads();

// While it lives, the calls made on the thread that holds it, and on the
// workers those calls start, use at most `threads` threads each (at least
// 1): a batch that runs several calls at once gives each its share of the
// CPUs, so that no more threads are busy than CPUs. The budget held before
// comes back when it ends.
class XIMAGE_API ThreadBudget {
public:
    explicit ThreadBudget(unsigned threads);
    ~ThreadBudget();
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;

private:
    unsigned m_before;
};

// Threads for `count` items of `pixels` work in all, each item needing
// `itemBytes` of working memory (0: little): by WorkerThreads, the work and
// kInFlightBytes; at least 1.
XIMAGE_API unsigned ThreadsFor(size_t count, size_t pixels, size_t itemBytes = 0);

// Runs job(i) for every i in [0, count), on the calling thread and up to
// ThreadsFor(count, pixels, itemBytes) - 1 more; returns once every item is
// done. Items are taken in order, one at a time, so no more items are in
// flight than threads.
// An exception thrown by a job stops the handing out of further items and
// is rethrown here after every thread has ended (the first one thrown).
// When a thread cannot be started, the ones that did share out the work.
XIMAGE_API void ParallelFor(size_t count, size_t pixels, const std::function<void(size_t)>& job,
                            size_t itemBytes = 0);

}  // namespace ximage
