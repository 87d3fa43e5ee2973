/*
 * Implements the run-time side of the CPython binding layer: one-line docstring summaries for the
 * stubs, taking the interpreter lock back, turning C++ exceptions into Python exceptions, scalar
 * and sequence converters, argument binding, and creation and export of classes and functions.
 * init_call_site fills a CallSite once at registration. On each call, bind_arguments places
 * positional and keyword arguments into per-parameter slots and applies defaults, and each caster
 * loads its slot. If the call throws, translate_exception sets the matching Python exception.
 * Converters and binders report failure by returning false with a Python exception set; setup
 * helpers throw PythonError instead.
 */
#include "bind/bind.hpp"

#include "base/errors.hpp"
#include "base/interrupt.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace bind {

// ---- type stubs ----------------------------------------------------------------

std::string summary_of(std::string_view doc) {
  // Joins the lines before the first empty or all-space line into one line, dropping each line's
  // leading spaces. For example, "Adds two.\n  Fast.\n\nMore" gives "Adds two. Fast." because the
  // third line finds no non-space character and stops the loop.
  std::string out;
  while (!doc.empty()) {
    const std::size_t end = doc.find('\n');
    const std::string_view line = doc.substr(0, end);
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) break;
    if (!out.empty()) out += ' ';
    out += line.substr(indent);
    if (end == std::string_view::npos) break;
    doc.remove_prefix(end + 1);
  }
  return out;
}

// ---- the interpreter lock ------------------------------------------------------

namespace detail {
void take_lock_back(PyThreadState* state) noexcept {
  // PyEval_RestoreThread can unwind this thread with abi::__forced_unwind. The catch never
  // rethrows, because letting that unwind leave a noexcept function would terminate the process.
  // pause() sits in a loop so that the thread stays parked whatever signals arrive.
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    // The interpreter is finalizing and ends this thread: park it (see call.hpp).
    for (;;) pause();
  }
}
}  // namespace detail

// ---- errors ------------------------------------------------------------------

PyObject* internal_error_type() {
  // A function-local static, so the type is created on the first call and shared after that. It
  // derives from BaseException, so a plain `except Exception` does not catch it.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "thalren_native.InternalError",
      "A broken internal invariant of the native module (a bug, not a user error).", PyExc_BaseException,
      nullptr);
  return type;
}

std::nullptr_t raise(PyObject* type, std::string_view message) noexcept {
  // The "replace" error handler keeps malformed UTF-8 in a message from failing the decode. It
  // returns nullptr so that a function returning PyObject* can end with `return raise(...)`.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  return nullptr;
}

namespace {

// OSError, or the subclass the interpreter picks for `err` (FileNotFoundError
// for ENOENT, PermissionError for EACCES, ...), with `message` as its only
// argument and then its `errno` set. strerror and filename stay unset: they
// would turn str(e) into "[Errno 2] ...", and the message is the whole text.
void raise_os_error(int err, std::string_view message) noexcept {
  if (err == 0) {
    raise(PyExc_OSError, message);
    return;
  }
  // Calling OSError with (errno, "") lets the interpreter pick the subclass for that errno; only
  // the type of this probe object is used. The real exception is then built from the message
  // alone, and errno is set on it afterwards. Each early return leaves the interpreter's own error
  // set.
  Ref probe = Ref::steal(PyObject_CallFunction(PyExc_OSError, "is", err, ""));
  if (!probe) return;
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;
  Ref exc = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(Py_TYPE(probe.get())), text.get()));
  if (!exc) return;
  Ref number = Ref::steal(PyLong_FromLong(err));
  if (!number || PyObject_SetAttrString(exc.get(), "errno", number.get()) < 0) return;
  // PyErr_SetRaisedException takes over the reference, hence release().
  PyErr_SetRaisedException(exc.release());
}

}  // namespace

