// Workflow configuration loading: YAML text or files, optionally with
// environment variables substituted into the text first.
//
// Substitution works on the text before parsing (so it also applies inside
// quoted strings, keys and comments), in two passes:
//   1. "$env.NAME" (NAME = [A-Za-z_][A-Za-z0-9_]*, greedy) becomes the
//      variable's value; when it is unset or not valid UTF-8 the text stays.
//   2. "${NAME}" and "${NAME:-default}" (the default: anything but "}") become
//      the value when set and valid UTF-8 (even empty), else the default,
//      else nothing. Other forms ("${NAME-x}") stay as written.
// Values are inserted as raw text; a value inserted by pass 1 is seen by
// pass 2, nothing is expanded more than that.
#pragma once

#include "data/yaml.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace thalren::yaml_loader {

// Both substitution passes, reading the process environment per match.
std::string substitute_env(std::string_view text);

// Parses one document. Throws ValueError "Invalid YAML: <problem> at line L
// column C ...".
yaml::Document parse_yaml_internal(std::string_view text);

// The same after substitute_env.
yaml::Document parse_yaml_with_env_internal(std::string_view text);
// A file's text parsed, without and with substitution (read_yaml_file's errors).
yaml::Document parse_yaml_file_internal(std::string_view path);
yaml::Document parse_yaml_file_with_env_internal(std::string_view path);

// The whole file as text. Throws OSError "Failed to read file: <reason>" when
// it cannot be opened or read, is not a regular file, or is not valid UTF-8.
std::string read_yaml_file(std::string_view path);

// True when the text parses.
bool validate_yaml(std::string_view text);

// The workflow names a document defines: the string keys of a top-level
// "workflows" mapping, or else the string top-level keys whose value is a
// mapping with a "nodes" key; [] when the top level is not a mapping.
// Repeated keys count once, at their first position, with their last value
// (what a dict built from the document holds). Throws like parse_yaml_internal.
std::vector<std::string> extract_workflow_names(std::string_view text);

}  // namespace thalren::yaml_loader
