// Classes: heap types named "builtins.<Class>" holding one C++ value each.
//
//   BIND_CLASS(cls::ClassificationResult);   // at namespace scope, once per type
//
//   bind::Class<cls::ClassificationResult>("ClassificationResult", "Doc.")
//       .property<"confidence", &cls::ClassificationResult::confidence>()    // data member
//       .method<"to_dict($self)", &cls::ClassificationResult::to_dict>("Doc.")  // member function
//       .repr<&cls::ClassificationResult::repr>()
//   bind::Class<cls::TaskClassifier>("TaskClassifier", "Doc.")
//       .init<"TaskClassifier(position_weight=0.1, negation_radius=20)", double, std::uint64_t>()
//
// BIND_CLASS declares that T is bound (its instances convert as parameters
// and results); a type neither bound nor given a converter is a compile error.
// The C++ type is the core's own when the Python class is exactly that type;
// otherwise a wrapper struct in the family file's anonymous namespace (never
// the global namespace: the type identifies the Python class).
//
// Members may be declared by pointer (data members, member functions) or by a
// free function whose first parameter is the receiver (`T&` or `const T&`),
// for where the Python shape differs from the core's. `init` takes either the
// constructor's parameter types (T is built from them) or a function that
// returns a T. `method` accepts the lock tags of bind/call.hpp after the callable.
//
// Every type is final (no subclassing), has no instance dict and read-only
// properties. Without `init` the type cannot be instantiated from Python.
// Enum-like classes (`variants`) keep one object per variant, exposed as class
// attributes, compare equal to their int value and are unhashable.
//
// Borrowing: a non-const member function, or a free function whose receiver is
// `T&`, needs exclusive access; a const one (and every property and instance
// argument) shared access; a call that finds the object borrowed incompatibly
// raises RuntimeError instead of touching it.
//
// Pickling and copying: `.pickle<&save, &load>()` with `std::string
// save(const T&)` (the state, core/data/wire.hpp) and `T load(std::string_view)`
// (throws ValueError on a bad state); with a third function `bulk(const T&)`
// returning a span of plain values (sent as their bytes), `load` takes the
// state and that buffer (bind/pickle.hpp). The class gains `__reduce_ex__`, `__copy__` and
// `__deepcopy__`; a copy is the C++ value copied under a shared borrow where
// T is copyable, else the state restored. Enum-like classes pickle and copy
// to their variant objects without a declaration. No class gets a public
// `__setstate__`: objects stay as immutable as their methods make them.
#pragma once

#include "bind/call.hpp"
#include "bind/pickle.hpp"
#include "bind/stub.hpp"

#include "data/wire.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace bind {

// Something to register in the module: a function or a class.
struct Decl {
  std::string name;
  std::function<PyObject*(PyObject* module)> create;  // new reference; throws PythonError
  DeclStub stub;                                      // for the type stubs only
};

template <class T>
struct Instance {
  PyObject_HEAD
  Py_ssize_t borrow;  // > 0: shared borrows; -1: exclusively borrowed
  T value;
};

// Specialised to true by BIND_CLASS for the types that are bound classes.
template <class T>
struct IsClass : std::false_type {};

template <class T>
struct TypeSlot {
  static inline PyTypeObject* type = nullptr;
  static inline std::string name;
  // Enum-like classes: the single object of each variant.
  static inline std::vector<std::pair<T, PyObject*>> variants;
};

namespace detail {
bool raise_borrowed(bool exclusive);
PyObject* type_not_ready(const std::string& name);

template <class T>
Instance<T>* as_instance(PyObject* o) {
  return reinterpret_cast<Instance<T>*>(o);
}

// Holds a borrow of one instance for the duration of a call.
template <class T, bool Exclusive>
class BorrowGuard {
 public:
  bool acquire(PyObject* o) {
    Instance<T>* inst = as_instance<T>(o);
    if (Exclusive ? inst->borrow != 0 : inst->borrow < 0) return raise_borrowed(Exclusive);
    inst->borrow = Exclusive ? -1 : inst->borrow + 1;
    inst_ = inst;
    return true;
  }
  ~BorrowGuard() {
    if (inst_) inst_->borrow = Exclusive ? 0 : inst_->borrow - 1;
  }
  T& value() { return inst_->value; }