// Must run inside a catch handler, since `throw;` rethrows the exception currently being handled.
// The clauses are tried in order, so the std::exception and catch-all clauses only receive what
// the named types above them do not match.
void translate_exception() noexcept {
  try {
    throw;
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) raise(internal_error_type(), "error indicator not set after a failed call");
  } catch (const thalren::interrupt::Interrupted&) {
    if (!PyErr_Occurred()) raise(internal_error_type(), "interrupted without an exception set");
  } catch (const thalren::ValueError& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const thalren::TypeError& e) {
    raise(PyExc_TypeError, e.what());
  } catch (const thalren::OverflowError& e) {
    raise(PyExc_OverflowError, e.what());
  } catch (const thalren::RuntimeError& e) {
    raise(PyExc_RuntimeError, e.what());
  } catch (const thalren::MemoryError& e) {
    raise(PyExc_MemoryError, e.what());
  } catch (const thalren::OSError& e) {
    raise_os_error(e.errno_value, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise(internal_error_type(), e.what());
  } catch (...) {
    raise(internal_error_type(), "unknown C++ exception");
  }
}

void add_param_note(std::string_view param) noexcept {
  // Takes the pending exception, adds the note to it and sets it again. If add_note itself fails,
  // that failure is cleared, so the original exception is still the one raised.
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  std::string note = "while processing '" + std::string(param) + "'";
  PyObject* result = PyObject_CallMethod(exc, "add_note", "s", note.c_str());
  if (result == nullptr) {
    PyErr_Clear();
  } else {
    Py_DECREF(result);
  }
  PyErr_SetRaisedException(exc);
}

std::string type_qualname(PyObject* o) {
  // Falls back to tp_name when the qualified name or its UTF-8 form cannot be obtained, clearing
  // that error, so this call never leaves an exception of its own set.
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(o)));
  if (!name) {
    PyErr_Clear();
    return Py_TYPE(o)->tp_name;
  }
  const char* utf8 = PyUnicode_AsUTF8(name.get());
  if (utf8 == nullptr) {
    PyErr_Clear();
    return Py_TYPE(o)->tp_name;
  }
  return utf8;
}

namespace {

// For example, the int 3 checked against "str" gives "'int' object is not an instance of 'str'".
// With none_as_missing set, None gives "'None' is not an instance of 'X'". The catch reports a
// failure to build the message as MemoryError. It always returns false so that a caster can return
// the result directly.
bool raise_mismatch(PyObject* given, std::string_view expected, bool none_as_missing) noexcept {
  try {
    std::string message = none_as_missing && given == Py_None
                              ? std::string("'None' is not an instance of '")
                              : "'" + type_qualname(given) + "' object is not an instance of '";
    message += expected;
    message += "'";
    raise(PyExc_TypeError, message);
  } catch (...) {
    PyErr_NoMemory();
  }
  return false;
}

}  // namespace

bool type_mismatch(PyObject* given, std::string_view expected) noexcept {
  return raise_mismatch(given, expected, false);
}

bool class_mismatch(PyObject* given, std::string_view expected) noexcept {
  return raise_mismatch(given, expected, true);
}

bool Caster<char32_t>::load(PyObject* src) {
  if (!PyUnicode_Check(src)) return type_mismatch(src, "str");
  if (PyUnicode_GetLength(src) != 1) {
    PyErr_SetString(PyExc_ValueError, "expected a string of length 1");
    return false;
  }
  Py_UCS4 c = PyUnicode_READ_CHAR(src, 0);
  // A lone surrogate always fails the strict UTF-8 encoding, which raises UnicodeEncodeError. The
  // ValueError after that call is only a fallback.
  if (c >= 0xD800 && c <= 0xDFFF) {
    // A lone surrogate cannot become UTF-8: let the interpreter raise its
    // UnicodeEncodeError, as for any other text argument.
    if (PyUnicode_AsUTF8AndSize(src, nullptr) == nullptr) return false;
    PyErr_SetString(PyExc_ValueError, "expected a string of length 1");
    return false;
  }
  value = static_cast<char32_t>(c);
  return true;
}

