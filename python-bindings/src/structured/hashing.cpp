// Tool-call signatures.
//
// The canonical text of an argument dict is built here because rendering a
// value asks Python (index, float and repr protocols); ordering, joining and
// hashing are the core's.

#include "structured/hashing.hpp"

#include "families.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace hs = thalren::hashing;

// An argument dict, borrowed for the call.
struct Arguments {
  PyObject* dict;
};

// One (tool_name, arguments) pair of a batch; the batch's snapshot keeps the
// tuple, and so its members, alive.
struct ToolCallArg {
  std::string_view tool_name;
  Arguments arguments;
};

}  // namespace

template <>
struct bind::Caster<Arguments> {
  // Values of any type: each is rendered through its own protocols (repr at worst).
  static constexpr auto name = type_name("dict[str, Any]");
  Arguments value{};
  bool load(PyObject* src) {
    if (!PyDict_Check(src)) return type_mismatch(src, "dict");
    value.dict = src;
    return true;
  }
  Arguments get() const { return value; }
};

template <>
struct bind::Caster<ToolCallArg> {
  static constexpr auto name = tuple_of(type_name("str"), Caster<Arguments>::name);
  ToolCallArg value{};
  bool load(PyObject* src) {
    Caster<std::string_view> name;
    Caster<Arguments> arguments;
    if (!load_pair(src, name, arguments, "expected a tuple of 2 items (tool_name, arguments), got %zd items")) {
      return false;
    }
    value = {name.get(), arguments.get()};
    return true;
  }
  ToolCallArg get() const { return value; }
};

namespace {

// Builds canonical call texts; its buffers are reused from call to call.
class Serializer {
 public:
  // The signature of tool_name with `arguments`. Throws bind::PythonError
  // when a key is not a str or a value's conversion raises.
  std::string signature(std::string_view tool_name, PyObject* arguments) {
    serialize_dict_stable(arguments);
    text_.clear();
    hs::append_call_text(text_, tool_name, entries_, values_);
    return hs::signature_of(text_);
  }

 private:
  void serialize_dict_stable(PyObject* dict) {
    // Hold every key and value first: rendering runs Python code (repr,
    // __index__, __float__) that may change the dict or drop its items.
    items_.clear();
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      items_.push_back(bind::Ref::borrow(key));
      items_.push_back(bind::Ref::borrow(value));
    }
    values_.clear();
    entries_.clear();
    for (std::size_t i = 0; i < items_.size(); i += 2) {
      bind::Caster<std::string_view> key_text;
      if (!key_text.load(items_[i].get())) throw bind::PythonError{};  // no parameter note here
      const std::size_t begin = values_.size();
      render(items_[i + 1].get());
      entries_.push_back({key_text.get(), begin, values_.size()});
    }
  }

  void render(PyObject* v) {
    if (PyUnicode_Check(v)) {
      bind::Caster<std::string_view> text;
      if (!text.load(v)) throw bind::PythonError{};
      hs::append_str_value(values_, text.get());
    } else if (PyBool_Check(v)) {
      values_ += v == Py_True ? "true" : "false";
    } else if (v == Py_None) {
      values_ += "null";
    } else if (PyFloat_CheckExact(v)) {
      hs::append_float_value(values_, PyFloat_AS_DOUBLE(v));
    } else if (PyIndex_Check(v)) {
      render_integer(v);
    } else if (Py_TYPE(v)->tp_as_number != nullptr && Py_TYPE(v)->tp_as_number->nb_float != nullptr) {
      const double d = PyFloat_AsDouble(v);
      if (d == -1.0 && PyErr_Occurred()) throw bind::PythonError{};
      hs::append_float_value(values_, d);
    } else {
      render_repr(v);
    }
  }

  // Decimal within the signed 64-bit range, else as a double; an integer
  // beyond the double range has no double form and is written by its repr.
  void render_integer(PyObject* v) {
    const bind::Ref index = bind::check_ref(PyNumber_Index(v));
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (i == -1 && PyErr_Occurred()) throw bind::PythonError{};
    if (overflow == 0) {
      hs::append_int_value(values_, i);
      return;
    }
    const double d = PyLong_AsDouble(index.get());
    if (d == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw bind::PythonError{};
      PyErr_Clear();
      render_repr(v);
      return;
    }
    hs::append_float_value(values_, d);
  }

  void render_repr(PyObject* v) {
    const bind::Ref repr = bind::check_ref(PyObject_Repr(v));
    bind::Caster<std::string_view> text;
    if (!text.load(repr.get())) throw bind::PythonError{};
    values_ += text.get();
  }

  std::vector<bind::Ref> items_;
  std::string values_;
  std::vector<hs::Entry> entries_;
  std::string text_;
};

std::string compute_signature(std::string_view tool_name, Arguments arguments) {
  return Serializer().signature(tool_name, arguments.dict);
}

std::vector<std::string> compute_batch_signatures(std::vector<ToolCallArg> tool_calls) {
  std::vector<std::string> out;
  out.reserve(tool_calls.size());
  Serializer serializer;
  for (const ToolCallArg& call : tool_calls) out.push_back(serializer.signature(call.tool_name, call.arguments.dict));
  return out;
}

constexpr const char kComputeSignatureDoc[] =
    "Signature of a tool call: 16 hex digits identifying the tool name and its\n"
    "arguments, independent of the order in which the arguments were inserted.";

constexpr const char kComputeBatchSignaturesDoc[] =
    "compute_signature for each (tool_name, arguments) tuple, in order.";

constexpr const char kSignatureSimilarityDoc[] =
    "Fraction of positions at which two signatures agree (0.0 when their lengths differ).";

}  // namespace

const bind::Family& hashing_family() {
  static const bind::Family family{
      bind::def<"compute_signature(tool_name, arguments)", &compute_signature>(kComputeSignatureDoc),
      bind::def<"compute_batch_signatures(tool_calls)", &compute_batch_signatures>(kComputeBatchSignaturesDoc),
      bind::def<"signature_similarity(sig1, sig2)", &hs::signature_similarity>(kSignatureSimilarityDoc),
  };
  return family;
}
