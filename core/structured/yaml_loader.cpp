// Workflow configuration loading from YAML text or files, with env substitution.
#include "structured/yaml_loader.hpp"

#include "base/errors.hpp"
#include "base/file.hpp"
#include "text/unicode.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace thalren::yaml_loader {
namespace {

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// End of the variable name starting at `at`, or `at` when none starts there.
std::size_t name_end(std::string_view text, std::size_t at) {
  // Returning `at` unchanged is how callers detect that no name starts here, so they compare end
  // with the start position.
  if (at >= text.size() || !is_name_start(text[at])) return at;
  std::size_t end = at + 1;
  while (end < text.size() && is_name_char(text[end])) ++end;
  return end;
}

// The environment is read again on every call, so repeated names may see different values. An
// unset variable, or one whose value is not valid UTF-8, gives nullopt; a set but empty variable
// gives an empty view.
std::optional<std::string_view> env_value(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (!unicode::is_valid_utf8(v)) return std::nullopt;
  return v;
}

// Pass 1: $env.NAME
std::string substitute_env_dot(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0, at = 0;
  // Example: with HOME=/h, "a$env.HOME/x" has at=1, name_at=6 and end=10, so "a" is copied, then
  // "/h", then the rest, giving "a/h/x".
  while ((at = text.find("$env.", at)) != std::string_view::npos) {
    std::size_t name_at = at + 5, end = name_end(text, name_at);
    // "$env." not followed by a name start (such as "$env.1") is left in the text, and the search
    // moves on one byte.
    if (end == name_at) {
      ++at;
      continue;
    }
    if (auto value = env_value(text.substr(name_at, end - name_at))) {
      out.append(text.substr(copied, at - copied));
      out.append(*value);
      copied = end;
    }
    // Resuming after the name even when it is unset leaves "$env.NAME" verbatim and avoids
    // scanning inside the name.
    at = end;
  }
  out.append(text.substr(copied));
  return out;
}

// Pass 2: ${NAME} and ${NAME:-default}
std::string substitute_env_braced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0, at = 0;
  // The first '}' at or after the last place searched. Openers only move
  // forward, so each search resumes where the previous one stopped: a text
  // full of unclosed "${NAME:-" costs one scan for its '}', not one per opener.
  std::size_t close = 0;
  bool close_known = false;
  while ((at = text.find("${", at)) != std::string_view::npos) {
    std::size_t name_at = at + 2, end = name_end(text, name_at);
    std::optional<std::string_view> fallback;
    std::size_t match_end = std::string_view::npos;
    // The end < size check keeps text[end] in range; a "${NAME" cut off by the end of the text
    // stays as written.
    if (end != name_at && end < text.size()) {
      if (text[end] == '}') {
        match_end = end + 1;
      } else if (text.substr(end, 2) == ":-") {
        // The '}' is searched again only when none is cached or the cached one lies before this
        // default starts. A cached npos means no '}' exists further on, so it stays final.
        if (!close_known || (close != std::string_view::npos && close < end + 2)) {
          close = text.find('}', end + 2);
          close_known = true;
        }
        if (close != std::string_view::npos) {
          // The default is the raw text up to the first '}' and may be empty: "${X:-}" with X
          // unset yields nothing.
          fallback = text.substr(end + 2, close - end - 2);
          match_end = close + 1;
        }
      }
    }
    if (match_end == std::string_view::npos) {
      // Stepping one byte past an unmatched opener lets "${${A}" still match the inner "${A}".
      ++at;
      continue;
    }
    out.append(text.substr(copied, at - copied));
    // A set value, even an empty one, wins over the default; unset with no default removes the
    // whole form.
    if (auto value = env_value(text.substr(name_at, end - name_at))) {
      out.append(*value);
    } else if (fallback) {
      out.append(*fallback);
    }
    // Resuming after the match means inserted values are never rescanned within this pass.
    copied = at = match_end;
  }
  out.append(text.substr(copied));
  return out;
}

bool is_string_key(const yaml::Node& n, std::string_view want) {
  const auto* s = std::get_if<std::string>(&n.scalar.data);
  return n.kind == yaml::Node::Kind::kScalar && s != nullptr && *s == want;
}