namespace detail {

// ---- scalars --------------------------------------------------------------------

bool load_u64(PyObject* src, unsigned long long& out) {
  // An exact int skips __index__. Any other object goes through PyNumber_Index, so floats raise
  // TypeError while bool and other __index__ types are accepted. The error indicator is checked
  // because -1 converted to unsigned is also the legitimate value ULLONG_MAX. A negative int
  // raises OverflowError.
  if (PyLong_CheckExact(src)) {
    out = PyLong_AsUnsignedLongLong(src);
    return !(out == static_cast<unsigned long long>(-1) && PyErr_Occurred());
  }
  Ref index = Ref::steal(PyNumber_Index(src));
  if (!index) return false;
  out = PyLong_AsUnsignedLongLong(index.get());
  return !(out == static_cast<unsigned long long>(-1) && PyErr_Occurred());
}

bool load_i64(PyObject* src, long long& out) {
  if (PyLong_CheckExact(src)) {
    out = PyLong_AsLongLong(src);
    return !(out == -1 && PyErr_Occurred());
  }
  Ref index = Ref::steal(PyNumber_Index(src));
  if (!index) return false;
  out = PyLong_AsLongLong(index.get());
  return !(out == -1 && PyErr_Occurred());
}

bool narrow_error(bool too_large) {
  PyErr_SetString(PyExc_OverflowError,
                  too_large ? "number too large to fit in target type" : "number too small to fit in target type");
  return false;
}

bool load_f64(PyObject* src, double& out) {
  // PyFloat_AsDouble also accepts objects with __float__ or __index__. A result of -1.0 is
  // ambiguous, so the error indicator decides whether the call failed.
  out = PyFloat_AsDouble(src);
  return !(out == -1.0 && PyErr_Occurred());
}

bool load_bool(PyObject* src, bool& out) {
  // Compares by identity with the two singletons. The ints 0 and 1 are not bools, so they fall
  // through to the TypeError.
  if (src == Py_True || src == Py_False) {
    out = src == Py_True;
    return true;
  }
  // numpy's boolean scalar, recognised by its type name so that numpy is never imported here.
  const char* name = Py_TYPE(src)->tp_name;
  if (std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0) {
    int truth = PyObject_IsTrue(src);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  return type_mismatch(src, "bool");
}

// ---- sequences ---------------------------------------------------------------------

bool check_list_like(PyObject* src) {
  // A str is itself a Python sequence. It is refused explicitly so that "abc" never becomes a list
  // of one-character strings.
  if (PyUnicode_Check(src)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract 'str' to a list: a str is not accepted as a sequence");
    return false;
  }
  if (!PySequence_Check(src)) return type_mismatch(src, "Sequence");
  return true;
}

Ref sequence_snapshot(PyObject* src) {
  // Returns a sequence whose size cannot change during conversion. An exact tuple is borrowed,
  // since it is immutable; a list is copied into a tuple; any other sequence is materialised. An
  // empty Ref means an exception is set.
  if (PyTuple_CheckExact(src)) return Ref::borrow(src);
  if (!check_list_like(src)) return Ref();
  if (PyList_CheckExact(src)) return Ref::steal(PyList_AsTuple(src));
  return Ref::steal(PySequence_Tuple(src));
}

bool list_changed_size() {
  PyErr_SetString(PyExc_RuntimeError, "list changed size during conversion");
  return false;
}

template <class F>
bool fill_floats(PyObject* seq, F* dst) {
  // Precondition: seq is an exact list or tuple, and dst has Py_SIZE(seq) entries. The exact float
  // and exact int paths run no Python code. Any other item calls its __float__, which may mutate
  // the list. `hold` keeps the item alive during that call. Afterwards the size is checked again
  // and the item array reloaded, because the list may have reallocated it. A tuple cannot change,
  // so it skips the reload.
  const bool is_list = PyList_CheckExact(seq);
  const Py_ssize_t n = Py_SIZE(seq);
  PyObject** items = is_list ? reinterpret_cast<PyListObject*>(seq)->ob_item
                             : reinterpret_cast<PyTupleObject*>(seq)->ob_item;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = items[i];
    double value;
    if (PyFloat_CheckExact(item)) {
      value = PyFloat_AS_DOUBLE(item);
    } else if (PyLong_CheckExact(item)) {
      value = PyLong_AsDouble(item);  // OverflowError beyond the double range
      if (value == -1.0 && PyErr_Occurred()) return false;
    } else {
      Ref hold = Ref::borrow(item);
      if (!load_f64(item, value)) return false;
      if (is_list) {
        if (Py_SIZE(seq) != n) return list_changed_size();
        items = reinterpret_cast<PyListObject*>(seq)->ob_item;
      }
    }
    dst[i] = static_cast<F>(value);
  }
  return true;
}
template bool fill_floats<float>(PyObject*, float*);
template bool fill_floats<double>(PyObject*, double*);

template <class F>
bool load_float_sequence(PyObject* src, std::vector<F>& out) {
  // An exact list or tuple is converted in place into `out`, which is sized first. Any other
  // sequence is snapshotted into an exact tuple, so the recursion ends after one step.
  if (PyList_CheckExact(src) || PyTuple_CheckExact(src)) {
    out.resize(static_cast<std::size_t>(Py_SIZE(src)));
    return fill_floats(src, out.data());
  }
  Ref snapshot = sequence_snapshot(src);
  if (!snapshot) return false;
  return load_float_sequence(snapshot.get(), out);
}
template bool load_float_sequence<double>(PyObject*, std::vector<double>&);

// ---- argument binding ------------------------------------------------------------------

static PyObject* parse_default(std::string_view text) {
  // Handles the signature's default literals. "..." gives nullptr, meaning omitted. Quoted text is
  // taken verbatim, without escape processing. Text with no '.', 'e' or 'E', or starting with
  // "0x", is parsed as an int in base 0, so "20" gives 20 and "0x1E" gives 30; the "0x" test
  // exists because hex digits include E. Anything else, such as "0.1", becomes a float, and a
  // failure there throws PythonError.
  if (text == "...") return nullptr;
  if (text == "None") return Py_NewRef(Py_None);
  if (text == "True") return Py_NewRef(Py_True);
  if (text == "False") return Py_NewRef(Py_False);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return check(PyUnicode_DecodeUTF8(text.data() + 1, static_cast<Py_ssize_t>(text.size() - 2), "strict"));
  }
  std::string s(text);
  if (s.find_first_of(".eE") == std::string::npos || s.rfind("0x", 0) == 0) {
    char* end = nullptr;
    PyObject* v = PyLong_FromString(s.c_str(), &end, 0);
    if (v != nullptr) return v;
    PyErr_Clear();
  }
  Ref str = check_ref(PyUnicode_FromString(s.c_str()));
  return check(PyFloat_FromString(str.get()));
}

