// The process-wide worker pool: the oneTBB arena and its worker count.
#include "base/pool.hpp"

#include "base/errors.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace thalren::parallel {
namespace {

WorkerSetting read_worker_setting() {
  const int processors = oneapi::tbb::info::default_concurrency();
  WorkerSetting setting{processors > 0 ? static_cast<std::size_t>(processors) : 1, {}};
  if (const char* text = std::getenv("THALREN_NATIVE_NUM_THREADS")) {
    std::string_view sv(text);
    unsigned long value = 0;
    auto [ptr, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), value);
    if (ec == std::errc() && ptr == sv.data() + sv.size() && value >= 1 && value <= 1024) {
      setting.workers = value;
    } else {
      setting.ignored = "THALREN_NATIVE_NUM_THREADS='" + std::string(sv) +
                        "' is not a whole number from 1 to 1024; using the default of " +
                        std::to_string(setting.workers) + " worker threads";
    }
  }
  return setting;
}

// FORKED_CHILD: set in the child of a fork that followed the pool's start.
std::atomic<bool> forked_child_flag{false};

void mark_forked_child() { forked_child_flag.store(true, std::memory_order_relaxed); }

}  // namespace

oneapi::tbb::task_arena& arena() {
  // Leaked on purpose: the pool lives until the process ends and must not be
  // torn down by static destructors while another thread still uses it.
  // A failed initialisation leaves the static unset, so the next call retries.
  static oneapi::tbb::task_arena* pool = [] {
    // Registered before the first worker can exist, so no fork escapes it.
    static const int registered = pthread_atfork(nullptr, nullptr, &mark_forked_child);
    (void)registered;
    auto a = std::make_unique<oneapi::tbb::task_arena>(static_cast<int>(worker_setting().workers));
    a->initialize();
    return a.release();
  }();
  return *pool;
}

const WorkerSetting& worker_setting() {
  static const WorkerSetting& setting = *new WorkerSetting(read_worker_setting());
  return setting;
}

namespace detail {

bool forked_child() noexcept { return forked_child_flag.load(std::memory_order_relaxed); }

void throw_pool_failure(const std::exception& cause) {
  throw RuntimeError(std::string("the worker pool could not start its threads: ") + cause.what());
}

}  // namespace detail

std::size_t worker_count() {
  if (detail::forked_child()) return 1;
  return static_cast<std::size_t>(arena().max_concurrency());
}

}  // namespace thalren::parallel
