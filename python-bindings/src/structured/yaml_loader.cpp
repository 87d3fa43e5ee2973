// Workflow YAML: parsing, validation, environment interpolation, workflow names.

#include "structured/yaml_loader.hpp"

#include "bind/yaml_document.hpp"
#include "families.hpp"

namespace yl = thalren::yaml_loader;

namespace {

// These adapters exist because the bound functions receive a bind::Path while the internal parsers
// take only the path's text.
thalren::yaml::Document parse_yaml_file(const bind::Path& file_path) { return yl::parse_yaml_file_internal(file_path.text); }
thalren::yaml::Document parse_yaml_file_with_env(const bind::Path& file_path) {
  return yl::parse_yaml_file_with_env_internal(file_path.text);
}

}  // namespace

const bind::Family& yaml_loader_family() {
  // Only parse_yaml, validate_yaml and extract_workflow_names carry long_call, and only
  // parse_yaml_file carries release_gil. The two environment-substituting entries,
  // parse_yaml_with_env and parse_yaml_file_with_env, have neither, so they run with the
  // interpreter lock held from start to end.
  static const bind::Family family{
      bind::def<"parse_yaml(yaml_content)", &yl::parse_yaml_internal, bind::long_call>(
          "Parse YAML text into Python objects (dict, list or scalar; None for an empty document)."),
      bind::def<"parse_yaml_with_env(yaml_content)", &yl::parse_yaml_with_env_internal>(
          "Substitute environment variables ($env.NAME, ${NAME}, ${NAME:-default}) into YAML text, then parse it."),
      bind::def<"parse_yaml_file(file_path)", &parse_yaml_file, bind::release_gil>("Read a UTF-8 YAML file and parse it."),
      bind::def<"parse_yaml_file_with_env(file_path)", &parse_yaml_file_with_env>(
          "Read a UTF-8 YAML file, substitute environment variables into it, then parse it."),
      bind::def<"validate_yaml(yaml_content)", &yl::validate_yaml, bind::long_call>("Return True when the text is valid YAML."),
      bind::def<"extract_workflow_names(yaml_content)", &yl::extract_workflow_names, bind::long_call>(
          "List the workflow names a YAML document defines."),
  };
  return family;
}
