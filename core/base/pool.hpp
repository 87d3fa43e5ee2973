// The process-wide worker pool.
//
// One oneTBB arena with one worker per available processor (override with the
// environment variable THALREN_NATIVE_NUM_THREADS), created on first use and
// never shut down. `parallel_for` and `parallel_map` run a data-parallel loop
// in it and return when every item is done; `parallel_map` places result i at
// index i, so a pooled result always equals the sequential one. Exceptions
// thrown by an item propagate to the caller. Nested use (a pooled loop inside
// a pooled loop) is safe: the inner loop joins the same arena.
//
// A process forked after the pool started runs pooled loops on its calling
// thread: the parent's workers do not exist there and may have held the
// scheduler's locks at the fork. Results are the same either way.
//
// The pool's own failures are the environment's, not the caller's: when it
// cannot start its threads the loop throws RuntimeError (an allocation
// failure stays std::bad_alloc), and a later call tries again.
//
// Work handed to the pool must not touch Python objects.
//
// Which functions use the pool, and from which batch size, is stated once,
// below (PoolRule); every pooled function asks its rule, and every function
// not listed there runs on the calling thread.
#pragma once

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/interrupt.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace thalren::parallel {

// ---- Pool policy -----------------------------------------------------------

// A batch of `items` goes to the pool when it holds more than `above` items.
struct PoolRule {
  std::size_t above;
  constexpr bool pooled(std::size_t items) const { return items > above; }
};

// Batches of more than this many vectors go to the pool (in the functions
// listed at kVectorBatch); smaller batches stay on the calling thread.
inline constexpr std::size_t PARALLEL_THRESHOLD = 100;

// count_tokens_fast_batch, BpeTokenizer.count_tokens_batch,
// similarity_matrix and knn_graph: every batch, whatever its size.
inline constexpr PoolRule kAlways{0};
// batch_extract_file_paths: 10 texts or more.
inline constexpr PoolRule kTextBatch{9};
// batch_matmul_vector and random_projection: more than 10 vectors.
inline constexpr PoolRule kVectorProducts{10};
// batch_cosine_similarity, batch_cosine_similarity_normalized,
// top_k_similar, top_k_similar_normalized, batch_normalize_vectors,
// batch_quantize_embeddings, batch_quantized_cosine_similarity (more than
// 100 vectors), and every matrix-vector product over more than 100 rows.
inline constexpr PoolRule kVectorBatch{PARALLEL_THRESHOLD};
// pairwise_distances: more than 100 embeddings.
inline constexpr PoolRule kPairwise{PARALLEL_THRESHOLD};
// EmbeddingIndex.query: an index of more than 2^18 stored floats (rows x
// dim), scanned in blocks of rows.
inline constexpr PoolRule kIndexScan{std::size_t{1} << 18};
// Everything else runs on the calling thread: among the batch functions,
// batch_is_stdlib_modules and batch_contains_any (each item costs less than
// handing it over), and cosine_similarity, EmbeddingIndex's other methods and
// the graph functions.

// ---- Running loops ---------------------------------------------------------

// Number of workers in the pool (at least 1).
std::size_t worker_count();

// The worker count the pool is created with: THALREN_NATIVE_NUM_THREADS when
// it holds a whole number from 1 to 1024, otherwise one per processor. Read
// once, at the first call; `ignored` explains a set value that was not used
// (empty when there is none), for the caller to warn about.
struct WorkerSetting {
  std::size_t workers;
  std::string ignored;
};
const WorkerSetting& worker_setting();

// The pool's arena.
oneapi::tbb::task_arena& arena();

namespace detail {
// True in a process forked after the pool started.
bool forked_child() noexcept;
// Throws RuntimeError for a failure of the pool itself (it could not start
// its threads), keeping the reason.
[[noreturn]] void throw_pool_failure(const std::exception& cause);
}  // namespace detail

namespace detail {
// Runs fn over [0, n) in the arena, as one region; the calling thread's watch
// is suspended inside it.
template <class RangeFn>
void run_region(std::size_t n, RangeFn& fn, std::size_t grain) {
  const interrupt::Suspended suspended;
  // Tells the work's own exceptions, which propagate unchanged, from the
  // scheduler's.
  std::atomic<bool> work_threw{false};
  try {
    arena().execute([&] {
      oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, grain),
                                [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                                  try {
                                    fn(r.begin(), r.end());
                                  } catch (...) {
                                    work_threw.store(true, std::memory_order_relaxed);
                                    throw;
                                  }
                                });
    });
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (work_threw.load(std::memory_order_relaxed)) throw;
    throw_pool_failure(e);
  }
}

// A region that stops handing out work once `deadline` has passed: the
// threads claim ranges from [begin, n) until none is left or the time is up.
// Item costs are unknown, so each thread starts with `grain` items and
// doubles its claims while a claim takes less than a millisecond, up to a
// share of what is left. Returns the end of the prefix of [begin, n) that is
// done.
template <class RangeFn>
std::size_t run_wave(std::size_t begin, std::size_t n, RangeFn& fn, std::size_t grain,
                     std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  const std::size_t threads = static_cast<std::size_t>(arena().max_concurrency());
  std::atomic<std::size_t> next{begin};
  auto claim_loop = [&] {
    std::size_t size = grain;
    for (Clock::time_point now = Clock::now(); now < deadline;) {
      const std::size_t seen = next.load(std::memory_order_relaxed);
      if (seen >= n) return;
      const std::size_t take = std::max(grain, std::min(size, (n - seen) / (2 * threads)));
      const std::size_t first = next.fetch_add(take, std::memory_order_relaxed);
      if (first >= n) return;
      fn(first, std::min(n, first + take));
      const Clock::time_point then = Clock::now();
      if (then - now < std::chrono::milliseconds(1)) size = take * 2;
      now = then;
    }
  };
  auto per_thread = [&](std::size_t, std::size_t) { claim_loop(); };
  run_region(threads, per_thread, 1);
  // Every range claimed below `next` has been completed by the region's end.
  return std::min(n, next.load(std::memory_order_relaxed));
}
}  // namespace detail

