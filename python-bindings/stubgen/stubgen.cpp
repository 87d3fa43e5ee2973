// The type stub generator: a test-only extension, `_thalren_stubgen`, built
// from the same declaration tables as thalren_native (never installed).
//
//   import _thalren_stubgen
//   _thalren_stubgen.stub_text()   # the text of thalren_native-stubs/__init__.pyi
//   _thalren_stubgen.api_text()    # the text of docs/api.md, the API reference
//
// It reads the registration table and each declaration's stub record
// (bind/stub.hpp): parameter names and defaults from the text signature,
// annotations from the converters' compile-time names (bind/type_name.hpp),
// and the docstring (its summary for the stubs, all of it for the
// reference). Nothing here touches the module's objects,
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

  // "a: int, b: str = 'x'" for each parameter of a callable's record,
  // after `receiver` ("self", "cls" or "" for a function).
  std::vector<std::string> params(const bind::CallableStub& c, std::string_view receiver) const {
    std::vector<std::string> out;
    if (!receiver.empty()) out.emplace_back(receiver);
    for (std::size_t i = 0; i < c.sig->count; ++i) {
      std::string p = std::string(c.sig->params[i]) + ": " + annotation(c.params[i], true);
      if (!c.sig->defaults[i].empty()) p += " = " + std::string(c.sig->defaults[i]);
      out.push_back(std::move(p));
    }
    return out;
  }

  // head + the parameters + tail, one parameter per line when that would
  // pass kWidth columns.
  static std::string call_text(const std::string& head, const std::vector<std::string>& params,
                               const std::string& tail, std::string_view indent) {
    std::string line = head;
    for (std::size_t i = 0; i < params.size(); ++i) line += (i ? ", " : "") + params[i];
    line += tail;
    if (line.size() <= kWidth) return line;
    std::string out = head + "\n";
    for (const std::string& p : params) out += std::string(indent) + "    " + p + ",\n";
    return out + std::string(indent) + tail;
  }

  // "def name(self, a: int, b: str = 'x') -> R:" from a callable's record.
  // `receiver`: "self", "cls" or "" for a function.
  std::string def(const bind::CallableStub& c, std::string_view name, std::string_view receiver,
                  std::string_view result, std::string_view indent, std::string_view body = "") const {
    return call_text(std::string(indent) + "def " + std::string(name) + "(", params(c, receiver),
                     ") -> " + std::string(result) + ":" + std::string(body), indent);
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
    if (k.copies) {
      out += in + "def __copy__(self) -> " + k.name + ": ...\n";
      out += in + "def __deepcopy__(self, memo: Any, /) -> " + k.name + ": ...\n";
    }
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

// Every declaration by name, and the Python name of every bound class.
struct Declarations {
  std::unordered_map<std::string_view, const bind::Decl*> by_name;
  ClassNames class_names;

  Declarations() {
    for (FamilyGetter family : module_table().families) {
      for (const bind::Decl& decl : family().decls) {
        by_name.emplace(decl.name, &decl);
        if (decl.stub.cls) class_names.emplace(std::type_index(*decl.stub.cls->type), decl.stub.cls->name);
      }
    }
  }

  const bind::DeclStub& stub(std::string_view name) const {
    auto it = by_name.find(name);
    if (it == by_name.end()) throw std::logic_error("registered name without a declaration: " + std::string(name));
    return it->second->stub;
  }
};

std::string stub_text() {
  const ModuleTable& table = module_table();
  const Declarations decls;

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

  const Writer writer(decls.class_names);
  for (std::string_view name : table.order) {
    out += "\n";
    if (name == "__version__") {
      out += "__version__: str\n";
      continue;
    }
    const bind::DeclStub& stub = decls.stub(name);
    if (stub.cls) {
      writer.cls(out, *stub.cls);
    } else {
      writer.function(out, *stub.function, "", false);
    }
  }
  return out;
}

// ---- the API reference (docs/api.md) --------------------------------------------

// The reference's sections, in reading order: one per family.
struct Section {
  FamilyGetter family;
  const char* title;
};
constexpr Section kSections[] = {
    {&tokenizer_family, "Token counting"},
    {&context_fitter_family, "Fitting messages into a token budget"},
    {&chunking_family, "Chunking and line utilities"},
    {&streaming_filter_family, "Thinking tokens: streaming filter and whole-text functions"},
    {&thinking_family, "Thinking-loop detection"},
    {&classifier_family, "Task classification"},
    {&pattern_match_family, "Multi-pattern matching"},
    {&similarity_family, "Vector similarity and the embedding index"},
    {&embeddings_family, "Quantised embeddings, matrix products, projection, neighbour graphs"},
    {&graph_algo_family, "Graph analytics"},
    {&secrets_family, "Secret scanning and masking"},
    {&sanitizer_family, "Response sanitising"},
    {&extractor_family, "Extraction from model output"},
    {&json_repair_family, "JSON repair"},
    {&arg_normalizer_family, "Argument normalisation"},
    {&hashing_family, "Tool-call signatures"},
    {&dedup_family, "Duplicate blocks"},
    {&yaml_loader_family, "Workflow YAML"},
    {&ast_indexer_family, "Source indexing"},
    {&trace_scanner_family, "Usage logs"},
    {&protocol_family, "Chat protocol types"},
};

// A heading's anchor as the common Markdown renderers make it.
std::string anchor(std::string_view heading) {
  std::string out;
  for (char c : heading) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == ' ') {
      out += '-';
    }
  }
  return out;
}

