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

// Below this much work (in pixels, summed over the items) a call starts no
// threads: starting and joining one costs about as much as a few thousand
// pixels of work.
constexpr size_t kMinParallelPixels = size_t(1) << 16;

// Threads a call may use: UTILGIF_THREADS when it holds a number from 1 on
// (at most kMaxThreads), else the hardware's, at most kMaxThreads; at least 1.
XIMAGE_API unsigned WorkerThreads();

// Runs job(i) for every i in [0, count), on the calling thread and up to
// WorkerThreads() - 1 more; returns once every item is done. Items are taken
// in order, one at a time, so no more items are in flight than threads.
// `pixels` is the work of all items together: too little starts no thread.
// An exception thrown by a job stops the handing out of further items and
// is rethrown here after every thread has ended (the first one thrown).
// When a thread cannot be started, the ones that did share out the work.
XIMAGE_API void ParallelFor(size_t count, size_t pixels, const std::function<void(size_t)>& job);

}  // namespace ximage
