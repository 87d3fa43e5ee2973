// Float vectors and rows of float vectors from Python, and matrices back.
//
// One reader serves every parameter of type std::span<const float> (one
// vector) and numeric::FloatRows (a list of vectors, lengths may differ):
//  - exact lists and tuples of numbers: one pass, every element written
//    straight into one buffer (exact floats and ints run no Python code);
//  - any object with the buffer protocol (numpy arrays in C or Fortran order,
//    strided views, array.array, memoryview) of one dimension (a vector) or two
//    (rows), with float32, float64, bool or integer elements: read in place,
//    each element converted exactly as its Python scalar would be (an integer
//    to the nearest double, then to the nearest float);
//  - anything else, and any buffer of another shape or element format, goes
//    through the element path (a tuple snapshot of the sequence, str refused),
//    which gives the same values or the same errors as for a list.
// Results: FloatRows and FloatMatrix become lists of lists of floats.
#pragma once

#include "bind/casters.hpp"
#include "numeric/rows.hpp"

#include <span>

namespace bind {

namespace detail {
// Appends the vector `src` to `out` as one row.
bool append_float_row(PyObject* src, thalren::numeric::FloatRows& out);
// Reads a list of vectors into `out` (empty on entry).
bool load_float_rows(PyObject* src, thalren::numeric::FloatRows& out);
}  // namespace detail

template <>
struct Caster<thalren::numeric::FloatRows> {
  static constexpr auto name = io("Sequence[Sequence[float] | Buffer] | Buffer", "list[list[float]]");
  thalren::numeric::FloatRows value;
  bool load(PyObject* src) { return detail::load_float_rows(src, value); }
  thalren::numeric::FloatRows&& get() { return std::move(value); }
  static PyObject* cast(const thalren::numeric::FloatRows& rows);
};

template <>
struct Caster<thalren::numeric::FloatMatrix> {
  static constexpr auto name = type_name("list[list[float]]");
  static PyObject* cast(const thalren::numeric::FloatMatrix& m);
};

template <>
struct Caster<std::span<const float>> {
  static constexpr auto name = Caster<std::vector<float>>::name;
  thalren::numeric::FloatRows storage;
  bool load(PyObject* src) { return detail::append_float_row(src, storage); }
  std::span<const float> get() const { return storage.row(0); }
  static PyObject* cast(std::span<const float> v) { return detail::float_list(v); }
};

}  // namespace bind