// Names and defaults are only created where the slot is still null, so a second call for the same
// site makes no new objects. Names are interned so that bind_arguments can usually match keywords
// by pointer.
void init_call_site(CallSite& site, const ParsedSignature& sig, std::string display) {
  site.display = std::move(display);
  site.sig = &sig;
  site.count = sig.count;
  site.required = sig.required;
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (site.names[i] == nullptr) {
      std::string name(sig.params[i]);
      site.names[i] = check(PyUnicode_InternFromString(name.c_str()));
    }
    if (site.defaults[i] == nullptr && !sig.defaults[i].empty()) site.defaults[i] = parse_default(sig.defaults[i]);
  }
}

// Follows the interpreter's wording: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
static std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

static bool binding_error(const CallSite& site, const std::string& rest) {
  // Prefixes the callable's display name, as in "f() takes 2 positional arguments but 3 were
  // given".
  std::string message = site.display + "() " + rest;
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

static std::string count_phrase(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

bool bind_arguments(const CallSite& site, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** slots) {
  const std::size_t count = site.count;
  const std::size_t given = static_cast<std::size_t>(nargs);
  // With count 3, required 1 and four positional arguments, the message reads "takes from 1 to 3
  // positional arguments but 4 were given".
  if (given > count) {
    std::string takes = site.required == count
                            ? count_phrase(count, "positional argument")
                            : "from " + std::to_string(site.required) + " to " + count_phrase(count, "positional argument");
    return binding_error(site, "takes " + takes + " but " + std::to_string(given) +
                                   (given == 1 ? " was given" : " were given"));
  }
  for (std::size_t i = 0; i < count; ++i) slots[i] = i < given ? args[i] : nullptr;
  bool filled[kMaxParams] = {};
  for (std::size_t i = 0; i < given; ++i) filled[i] = true;
  // In a vectorcall, keyword values follow the positional arguments, so the k-th name's value is
  // args[nargs + k]. Matching is by pointer against the interned names first, then by string
  // comparison for names that are not the same object.
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      std::size_t index = count;
      for (std::size_t i = 0; i < count; ++i) {
        if (site.names[i] == key) {
          index = i;
          break;
        }
      }
      if (index == count) {
        for (std::size_t i = 0; i < count; ++i) {
          int eq = PyUnicode_Compare(site.names[i], key);
          if (eq == -1 && PyErr_Occurred()) return false;
          if (eq == 0) {
            index = i;
            break;
          }
        }
      }
      // The UTF-8 text is taken before the error checks because both messages need it. A key that
      // cannot be encoded ends the binding with the encoder's error.
      const char* key_text = PyUnicode_AsUTF8(key);
      if (key_text == nullptr) return false;
      if (index == count) return binding_error(site, std::string("got an unexpected keyword argument '") + key_text + "'");
      // `filled` catches a parameter that was given both by position and by keyword, or given
      // twice by keyword.
      if (filled[index]) return binding_error(site, std::string("got multiple values for argument '") + key_text + "'");
      filled[index] = true;
      slots[index] = args[nargs + k];
    }
  }
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < count; ++i) {
    if (filled[i]) continue;
    // Required parameters are the leading ones, so only indexes below `required` can be missing.
    // Later parameters take their stored default.
    if (i < site.required) {
      missing.push_back(site.sig->params[i]);
    } else {
      slots[i] = site.defaults[i];  // nullptr for an omitted "..." parameter
    }
  }
  if (!missing.empty()) {
    return binding_error(site, "missing " + count_phrase(missing.size(), "required positional argument") + ": " +
                                   quoted_list(missing));
  }
  return true;
}

