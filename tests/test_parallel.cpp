// test_parallel.cpp - how many worker threads a call gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "parallel.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// Sets UTILGIF_THREADS for one scope (null: unset), restoring it after.
class ThreadsVariable {
public:
    explicit ThreadsVariable(const char* value) {
        if (const char* old = std::getenv("UTILGIF_THREADS")) m_old = old, m_had = true;
        Set(value);
    }
    ~ThreadsVariable() { Set(m_had ? m_old.c_str() : nullptr); }

private:
    static void Set(const char* value) {
#if defined(_WIN32)
        _putenv_s("UTILGIF_THREADS", value ? value : "");
#else
        if (value) setenv("UTILGIF_THREADS", value, 1);
        else unsetenv("UTILGIF_THREADS");
#endif
    }
    std::string m_old;
    bool m_had = false;
};

TEST(WorkerThreads, FollowTheVariableWithinTheCap) {
    const unsigned hardware = std::min(ximage::HardwareThreads(), ximage::kMaxThreads);
    const struct {
        const char* value;
        unsigned threads;
    } cases[] = {{"1", 1}, {"3", 3}, {"16", 16}, {"99", ximage::kMaxThreads},
                 {"0", hardware}, {"-2", hardware}, {"4x", hardware}, {"", hardware}, {nullptr, hardware}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ThreadsVariable set(c.value);
        EXPECT_EQ(ximage::WorkerThreads(), c.threads);
    }
    EXPECT_GE(ximage::HardwareThreads(), 1u);
    EXPECT_LE(ximage::HardwareThreads(), std::max(1u, std::thread::hardware_concurrency()));
}

#if defined(__linux__)
// A process held to some CPUs (taskset) starts no more threads than it may
// run at once.
TEST(WorkerThreads, NoMoreThanTheCpusTheProcessMayUse) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    unsigned held, forLargeJob;
    {
        ThreadsVariable unset(nullptr);
        held = ximage::WorkerThreads();
        forLargeJob = ximage::ThreadsFor(100, size_t(1) << 30);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(held, 1u);
    EXPECT_EQ(forLargeJob, 1u);
}
#endif

}  // namespace
