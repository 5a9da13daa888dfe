// parallel.cpp - worker threads that live for one call.
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <sched.h>
#endif

namespace ximage {

unsigned HardwareThreads() {
#if defined(__linux__)
    // More threads than the CPUs the process may use only take turns on
    // them, each with a frame of its own in memory. The kernel gives the
    // allowed CPUs that are running, so the count needs no look at the
    // machine's (which std::thread reads from a file each time).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int usable = CPU_COUNT(&allowed);
        if (usable > 0) return unsigned(usable);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned WorkerThreads() {
    unsigned threads = std::min(HardwareThreads(), kMaxThreads);
    if (const char* text = std::getenv("UTILGIF_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1) threads = unsigned(std::min<long>(n, kMaxThreads));
    }
    return threads;
}

ThreadBudget ThreadBudget::FromEnvironment() { return Of(WorkerThreads()); }

unsigned ThreadsFor(ThreadBudget budget, size_t count, size_t pixels, size_t itemBytes) {
    size_t threads = std::min<size_t>({budget.threads, count, pixels / kPixelsPerThread});
    if (itemBytes > 0) threads = std::min(threads, kInFlightBytes / itemBytes);
    return unsigned(std::max<size_t>(threads, 1));
}

namespace {

// The items of one ParallelFor on a pool, which its caller and the workers
// that join it take in order.
struct Group {
    const std::function<void(size_t)>& job;
    const size_t count;
    const size_t workers;  // most workers at once (the caller is not counted)
    size_t active = 0;     // workers in it now (under the pool's lock)
    Group* older = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<size_t> end;  // items below it may be taken
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex firstLock;

    Group(const std::function<void(size_t)>& j, size_t n, size_t w, size_t e) : job(j), count(n), workers(w), end(e) {}
    size_t Last() const { return std::min(end.load(), count); }
    bool Open() const { return active < workers && !failed.load() && next.load() < Last(); }
    // Takes items until none is left or one has failed.
    void Work() {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            size_t i = next.load();
            if (i >= Last()) return;
            if (!next.compare_exchange_weak(i, i + 1)) continue;
            try {
                job(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(firstLock);
                if (!first) first = std::current_exception();
                failed = true;
                return;
            }
        }
    }
};

}  // namespace

struct WorkerPool::Shared {
    std::mutex lock;
    std::condition_variable work;  // a group opened, or the pool stops
    std::condition_variable left;  // a worker left a group
    Group* newest = nullptr;       // the groups running, newest first (nested ones are newer)
    std::vector<std::thread> threads;
    bool stopping = false;

    // A worker's life: joins the newest group with room until the pool stops.
    void Serve() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            Group* g = newest;
            while (g && !g->Open()) g = g->older;
            if (g) {
                ++g->active;
                hold.unlock();
                g->Work();
                hold.lock();
                --g->active;
                left.notify_all();
                continue;
            }
            if (stopping) return;
            work.wait(hold);
        }
    }
};

struct WorkFeed::Items {
    Group group;
    Items(const std::function<void(size_t)>& job, size_t count, size_t workers) : group(job, count, workers, 0) {}
};

WorkerPool::WorkerPool() : m_shared(new Shared) {}

size_t WorkerPool::Started() const {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return m_shared->threads.size();
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->stopping = true;
    }
    m_shared->work.notify_all();
    for (std::thread& t : m_shared->threads) t.join();
}

namespace {

// Registers `group` with the pool's workers, starting those it wants that
// are not running yet (when one cannot be started, those running share out
// the work).
void Begin(WorkerPool::Shared& shared, Group& group) {
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        try {
            if (shared.threads.capacity() < kMaxThreads) shared.threads.reserve(kMaxThreads);
            while (shared.threads.size() < group.workers) shared.threads.emplace_back([&shared] { shared.Serve(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        group.older = shared.newest;
        shared.newest = &group;
    }
    shared.work.notify_all();
}

// Waits until no worker is in `group` any more, and takes it off the pool.
void End(WorkerPool::Shared& shared, Group& group) {
    std::unique_lock<std::mutex> hold(shared.lock);
    shared.left.wait(hold, [&] { return group.active == 0; });
    // Groups end in the reverse order of their start on each thread, but
    // threads end theirs in any order.
    Group** link = &shared.newest;
    while (*link != &group) link = &(*link)->older;
    *link = group.older;
}

}  // namespace

void WorkerPool::Run(size_t threads, size_t count, const std::function<void(size_t)>& job) {
    Group group(job, count, threads - 1, count);
    Begin(*m_shared, group);
    group.Work();
    End(*m_shared, group);
    if (group.first) std::rethrow_exception(group.first);
}

WorkFeed::WorkFeed(WorkerPool& pool, size_t count, size_t workers, const std::function<void(size_t)>& job)
    : m_pool(pool), m_items(new Items(job, count, workers)) {
    Begin(*pool.m_shared, m_items->group);
}

WorkFeed::~WorkFeed() {
    m_items->group.failed = true;
    End(*m_pool.m_shared, m_items->group);
}

void WorkFeed::Let(size_t end) {
    WorkerPool::Shared& shared = *m_pool.m_shared;
    {
        // Under the lock, so that a worker about to wait sees it.
        std::lock_guard<std::mutex> hold(shared.lock);
        m_items->group.end = end;
    }
    shared.work.notify_all();
}

bool WorkFeed::Claim(size_t i) {
    size_t expected = i;
    return m_items->group.next.compare_exchange_strong(expected, i + 1);
}

void ParallelFor(ThreadBudget budget, size_t count, size_t pixels, const std::function<void(size_t)>& job,
                 size_t itemBytes) {
    const size_t threads = ThreadsFor(budget, count, pixels, itemBytes);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) job(i);
        return;
    }
    if (budget.pool) return budget.pool->Run(threads, count, job);

    // Threads of its own, for this call alone.
    Group group(job, count, threads - 1, count);
    std::vector<std::thread> started;
    try {
        started.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t) started.emplace_back([&group] { group.Work(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked: the ones running, and this one, do it all.
    } catch (const std::bad_alloc&) {
    }
    group.Work();
    for (auto& t : started) t.join();
    if (group.first) std::rethrow_exception(group.first);
}

}  // namespace ximage
