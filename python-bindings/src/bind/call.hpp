// Argument binding and the call trampoline shared by functions, methods and
// constructors.
#pragma once

#include "bind/casters.hpp"
#include "bind/signature.hpp"

#include "base/interrupt.hpp"

#include <cxxabi.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace bind {

// Declaration tags, written after the callable:
//   bind::def<"batch_cosine_similarity(query, corpus)", &core_fn, bind::release_gil>(doc)
// release_gil: the call runs without the interpreter lock (arguments are
//   converted before and the result after); the callable must touch no
//   Python object. Signal handlers run during the call (see below).
// long_call: the same when the arguments weigh at least kLongCallBytes (the
//   bytes of their texts and vectors); a smaller call keeps the lock, which
//   costs less than handing it over.
// interruptible: the lock is kept, signal handlers run during the call; for
//   long methods of objects that other methods change.
// In each case a signal handler that raises (Ctrl-C) abandons the call within
// about interrupt::Watch::kInterval: the core polls (base/interrupt.hpp), the
// watch takes the lock back for a moment to run the handlers, and the call
// ends with the handler's exception. Only the calling thread runs handlers,
// and never inside a pooled region.
struct ReleaseGilTag {};
inline constexpr ReleaseGilTag release_gil{};
struct LongCallTag {};
inline constexpr LongCallTag long_call{};
struct InterruptibleTag {};
inline constexpr InterruptibleTag interruptible{};

// Arguments weighing less than this keep the lock in a long_call.
inline constexpr std::size_t kLongCallBytes = std::size_t{16} << 10;

// How a declared call treats the interpreter lock.
enum class LockMode { kHeld, kInterruptible, kReleasedWhenLong, kReleased };

namespace detail {
template <class Tag, auto... Tags>
inline constexpr bool has_tag = (std::is_same_v<std::remove_cv_t<decltype(Tags)>, Tag> || ...);

template <auto... Tags>
inline constexpr LockMode lock_mode = has_tag<ReleaseGilTag, Tags...>   ? LockMode::kReleased
                                      : has_tag<LongCallTag, Tags...>   ? LockMode::kReleasedWhenLong
                                      : has_tag<InterruptibleTag, Tags...> ? LockMode::kInterruptible
                                                                           : LockMode::kHeld;

// Takes the interpreter lock back. An interpreter that is shutting down ends
// a thread asking for the lock with pthread_exit; that unwind would run our
// destructors without the lock, and terminate the process at the first
// noexcept frame. Such a thread is parked here for good instead (as later
// interpreters do by themselves), and the process exits around it.
void take_lock_back(PyThreadState* state) noexcept;
}  // namespace detail

// The interpreter lock released for a scope, and held again inside it
// through Held (e.g. in a callback that builds part of the result). While it
// lives it is the thread's interrupt watch: the core's polls take the lock
// back briefly to run signal handlers.
class GilReleased final : public thalren::interrupt::Watch {
 public:
  GilReleased() : state_(PyEval_SaveThread()) {}
  ~GilReleased() override { detail::take_lock_back(state_); }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

  class Held {
   public:
    explicit Held(GilReleased& released) : released_(released) {
      detail::take_lock_back(released_.state_);
      ++released_.held_;
    }
    ~Held() {
      --released_.held_;
      released_.state_ = PyEval_SaveThread();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    GilReleased& released_;
  };

 protected:
  bool pending() override {
    if (held_ > 0) return PyErr_CheckSignals() != 0;
    const Held held(*this);
    return PyErr_CheckSignals() != 0;
  }

 private:
  PyThreadState* state_;
  int held_ = 0;
};

// The thread's interrupt watch for a call that keeps the interpreter lock.
class SignalWatch final : public thalren::interrupt::Watch {
 protected:
  bool pending() override { return PyErr_CheckSignals() != 0; }
};

}  // namespace bind

