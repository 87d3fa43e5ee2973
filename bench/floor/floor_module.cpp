// Floors for the call-overhead benchmarks: a METH_FASTCALL function taking one
// str and returning its length, with the argument checks any honest function
// makes and nothing else; and, beside each direct read the module makes, the
// same read through the functions a stable-ABI (abi3) build is limited to,
// which measures what such a build would cost per call; and the in-order sum
// of doubles that bounds the fast token estimate.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyObject* str_length(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 1) {
    PyErr_SetString(PyExc_TypeError, "str_length() takes exactly one argument");
    return nullptr;
  }
  if (!PyUnicode_Check(args[0])) {
    PyErr_SetString(PyExc_TypeError, "str_length() argument must be str");
    return nullptr;
  }
  return PyLong_FromSsize_t(PyUnicode_GET_LENGTH(args[0]));
}

bool one_arg(Py_ssize_t nargs) {
  if (nargs == 1) return true;
  PyErr_SetString(PyExc_TypeError, "takes exactly one argument");
  return false;
}

// The UTF-8 bytes of a str: read in place for compact ASCII (as the module
// does), or through PyUnicode_AsUTF8AndSize (the stable ABI's only way).
PyObject* utf8_size(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!one_arg(nargs)) return nullptr;
  PyObject* s = args[0];
  if (!PyUnicode_Check(s)) return PyErr_Format(PyExc_TypeError, "expected str");
  if (PyUnicode_IS_COMPACT_ASCII(s)) return PyLong_FromSsize_t(PyUnicode_GET_LENGTH(s));
  Py_ssize_t size = 0;
  if (PyUnicode_AsUTF8AndSize(s, &size) == nullptr) return nullptr;
  return PyLong_FromSsize_t(size);
}

PyObject* utf8_size_stable(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!one_arg(nargs)) return nullptr;
  PyObject* s = args[0];
  if (!PyUnicode_Check(s)) return PyErr_Format(PyExc_TypeError, "expected str");
  Py_ssize_t size = 0;
  if (PyUnicode_AsUTF8AndSize(s, &size) == nullptr) return nullptr;
  return PyLong_FromSsize_t(size);
}

// The sum of a list of floats: items and values read in place (as the
// module's vector readers do), or through PyList_GetItem / PyFloat_AsDouble.
PyObject* float_sum(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!one_arg(nargs)) return nullptr;
  PyObject* list = args[0];
  if (!PyList_CheckExact(list)) return PyErr_Format(PyExc_TypeError, "expected list");
  double sum = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyFloat_CheckExact(item)) return PyErr_Format(PyExc_TypeError, "expected float");
    sum += PyFloat_AS_DOUBLE(item);
  }
  return PyFloat_FromDouble(sum);
}

PyObject* float_sum_stable(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!one_arg(nargs)) return nullptr;
  PyObject* list = args[0];
  if (!PyList_CheckExact(list)) return PyErr_Format(PyExc_TypeError, "expected list");
  double sum = 0;
  const Py_ssize_t n = PyList_Size(list);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(list, i);
    if (!PyFloat_CheckExact(item)) return PyErr_Format(PyExc_TypeError, "expected float");
    const double value = PyFloat_AsDouble(item);
    sum += value;
  }
  return PyFloat_FromDouble(sum);
}

// The sum of a buffer of doubles (an array('d')), added one after another in
// order: the dependent chain of additions under the fast token estimate.
PyObject* ordered_sum(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!one_arg(nargs)) return nullptr;
  Py_buffer view;
  if (PyObject_GetBuffer(args[0], &view, PyBUF_FORMAT) != 0) return nullptr;
  if (view.format == nullptr || view.format[0] != 'd' || view.format[1] != '\0') {
    PyBuffer_Release(&view);
    return PyErr_Format(PyExc_TypeError, "expected a buffer of doubles");
  }
  const double* values = static_cast<const double*>(view.buf);
  const Py_ssize_t n = view.len / static_cast<Py_ssize_t>(sizeof(double));
  double sum = 0;
  for (Py_ssize_t i = 0; i < n; ++i) sum += values[i];
  PyBuffer_Release(&view);
  return PyFloat_FromDouble(sum);
}

PyCFunction fastcall(PyObject* (*f)(PyObject*, PyObject* const*, Py_ssize_t)) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef methods[] = {
    {"str_length", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&str_length)), METH_FASTCALL,
     "len() of one str, through a bare METH_FASTCALL call."},
    {"utf8_size", fastcall(&utf8_size), METH_FASTCALL, "UTF-8 size of a str, read in place when ASCII."},
    {"utf8_size_stable", fastcall(&utf8_size_stable), METH_FASTCALL, "UTF-8 size through the stable ABI."},
    {"float_sum", fastcall(&float_sum), METH_FASTCALL, "Sum of a list of floats, read in place."},
    {"float_sum_stable", fastcall(&float_sum_stable), METH_FASTCALL, "Sum of a list of floats, stable ABI."},
    {"ordered_sum", fastcall(&ordered_sum), METH_FASTCALL, "Sum of a buffer of doubles, in order."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "thalren_bench_floor", nullptr, 0, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_thalren_bench_floor() { return PyModule_Create(&module); }
