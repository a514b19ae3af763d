// A small pool of worker threads for loops whose iterations are independent: each iteration
// owns everything it writes (its own diagrams, its own run state) and the caller joins the
// results in iteration order, so a loop gives the same result on any number of workers.
//
// The pool's threads are started on first use and live for the process; they run one loop at
// a time. A loop asked for while another runs (from a worker, or from a second thread) runs on
// its caller alone. The number of workers is the machine's core count unless set (tests and
// benchmarks set it to compare counts).
#pragma once

#include <cstddef>
#include <functional>

namespace jov {

// The workers a loop uses, the calling thread included: the set count, else the machine's.
unsigned worker_count();
// 0 returns to the machine's core count.
void set_worker_count(unsigned workers);

// Runs body(i) for every i in [0, n), on up to `workers` threads (0: worker_count()), the
// calling thread being one of them, and returns when every iteration has ended. Iterations are
// handed out in order, one at a time. When an iteration throws, the iterations not yet started
// are skipped and the first exception is thrown again here once the running ones have ended.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body, unsigned workers = 0);

}  // namespace jov