bool unpack_tuple_call(PyObject* args, PyObject* kwargs, UnpackedCall& out) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  out.nargs = nargs;
  // With no keywords, the tuple's own item array is borrowed, with no copy, and kwnames stays
  // empty.
  if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) {
    out.args = reinterpret_cast<PyTupleObject*>(args)->ob_item;
    return true;
  }
  const Py_ssize_t nkw = PyDict_GET_SIZE(kwargs);
  // Positional items are copied into `storage`, followed by the dict's values in iteration order.
  // kwnames is built in that same order, so name k lines up with storage[nargs + k]. Every pointer
  // is borrowed from args or kwargs, which must outlive the call.
  out.storage.assign(reinterpret_cast<PyTupleObject*>(args)->ob_item,
                     reinterpret_cast<PyTupleObject*>(args)->ob_item + nargs);
  out.kwnames = Ref::steal(PyTuple_New(nkw));
  if (!out.kwnames) return false;
  Py_ssize_t pos = 0, k = 0;
  PyObject *key, *value;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    // PyTuple_SET_ITEM steals a reference, so the key needs a new one.
    PyTuple_SET_ITEM(out.kwnames.get(), k++, Py_NewRef(key));
    out.storage.push_back(value);  // borrowed from kwargs, alive for the call
  }
  out.args = out.storage.data();
  return true;
}

// ---- classes -----------------------------------------------------------------------------

bool raise_borrowed(bool exclusive) {
  PyErr_SetString(PyExc_RuntimeError, exclusive ? "Already borrowed" : "Already mutably borrowed");
  return false;
}

