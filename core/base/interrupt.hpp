// Interrupting long computations.
//
// A long loop in the core carries a `Poller` and calls `tick(work)` as it goes
// (work in any unit: bytes, items). Nothing happens unless the thread has a
// `Watch` installed: the binding layer installs one for each long call on the
// calling thread, whose `pending()` asks the interpreter whether a signal
// handler raised (taking the interpreter lock back for a moment when the call
// runs without it). A pending interrupt makes the poller throw `Interrupted`,
// which unwinds the computation; the watch has already recorded the reason.
//
// Cost: a tick is an add and a compare; every `kStride` units of work the
// poller reads the clock, and the watch is asked at most every `kInterval`.
// A computation must only be interrupted where nothing it changes is left
// half-done: objects that methods modify are never polled mid-change.
//
// The pool's regions suspend the thread's watch (base/pool.hpp), so work on a
// pool thread never polls, whichever thread runs it: a watch taking the
// interpreter lock inside a pooled region could wait for a thread that waits
// for the region.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>

namespace thalren::interrupt {

// The computation was abandoned because its watch reported an interrupt.
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

// Asked now and then during the long computations of the thread that
// installed it; returning true abandons the computation.
class Watch {
 public:
  // How often a watch is asked at most.
  static constexpr std::chrono::milliseconds kInterval{20};

  Watch() noexcept : previous_(current_) { current_ = this; }
  virtual ~Watch() { current_ = previous_; }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The watch installed on this thread, or nullptr.
  static Watch* current() noexcept { return current_; }

  // Throws Interrupted when the interval has passed and pending() says so.
  void check() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + kInterval;
    if (pending()) throw Interrupted();
  }

 protected:
  virtual bool pending() = 0;

 private:
  friend class Suspended;
  static inline thread_local Watch* current_ = nullptr;
  Watch* previous_;
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + kInterval;
};

// Hides the thread's watch for its lifetime (pooled regions).
class Suspended {
 public:
  Suspended() noexcept : saved_(Watch::current_) { Watch::current_ = nullptr; }
  ~Suspended() { Watch::current_ = saved_; }
  Suspended(const Suspended&) = delete;
  Suspended& operator=(const Suspended&) = delete;

 private:
  Watch* saved_;
};

// Counts work and asks the thread's watch (taken at construction) every
// kStride units.
class Poller {
 public:
  static constexpr std::size_t kStride = std::size_t{1} << 16;

  Poller() noexcept : watch_(Watch::current()) {}
  void tick(std::size_t work = 1) {
    if (watch_ == nullptr) return;
    done_ += work;
    if (done_ < kStride) return;
    done_ = 0;
    watch_->check();
  }
  // Asks the watch now (subject to its interval).
  void check() {
    if (watch_ != nullptr) watch_->check();
  }
  bool watching() const noexcept { return watch_ != nullptr; }

 private:
  Watch* watch_;
  std::size_t done_ = 0;
};

}  // namespace thalren::interrupt
