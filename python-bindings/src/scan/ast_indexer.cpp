// Source-indexing helpers: the well-known module-name set and identifier
// extraction.

#include "scan/identifiers.hpp"

#include "families.hpp"

namespace ai = thalren::ast_indexer;

// (identifier, start, end)
template <>
struct bind::TupleOf<ai::Identifier>
    : bind::Members<&ai::Identifier::name, &ai::Identifier::start, &ai::Identifier::end> {};

// Like every family getter, this one is walked by exec_module, so each of the five names below
// must also be listed in kRegistrationOrder in module.cpp.
const bind::Family& ast_indexer_family() {
  // is_stdlib_module is the only entry here bound without bind::long_call.
  // extract_identifiers_with_positions returns ai::Identifier values, which reach Python as (name,
  // start, end) tuples through the TupleOf specialization above; changing that member list changes
  // the tuple layout that callers unpack.
  static const bind::Family family{
      bind::def<"is_stdlib_module(module_name)", &ai::is_stdlib_module>(
          "Check if a module name is a standard library module.\n"
          "\n"
          "Uses O(1) HashSet lookup for the top-level module name.\n"
          "\n"
          "Args:\n"
          "    module_name: Full module name (e.g., \"os.path\", \"typing\")\n"
          "\n"
          "Returns:\n"
          "    True if the module is part of the standard library or a common\n"
          "    third-party package"),
      bind::def<"batch_is_stdlib_modules(module_names)", &ai::batch_is_stdlib_modules, bind::long_call>(
          "Check multiple module names for stdlib membership.\n"
          "\n"
          "Processes modules in batch for efficiency."),
      bind::def<"filter_stdlib_imports(imports)", &ai::filter_stdlib_imports, bind::long_call>(
          "Partition imports into stdlib and non-stdlib.\n"
          "\n"
          "Returns a tuple (stdlib_imports, non_stdlib_imports), each in input order."),
      bind::def<"extract_identifiers(source)", &ai::extract_identifiers, bind::long_call>(
          "Extract all unique identifier references from source code.\n"
          "\n"
          "Uses compiled regex pattern [A-Za-z_][A-Za-z0-9_]*."),
      bind::def<"extract_identifiers_with_positions(source)", &ai::extract_identifiers_with_positions, bind::long_call>(
          "Extract identifiers with their positions.\n"
          "\n"
          "Returns a list of (identifier, start, end) tuples with UTF-8 byte offsets."),
  };
  // Returning the static by reference keeps the declarations alive for the whole process.
  return family;
}
