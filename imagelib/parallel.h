// parallel.h - worker threads that live for one call.
//
// Work on independent items (frames, rows) is shared out over threads that a
// call starts and joins before it returns: nothing outlives the call. Each
// item writes only its own results, and items are independent, so the output
// is the same for every thread count.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "ximadef.h"

namespace ximage {

// Most threads any call uses.
constexpr unsigned kMaxThreads = 16;

// Work (in pixels, summed over the items) that pays for one thread more:
// starting one costs about as much as some thousands of pixels of work, and
// each thread holds memory of its own (buffers, and the allocator's arena),
// so a job gets one thread for every this many pixels, and a small job none.
// A pixel counts once for a plain pass over it (decoding, resampling,
// coding); one that is colour-reduced counts kReducedPixelWork times. A
// GIF frame's coding tries the ways it may be written, each an LZW pass of
// its own: a pixel of a frame large enough to be a thread's work that way
// counts kCodedPixelWork times (smaller frames as a plain pass, so that a
// small job starts no threads for it).
constexpr size_t kPixelsPerThread = size_t(1) << 18;
constexpr size_t kReducedPixelWork = 16;
constexpr size_t kCodedPixelWork = 4;

// Memory that the items in flight may hold between them: a job whose items
// each need `itemBytes` of working memory runs at most this much / itemBytes
// of them at once (at least one).
constexpr size_t kInFlightBytes = size_t(24) << 20;

// The hardware threads this process may run on: std::thread's count of the
// machine's, or fewer where the process is held to some of them (Linux:
// its CPU affinity, as taskset sets it); at least 1.
XIMAGE_API unsigned HardwareThreads();

// Threads a call may use: UTILGIF_THREADS when it holds a number from 1 on
// (at most kMaxThreads), else HardwareThreads, at most kMaxThreads; at least 1.
// Read by ThreadBudget::FromEnvironment only.
XIMAGE_API unsigned WorkerThreads();

class WorkerPool;

// The threads one call may use, fixed when the call begins and handed down
// to every ParallelFor it makes: the environment is read once a call, and a
// caller that runs calls side by side (the tool's batch mode) gives each its
// share of the process's CPUs. Any budget gives the same output; it bounds
// only how many threads work at once. With a pool, ParallelFor runs on its
// threads; without one, each ParallelFor starts and joins its own.
struct ThreadBudget {
    unsigned threads = 1;  // 1 to kMaxThreads
    WorkerPool* pool = nullptr;

    // WorkerThreads(), read now.
    XIMAGE_API static ThreadBudget FromEnvironment();
    // n threads (0 taken as 1, more than kMaxThreads as kMaxThreads).
    static ThreadBudget Of(unsigned n) { return ThreadBudget{n < 1 ? 1u : n > kMaxThreads ? kMaxThreads : n}; }
    // The share of each of `calls` calls made side by side: the budget
    // divided among them, at least one thread each (without the pool: each
    // call has its own).
    ThreadBudget Share(unsigned calls) const { return Of(calls <= 1 ? threads : threads / calls); }
    // The same threads, run on `workers` (may be null).
    ThreadBudget With(WorkerPool* workers) const { return ThreadBudget{threads, workers}; }
    // At most n of these threads (at least 1), on the same workers.
    ThreadBudget AtMost(unsigned n) const { return Of(n < threads ? n : threads).With(pool); }
};

// The worker threads of one call, kept from one ParallelFor to the next
// and shared by all of them, nested ones too: the first that needs helpers
// starts them, a later one that needs more adds to them, and they wait
// between runs; the pool's owner (the call) joins them when it ends. A
// call whose every run is small starts none. (Starting and joining a
// thread costs tens of microseconds, as much as a band of a large frame
// takes to draw or resample.)
class XIMAGE_API WorkerPool {
public:
    WorkerPool();
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // ParallelFor's work on the pool: job(i) for every i in [0, count), on
    // the calling thread and up to threads - 1 of the pool's (started as
    // needed; fewer when no more can be started, or while others are busy),
    // items taken in order; the first exception of a job is rethrown once
    // no thread runs one any more.
    void Run(size_t threads, size_t count, const std::function<void(size_t)>& job);
    // Threads started so far.
    size_t Started() const;

    struct Shared;

private:
    friend class WorkFeed;
    std::unique_ptr<Shared> m_shared;
};

// Items handed to a pool's threads in order as they are let go, for work
// that feeds a step run in order elsewhere (frames decoded ahead of their
// compositing): job(i) runs on one of them once items up to i are let go,
// or on the consumer, which may claim an item nobody has begun. job must
// not throw. Destroying the feed stops the handing out and waits for the
// items running.
class XIMAGE_API WorkFeed {
public:
    // At most `workers` of the pool's threads at once (0: none).
    WorkFeed(WorkerPool& pool, size_t count, size_t workers, const std::function<void(size_t)>& job);
    WorkFeed(const WorkFeed&) = delete;
    WorkFeed& operator=(const WorkFeed&) = delete;
    ~WorkFeed();

    // Items below `end` may be taken.
    void Let(size_t end);
    // True when item i is the next one and nobody has begun it: it is then
    // the caller's to run.
    bool Claim(size_t i);

    struct Items;

private:
    WorkerPool& m_pool;
    std::unique_ptr<Items> m_items;
};

// Threads for `count` items of `pixels` work in all, each item needing
// `itemBytes` of working memory (0: little): by the budget, the work and
// kInFlightBytes; at least 1.
XIMAGE_API unsigned ThreadsFor(ThreadBudget budget, size_t count, size_t pixels, size_t itemBytes = 0);

// Runs job(i) for every i in [0, count), on the calling thread and up to
// ThreadsFor(budget, count, pixels, itemBytes) - 1 more; returns once every
// item is done. Items are taken in order, one at a time, so no more items
// are in flight than threads.
// An exception thrown by a job stops the handing out of further items and
// is rethrown here after every thread has ended (the first one thrown).
// When a thread cannot be started, the ones that did share out the work.
// On a budget with a pool, the other threads are the pool's workers.
XIMAGE_API void ParallelFor(ThreadBudget budget, size_t count, size_t pixels, const std::function<void(size_t)>& job,
                            size_t itemBytes = 0);

}  // namespace ximage
