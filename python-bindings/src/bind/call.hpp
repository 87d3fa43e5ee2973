// Argument binding and the call trampoline shared by functions, methods and
// constructors.
#pragma once

#include "bind/casters.hpp"
#include "bind/signature.hpp"

#include <array>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace bind {

// Declaration tags, written after the callable:
//   bind::def<"batch_cosine_similarity(query, corpus)", &core_fn, bind::release_gil>(doc)
// release_gil: the call runs without the interpreter lock (arguments are
// converted before and the result after); the callable must touch no Python
// object.
struct ReleaseGilTag {};
inline constexpr ReleaseGilTag release_gil{};

namespace detail {
template <auto... Tags>
inline constexpr bool releases_gil = (std::is_same_v<std::remove_cv_t<decltype(Tags)>, ReleaseGilTag> || ...);
}  // namespace detail

// For forwarders that hand Python objects out while the core computes: the
// interpreter lock released for a scope, and held again inside it through
// Held, e.g. in a callback that builds part of the result.
class GilReleased {
 public:
  GilReleased() : state_(PyEval_SaveThread()) {}
  ~GilReleased() { PyEval_RestoreThread(state_); }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

  class Held {
   public:
    explicit Held(GilReleased& released) : released_(released) { PyEval_RestoreThread(released_.state_); }
    ~Held() { released_.state_ = PyEval_SaveThread(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    GilReleased& released_;
  };

 private:
  PyThreadState* state_;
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

// Runs `f()` with the interpreter lock released when `Release`; the result
// (a value or a reference) is handed back once the lock is held again.
template <bool Release, class F>
decltype(auto) run(F&& f) {
  if constexpr (Release) {
    const GilReleased unlocked;
    return f();
  } else {
    return f();
  }
}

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
// With `Release`, the call itself (not the conversions) runs without the
// interpreter lock. Inlined into its one caller, the function's entry point,
// so that a call costs one native frame.
template <class Params, bool Release = false, class Call>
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
      if constexpr (std::is_void_v<R>) {
        run<Release>(body);
        return Py_NewRef(Py_None);
      } else if constexpr (Release) {
        // Kept alive (a value) or referenced until converted under the lock.
        decltype(auto) result = run<true>(body);
        return bind::cast(std::forward<decltype(result)>(result));
      } else {
        return bind::cast(body());
      }
    }(std::make_index_sequence<N>{});
  } catch (...) {
    translate_exception();
    return nullptr;
  }
}

}  // namespace bind::detail
