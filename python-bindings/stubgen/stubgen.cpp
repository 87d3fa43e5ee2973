// The type stub generator: a test-only extension, `_thalren_stubgen`, built
// from the same declaration tables as thalren_native (never installed).
//
//   import _thalren_stubgen
//   _thalren_stubgen.stub_text()   # the text of thalren_native-stubs/__init__.pyi
//
// It reads the registration table and each declaration's stub record
// (bind/stub.hpp): parameter names and defaults from the text signature,
// annotations from the converters' compile-time names (bind/type_name.hpp),
// and the docstring's first line. Nothing here touches the module's objects,
// so the module's own surface is exactly what it is without the generator.

#include "families.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace {

using ClassNames = std::map<std::type_index, std::string>;

constexpr std::size_t kWidth = 110;  // longest signature kept on one line

// Turns a composed name into an annotation, for a parameter or a result.
class Renderer {
 public:
  Renderer(const ClassNames& names, bind::TypeText type, bool parameter)
      : names_(names), type_(type), parameter_(parameter) {}

  std::string render() {
    std::string out = sequence("");
    if (pos_ != type_.text.size() || next_class_ != type_.classes.size()) {
      throw std::logic_error("malformed type name: " + std::string(type_.text));
    }
    return out;
  }

 private:
  // Reads up to (not including) one of `stops` or the end.
  std::string sequence(std::string_view stops) {
    std::string out;
    while (pos_ < type_.text.size()) {
      const char c = type_.text[pos_];
      if (stops.find(c) != std::string_view::npos) break;
      ++pos_;
      if (c == '%') {
        out += class_name();
      } else if (c == '\x01') {
        std::string parameter = sequence("\x02");
        expect('\x02');
        std::string result = sequence("\x03");
        expect('\x03');
        out += parameter_ ? parameter : result;
      } else if (c == '\x04') {
        out += union_of();
      } else {
        out += c;
      }
    }
    return out;
  }

  // The members of "\x04a\x05b\x06", flattened, each written once.
  std::string union_of() {
    std::vector<std::string> members;
    for (;;) {
      for (std::string& m : split_union(sequence("\x05\x06"))) {
        bool seen = false;
        for (const std::string& k : members) seen = seen || k == m;
        if (!seen) members.push_back(std::move(m));
      }
      if (pos_ >= type_.text.size()) throw std::logic_error("unterminated union");
      if (type_.text[pos_++] == '\x06') break;
    }
    std::string out;
    for (const std::string& m : members) out += (out.empty() ? "" : " | ") + m;
    return out;
  }

  // "a | list[b | c]" -> "a", "list[b | c]".
  static std::vector<std::string> split_union(const std::string& s) {
    std::vector<std::string> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '[') ++depth;
      if (s[i] == ']') --depth;
      if (depth == 0 && s.compare(i, 3, " | ") == 0) {
        parts.push_back(s.substr(start, i - start));
        start = i + 3;
      }
    }
    parts.push_back(s.substr(start));
    return parts;
  }

  std::string class_name() {
    if (next_class_ >= type_.classes.size()) throw std::logic_error("type name without its class");
    auto it = names_.find(std::type_index(*type_.classes[next_class_++]));
    if (it == names_.end()) throw std::logic_error("a converter names a class that no family declares");
    return it->second;
  }

  void expect(char c) {
    if (pos_ >= type_.text.size() || type_.text[pos_] != c) throw std::logic_error("malformed io name");
    ++pos_;
  }

  const ClassNames& names_;
  bind::TypeText type_;
  bool parameter_;
  std::size_t pos_ = 0;
  std::size_t next_class_ = 0;
};

// A docstring literal for `summary` (one line).
std::string docstring(const std::string& summary) {
  std::string out = "\"\"\"";
  for (char c : summary) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"\"\"";
}

class Writer {
 public:
  explicit Writer(const ClassNames& names) : names_(names) {}

  std::string annotation(bind::TypeText type, bool parameter) const {
    return Renderer(names_, type, parameter).render();
  }

