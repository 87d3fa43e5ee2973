#include "bind/path.hpp"

#include "bind/errors.hpp"

namespace bind {

namespace {

// True when the type of `src` defines __fspath__ (None counts as undefined,
// as for os.fspath). -1 with an exception set on failure.
int defines_fspath(PyObject* src) {
  Ref method = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(src)), "__fspath__"));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
  }
  return method.get() != Py_None ? 1 : 0;
}

}  // namespace

bool Caster<Path>::load(PyObject* src) {
  Ref text;
  if (PyUnicode_Check(src)) {
    text = Ref::borrow(src);
  } else {
    const int fspath = defines_fspath(src);
    if (fspath < 0) return false;
    if (fspath == 0) return type_mismatch(src, "str");
    text = Ref::steal(PyOS_FSPath(src));
    if (!text) return false;
    if (!PyUnicode_Check(text.get())) {
      PyErr_Format(PyExc_TypeError, "expected %s.__fspath__() to return str, not %s", type_qualname(src).c_str(),
                   type_qualname(text.get()).c_str());
      return false;
    }
  }
  Caster<std::string_view> utf8;
  if (!utf8.load(text.get())) return false;
  value.owner = std::move(text);
  value.text = utf8.get();
  return true;
}

}  // namespace bind