namespace bind::detail {

// What a declared callable needs at run time, filled once at registration.
struct CallSite {
  std::string display;  // "count_tokens_fast" or "Message.__new__", for messages
  std::size_t count = 0;
  std::size_t required = 0;
  const ParsedSignature* sig = nullptr;
  PyObject* names[kMaxParams] = {};     // interned parameter names
  PyObject* defaults[kMaxParams] = {};  // literal defaults; nullptr: required or "..."
};

// Interns names and builds default values. Throws PythonError.
void init_call_site(CallSite& site, const ParsedSignature& sig, std::string display);

// Places the arguments of a vectorcall into `slots` by parameter, applying
// defaults; an omitted "..." parameter gets nullptr. Raises the interpreter's
// TypeError wording and returns false on a binding failure.
bool bind_arguments(const CallSite& site, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** slots);

// Converts tp_new's (args, kwargs) into the vectorcall form in `storage`.
struct UnpackedCall {
  PyObject* const* args = nullptr;
  Py_ssize_t nargs = 0;
  Ref kwnames;
  std::vector<PyObject*> storage;
};
bool unpack_tuple_call(PyObject* args, PyObject* kwargs, UnpackedCall& out);

template <class Fn>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

// Member functions: Args excludes the receiver; `is_const` says whether the
// receiver may be shared.
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {
  using Class = C;
  static constexpr bool is_const = false;
};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {
  using Class = C;
  static constexpr bool is_const = true;
};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...) const> {};

template <class F>
inline constexpr bool is_member_function = std::is_member_function_pointer_v<F>;

// What the arguments of a long_call weigh: the bytes of their texts and
// vectors (a list of texts: the sum, counted until it is clearly long).
template <class T>
struct IsList : std::false_type {};
template <class T, std::size_t E>
struct IsList<std::span<T, E>> : std::true_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};

template <class V>
std::size_t weight_of(const V& v) {
  using U = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<U, std::string_view> || std::is_same_v<U, std::string>) {
    return v.size();
  } else if constexpr (IsList<U>::value) {
    using E = std::remove_cvref_t<decltype(*v.begin())>;
    if constexpr (std::is_arithmetic_v<E>) {
      return v.size() * sizeof(E);
    } else {
      std::size_t total = 0;
      for (const auto& item : v) {
        total += weight_of(item) + 1;
        if (total >= kLongCallBytes) break;
      }
      return total;
    }
  } else if constexpr (requires { v.weight(); }) {
    return v.weight();
  } else if constexpr (requires { v.total_values(); }) {
    return v.total_values() * sizeof(float);
  } else if constexpr (requires { v.has_value(); *v; }) {
    return v.has_value() ? weight_of(*v) : 0;
  } else {
    return 0;
  }
}

// Runs `f()` as the lock mode says; the result (a value or a reference) is
// handed back once the lock is held again.
template <LockMode Mode, class F>
decltype(auto) run(F&& f, std::size_t weight = 0) {
  if constexpr (Mode == LockMode::kReleased) {
    const GilReleased unlocked;
    return f();
  } else if constexpr (Mode == LockMode::kReleasedWhenLong) {
    if (weight >= kLongCallBytes) {
      const GilReleased unlocked;
      return f();
    }
    return f();
  } else if constexpr (Mode == LockMode::kInterruptible) {
    const SignalWatch watch;
    return f();
  } else {
    return f();
  }
}

}  // namespace bind::detail

namespace bind {

// For a forwarder whose core part is long but whose result is made of Python
// objects: runs fn() without the interpreter lock (signals answered as in a
// release_gil call), or, given the arguments' weight, only when they weigh
// kLongCallBytes or more, as a long_call does.
template <class F>
decltype(auto) unlocked(F&& fn) {
  return detail::run<LockMode::kReleased>(fn);
}
template <class F>
decltype(auto) unlocked_when_long(std::size_t weight, F&& fn) {
  return detail::run<LockMode::kReleasedWhenLong>(fn, weight);
}

}  // namespace bind

namespace bind::detail {

template <class Tuple>
struct DropFirst;
template <>
struct DropFirst<std::tuple<>> {
  using type = std::tuple<>;
};
template <class First, class... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
  using type = std::tuple<Rest...>;
};