// The string-keyed entries of a mapping as a dict would hold them: the first
// position of each key, its last value.
std::vector<std::pair<std::string_view, yaml::NodeId>> string_entries(const yaml::Document& doc, const yaml::Node& map) {
  std::vector<std::pair<std::string_view, yaml::NodeId>> out;
  std::unordered_map<std::string_view, std::size_t> seen;
  // Children alternate key and value; the i + 1 bound ignores a trailing key without a value.
  for (std::size_t i = 0; i + 1 < map.children.size(); i += 2) {
    const yaml::Node& key = doc.node(map.children[i]);
    const auto* s = std::get_if<std::string>(&key.scalar.data);
    if (key.kind != yaml::Node::Kind::kScalar || s == nullptr) continue;
    // The first occurrence fixes the position and later ones only replace the value. For example,
    // keys a:1, b:2, a:3 give [(a,3), (b,2)].
    auto [it, fresh] = seen.emplace(*s, out.size());
    if (fresh) {
      out.emplace_back(*s, map.children[i + 1]);
    } else {
      out[it->second].second = map.children[i + 1];
    }
  }
  return out;
}

}  // namespace

// The dot pass runs first, so a value it inserts that contains "${B}" is expanded by the braced
// pass.
std::string substitute_env(std::string_view text) { return substitute_env_braced(substitute_env_dot(text)); }

yaml::Document parse_yaml_internal(std::string_view text) {
  try {
    return yaml::parse(text);
  } catch (const ValueError& e) {
    // Only ValueError is rewrapped with the prefix; other exceptions pass through unchanged.
    throw ValueError(std::string("Invalid YAML: ") + e.what());
  }
}

std::string read_yaml_file(std::string_view path) {
  static constexpr std::string_view kPrefix = "Failed to read file: ";
  std::string text = file::read_all(path, kPrefix);
  if (!unicode::is_valid_utf8(text)) throw OSError(std::string(kPrefix) + "stream did not contain valid UTF-8");
  return text;
}

bool validate_yaml(std::string_view text) {
  try {
    yaml::parse(text);
    return true;
  } catch (const ValueError&) {
    // Only a parse ValueError counts as invalid; other exceptions propagate.
    return false;
  }
}

std::vector<std::string> extract_workflow_names(std::string_view text) {
  const yaml::Document doc = parse_yaml_internal(text);
  const yaml::Node& root = doc.node(doc.root);
  std::vector<std::string> names;
  if (root.kind != yaml::Node::Kind::kMapping) return names;
  const auto top = string_entries(doc, root);
  for (const auto& [key, value] : top) {
    if (key != "workflows") continue;
    const yaml::Node& workflows = doc.node(value);
    // A "workflows" key whose value is not a mapping breaks out to the "nodes" scan below instead
    // of returning empty.
    if (workflows.kind != yaml::Node::Kind::kMapping) break;
    for (const auto& entry : string_entries(doc, workflows)) names.emplace_back(entry.first);
    return names;
  }
  for (const auto& [key, value] : top) {
    const yaml::Node& v = doc.node(value);
    if (v.kind != yaml::Node::Kind::kMapping) continue;
    // Keys are scanned raw, so any occurrence of a "nodes" key qualifies, duplicates included.
    for (std::size_t i = 0; i < v.children.size(); i += 2) {
      if (is_string_key(doc.node(v.children[i]), "nodes")) {
        names.emplace_back(key);
        break;
      }
    }
  }
  return names;
}

yaml::Document parse_yaml_with_env_internal(std::string_view text) {
  // Substitution happens on the text before parsing, so a value containing YAML syntax changes the
  // document's structure.
  return parse_yaml_internal(substitute_env(text));
}
yaml::Document parse_yaml_file_internal(std::string_view path) { return parse_yaml_internal(read_yaml_file(path)); }
yaml::Document parse_yaml_file_with_env_internal(std::string_view path) {
  // The UTF-8 check applies to the file bytes, before any environment values are inserted.
  return parse_yaml_internal(substitute_env(read_yaml_file(path)));
}

}  // namespace thalren::yaml_loader
