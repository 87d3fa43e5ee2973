// Conversion of a YAML document into Python objects.
//
// Mappings become dicts (entries inserted in document order, so a repeated
// key keeps its first position and its last value; an unhashable key raises
// the dict's TypeError), sequences lists, scalars as a JSON value's scalars
// except that an unsigned integer above 2^63 - 1 becomes the nearest float.
// Every alias becomes an independent copy of its target; the reader has
// already bounded how much that can produce. The walk keeps its own stack.
#pragma once

#include "bind/casters.hpp"
#include "bind/ref.hpp"
#include "data/yaml.hpp"

namespace bind {

// A new reference. Throws PythonError.
Ref yaml_to_python(const thalren::yaml::Document& doc);

template <>
struct Caster<thalren::yaml::Document> {
  // Any YAML document (mappings may have keys of any type): untyped, like a
  // JSON value.
  static constexpr auto name = type_name("Any");
  static PyObject* cast(const thalren::yaml::Document& doc) { return yaml_to_python(doc).release(); }
};

}  // namespace bind