template <class T>
using CasterFor = Caster<std::remove_cvref_t<T>>;

// The converter names of a parameter list, for the type stubs.
template <class Params>
struct ParamTexts;
template <class... A>
struct ParamTexts<std::tuple<A...>> {
  static constexpr std::array<TypeText, sizeof...(A)> value{CasterFor<A>::name.get()...};
};

template <class Tag>
struct IsReturns : std::false_type {};
template <FixedString A>
struct IsReturns<ReturnsTag<A>> : std::true_type {};

template <auto Tag>
constexpr TypeText tag_text() {
  if constexpr (IsReturns<std::remove_cv_t<decltype(Tag)>>::value) {
    return std::remove_cv_t<decltype(Tag)>::text();
  } else {
    return {};
  }
}

// A result's name: the declaration's bind::returns annotation, else its
// converter's. A Ref says nothing about its contents, so it needs the
// annotation.
template <class R, auto... Tags>
constexpr TypeText result_text() {
  if constexpr ((IsReturns<std::remove_cv_t<decltype(Tags)>>::value || ...)) {
    TypeText text{};
    ((text = IsReturns<std::remove_cv_t<decltype(Tags)>>::value ? tag_text<Tags>() : text), ...);
    return text;
  } else if constexpr (std::is_void_v<R>) {
    return {"None", {}};
  } else {
    static_assert(!std::is_same_v<std::remove_cvref_t<R>, Ref>,
                  "a Ref result needs its Python annotation: bind::returns<\"...\">");
    return CasterFor<R>::name.get();
  }
}

template <class Casters, std::size_t... I>
bool load_all(Casters& casters, PyObject* const* slots, const CallSite& site, std::index_sequence<I...>) {
  bool ok = true;
  // Convert in parameter order; stop at the first failure and name the parameter.
  ((ok = ok && (std::get<I>(casters).load(slots[I]) ||
                (add_param_note(site.sig->params[I]), false))),
   ...);
  return ok;
}

// Binds, converts and calls `call(converted params...)`, returning its result
// converted to Python, or nullptr with an exception set.
// `Mode` says how the call itself (not the conversions) treats the
// interpreter lock. Inlined into its one caller, the function's entry point,
// so that a call costs one native frame.
template <class Params, LockMode Mode = LockMode::kHeld, class Call>
[[gnu::always_inline]] inline PyObject* invoke(const CallSite& site, PyObject* const* args, Py_ssize_t nargs,
                                               PyObject* kwnames, Call&& call) {
  constexpr std::size_t N = std::tuple_size_v<Params>;
  PyObject* buffer[N == 0 ? 1 : N];
  PyObject* const* slots = args;
  if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(N)) {
    if (!bind_arguments(site, args, nargs, kwnames, buffer)) return nullptr;
    slots = buffer;
  }
  try {
    return [&]<std::size_t... I>(std::index_sequence<I...> seq) -> PyObject* {
      std::tuple<CasterFor<std::tuple_element_t<I, Params>>...> casters;
      if (!load_all(casters, slots, site, seq)) return nullptr;
      using R = decltype(call(std::get<I>(casters).get()...));
      auto body = [&]() -> decltype(auto) { return call(std::get<I>(casters).get()...); };
      std::size_t weight = 0;
      if constexpr (Mode == LockMode::kReleasedWhenLong) weight = (std::size_t{0} + ... + weight_of(std::get<I>(casters).get()));
      if constexpr (std::is_void_v<R>) {
        run<Mode>(body, weight);
        return Py_NewRef(Py_None);
      } else if constexpr (Mode != LockMode::kHeld) {
        // Kept alive (a value) or referenced until converted under the lock.
        decltype(auto) result = run<Mode>(body, weight);
        return bind::cast(std::forward<decltype(result)>(result));
      } else {
        return bind::cast(body());
      }
    }(std::make_index_sequence<N>{});
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    translate_exception();
    return nullptr;
  }
}

}  // namespace bind::detail