 private:
  Instance<T>* inst_ = nullptr;
};

template <class T, class... A>
PyObject* new_instance(PyTypeObject* type, A&&... args) {
  if (type == nullptr) return type_not_ready(TypeSlot<T>::name);
  // Our types are not garbage-collected and keep the generic allocator, whose
  // only extra work is clearing memory that the constructor below fills
  // anyway; results such as lists of matches create tens of thousands of
  // instances, so allocate directly when that holds.
  const bool direct = !PyType_IS_GC(type) && type->tp_alloc == PyType_GenericAlloc;
  PyObject* o = direct ? static_cast<PyObject*>(PyObject_Malloc(static_cast<std::size_t>(type->tp_basicsize)))
                       : type->tp_alloc(type, 0);
  if (o == nullptr) {
    if (direct) PyErr_NoMemory();
    throw PythonError{};
  }
  if (direct) PyObject_Init(o, type);
  Ref owner = Ref::steal(o);
  auto* inst = as_instance<T>(o);
  inst->borrow = 0;
  new (&inst->value) T(std::forward<A>(args)...);
  return owner.release();
}

template <class T>
void dealloc(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  as_instance<T>(o)->value.~T();
  type->tp_free(o);
  Py_DECREF(type);
}
}  // namespace detail

// For a family's own converter: the value inside `o` when it is an instance
// of the bound class T, otherwise nullptr. No borrow is taken: only for
// classes without exclusive methods, read while the interpreter lock is held.
template <class T>
const T* instance_value(PyObject* o) {
  static_assert(IsClass<T>::value, "declare the class with BIND_CLASS(T)");
  PyTypeObject* type = TypeSlot<T>::type;
  if (type == nullptr || Py_TYPE(o) != type) return nullptr;
  return &detail::as_instance<T>(o)->value;
}

// Instances of bound classes as parameters (shared borrow for the call) and
// as results (always a new object; the single variant object for enums).
template <class T>
struct Caster<T, std::enable_if_t<IsClass<T>::value && !std::is_enum_v<T>>> {
  static constexpr auto name = class_name<T>();
  detail::BorrowGuard<T, false> guard;
  bool load(PyObject* src) {
    PyTypeObject* type = TypeSlot<T>::type;
    if (type == nullptr || Py_TYPE(src) != type) return class_mismatch(src, TypeSlot<T>::name);
    return guard.acquire(src);
  }
  T& get() { return guard.value(); }
  static PyObject* cast(const T& v) { return detail::new_instance<T>(TypeSlot<T>::type, v); }
  static PyObject* cast(T&& v) { return detail::new_instance<T>(TypeSlot<T>::type, std::move(v)); }
};

template <class T>
struct Caster<T, std::enable_if_t<IsClass<T>::value && std::is_enum_v<T>>> {
  static constexpr auto name = class_name<T>();
  T value{};
  bool load(PyObject* src) {
    PyTypeObject* type = TypeSlot<T>::type;
    if (type == nullptr || Py_TYPE(src) != type) return class_mismatch(src, TypeSlot<T>::name);
    value = detail::as_instance<T>(src)->value;
    return true;
  }
  T get() const { return value; }
  static PyObject* cast(T v) {
    for (auto& [variant, object] : TypeSlot<T>::variants) {
      if (variant == v) return Py_NewRef(object);
    }
    throw std::logic_error("enum value without a Python object: " + TypeSlot<T>::name);
  }
};

