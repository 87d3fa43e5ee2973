#include "bind/yaml_document.hpp"

#include "bind/casters.hpp"
#include "bind/errors.hpp"
#include "bind/json.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace bind {
namespace {

namespace yaml = thalren::yaml;

// JSON's scalar conversions, except that an unsigned integer above 2^63 - 1
// becomes the nearest float (YAML's integer rule).
struct YamlScalarToPython : ScalarToPython {
  using ScalarToPython::operator();
  PyObject* operator()(std::uint64_t u) const {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return check(PyFloat_FromDouble(static_cast<double>(u)));
    }
    return ScalarToPython::operator()(u);
  }
  PyObject* operator()(const thalren::json::Array&) const { throw std::logic_error("array inside a YAML scalar"); }
  PyObject* operator()(const thalren::json::Object&) const { throw std::logic_error("object inside a YAML scalar"); }
};

// A container being filled: `next` is the index of the child to convert next.
struct Frame {
  const yaml::Node* node;
  std::size_t next;
  Ref container;
  Ref key;  // mappings: the converted key waiting for its value
};

}  // namespace

Ref yaml_to_python(const yaml::Document& doc) {
  std::vector<Frame> stack;
  const yaml::Node* pending = &doc.node(doc.root);
  for (;;) {
    Ref value;
    if (pending->kind == yaml::Node::Kind::kScalar) {
      value = Ref::steal(std::visit(YamlScalarToPython{}, pending->scalar.data));
    } else {
      Ref container = check_ref(pending->kind == yaml::Node::Kind::kSequence
                                    ? PyList_New(static_cast<Py_ssize_t>(pending->children.size()))
                                    : PyDict_New());
      if (pending->children.empty()) {
        value = std::move(container);
      } else {
        stack.push_back(Frame{pending, 0, std::move(container), Ref()});
        pending = &doc.node(pending->children[0]);
        continue;
      }
    }
    // Hand the finished value to its parent; close every parent it completes.
    for (;;) {
      if (stack.empty()) return value;
      Frame& top = stack.back();
      if (top.node->kind == yaml::Node::Kind::kSequence) {
        PyList_SET_ITEM(top.container.get(), static_cast<Py_ssize_t>(top.next), value.release());
      } else if (top.next % 2 == 0) {
        top.key = std::move(value);
      } else {
        if (PyDict_SetItem(top.container.get(), top.key.get(), value.get()) < 0) throw PythonError{};
        top.key = Ref();
      }
      if (++top.next < top.node->children.size()) {
        pending = &doc.node(top.node->children[top.next]);
        break;
      }
      value = std::move(top.container);
      stack.pop_back();
    }
  }
}

}  // namespace bind
