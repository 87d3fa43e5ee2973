// Pickling and copying of bound classes: the non-template half.
//
// A class declared with `.pickle<&save, &load>()` (class.hpp) reduces to
//   (thalren_native._restore, (class name, state bytes))
// and, with a bulk buffer (`.pickle<&save, &load, &bulk>()`), to
//   (thalren_native._restore, (class name, state bytes, rows))
// where the rows are an immutable bytes copy, handed to protocol 5 as an
// out-of-band pickle.PickleBuffer. Pickle finds classes by module and name,
// which "builtins" defeats, hence one private reconstructor that pickle can
// import; it is a module attribute outside __all__. `_restore` accepts the
// rows as any contiguous buffer and checks their size in the loader.
#pragma once

#include "bind/ref.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bind {

// Builds a new instance (a new reference) from a state and, for classes with
// a bulk buffer, that buffer (nullptr when absent). Throws.
using Loader = PyObject* (*)(std::string_view state, PyObject* bulk);

// The UTF-8 text of a str (cached by the str), for a state. Throws PythonError.
std::string_view utf8_of(PyObject* str);

// The module's private reconstructor `_restore(name, state, bulk=None)`; the
// module adds it as an attribute, outside __all__.
PyObject* create_restore_function(PyObject* module);

namespace detail {

void register_loader(const std::string& class_name, Loader loader);

// The reduce tuple described above. Throws PythonError.
PyObject* reduce_value(const std::string& class_name, std::string_view state,
                       std::optional<std::span<const std::byte>> bulk, PyObject* protocol);

// A contiguous, read-only view of any buffer object for the duration of a call.
class BufferView {
 public:
  explicit BufferView(PyObject* o);  // throws PythonError
  ~BufferView() { PyBuffer_Release(&view_); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  std::span<const std::byte> bytes() const {
    return {static_cast<const std::byte*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// Throws thalren::ValueError "invalid <class> state: <why>".
[[noreturn]] void bad_state(const std::string& class_name, std::string_view why);

}  // namespace detail
}  // namespace bind