// A list of instances of a bound class, viewed in place for the call: each
// is borrowed shared (the snapshot keeps every one alive).
template <class T>
struct Caster<std::vector<const T*>> {
  static_assert(IsClass<T>::value && !std::is_enum_v<T>, "a list of pointers reads instances of a bound class");
  static constexpr auto name = "Sequence[" + class_name<T>() + "]";
  std::vector<const T*> value;
  std::vector<Instance<T>*> held;  // borrowed shared until the call ends
  Ref keep;
  Caster() = default;
  Caster(const Caster&) = delete;
  Caster& operator=(const Caster&) = delete;
  ~Caster() {
    for (Instance<T>* inst : held) --inst->borrow;
  }
  bool load(PyObject* src) {
    keep = detail::sequence_snapshot(src);
    if (!keep) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(keep.get());
    PyTypeObject* type = TypeSlot<T>::type;
    value.reserve(static_cast<std::size_t>(n));
    held.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyTuple_GET_ITEM(keep.get(), i);
      if (type == nullptr || Py_TYPE(item) != type) return class_mismatch(item, TypeSlot<T>::name);
      Instance<T>* inst = detail::as_instance<T>(item);
      if (inst->borrow < 0) return detail::raise_borrowed(false);
      ++inst->borrow;
      held.push_back(inst);
      value.push_back(&inst->value);
    }
    return true;
  }
  const std::vector<const T*>& get() const { return value; }
};

namespace detail {

// Everything a class declaration accumulates; lives as long as the process
// (the type object points into these arrays).
struct ClassState {
  std::string name;
  std::string doc;
  bool constructible = false;
  bool is_enum = false;
  std::deque<std::string> strings;  // stable storage for docstrings
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getset;
  std::vector<PyType_Slot> slots;
  std::vector<std::function<void(const std::string& class_name)>> site_inits;
  vectorcallfunc vectorcall = nullptr;
  std::function<void(PyTypeObject*)> finish;  // enum variants
  ClassStub stub;
  const char* keep(std::string s) { return strings.emplace_back(std::move(s)).c_str(); }
};

PyObject* create_class(ClassState& state, PyObject* module, std::size_t basicsize, destructor dealloc);
PyObject* enum_richcompare(PyObject* a, PyObject* b, int op, long long (*value_of)(PyObject*));

// A receiver taken by value or const reference shares the object.
template <class Self>
constexpr bool is_exclusive_receiver =
    std::is_lvalue_reference_v<Self> && !std::is_const_v<std::remove_reference_t<Self>>;

}  // namespace detail

template <class T>
class Class {
  static_assert(IsClass<T>::value, "declare the class with BIND_CLASS(T) at namespace scope");

 public:
  Class(const char* name, const char* doc) : state_(std::make_shared<detail::ClassState>()) {
    state_->name = name;
    state_->doc = doc;
    state_->stub.name = name;
    state_->stub.type = &typeid(T);
    state_->stub.summary = summary_of(doc);
    state_->stub.doc = doc;
  }

  // The constructor: `Fn` returns a T built from the converted arguments.
  template <FixedString Sig, auto Fn>
  Class& init() {
    using Traits = detail::FnTraits<decltype(Fn)>;
    using Ctor = Constructor<Sig, Fn>;
    static_assert(Ctor::sig.valid && !Ctor::sig.has_self, "bad constructor signature");
    static_assert(Traits::arity == Ctor::sig.count, "signature and C++ parameters differ in number");
    state_->constructible = true;
    state_->stub.init = CallableStub{&Ctor::sig, detail::ParamTexts<typename Ctor::Params>::value,
                                     class_name<T>().get(), {}, {}};
    state_->doc = std::string(Sig.view()) + "\n--\n\n" + state_->doc;
    state_->slots.push_back({Py_tp_new, reinterpret_cast<void*>(&Ctor::tp_new)});
    state_->vectorcall = &Ctor::vectorcall;
    state_->site_inits.push_back([](const std::string& cls) {
      detail::init_call_site(Ctor::site, Ctor::sig, cls + ".__new__");
    });
    return *this;
  }

  // The constructor T(A...), from arguments converted as A...
  template <FixedString Sig, class... A>
  Class& init() {
    return init<Sig, &construct<A...>>();
  }