PyObject* type_not_ready(const std::string& name) {
  // Never returns. translate_exception turns the logic_error into the internal-error exception.
  // The PyObject* return type lets it be used where a type object is expected.
  throw std::logic_error("class " + name + " used before registration");
}

PyObject* create_class(ClassState& state, PyObject* module, std::size_t basicsize, destructor dealloc) {
  // Works on a copy, so state.slots is left unchanged, then appends dealloc, the docstring,
  // methods, getset and the zero terminator. The methods and getset arrays stay in `state`, and
  // each needs one zeroed sentinel entry. The sentinel is only appended when absent, so calling
  // this again does not add another.
  std::vector<PyType_Slot> slots = state.slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  slots.push_back({Py_tp_doc, const_cast<char*>(state.keep(state.doc))});
  if (state.methods.empty() || state.methods.back().ml_name != nullptr) state.methods.push_back({});
  if (state.getset.empty() || state.getset.back().name != nullptr) state.getset.push_back({});
  slots.push_back({Py_tp_methods, state.methods.data()});
  slots.push_back({Py_tp_getset, state.getset.data()});
  slots.push_back({0, nullptr});
  // The "builtins." prefix gives the type no module name of its own in its repr and __module__.
  // Types that are not constructible get DISALLOW_INSTANTIATION, so Python code cannot call them.
  std::string qualified = "builtins." + state.name;
  const unsigned flags = static_cast<unsigned>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE |
                                               (state.constructible ? 0 : Py_TPFLAGS_DISALLOW_INSTANTIATION));
  PyType_Spec spec{state.keep(qualified), static_cast<int>(basicsize), 0, flags, slots.data()};
  Ref type = check_ref(PyType_FromModuleAndSpec(module, &spec, nullptr));
  auto* tp = reinterpret_cast<PyTypeObject*>(type.get());
  // The vectorcall entry point and the finish hook are applied to the created type object itself,
  // after creation.
  if (state.vectorcall != nullptr) tp->tp_vectorcall = state.vectorcall;
  if (state.finish) state.finish(tp);
  return type.release();
}

PyObject* enum_richcompare(PyObject* a, PyObject* b, int op, long long (*value_of)(PyObject*)) {
  // Only == and != are defined. Ordering returns NotImplemented, so the interpreter raises
  // TypeError. A value of another type is compared through __index__: True compares as 1, and an
  // int beyond long long counts as unequal. A non-integer gets NotImplemented, and the interpreter
  // then falls back to comparing by identity.
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  long long lhs = value_of(a);
  bool equal;
  if (Py_TYPE(b) == Py_TYPE(a)) {
    equal = lhs == value_of(b);
  } else {
    Ref index = Ref::steal(PyNumber_Index(b));
    if (!index) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    int overflow = 0;
    long long rhs = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (rhs == -1 && PyErr_Occurred()) return nullptr;
    equal = overflow == 0 && lhs == rhs;
  }
  return Py_NewRef((op == Py_EQ) == equal ? Py_True : Py_False);
}

PyObject* create_function(PyMethodDef* def, PyObject* module) {
  // The module is passed as the function's self, and its name is used as the function's
  // __module__.
  Ref name = check_ref(PyModule_GetNameObject(module));
  return check(PyCMethod_New(def, module, name.get(), nullptr));
}

}  // namespace detail

void add_to_module(PyObject* module, const char* name, PyObject* value) {
  // `value` is owned at once, so it is released on every path, including the throws below. A
  // missing __all__ is created as an empty list, while any other lookup error propagates as
  // PythonError.
  Ref owned = Ref::steal(value);
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  Ref all_ref;
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    all_ref = check_ref(PyList_New(0));
    if (PyModule_AddObjectRef(module, "__all__", all_ref.get()) < 0) throw PythonError{};
  } else {
    all_ref = Ref::steal(all);
  }
  Ref key = check_ref(PyUnicode_FromString(name));
  if (PyList_Append(all_ref.get(), key.get()) < 0) throw PythonError{};
  if (PyModule_AddObjectRef(module, name, owned.get()) < 0) throw PythonError{};
}

}  // namespace bind