  // "name(self, a: int, b: str = 'x') -> R" from a callable's record.
  // "def name(self, a: int, b: str = 'x') -> R:" from a callable's record,
  // one parameter per line when that would pass kWidth columns.
  // `receiver`: "self", "cls" or "" for a function.
  std::string def(const bind::CallableStub& c, std::string_view name, std::string_view receiver,
                  std::string_view result, std::string_view indent, std::string_view body = "") const {
    std::vector<std::string> params;
    if (!receiver.empty()) params.emplace_back(receiver);
    for (std::size_t i = 0; i < c.sig->count; ++i) {
      std::string p = std::string(c.sig->params[i]) + ": " + annotation(c.params[i], true);
      if (!c.sig->defaults[i].empty()) p += " = " + std::string(c.sig->defaults[i]);
      params.push_back(std::move(p));
    }
    const std::string head = std::string(indent) + "def " + std::string(name) + "(";
    const std::string tail = ") -> " + std::string(result) + ":" + std::string(body);
    std::string line = head;
    for (std::size_t i = 0; i < params.size(); ++i) line += (i ? ", " : "") + params[i];
    line += tail;
    if (line.size() <= kWidth) return line;
    std::string out = head + "\n";
    for (const std::string& p : params) out += std::string(indent) + "    " + p + ",\n";
    return out + std::string(indent) + tail;
  }

  void function(std::string& out, const bind::CallableStub& c, std::string_view indent, bool method) const {
    const std::string result = annotation(c.result, false);
    out += def(c, c.sig->name, method ? "self" : "", result, indent);
    body(out, c.summary, indent);
  }

  void cls(std::string& out, const bind::ClassStub& k) const {
    out += "@final\nclass " + k.name + ":\n";
    const std::string in = "    ";
    if (!k.summary.empty()) out += in + docstring(k.summary) + "\n";
    for (const std::string& v : k.variants) out += in + v + ": ClassVar[" + k.name + "]\n";
    if (!k.variants.empty()) {
      // Variants compare equal to their int value and are unhashable.
      out += in + "def __int__(self) -> int: ...\n";
      out += in + "def __eq__(self, value: object, /) -> bool: ...\n";
      out += in + "def __ne__(self, value: object, /) -> bool: ...\n";
      out += in + "__hash__: ClassVar[None]  # type: ignore[assignment]\n";
    }
    // The constructor is the type's __new__ (there is no __init__ of its own).
    if (k.init) out += def(*k.init, "__new__", "cls", k.name, in, " ...") + "\n";
    for (const bind::PropertyStub& p : k.properties) {
      out += in + "@property\n" + in + "def " + p.name + "(self) -> " + annotation(p.type, false) + ":";
      body(out, p.summary, in);
    }
    for (const bind::CallableStub& m : k.methods) function(out, m, in, true);
  }

 private:
  static void body(std::string& out, const std::string& summary, std::string_view indent) {
    if (summary.empty()) {
      out += " ...\n";
    } else {
      out += "\n" + std::string(indent) + "    " + docstring(summary) + "\n";
    }
  }

  const ClassNames& names_;
};

std::string stub_text() {
  const ModuleTable& table = module_table();
  std::unordered_map<std::string_view, const bind::Decl*> declared;
  ClassNames names;
  for (FamilyGetter family : table.families) {
    for (const bind::Decl& decl : family().decls) {
      declared.emplace(decl.name, &decl);
      if (decl.stub.cls) names.emplace(std::type_index(*decl.stub.cls->type), decl.stub.cls->name);
    }
  }

  std::string out =
      "# Type stubs of thalren_native, written by `make stubs` from the binding\n"
      "# declarations (python-bindings/stubgen/). Do not edit by hand.\n"
      "#\n"
      "# Parameters read wider types than results return (any sequence but str,\n"
      "# buffers for float vectors). `Any` marks JSON and YAML documents (any value,\n"
      "# as json.loads) and values rendered through their own protocols.\n"
      "import os\n"
      "from collections.abc import Buffer, Mapping, Sequence\n"
      "from typing import Any, ClassVar, final\n"
      "\n"
      "__all__ = [\n";
  for (std::string_view name : table.order) out += "    \"" + std::string(name) + "\",\n";
  out += "]\n";

  const Writer writer(names);
  for (std::string_view name : table.order) {
    out += "\n";
    if (name == "__version__") {
      out += "__version__: str\n";
      continue;
    }
    auto it = declared.find(name);
    if (it == declared.end()) throw std::logic_error("registered name without a declaration: " + std::string(name));
    const bind::DeclStub& stub = it->second->stub;
    if (stub.cls) {
      writer.cls(out, *stub.cls);
    } else {
      writer.function(out, *stub.function, "", false);
    }
  }
  return out;
}

PyObject* py_stub_text(PyObject*, PyObject*) {
  try {
    const std::string text = stub_text();
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

PyMethodDef kMethods[] = {
    {"stub_text", &py_stub_text, METH_NOARGS, "The text of thalren_native's type stub (__init__.pyi)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_thalren_stubgen", "Writes thalren_native's type stub from its declarations.", -1,
    kMethods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__thalren_stubgen() { return PyModule_Create(&kModule); }