  // A method: a member function of T (const: shared borrow, otherwise
  // exclusive), or a function whose first parameter is the receiver (`T&`
  // or `const T&`). Tags: release_gil, long_call, interruptible (bind/call.hpp).
  template <FixedString Sig, auto Fn, auto... Tags>
  Class& method(const char* doc) {
    using M = Method<Sig, Fn, detail::lock_mode<Tags...>>;
    static_assert(M::sig.valid && M::sig.has_self, "method signatures start with $self");
    static_assert(std::tuple_size_v<typename M::Params> == M::sig.count,
                  "signature and C++ parameters differ in number");
    state_->methods.push_back({state_->keep(std::string(M::sig.name)),
                               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&M::call)),
                               METH_FASTCALL | METH_KEYWORDS,
                               state_->keep(std::string(Sig.view()) + "\n--\n\n" + doc)});
    state_->site_inits.push_back([](const std::string& cls) {
      detail::init_call_site(M::site, M::sig, cls + "." + std::string(M::sig.name));
    });
    state_->stub.methods.push_back({&M::sig, detail::ParamTexts<typename M::Params>::value,
                                    detail::result_text<typename detail::FnTraits<decltype(Fn)>::Ret, Tags...>(),
                                    summary_of(doc), doc});
    return *this;
  }

  // A read-only attribute: a data member of T, a const member function
  // without parameters, or a function of `const T&`. Tags:
  // bind::returns<"annotation">.
  template <FixedString Name, auto Fn, auto... Tags>
  Class& property(const char* doc = nullptr) {
    state_->getset.push_back({state_->keep(std::string(Name.view())), &Getter<Fn>::get, nullptr,
                              doc ? state_->keep(doc) : nullptr, nullptr});
    state_->stub.properties.push_back(
        {std::string(Name.view()),
         detail::result_text<decltype(Getter<Fn>::read(std::declval<const T&>())), Tags...>(),
         doc ? summary_of(doc) : std::string(), doc ? doc : ""});
    return *this;
  }

  template <auto Fn>
  Class& repr() {
    state_->slots.push_back({Py_tp_repr, reinterpret_cast<void*>(&TextSlot<Fn>::call)});
    return *this;
  }
  template <auto Fn>
  Class& str() {
    state_->slots.push_back({Py_tp_str, reinterpret_cast<void*>(&TextSlot<Fn>::call)});
    return *this;
  }

  // Makes the class enum-like: one object per variant, registered as class
  // attributes in the order given.
  Class& variants(std::vector<std::pair<const char*, T>> list) {
    static_assert(std::is_enum_v<T>, "variants() is for enum types");
    state_->is_enum = true;
    for (auto& [attr, value] : list) state_->stub.variants.emplace_back(attr);
    state_->slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(&enum_compare)});
    state_->slots.push_back({Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)});
    state_->slots.push_back({Py_nb_int, reinterpret_cast<void*>(&enum_int)});
    add_pickling<&save_variant, &load_variant>();
    state_->finish = [list](PyTypeObject* type) {
      TypeSlot<T>::variants.clear();
      for (auto& [attr, value] : list) {
        PyObject* object = detail::new_instance<T>(type, value);
        TypeSlot<T>::variants.emplace_back(value, object);  // kept for the process
        if (PyDict_SetItemString(type->tp_dict, attr, object) < 0) throw PythonError{};
      }
      PyType_Modified(type);
    };
    return *this;
  }

  // Pickling and copying through the state (see the top of this file).
  template <auto Save, auto Load, auto... Bulk>
  Class& pickle() {
    static_assert(!std::is_enum_v<T>, "enum-like classes pickle by themselves");
    static_assert(sizeof...(Bulk) <= 1, "one bulk buffer at most");
    add_pickling<Save, Load, Bulk...>();
    return *this;
  }

  operator Decl() const {
    auto state = state_;
    DeclStub stub;
    stub.cls = std::shared_ptr<const ClassStub>(state, &state->stub);
    return Decl{state->name, [state](PyObject* module) -> PyObject* {
                  TypeSlot<T>::name = state->name;
                  for (auto& init : state->site_inits) init(state->name);
                  PyObject* type = detail::create_class(*state, module, sizeof(Instance<T>), &detail::dealloc<T>);
                  TypeSlot<T>::type = reinterpret_cast<PyTypeObject*>(Py_NewRef(type));
                  return type;
                },
                std::move(stub)};
  }

 private:
  template <FixedString Sig, auto Fn>
  struct Constructor {
    static constexpr ParsedSignature sig = parse_signature(Sig.view());
    static inline detail::CallSite site;
    using Params = typename detail::FnTraits<decltype(Fn)>::Args;

    static PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
      return detail::invoke<Params>(site, args, nargs, kwnames, [type](auto&&... a) {
        return Ref::steal(detail::new_instance<T>(type, Fn(std::forward<decltype(a)>(a)...)));
      });
    }
    static PyObject* vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
      return construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
    }
    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
      detail::UnpackedCall call;
      if (!detail::unpack_tuple_call(args, kwargs, call)) return nullptr;
      return construct(type, call.args, call.nargs, call.kwnames.get());
    }
  };

  template <class... A>
  static T construct(A... args) {
    return T(std::move(args)...);
  }

  template <auto Fn>
  struct Receiver {
    using Traits = detail::FnTraits<decltype(Fn)>;
    static constexpr bool is_member = detail::is_member_function<decltype(Fn)>;
    static constexpr bool exclusive = [] {
      if constexpr (is_member) {
        static_assert(std::is_base_of_v<typename Traits::Class, T>, "a member function of another class");
        return !Traits::is_const;
      } else {
        using R = std::tuple_element_t<0, typename Traits::Args>;
        static_assert(std::is_same_v<std::remove_cvref_t<R>, T>, "the receiver must be T, T& or const T&");
        return detail::is_exclusive_receiver<R>;
      }
    }();
    using Params = std::conditional_t<is_member, typename Traits::Args,
                                      typename detail::DropFirst<typename Traits::Args>::type>;
    template <class Self, class... A>
    static decltype(auto) call(Self& self, A&&... args) {
      if constexpr (is_member) {
        return (self.*Fn)(std::forward<A>(args)...);
      } else {
        return Fn(self, std::forward<A>(args)...);
      }
    }
  };

  template <FixedString Sig, auto Fn, LockMode Mode>
  struct Method {
    static constexpr ParsedSignature sig = parse_signature(Sig.view());
    static inline detail::CallSite site;
    using R = Receiver<Fn>;
    using Params = typename R::Params;

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
      detail::BorrowGuard<T, R::exclusive> guard;
      if (!guard.acquire(self)) return nullptr;
      return detail::invoke<Params, Mode>(site, args, PyVectorcall_NARGS(nargsf), kwnames,
                                             [&](auto&&... a) -> decltype(auto) {
                                               return R::call(guard.value(), std::forward<decltype(a)>(a)...);
                                             });
    }
  };

  template <auto Fn>
  struct Getter {
    static decltype(auto) read(const T& self) {
      if constexpr (std::is_member_object_pointer_v<decltype(Fn)>) {
        return (self.*Fn);
      } else if constexpr (detail::is_member_function<decltype(Fn)>) {
        static_assert(detail::FnTraits<decltype(Fn)>::is_const && detail::FnTraits<decltype(Fn)>::arity == 0,
                      "a property reads a const member function without parameters");
        return (self.*Fn)();
      } else {
        return Fn(self);
      }
    }
    static PyObject* get(PyObject* self, void*) {
      detail::BorrowGuard<T, false> guard;
      if (!guard.acquire(self)) return nullptr;
      try {
        return bind::cast(read(guard.value()));
      } catch (...) {
        translate_exception();
        return nullptr;
      }
    }
  };

  template <auto Fn>
  struct TextSlot {
    static PyObject* call(PyObject* self) { return Getter<Fn>::get(self, nullptr); }
  };

  template <auto Save, auto Load, auto... Bulk>
  struct Pickling {
    static constexpr bool has_bulk = sizeof...(Bulk) == 1;

    static PyObject* reduce_ex(PyObject* self, PyObject* protocol) {
      detail::BorrowGuard<T, false> guard;
      if (!guard.acquire(self)) return nullptr;
      try {
        const std::string state = std::invoke(Save, guard.value());
        if constexpr (has_bulk) {
          return detail::reduce_value(TypeSlot<T>::name, state, bulk_bytes<Bulk...>(guard.value()), protocol);
        } else {
          return detail::reduce_value(TypeSlot<T>::name, state, std::nullopt, protocol);
        }
      } catch (...) {
        translate_exception();
        return nullptr;
      }
    }
    static PyObject* load(std::string_view state, PyObject* bulk) {
      if constexpr (has_bulk) {
        if (bulk == nullptr) detail::bad_state(TypeSlot<T>::name, "its buffer is missing");
        const detail::BufferView view(bulk);
        return detail::new_instance<T>(TypeSlot<T>::type, Load(state, view.bytes()));
      } else if constexpr (std::is_enum_v<T>) {
        if (bulk != nullptr) detail::bad_state(TypeSlot<T>::name, "it takes no buffer");
        return Load(state);
      } else {
        if (bulk != nullptr) detail::bad_state(TypeSlot<T>::name, "it takes no buffer");
        return detail::new_instance<T>(TypeSlot<T>::type, Load(state));
      }
    }
    static PyObject* copy(PyObject* self, PyObject*) {
      if constexpr (std::is_enum_v<T>) {
        return Py_NewRef(self);
      } else {
        detail::BorrowGuard<T, false> guard;
        if (!guard.acquire(self)) return nullptr;
        try {
          if constexpr (std::is_copy_constructible_v<T>) {
            return detail::new_instance<T>(Py_TYPE(self), guard.value());
          } else if constexpr (has_bulk) {
            const std::string state = std::invoke(Save, guard.value());
            return detail::new_instance<T>(Py_TYPE(self), Load(state, bulk_bytes<Bulk...>(guard.value())));
          } else {
            return detail::new_instance<T>(Py_TYPE(self), Load(std::invoke(Save, guard.value())));
          }
        } catch (...) {
          translate_exception();
          return nullptr;
        }
      }
    }
    static PyObject* deepcopy(PyObject* self, PyObject*) { return copy(self, nullptr); }
  };

  template <auto Bulk>
  static std::span<const std::byte> bulk_bytes(const T& value) {
    return std::as_bytes(std::span(std::invoke(Bulk, value)));
  }

  template <auto Save, auto Load, auto... Bulk>
  void add_pickling() {
    using P = Pickling<Save, Load, Bulk...>;
    state_->stub.copies = true;
    state_->methods.push_back({"__reduce_ex__", reinterpret_cast<PyCFunction>(&P::reduce_ex), METH_O,
                               "Helper for pickle: the object's state and the module's reconstructor."});
    state_->methods.push_back({"__copy__", reinterpret_cast<PyCFunction>(&P::copy), METH_NOARGS,
                               "A copy of the object (for copy.copy)."});
    state_->methods.push_back({"__deepcopy__", reinterpret_cast<PyCFunction>(&P::deepcopy), METH_O,
                               "A copy of the object (for copy.deepcopy)."});
    state_->site_inits.push_back([](const std::string& cls) { detail::register_loader(cls, &P::load); });
  }

  // Enum-like classes: the state is the variant's value; loading gives the
  // variant's own object, so `is` holds after a round trip.
  static std::string save_variant(const T& v) {
    return thalren::wire::save(kVariantLayout, static_cast<std::int64_t>(v));
  }
  static PyObject* load_variant(std::string_view state) {
    std::int64_t value = 0;
    thalren::wire::load(state, TypeSlot<T>::name, kVariantLayout, value);
    for (auto& [variant, object] : TypeSlot<T>::variants) {
      if (static_cast<std::int64_t>(variant) == value) return Py_NewRef(object);
    }
    detail::bad_state(TypeSlot<T>::name, "no variant has the value " + std::to_string(value));
  }
  static constexpr std::uint16_t kVariantLayout = 1;

  static long long enum_value(PyObject* o) { return static_cast<long long>(detail::as_instance<T>(o)->value); }
  static PyObject* enum_compare(PyObject* a, PyObject* b, int op) {
    return detail::enum_richcompare(a, b, op, &enum_value);
  }
  static PyObject* enum_int(PyObject* o) { return PyLong_FromLongLong(enum_value(o)); }

  std::shared_ptr<detail::ClassState> state_;
};

}  // namespace bind

// Declares T a bound class (at namespace scope, once, before its Class
// declaration and anything converting it).
#define BIND_CLASS(...) \
  template <>           \
  struct bind::IsClass<__VA_ARGS__> : std::true_type {}
