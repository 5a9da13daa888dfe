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

struct WorkerPool::State {
    mutable std::mutex lock;
    std::condition_variable wake;  // a run begins, or the pool ends
    std::condition_variable done;  // a helper finished its part of the run
    std::vector<std::thread> threads;
    const std::function<void()>* work = nullptr;
    uint64_t run = 0;     // counts the runs begun
    size_t taking = 0;    // helpers taking part in this run: the first ones
    size_t finished = 0;  // of those, the ones done
    bool running = false;
    bool ending = false;

    // Helper `index`: takes part in every run that counts it in, until the end.
    void Serve(size_t index) {
        std::unique_lock<std::mutex> hold(lock);
        uint64_t seen = 0;
        for (;;) {
            wake.wait(hold, [&] { return ending || run != seen; });
            if (ending) return;
            seen = run;
            if (index >= taking) continue;
            const std::function<void()>& job = *work;
            hold.unlock();
            job();
            hold.lock();
            if (++finished == taking) done.notify_one();
        }
    }
};

WorkerPool::WorkerPool() : m_state(new State) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->ending = true;
    }
    m_state->wake.notify_all();
    for (auto& thread : m_state->threads) thread.join();
}

size_t WorkerPool::Started() const {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->threads.size();
}

bool WorkerPool::Run(size_t helpers, const std::function<void()>& work) {
    State& s = *m_state;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.running) return false;
        s.running = true;
        try {
            s.threads.reserve(helpers);
            while (s.threads.size() < helpers) {
                const size_t index = s.threads.size();
                s.threads.emplace_back([&s, index] { s.Serve(index); });
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked: the ones running, and this one, do it all.
        } catch (const std::bad_alloc&) {
        }
        s.taking = std::min(helpers, s.threads.size());
        s.finished = 0;
        s.work = &work;
        ++s.run;
    }
    s.wake.notify_all();
    work();
    std::unique_lock<std::mutex> hold(s.lock);
    s.done.wait(hold, [&] { return s.finished == s.taking; });
    s.work = nullptr;
    s.running = false;
    return true;
}

void ParallelFor(ThreadBudget budget, size_t count, size_t pixels, const std::function<void(size_t)>& job,
                 size_t itemBytes) {
    const size_t threads = ThreadsFor(budget, count, pixels, itemBytes);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) job(i);
        return;
    }

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex firstLock;
    const std::function<void()> work = [&] {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                job(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(firstLock);
                if (!first) first = std::current_exception();
                failed = true;
                return;
            }
        }
    };

    if (!budget.pool || !budget.pool->Run(threads - 1, work)) {
        std::vector<std::thread> started;
        try {
            started.reserve(threads - 1);
            for (size_t t = 1; t < threads; ++t) started.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked: the ones running, and this one, do it all.
        } catch (const std::bad_alloc&) {
        }
        work();
        for (auto& t : started) t.join();
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace ximage
