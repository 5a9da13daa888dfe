// parallel.cpp - worker threads that live for one call.
#include "parallel.h"

#include <algorithm>
#include <atomic>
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
    unsigned hardware = std::thread::hardware_concurrency();
#if defined(__linux__)
    // More threads than the CPUs the process may use only take turns on
    // them, each with a frame of its own in memory.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int usable = CPU_COUNT(&allowed);
        if (usable > 0 && (hardware == 0 || unsigned(usable) < hardware)) hardware = unsigned(usable);
    }
#endif
    return std::max(1u, hardware);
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
    const auto work = [&] {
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
    if (first) std::rethrow_exception(first);
}

}  // namespace ximage
