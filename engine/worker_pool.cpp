#include "engine/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/pump.h"

namespace jov {

namespace {

std::atomic<unsigned> chosen_workers{0};

// The cores this process may run on (its affinity mask), else the machine's.
unsigned machine_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The helper threads and the one loop they share. The caller of a loop works on it too; the
// helpers asked for join as they wake, and once the caller runs out of iterations no helper
// joins any more, so a loop never waits for a helper that has not started on it.
class Pool {
public:
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // False when another loop holds the pool: the caller then runs its loop alone.
    bool run(std::size_t n, const std::function<void(std::size_t)>& body, unsigned workers) {
        std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        const unsigned helpers = workers - 1;
        while (threads_.size() < helpers) threads_.emplace_back([this] { serve(); });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            body_ = &body;
            count_ = n;
            next_.store(0);
            failed_.store(false);
            error_ = nullptr;
            wanted_ = helpers;
            joined_ = 0;
            active_ = 0;
            ++generation_;
        }
        wake_.notify_all();
        {
            // A loop the caller starts from an iteration runs on the caller alone, as on a helper.
            InLoop in_loop;
            work();
        }
        std::exception_ptr error;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wanted_ = joined_;
            done_.wait(lock, [this] { return active_ == 0; });
            body_ = nullptr;
            error = error_;
            error_ = nullptr;
        }
        if (error) std::rethrow_exception(error);
        return true;
    }

private:
    void serve() {
        in_worker = true;
        pump_helper_thread = true;
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (generation_ != seen && joined_ < wanted_); });
            if (stop_) return;
            seen = generation_;
            ++joined_;
            ++active_;
            lock.unlock();
            work();
            lock.lock();
            if (--active_ == 0) done_.notify_all();
        }
    }

    void work() {
        while (!failed_.load(std::memory_order_relaxed)) {
            const std::size_t i = next_.fetch_add(1);
            if (i >= count_) return;
            try {
                (*body_)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_) error_ = std::current_exception();
                failed_.store(true);
            }
        }
    }

public:
    static thread_local bool in_worker;

private:
    struct InLoop {
        const bool saved = in_worker;
        InLoop() { in_worker = true; }
        ~InLoop() { in_worker = saved; }
        InLoop(const InLoop&) = delete;
        InLoop& operator=(const InLoop&) = delete;
    };

private:
    std::mutex busy_;  // held by the caller of the running loop
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    unsigned wanted_ = 0, joined_ = 0, active_ = 0;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
};

thread_local bool Pool::in_worker = false;

Pool& pool() {
    static Pool instance;
    return instance;
}

}  // namespace

unsigned worker_count() {
    const unsigned chosen = chosen_workers.load();
    return chosen > 0 ? chosen : machine_cores();
}

void set_worker_count(unsigned workers) { chosen_workers.store(workers); }

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body, unsigned workers) {
    if (workers == 0) workers = worker_count();
    if (n < workers) workers = static_cast<unsigned>(std::max<std::size_t>(n, 1));
    if (workers > 1 && !Pool::in_worker && pool().run(n, body, workers)) return;
    for (std::size_t i = 0; i < n; ++i) body(i);
}

}  // namespace jov
