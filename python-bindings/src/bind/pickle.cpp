/*
 * Supports pickling for module classes. Each class registers a loader under its name. reduce_value
 * builds a (reconstructor, args) tuple whose args hold the class name, the state bytes and an
 * optional bulk copy. When unpickling, pickle calls _restore, which finds the loader by name and
 * passes it the state and bulk. create_restore_function must run before reduce_value, which
 * otherwise throws logic_error.
 */
#include "bind/pickle.hpp"

#include "bind/errors.hpp"

#include "base/errors.hpp"

#include <cstring>
#include <string>
#include <unordered_map>

namespace bind {

namespace {

std::unordered_map<std::string, Loader>& loaders() {
  // The table is never deleted, so no destructor runs on it at process exit.
  static auto* table = new std::unordered_map<std::string, Loader>;  // for the process, like the types
  return *table;
}

PyObject* restore_function = nullptr;  // borrowed from the module, which lives for the process

PyObject* restore(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  try {
    // The call takes two or three positional arguments. The third is optional.
    if (nargs < 2 || nargs > 3) {
      return raise(PyExc_TypeError, "_restore() takes a class name, a state and an optional buffer");
    }
    if (!PyUnicode_Check(args[0])) {
      // type_mismatch has already set the TypeError. Its false result is dropped in favour of the
      // nullptr failure return.
      type_mismatch(args[0], "str");
      return nullptr;
    }
    const std::string name(utf8_of(args[0]));
    auto it = loaders().find(name);
    if (it == loaders().end()) {
      // translate_exception turns this into a Python ValueError carrying the same message.
      throw thalren::ValueError("no thalren_native class named '" + name + "' can be restored");
    }
    // The state may be any object that exports a buffer. The loader reads its bytes through this
    // view.
    detail::BufferView state(args[1]);
    const std::span<const std::byte> bytes = state.bytes();
    // Passing None as the third argument is the same as passing no bulk: the loader receives
    // nullptr.
    PyObject* bulk = nargs == 3 && args[2] != Py_None ? args[2] : nullptr;
    return it->second(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), bulk);
  } catch (...) {
    translate_exception();
    return nullptr;
  }
}

PyMethodDef restore_def = {
    "_restore", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&restore)), METH_FASTCALL,
    "_restore(name, state, bulk=None)\n--\n\n"
    "Rebuild a pickled object from its state (used by pickle; not part of the public API)."};

}  // namespace

std::string_view utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) throw PythonError{};
  return {data, static_cast<std::size_t>(size)};
}

// The caller gets the new reference. The stored pointer stays borrowed, for use by reduce_value.
PyObject* create_restore_function(PyObject* module) {
  Ref name = check_ref(PyModule_GetNameObject(module));
  PyObject* fn = check(PyCMethod_New(&restore_def, module, name.get(), nullptr));
  restore_function = fn;
  return fn;
}

namespace detail {

void register_loader(const std::string& class_name, Loader loader) { loaders()[class_name] = loader; }

PyObject* reduce_value(const std::string& class_name, std::string_view state,
                       std::optional<std::span<const std::byte>> bulk, PyObject* protocol) {
  const long level = PyLong_AsLong(protocol);
  // PyLong_AsLong returns -1 both on error and for a real -1, so PyErr_Occurred tells the two
  // apart.
  if (level == -1 && PyErr_Occurred()) throw PythonError{};
  if (restore_function == nullptr) throw std::logic_error("the reconstructor is not registered");
  Ref name = check_ref(PyUnicode_FromStringAndSize(class_name.data(), static_cast<Py_ssize_t>(class_name.size())));
  Ref blob = check_ref(PyBytes_FromStringAndSize(state.data(), static_cast<Py_ssize_t>(state.size())));
  Ref args;
  if (bulk) {
    // An immutable copy: no view of the object's live memory leaves the module.
    Ref rows = check_ref(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bulk->size())));
    // An empty bulk skips memcpy, whose data pointer may then be null.
    if (!bulk->empty()) std::memcpy(PyBytes_AS_STRING(rows.get()), bulk->data(), bulk->size());
    // From protocol 5 the rows are wrapped as a PickleBuffer, so pickle can send them out-of-band.
    // At protocol 4 they stay plain bytes.
    if (level >= 5) rows = check_ref(PyPickleBuffer_FromObject(rows.get()));
    args = check_ref(PyTuple_Pack(3, name.get(), blob.get(), rows.get()));
  } else {
    args = check_ref(PyTuple_Pack(2, name.get(), blob.get()));
  }
  // PyTuple_Pack takes its own references, so the local Refs can release theirs.
  return check(PyTuple_Pack(2, restore_function, args.get()));
}

BufferView::BufferView(PyObject* o) {
  if (PyObject_GetBuffer(o, &view_, PyBUF_SIMPLE) < 0) throw PythonError{};
}

void bad_state(const std::string& class_name, std::string_view why) {
  // For example, a class "X" and a reason "short" give "invalid X state: short".
  throw thalren::ValueError("invalid " + class_name + " state: " + std::string(why));
}

}  // namespace detail
}  // namespace bind
