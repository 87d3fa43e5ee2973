// What the type stubs say about each declaration.
//
// A declaration records its typed signature here: the parsed text signature
// (names and defaults), one converter name per parameter and the result's
// name, all composed at compile time (bind/type_name.hpp), and its
// docstring's description. The module itself never reads these; the stub
// generator (python-bindings/stubgen/) writes the type stubs and the API
// reference from the same declaration tables, so neither can drift from the
// bindings.
#pragma once

#include "bind/signature.hpp"
#include "bind/type_name.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace bind {

struct CallableStub {
  const ParsedSignature* sig = nullptr;
  std::span<const TypeText> params;  // one per parameter of `sig`
  TypeText result;
  std::string summary;  // the docstring's first paragraph, on one line
  std::string doc;      // the whole description (the docstring after its signature line)
};

struct PropertyStub {
  std::string name;
  TypeText type;
  std::string summary;
  std::string doc;
};

struct ClassStub {
  std::string name;
  const std::type_info* type = nullptr;
  std::string summary;
  std::string doc;
  std::optional<CallableStub> init;  // the constructor's parameters; none: not instantiable
  std::vector<CallableStub> methods;
  std::vector<PropertyStub> properties;
  std::vector<std::string> variants;  // an enum-like class's members
  bool copies = false;                // has __copy__ and __deepcopy__ (pickling)
};

// A declaration's stub: a function or a class.
struct DeclStub {
  std::optional<CallableStub> function;
  std::shared_ptr<const ClassStub> cls;
};

// The docstring's summary: its first paragraph, on one line.
std::string summary_of(std::string_view doc);

}  // namespace bind