// Calls fn(begin, end) on disjoint index ranges covering [0, n). `grain` is
// the smallest range worth handing to a worker.
//
// When the calling thread has an interrupt watch (a long call from Python),
// the work goes out in waves of about a watch interval each, and the watch is
// asked between waves, on the calling thread and outside the pool: an
// interrupt stops the work after the current wave.
template <class RangeFn>
void parallel_for_ranges(std::size_t n, RangeFn&& fn, std::size_t grain = 1) {
  if (n == 0) return;
  if (detail::forked_child()) {
    fn(std::size_t{0}, n);
    return;
  }
  interrupt::Poller poller;
  if (!poller.watching()) {
    detail::run_region(n, fn, grain);
    return;
  }
  for (std::size_t done = 0;;) {
    done = detail::run_wave(done, n, fn, std::max<std::size_t>(grain, 1),
                            std::chrono::steady_clock::now() + interrupt::Watch::kInterval);
    if (done >= n) return;
    poller.check();
  }
}

// Calls fn(i) for every i in [0, n).
template <class Fn>
void parallel_for(std::size_t n, Fn&& fn, std::size_t grain = 1) {
  parallel_for_ranges(
      n,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) fn(i);
      },
      grain);
}

// Calls fn(begin, end) over [0, n): in the pool when `rule` pools a batch of
// n items, otherwise once, on the calling thread, with the whole range.
template <class RangeFn>
void for_ranges(PoolRule rule, std::size_t n, RangeFn&& fn, std::size_t grain = 1) {
  if (n == 0) return;
  if (rule.pooled(n)) {
    parallel_for_ranges(n, fn, grain);
  } else {
    fn(std::size_t{0}, n);
  }
}

// Returns {fn(0), fn(1), ..., fn(n-1)}, computed in the pool.
template <class T, class Fn>
std::vector<T> parallel_map(std::size_t n, Fn&& fn, std::size_t grain = 1) {
  std::vector<T> out(n);
  parallel_for(n, [&](std::size_t i) { out[i] = fn(i); }, grain);
  return out;
}

// {fn(0), ..., fn(n-1)}: in the pool when `rule` pools a batch of n items,
// otherwise on the calling thread.
template <class T, class Fn>
std::vector<T> map(PoolRule rule, std::size_t n, Fn&& fn, std::size_t grain = 1) {
  if (rule.pooled(n)) return parallel_map<T>(n, fn, grain);
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(fn(i));
  return out;
}

// Runs copies of `fn` on the pool's workers while the calling thread goes on,
// for work the caller consumes as it completes (a result handed out piece by
// piece while later pieces are computed). `fn` claims its work from state it
// shares with the caller, who claims from the same state whenever it would
// otherwise wait: the work is complete even if no worker ever runs a copy (a
// forked child, a pool that cannot start, workers busy elsewhere). `fn` must
// not throw. The destructor waits for every copy handed over; a copy not yet
// started by then runs on the calling thread and finds nothing left to claim.
class Helpers {
 public:
  template <class Fn>
  Helpers(std::size_t copies, const Fn& fn) {
    if (copies == 0 || detail::forked_child()) return;
    try {
      arena().execute([&] {
        for (std::size_t i = 0; i < copies; ++i) {
          group_.run(fn);
          handed_over_ = true;
        }
      });
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // Whatever was not handed over is claimed by the caller.
    }
  }
  ~Helpers() {
    if (!handed_over_) return;
    const interrupt::Suspended suspended;
    try {
      arena().execute([&] { group_.wait(); });
    } catch (...) {
      group_.wait();
    }
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

 private:
  oneapi::tbb::task_group group_;
  bool handed_over_ = false;
};

// Bands of a result computed in order of claim by any number of threads, for
// a caller that takes them in order: the pool's Helpers call help(), the
// caller calls finish(b) before taking band b. compute(b) must not throw.
class BandQueue {
 public:
  explicit BandQueue(std::size_t count) : done_(count) {}

  std::size_t count() const { return done_.size(); }

  // Claims and computes unclaimed bands until none is left.
  template <class Compute>
  void help(Compute&& compute) {
    for (std::size_t b; (b = next_.fetch_add(1, std::memory_order_relaxed)) < done_.size();) run(b, compute);
  }

  // Returns once band b is computed, computing unclaimed bands meanwhile and
  // waiting only while another thread finishes the one it claimed.
  template <class Compute>
  void finish(std::size_t b, Compute&& compute) {
    while (!done_[b].load(std::memory_order_acquire)) {
      const std::size_t c = next_.fetch_add(1, std::memory_order_relaxed);
      if (c < done_.size()) {
        run(c, compute);
      } else {
        done_[b].wait(false, std::memory_order_acquire);
      }
    }
  }

 private:
  template <class Compute>
  void run(std::size_t b, Compute& compute) {
    compute(b);
    done_[b].store(true, std::memory_order_release);
    done_[b].notify_all();
  }

  std::atomic<std::size_t> next_{0};
  std::vector<std::atomic<bool>> done_;
};

}  // namespace thalren::parallel
