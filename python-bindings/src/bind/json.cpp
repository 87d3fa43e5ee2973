/*
 * Converts a JSON value into new Python objects. ContainerToPython reuses every ScalarToPython
 * overload and adds list and dict builders, which call to_object again for each element. to_object
 * guards each nesting level with the interpreter's recursion check and then dispatches on the
 * value's variant. Any failure throws PythonError with a Python exception already set.
 */
#include "bind/json.hpp"

#include <variant>

namespace bind {

namespace json = thalren::json;

namespace {

PyObject* to_object(const json::Value& value);

struct ContainerToPython : ScalarToPython {
  using ScalarToPython::operator();
  PyObject* operator()(const json::Array& array) const {
    Ref list = check_ref(PyList_New(static_cast<Py_ssize_t>(array.size())));
    for (std::size_t i = 0; i < array.size(); ++i) {
      // PyList_SET_ITEM takes over the new reference that to_object returns, so no decref is
      // needed here.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_object(array[i]));
    }
    return list.release();
  }
  PyObject* operator()(const json::Object& object) const {
    Ref dict = check_ref(PyDict_New());
    for (const json::Member& member : object) {
      Ref key = Ref::steal(str_from_utf8(member.first));
      Ref item = Ref::steal(to_object(member.second));
      if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) throw PythonError{};
    }
    return dict.release();
  }
};

PyObject* to_object(const json::Value& value) {
  if (Py_EnterRecursiveCall(" while converting a JSON value") != 0) throw PythonError{};
  // The destructor runs on normal return and on a throw alike, so the recursion depth is restored
  // even when a nested conversion fails.
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  return std::visit(ContainerToPython{}, value.data);
}

}  // namespace

PyObject* Caster<json::Value>::cast(const json::Value& value) { return to_object(value); }

}  // namespace bind
