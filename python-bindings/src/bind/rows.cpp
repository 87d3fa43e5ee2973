/*
 * Turns Python vectors and lists of vectors into float storage, and FloatRows and FloatMatrix back
 * into lists of lists of floats. Each loader tries three paths in order. First, exact lists and
 * tuples are filled in place by fill_floats. Second, a buffer is read through BufferRows when its
 * dimension count and element format fit. Otherwise, a tuple snapshot of the sequence is fed back
 * into the same loader. BufferRows holds the exported buffer only while the loader runs, and
 * kind_of with read_strided decides how each element becomes a float.
 */
#include "bind/rows.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace bind {

using thalren::numeric::FloatMatrix;
using thalren::numeric::FloatRows;

namespace {

// The caller must already know the exact type. A list's item array can move when the list is
// resized, so a pointer taken here goes stale after any Python code runs.
PyObject** items_of(PyObject* seq, bool is_list) {
  return is_list ? reinterpret_cast<PyListObject*>(seq)->ob_item : reinterpret_cast<PyTupleObject*>(seq)->ob_item;
}

// The element formats read in place.
enum class Kind { None, F32, F64, Bool, I8, U8, I16, U16, I32, U32, I64, U64 };

// The kind of a struct-module format of one native-order item, or None.
Kind kind_of(const char* format, Py_ssize_t itemsize) {
  // A null format means unsigned bytes under the buffer protocol. A two-character format carries a
  // byte-order prefix, accepted only when it matches the host: "<d" on a little-endian machine
  // reduces to "d", while ">d" there gives None.
  std::string_view f = format ? std::string_view(format) : std::string_view("B");
  if (f.size() == 2) {
    const char order = f[0];
    const bool native = order == '@' || order == '=' ||
                        (order == '<' && std::endian::native == std::endian::little) ||
                        ((order == '>' || order == '!') && std::endian::native == std::endian::big);
    if (!native) return Kind::None;
    f.remove_prefix(1);
  }
  if (f.size() != 1) return Kind::None;
  switch (f[0]) {
    case 'f': return itemsize == 4 ? Kind::F32 : Kind::None;
    case 'd': return itemsize == 8 ? Kind::F64 : Kind::None;
    case '?': return itemsize == 1 ? Kind::Bool : Kind::None;
    // Integer codes map by itemsize, not by letter, because 'l' and 'n' vary in width between
    // platforms. For example, "l" with itemsize 8 gives I64, and with itemsize 4 gives I32.
    case 'b': case 'h': case 'i': case 'l': case 'q': case 'n':
      switch (itemsize) {
        case 1: return Kind::I8;
        case 2: return Kind::I16;
        case 4: return Kind::I32;
        case 8: return Kind::I64;
        default: return Kind::None;
      }
    case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N':
      switch (itemsize) {
        case 1: return Kind::U8;
        case 2: return Kind::U16;
        case 4: return Kind::U32;
        case 8: return Kind::U64;
        default: return Kind::None;
      }
    default: return Kind::None;
  }
}

template <class In>
float to_float(In v) {
  if constexpr (std::is_same_v<In, float>) {
    return v;
  } else if constexpr (std::is_same_v<In, bool>) {
    return v ? 1.0f : 0.0f;
  } else {
    // What float(x) of the element gives, narrowed: integers round to the
    // nearest double first, exactly as a Python int or a numpy integer does.
    return static_cast<float>(static_cast<double>(v));
  }
}

template <class In>
void read_strided(const char* p, Py_ssize_t stride, std::size_t n, float* dst) {
  // Only contiguous float32 is copied in one block. Other contiguous element types still take the
  // loop, because each needs conversion.
  if (stride == static_cast<Py_ssize_t>(sizeof(In))) {
    if constexpr (std::is_same_v<In, float>) {
      std::memcpy(dst, p, n * sizeof(float));
      return;
    }
  }
  for (std::size_t i = 0; i < n; ++i, p += stride) {
    In v;
    if constexpr (std::is_same_v<In, bool>) {
      // The byte is tested for nonzero rather than copied into a bool, so a byte other than 0 or 1
      // never forms an invalid bool.
      v = *reinterpret_cast<const unsigned char*>(p) != 0;
    } else {
      // memcpy, not a typed load, because a strided or offset buffer need not be aligned for In.
      std::memcpy(&v, p, sizeof(In));
    }
    dst[i] = to_float(v);
  }
}

// An exported buffer of one or two dimensions in a readable element format;
// anything else leaves usable() false and the caller takes the element path.
class BufferRows {
 public:
  explicit BufferRows(PyObject* src) {
    if (!PyObject_CheckBuffer(src)) return;
    // PyBUF_RECORDS_RO requests read-only access with strides and format, so C order, Fortran
    // order and strided views all arrive in one form.
    if (PyObject_GetBuffer(src, &view_, PyBUF_RECORDS_RO) < 0) {
      PyErr_Clear();  // not exportable in this form: iterate instead
      return;
    }
    held_ = true;
    // held_ is already true here, so the destructor releases even a buffer rejected for indirect
    // suboffsets or missing strides.
    if (view_.suboffsets != nullptr || view_.strides == nullptr) return;
    kind_ = kind_of(view_.format, view_.itemsize);
  }
  ~BufferRows() {
    if (held_) PyBuffer_Release(&view_);
  }
  BufferRows(const BufferRows&) = delete;
  BufferRows& operator=(const BufferRows&) = delete;

  bool usable(int ndim) const { return kind_ != Kind::None && view_.ndim == ndim; }
  std::size_t extent(int axis) const { return static_cast<std::size_t>(view_.shape[axis]); }