// A description as Markdown paragraphs (a docstring is plain text).
std::string paragraphs(const std::string& doc) {
  std::string out = doc;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? out : out + "\n\n";
}

class ApiWriter {
 public:
  explicit ApiWriter(const Writer& stubs) : stubs_(stubs) {}

  std::string signature(const bind::CallableStub& c, std::string_view name, std::string_view receiver,
                        bool constructor) const {
    const std::string head = std::string(constructor ? "class " : "def ") + std::string(name) + "(";
    const std::string tail = constructor ? ")" : ") -> " + stubs_.annotation(c.result, false);
    return "```python\n" + Writer::call_text(head, stubs_.params(c, receiver), tail, "") + "\n```\n\n";
  }

  void function(std::string& out, const bind::CallableStub& c) const {
    out += "### `" + std::string(c.sig->name) + "`\n\n" + signature(c, c.sig->name, "", false) + paragraphs(c.doc);
  }

  void cls(std::string& out, const bind::ClassStub& k) const {
    out += "### `" + k.name + "`\n\n";
    if (k.init) {
      out += signature(*k.init, k.name, "", true);
    } else {
      out += "```python\nclass " + k.name + "\n```\n\n";
      if (k.variants.empty()) out += "Returned by the module; not constructible from Python.\n\n";
    }
    out += paragraphs(k.doc);
    if (!k.variants.empty()) {
      out += "Members (one object each, compared with `is` or `==`, unhashable):";
      for (std::size_t i = 0; i < k.variants.size(); ++i) {
        out += std::string(i ? "," : "") + " `" + k.name + "." + k.variants[i] + "`";
      }
      out += ".\n\n";
    }
    if (!k.properties.empty()) {
      out += "Read-only attributes:\n\n";
      for (const bind::PropertyStub& p : k.properties) {
        out += "- `" + p.name + ": " + stubs_.annotation(p.type, false) + "`";
        out += p.summary.empty() ? "\n" : ": " + p.summary + "\n";
      }
      out += "\n";
    }
    for (const bind::CallableStub& m : k.methods) {
      const std::string name = k.name + "." + std::string(m.sig->name);
      out += "#### `" + name + "`\n\n" + signature(m, m.sig->name, "self", false) + paragraphs(m.doc);
    }
  }

 private:
  const Writer& stubs_;
};

std::string api_text() {
  const ModuleTable& table = module_table();
  const Declarations decls;
  const Writer stubs(decls.class_names);
  const ApiWriter writer(stubs);

  // Each family's names, in registration order.
  std::map<FamilyGetter, std::vector<std::string_view>> names;
  for (FamilyGetter family : table.families) {
    std::unordered_map<std::string_view, bool> own;
    for (const bind::Decl& decl : family().decls) own.emplace(decl.name, true);
    std::vector<std::string_view>& list = names[family];
    for (std::string_view name : table.order) {
      if (own.count(name)) list.push_back(name);
    }
  }
  if (names.size() != std::size(kSections)) throw std::logic_error("every family needs one section of the reference");
  for (const Section& section : kSections) {
    if (!names.count(section.family)) throw std::logic_error("a section names a family the module does not build");
  }

  std::string out =
      "# thalren_native API reference\n"
      "\n"
      "<!-- Written by `make stubs` from the binding declarations (python-bindings/stubgen/), like the type\n"
      "     stubs; tests/test_stubs.py fails while this file differs from them. Do not edit by hand. -->\n"
      "\n"
      "Every function, method and class of the module, by family, with the annotations of the type stubs\n"
      "(`thalren_native-stubs`) and the docstrings. Parameters are positional-or-keyword. A wrong argument\n"
      "raises TypeError, OverflowError or UnicodeEncodeError with a note naming the parameter (\"while\n"
      "processing 'text'\"); each function's own errors are ValueError, OSError (file access) or TypeError\n"
      "(wrong shapes inside containers). `__version__` is the module's version string.\n"
      "\n"
      "## Contents\n"
      "\n";
  for (const Section& section : kSections) {
    out += "- [" + std::string(section.title) + "](#" + anchor(section.title) + "):";
    const std::vector<std::string_view>& list = names.at(section.family);
    for (std::size_t i = 0; i < list.size(); ++i) {
      out += std::string(i ? "," : "") + " [`" + std::string(list[i]) + "`](#" + anchor(list[i]) + ")";
    }
    out += "\n";
  }
  out += "\n";
  for (const Section& section : kSections) {
    out += "## " + std::string(section.title) + "\n\n";
    for (std::string_view name : names.at(section.family)) {
      const bind::DeclStub& stub = decls.stub(name);
      if (stub.cls) {
        writer.cls(out, *stub.cls);
      } else {
        writer.function(out, *stub.function);
      }
    }
  }
  while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

PyObject* text_result(std::string (*make)()) {
  try {
    const std::string text = make();
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

PyObject* py_stub_text(PyObject*, PyObject*) { return text_result(&stub_text); }
PyObject* py_api_text(PyObject*, PyObject*) { return text_result(&api_text); }

PyMethodDef kMethods[] = {
    {"stub_text", &py_stub_text, METH_NOARGS, "The text of thalren_native's type stub (__init__.pyi)."},
    {"api_text", &py_api_text, METH_NOARGS, "The text of thalren_native's API reference (docs/api.md)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_thalren_stubgen", "Writes thalren_native's type stub and API reference from its declarations.", -1,
    kMethods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__thalren_stubgen() { return PyModule_Create(&kModule); }
