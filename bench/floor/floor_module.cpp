// The floor of a native call for the call-overhead benchmarks: a
// METH_FASTCALL function taking one str and returning its length, with the
// argument checks any honest function makes and nothing else.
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

PyMethodDef methods[] = {
    {"str_length", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&str_length)), METH_FASTCALL,
     "len() of one str, through a bare METH_FASTCALL call."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "thalren_bench_floor", nullptr, 0, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_thalren_bench_floor() { return PyModule_Create(&module); }
