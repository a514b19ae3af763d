// The worker pool: every iteration runs once, on several threads when asked, errors come back to
// the caller, and loops started inside a loop or from two threads at once still finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/worker_pool.h"

namespace jov {
namespace {

struct WorkerCountGuard {
    ~WorkerCountGuard() { set_worker_count(0); }
};

TEST(WorkerPool, EveryIterationRunsOnceOnAnyNumberOfWorkers) {
    for (unsigned workers : {1u, 2u, 3u, 8u})
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{2000}}) {
            std::vector<std::atomic<int>> runs(n);
            parallel_for(n, [&](std::size_t i) { runs[i].fetch_add(1); }, workers);
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << workers << " " << n << " " << i;
        }
}

// Two iterations that each wait for the other to start can only both finish when they run at
// the same time on two threads.
TEST(WorkerPool, IterationsRunSideBySide) {
    std::atomic<int> started{0};
    std::atomic<int> met{0};
    std::mutex m;
    std::set<std::thread::id> threads;
    parallel_for(2, [&](std::size_t) {
        {
            std::lock_guard<std::mutex> lock(m);
            threads.insert(std::this_thread::get_id());
        }
        started.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (started.load() == 2) met.fetch_add(1);
    }, 2);
    EXPECT_EQ(met.load(), 2);
    EXPECT_EQ(threads.size(), 2u);
}

TEST(WorkerPool, TheFirstErrorReachesTheCallerAndThePoolServesOn) {
    std::atomic<int> ran{0};
    std::atomic<bool> thrown{false};
    EXPECT_THROW(parallel_for(100000, [&](std::size_t i) {
        ran.fetch_add(1);
        if (i == 3) {
            thrown.store(true);
            throw std::runtime_error("iteration 3");
        }
        // No other iteration ends before the failing one has run (the thread holding it may be
        // descheduled for a while), and each one after it takes a little time, so the loop
        // cannot run to its end in the moment between the throw and the pool seeing it.
        while (i > 3 && !thrown.load()) std::this_thread::yield();
        if (i > 3) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }, 4), std::runtime_error);
    // The iterations not yet handed out when the error came are skipped.
    EXPECT_LT(ran.load(), 100000);
    std::atomic<int> after{0};
    parallel_for(50, [&](std::size_t) { after.fetch_add(1); }, 4);
    EXPECT_EQ(after.load(), 50);
    // On one worker the loop stops at the error as well.
    int serial = 0;
    EXPECT_THROW(parallel_for(10, [&](std::size_t i) {
        ++serial;
        if (i == 2) throw std::runtime_error("iteration 2");
    }, 1), std::runtime_error);
    EXPECT_EQ(serial, 3);
}

TEST(WorkerPool, ALoopInsideALoopRunsOnItsCaller) {
    std::vector<std::atomic<int>> sums(8);
    std::vector<std::atomic<int>> elsewhere(8);
    parallel_for(8, [&](std::size_t i) {
        const std::thread::id outer = std::this_thread::get_id();
        parallel_for(100, [&](std::size_t j) {
            sums[i].fetch_add(static_cast<int>(j));
            if (std::this_thread::get_id() != outer) elsewhere[i].fetch_add(1);
        }, 4);
    }, 4);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(sums[i].load(), 4950);
        // The calling thread's iterations too: their inner loops stay on that thread.
        EXPECT_EQ(elsewhere[i].load(), 0) << "outer iteration " << i;
    }
}

TEST(WorkerPool, LoopsFromTwoThreadsAtOnceBothFinish) {
    std::vector<std::atomic<int>> a(3000), b(3000);
    std::thread other([&] { parallel_for(a.size(), [&](std::size_t i) { a[i].fetch_add(1); }, 4); });
    parallel_for(b.size(), [&](std::size_t i) { b[i].fetch_add(1); }, 4);
    other.join();
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].load(), 1);
        EXPECT_EQ(b[i].load(), 1);
    }
}

TEST(WorkerPool, TheWorkerCountIsTheMachinesUnlessSet) {
    WorkerCountGuard guard;
    const unsigned machine = worker_count();
    EXPECT_GE(machine, 1u);
    EXPECT_LE(machine, std::max(1u, std::thread::hardware_concurrency()));
    set_worker_count(3);
    EXPECT_EQ(worker_count(), 3u);
    // A loop without a count of its own uses the set count: no more than 3 threads take part.
    std::mutex m;
    std::set<std::thread::id> threads;
    parallel_for(3000, [&](std::size_t) {
        std::lock_guard<std::mutex> lock(m);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_LE(threads.size(), 3u);
    set_worker_count(0);
    EXPECT_EQ(worker_count(), machine);
}

}  // namespace
}  // namespace jov
