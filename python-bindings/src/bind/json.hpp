// JSON values (core/data/json.hpp) as Python objects: null -> None, booleans,
// integers (exact, signed or unsigned 64-bit) -> int, other numbers -> float,
// strings -> str, arrays -> list, objects -> dict in stored (sorted) order.
//
// The scalar conversions are separate (ScalarToPython) so that other document
// types -- e.g. a YAML node with keys of any type -- convert their scalars the
// same way and only bring their own containers.
#pragma once

#include "bind/casters.hpp"
#include "data/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace bind {

// One scalar to a new reference; throws PythonError.
struct ScalarToPython {
  PyObject* operator()(std::nullptr_t) const { return Py_NewRef(Py_None); }
  PyObject* operator()(bool v) const { return Py_NewRef(v ? Py_True : Py_False); }
  PyObject* operator()(std::int64_t v) const { return check(PyLong_FromLongLong(v)); }
  PyObject* operator()(std::uint64_t v) const { return check(PyLong_FromUnsignedLongLong(v)); }
  PyObject* operator()(double v) const { return check(PyFloat_FromDouble(v)); }
  PyObject* operator()(std::string_view v) const { return str_from_utf8(v); }
  PyObject* operator()(const std::string& v) const { return str_from_utf8(v); }
};

template <>
struct Caster<thalren::json::Value> {
  // Any JSON value: a union of every container and scalar would make each
  // caller narrow it, so, as for json.loads, the result is untyped.
  static constexpr auto name = type_name("Any");
  // Containers nest at most as deep as the interpreter's recursion limit
  // allows (RecursionError beyond it).
  static PyObject* cast(const thalren::json::Value& value);
};

}  // namespace bind
