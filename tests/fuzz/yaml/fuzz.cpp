// The YAML loader on arbitrary bytes, with and without environment
// substitution: a document either loads or is refused with ValueError, and a
// loaded one is a well-formed DAG whose scalars follow the plain-scalar typing
// and whose full expansion stays within the alias limits.
#include "data/yaml.hpp"
#include "fuzz_check.hpp"
#include "structured/yaml_loader.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace yaml = thalren::yaml;
namespace loader = thalren::yaml_loader;

namespace {

// Checks child indexes and acyclicity, and returns the node count of the full
// expansion (saturating), without recursion.
std::uint64_t check_document(const yaml::Document& doc) {
  FUZZ_CHECK(doc.root < doc.nodes.size());
  enum : char { kNew, kOpen, kDone };
  std::vector<char> state(doc.nodes.size(), kNew);
  std::vector<std::uint64_t> expanded(doc.nodes.size(), 1);
  std::vector<yaml::NodeId> stack{doc.root};
  while (!stack.empty()) {
    const yaml::NodeId id = stack.back();
    const yaml::Node& node = doc.node(id);
    if (state[id] == kNew) {
      state[id] = kOpen;
      if (node.kind == yaml::Node::Kind::kScalar) {
        FUZZ_CHECK(node.children.empty());
        const auto& s = node.scalar.data;
        FUZZ_CHECK(!std::holds_alternative<thalren::json::Array>(s) && !std::holds_alternative<thalren::json::Object>(s));
        if (const auto* i = std::get_if<std::int64_t>(&s)) FUZZ_CHECK(*i < 0);
      }
      if (node.kind == yaml::Node::Kind::kMapping) FUZZ_CHECK(node.children.size() % 2 == 0);
      for (const yaml::NodeId child : node.children) {
        FUZZ_CHECK(child < doc.nodes.size());
        FUZZ_CHECK(state[child] != kOpen);  // a cycle
        if (state[child] == kNew) stack.push_back(child);
      }
      continue;
    }
    stack.pop_back();
    if (state[id] == kDone) continue;
    state[id] = kDone;
    std::uint64_t total = 1;
    for (const yaml::NodeId child : node.children) {
      total += expanded[child];
      if (total > (std::uint64_t{1} << 40)) total = std::uint64_t{1} << 40;
    }
    expanded[id] = total;
  }
  return expanded[doc.root];
}

std::optional<yaml::Document> load(std::string_view text, bool with_env) {
  try {
    return with_env ? loader::parse_yaml_with_env_internal(text) : loader::parse_yaml_internal(text);
  } catch (const thalren::ValueError& e) {
    FUZZ_CHECK(std::string_view(e.what()).starts_with("Invalid YAML: "));
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("THALREN_FUZZ_A", "value: 1", 1);
  setenv("THALREN_FUZZ_EMPTY", "", 1);
  setenv("THALREN_FUZZ_BAD", "\xff", 1);
  unsetenv("THALREN_FUZZ_UNSET");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  const std::optional<yaml::Document> doc = load(text, false);
  FUZZ_CHECK(loader::validate_yaml(text) == doc.has_value());
  if (doc) {
    const std::uint64_t expanded = check_document(*doc);
    FUZZ_CHECK(expanded <= doc->nodes.size() + yaml::Limits{}.max_alias_nodes);
    const std::vector<std::string> names = loader::extract_workflow_names(text);
    FUZZ_CHECK(names.size() <= doc->nodes.size());
  } else {
    bool threw = false;
    try {
      loader::extract_workflow_names(text);
    } catch (const thalren::ValueError&) {
      threw = true;
    }
    FUZZ_CHECK(threw);
  }

  // Tight limits reach the alias and depth refusals with short inputs.
  try {
    yaml::Limits tight;
    tight.max_depth = 4;
    tight.max_alias_nodes = 8;
    tight.max_alias_bytes = 64;
    const yaml::Document small = yaml::parse(text, tight);
    FUZZ_CHECK(doc.has_value());
    FUZZ_CHECK(check_document(small) <= small.nodes.size() + tight.max_alias_nodes);
  } catch (const thalren::ValueError&) {
  }

  const std::string substituted = loader::substitute_env(text);
  if (text.find('$') == std::string_view::npos) FUZZ_CHECK(substituted == text);
  if (const std::optional<yaml::Document> env_doc = load(text, true)) check_document(*env_doc);

  // The typing of a plain scalar on the raw bytes.
  if (size <= 64) {
    thalren::json::Value typed;
    yaml::type_plain_scalar(text, typed);
  }
  return 0;
}