  // Reads the row at `index` along the first axis of a 2-D buffer, or the
  // whole of a 1-D buffer (index 0), into dst.
  void read(std::size_t index, float* dst) const {
    const int last = view_.ndim - 1;
    const char* p = static_cast<const char*>(view_.buf);
    // Strides are signed, so reversed views, with negative strides, step backwards correctly.
    if (view_.ndim == 2) p += static_cast<Py_ssize_t>(index) * view_.strides[0];
    const Py_ssize_t stride = view_.strides[last];
    const std::size_t n = extent(last);
    switch (kind_) {
      case Kind::F32: return read_strided<float>(p, stride, n, dst);
      case Kind::F64: return read_strided<double>(p, stride, n, dst);
      case Kind::Bool: return read_strided<bool>(p, stride, n, dst);
      case Kind::I8: return read_strided<std::int8_t>(p, stride, n, dst);
      case Kind::U8: return read_strided<std::uint8_t>(p, stride, n, dst);
      case Kind::I16: return read_strided<std::int16_t>(p, stride, n, dst);
      case Kind::U16: return read_strided<std::uint16_t>(p, stride, n, dst);
      case Kind::I32: return read_strided<std::int32_t>(p, stride, n, dst);
      case Kind::U32: return read_strided<std::uint32_t>(p, stride, n, dst);
      case Kind::I64: return read_strided<std::int64_t>(p, stride, n, dst);
      case Kind::U64: return read_strided<std::uint64_t>(p, stride, n, dst);
      case Kind::None: return;
    }
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
  Kind kind_ = Kind::None;
};

}  // namespace

namespace detail {

bool append_float_row(PyObject* src, FloatRows& out) {
  if (PyList_CheckExact(src) || PyTuple_CheckExact(src)) {
    // append_row returns room for exactly Py_SIZE(src) floats, which fill_floats then writes.
    return fill_floats(src, out.append_row(static_cast<std::size_t>(Py_SIZE(src))));
  }
  // A str skips the buffer path and goes to the element path, where it is refused.
  if (!PyUnicode_Check(src)) {
    BufferRows buffer(src);
    if (buffer.usable(1)) {
      buffer.read(0, out.append_row(buffer.extent(0)));
      return true;
    }
  }
  // The snapshot is an exact tuple, so the recursive call always ends in the first branch.
  Ref snapshot = sequence_snapshot(src);
  if (!snapshot) return false;
  return append_float_row(snapshot.get(), out);
}

bool load_float_vector(PyObject* src, std::vector<float>& out) {
  if (PyList_CheckExact(src) || PyTuple_CheckExact(src)) {
    out.resize(static_cast<std::size_t>(Py_SIZE(src)));
    return fill_floats(src, out.data());
  }
  if (!PyUnicode_Check(src)) {
    BufferRows buffer(src);
    if (buffer.usable(1)) {
      out.resize(buffer.extent(0));
      buffer.read(0, out.data());
      return true;
    }
  }
  Ref snapshot = sequence_snapshot(src);
  if (!snapshot) return false;
  return load_float_vector(snapshot.get(), out);
}

bool load_float_rows(PyObject* src, FloatRows& out) {
  if (PyList_CheckExact(src) || PyTuple_CheckExact(src)) {
    const bool is_list = PyList_CheckExact(src);
    const Py_ssize_t n = Py_SIZE(src);
    PyObject** items = items_of(src, is_list);
    // Size the buffer once from the lengths of the exact lists and tuples.
    std::size_t total = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = items[i];
      if (PyList_CheckExact(item) || PyTuple_CheckExact(item)) total += static_cast<std::size_t>(Py_SIZE(item));
    }
    out.reserve(static_cast<std::size_t>(n), total);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = items[i];
      if (!is_list) {
        if (!append_float_row(item, out)) return false;
        continue;
      }
      // Converting a row may run Python code that changes the outer list.
      Ref hold = Ref::borrow(item);
      if (!append_float_row(item, out)) return false;
      // The item array is re-read after each row, because the list may have been resized or
      // reallocated meanwhile.
      if (Py_SIZE(src) != n) return list_changed_size();
      items = items_of(src, true);
    }
    return true;
  }
  if (!PyUnicode_Check(src)) {
    BufferRows buffer(src);
    if (buffer.usable(2)) {
      const std::size_t rows = buffer.extent(0), cols = buffer.extent(1);
      // A buffer of shape (3, 4) reserves 3 rows and 12 floats, then reads 3 rows of 4.
      out.reserve(rows, rows * cols);
      for (std::size_t r = 0; r < rows; ++r) buffer.read(r, out.append_row(cols));
      return true;
    }
  }
  Ref snapshot = sequence_snapshot(src);
  if (!snapshot) return false;
  return load_float_rows(snapshot.get(), out);
}

}  // namespace detail

PyObject* Caster<FloatRows>::cast(const FloatRows& rows) {
  Ref list = check_ref(PyList_New(static_cast<Py_ssize_t>(rows.rows())));
  for (std::size_t i = 0; i < rows.rows(); ++i) {
    // PyList_SET_ITEM takes over the new reference from float_list, and release() then hands the
    // whole list to the caller.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), detail::float_list(rows.row(i)));
  }
  return list.release();
}

PyObject* Caster<FloatMatrix>::cast(const FloatMatrix& m) {
  Ref list = check_ref(PyList_New(static_cast<Py_ssize_t>(m.rows)));
  for (std::size_t r = 0; r < m.rows; ++r) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), detail::float_list(m.row(r)));
  }
  return list.release();
}

}  // namespace bind
