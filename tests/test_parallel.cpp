// test_parallel.cpp - how many worker threads a call gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gif_builder.h"
#include "parallel.h"
#include "threads_variable.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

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

// A budget is fixed when it is taken (the variable is not read again), and
// ParallelFor runs no more items at once than its budget allows; a share of
// it is at least one thread.
TEST(ThreadBudget, BoundsTheThreadsOfACall) {
    ximage::ThreadBudget taken;
    {
        ThreadsVariable set("3");
        taken = ximage::ThreadBudget::FromEnvironment();
    }
    ThreadsVariable later("16");
    EXPECT_EQ(taken.threads, 3u);
    for (const ximage::ThreadBudget budget : {taken, ximage::ThreadBudget::Of(1), ximage::ThreadBudget::Of(2)}) {
        SCOPED_TRACE(budget.threads);
        std::atomic<unsigned> running{0}, most{0};
        ximage::ParallelFor(budget, 48, size_t(48) << 20, [&](size_t) {
            const unsigned now = ++running;
            for (unsigned seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --running;
        });
        EXPECT_LE(most.load(), budget.threads);
        EXPECT_GE(most.load(), 1u);
    }
    const struct {
        unsigned threads, calls, share;
    } shares[] = {{8, 3, 2}, {2, 5, 1}, {8, 1, 8}, {8, 0, 8}, {0, 1, 1}, {99, 1, ximage::kMaxThreads}};
    for (const auto& s : shares)
        EXPECT_EQ(ximage::ThreadBudget::Of(s.threads).Share(s.calls).threads, s.share) << s.threads << "/" << s.calls;
}

// A call's pool starts no thread for work too small to share, starts the
// helpers its budget allows once, when work first needs them, and runs
// every later ParallelFor on them: nested runs and a job that throws
// included, every item done once.
TEST(WorkerPool, StartsTheThreadsOfACallOnce) {
    ximage::WorkerPool pool;
    const ximage::ThreadBudget budget = ximage::ThreadBudget::Of(4).With(&pool);
    std::atomic<int> items{0};
    ximage::ParallelFor(budget, 30, ximage::kPixelsPerThread, [&](size_t) { ++items; });
    EXPECT_EQ(items.load(), 30);
    EXPECT_EQ(pool.Started(), 0u);

    std::mutex lock;
    std::set<std::thread::id> workers;
    for (int round = 0; round < 5; ++round) {
        std::vector<std::atomic<int>> done(48);
        ximage::ParallelFor(budget, done.size(), size_t(48) << 20, [&](size_t i) {
            {
                std::lock_guard<std::mutex> hold(lock);
                workers.insert(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // A run inside a run: on the same threads.
            if (i % 16 == 0)
                ximage::ParallelFor(budget, 8, size_t(8) << 20, [&](size_t) { ++items; });
            ++done[i];
        });
        for (auto& d : done) EXPECT_EQ(d.load(), 1);
        EXPECT_EQ(pool.Started(), 3u);
    }
    EXPECT_EQ(items.load(), 30 + 5 * 3 * 8);
    EXPECT_LE(workers.size(), 4u);

    EXPECT_THROW(ximage::ParallelFor(budget, 48, size_t(48) << 20,
                                     [&](size_t i) {
                                         if (i == 7) throw std::runtime_error("item 7");
                                     }),
                 std::runtime_error);
    std::atomic<int> after{0};
    ximage::ParallelFor(budget, 48, size_t(48) << 20, [&](size_t) { ++after; });
    EXPECT_EQ(after.load(), 48);
    EXPECT_EQ(pool.Started(), 3u);
}

// Nested runs share the call's threads: no more run at once than its budget.
TEST(WorkerPool, RunsNestedWorkWithinItsBudget) {
    ximage::WorkerPool pool;
    const ximage::ThreadBudget budget = ximage::ThreadBudget::Of(4).With(&pool);
    std::atomic<unsigned> running{0}, most{0};
    std::vector<std::atomic<int>> runs(8 * 8);
    for (auto& r : runs) r = 0;
    ximage::ParallelFor(budget, 8, size_t(1) << 30, [&](size_t outer) {
        ximage::ParallelFor(budget, 8, size_t(1) << 30, [&](size_t inner) {
            const unsigned now = ++running;
            for (unsigned seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++runs[outer * 8 + inner];
            --running;
        });
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_LE(most.load(), 4u);
    EXPECT_EQ(pool.Started(), 3u);
}

// A feed's items run once each, on a worker once let go or on the consumer
// that claims the next one no worker has begun; with no workers the
// consumer runs them all, in order.
TEST(WorkerPool, FeedRunsEachItemOnceWhereverItRuns) {
    for (const size_t workers : {size_t(0), size_t(3)}) {
        SCOPED_TRACE(workers);
        ximage::WorkerPool pool;
        constexpr size_t kItems = 40;
        std::vector<std::atomic<int>> runs(kItems);
        for (auto& r : runs) r = 0;
        std::atomic<size_t> let{2};
        const std::function<void(size_t)> job = [&](size_t i) {
            EXPECT_LT(i, let.load()) << "taken before it was let go";
            ++runs[i];
        };
        size_t claimed = 0;
        {
            ximage::WorkFeed feed(pool, kItems, workers, job);
            feed.Let(2);
            for (size_t i = 0; i < kItems; ++i) {
                if (feed.Claim(i)) {
                    job(i);
                    ++claimed;
                }
                while (runs[i].load() == 0) std::this_thread::yield();
                let = std::min(kItems, i + 3);
                feed.Let(i + 3);
            }
        }
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
        if (workers == 0) {
            EXPECT_EQ(claimed, kItems);
        }
    }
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
        forLargeJob = ximage::ThreadsFor(ximage::ThreadBudget::FromEnvironment(), 100, size_t(1) << 30);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(held, 1u);
    EXPECT_EQ(forLargeJob, 1u);
}
#endif

// Frames large enough to be drawn in bands of rows on several threads give
// the same composites as drawn on one: their pixels, how they are stored
// (colour once a second table shows, a table again once it covers all), the
// transparent index chosen, and where each changed.
TEST(WorkerThreads, LargeFramesLoadTheSameOnEveryThreadCount) {
    constexpr int kW = 1600, kH = 1300;  // over two threads' worth of pixels a frame
    gifb::Gif g;
    g.width = kW;
    g.height = kH;
    for (int i = 0; i < 16; ++i) g.globalPalette.push_back(gifb::Colour{uint8_t(i * 16), uint8_t(i * 5), uint8_t(255 - i)});
    // Whole-screen frames with index(x, y), `hole` their transparent index.
    auto whole = [&](int disposal, int hole, bool local, uint8_t (*index)(int, int)) {
        gifb::Frame f = gifb::Solid(0, 0, kW, kH, 0, 4, disposal, hole);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) f.indices[size_t(y) * kW + x] = index(x, y);
        if (local)
            for (int i = 0; i < 16; ++i) f.localPalette.push_back(gifb::Colour{uint8_t(i), uint8_t(i * 9), 7});
        return f;
    };
    // Holes in rows across the bands: on one table, index 15 transparent.
    g.frames.push_back(whole(1, 15, false, [](int x, int y) { return uint8_t(y % 97 < 3 ? 15 : (x / 7 + y / 5) % 15); }));
    // Another table in a stripe: in colour.
    g.frames.push_back(whole(1, 15, true, [](int x, int y) { return uint8_t(y > 500 && y < 800 && x % 3 ? x % 14 : 15); }));
    // The global table over all but a few rows of holes that show every
    // index of the first frame: on one table again, the transparent index
    // the first free one (16).
    g.frames.push_back(whole(1, 14, false, [](int x, int y) { return uint8_t(y < 400 && y % 89 < 2 ? 14 : (x + y) % 16 == 14 ? 15 : (x + y) % 16); }));
    // Covering everything: nothing undrawn, no transparent index.
    g.frames.push_back(whole(0, -1, false, [](int x, int y) { return uint8_t(y < 300 ? (x + y) % 13 : (x * y) % 14); }));
    const std::vector<uint8_t> bytes = gifb::Build(g);

    std::vector<CxImage> one, many;
    {
        ThreadsVariable set("1");
        one = gifb::LoadFrames(bytes);
    }
    {
        ThreadsVariable set("8");
        many = gifb::LoadFrames(bytes);
    }
    ASSERT_EQ(one.size(), g.frames.size());
    ASSERT_EQ(many.size(), one.size());
    EXPECT_TRUE(one[1].AlphaIsValid());
    EXPECT_TRUE(one[2].IsIndexed());
    EXPECT_EQ(one[2].GetTransIndex(), 16);
    EXPECT_TRUE(one[3].IsIndexed());
    EXPECT_EQ(one[3].GetTransIndex(), -1);
    for (size_t k = 0; k < one.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "frame " << k);
        const CxImage &a = one[k], &b = many[k];
        ASSERT_EQ(a.GetBpp(), b.GetBpp());
        ASSERT_EQ(a.AlphaIsValid(), b.AlphaIsValid());
        const size_t n = size_t(kW) * kH;
        EXPECT_EQ(std::memcmp(a.GetBits(), b.GetBits(), n * (a.GetBpp() == 24 ? 3 : 1)), 0);
        if (a.AlphaIsValid()) {
            EXPECT_EQ(std::memcmp(a.AlphaGetPointer(), b.AlphaGetPointer(), n), 0);
        }
        EXPECT_EQ(a.GetTransIndex(), b.GetTransIndex());
        EXPECT_EQ(a.GetPaletteSize(), b.GetPaletteSize());
        const PixelRect ra = a.GetChangedRect(), rb = b.GetChangedRect();
        EXPECT_TRUE(ra.left == rb.left && ra.top == rb.top && ra.right == rb.right && ra.bottom == rb.bottom);
        const std::vector<PixelRect> pa = a.GetChangedParts(), pb = b.GetChangedParts();
        ASSERT_EQ(pa.size(), pb.size());
        for (size_t i = 0; i < pa.size(); ++i)
            EXPECT_TRUE(pa[i].left == pb[i].left && pa[i].top == pb[i].top && pa[i].right == pb[i].right &&
                        pa[i].bottom == pb[i].bottom);
    }
}

}  // namespace
