// File paths as Python callers pass them: a str, or an os.PathLike whose
// os.fspath() is a str (pathlib.Path). bytes and other objects are refused
// with the text converter's TypeError ("'bytes' object is not an instance of
// 'str'"), so a path parameter reads exactly like a text one except that it
// also takes path objects.
//
//   std::vector<Stats> scan(bind::Path file_path) { return core::scan(file_path.text); }
//   bind::def<"scan(file_path)", &scan>("Doc.")
//
// `text` is the path's UTF-8, valid while the Path lives: the Path holds the
// str it points into (the argument itself, or what __fspath__ returned).
#pragma once

#include "bind/casters.hpp"
#include "bind/ref.hpp"
#include "bind/type_name.hpp"

#include <string_view>

namespace bind {

struct Path {
  Ref owner;
  std::string_view text;
};

template <>
struct Caster<Path> {
  static constexpr auto name = type_name("str | os.PathLike[str]");
  Path value;
  bool load(PyObject* src);
  const Path& get() const { return value; }
};

}  // namespace bind
