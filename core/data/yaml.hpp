// A YAML reader: one document's value tree from libyaml's event parser.
//
// The document is a list of nodes; containers refer to their children by
// index. An alias refers to the node its anchor names, so a repeated subtree
// is stored once and the tree is a DAG: consumers that want independent
// copies expand it while walking. The expansion a document implies is
// bounded (Limits::max_alias_nodes, max_alias_bytes): the reader refuses a
// document whose aliases would make a walk produce more than that, so an
// "alias bomb" fails after reading its text, in time and memory linear in it.
//
// Plain (unquoted, untagged) scalars are typed:
//   null   the empty scalar, "~", "null", "Null", "NULL"
//   bool   "true", "True", "TRUE", "false", "False", "FALSE"
//   int    [+-]? then 0x<hex>, 0o<octal>, 0b<binary> or decimal digits without
//          a leading zero (a single "0" is fine); kept as uint64 when
//          non-negative, int64 when negative. A value that needs more than
//          64 bits but fits in 128 is an error; beyond 128 bits the float
//          rule decides.
//   float  .inf/.Inf/.INF with an optional sign, .nan/.NaN/.NAN, or any
//          decimal number a standard parser reads to a finite double
//   string everything else (including "0755", "yes", "1_000", timestamps)
// Quoted and tagged scalars are strings; tags are otherwise discarded. Merge
// keys ("<<") are ordinary keys.
//
// Nothing recurses on the native stack: the builder keeps its own stack and
// refuses nesting deeper than Limits::max_depth.
#pragma once

#include "base/errors.hpp"
#include "data/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace thalren::yaml {

using NodeId = std::uint32_t;

struct Node {
  enum class Kind : std::uint8_t { kScalar, kSequence, kMapping };
  Kind kind = Kind::kScalar;
  // kScalar: null, bool, std::int64_t (negative values only), std::uint64_t,
  // double or std::string; never an array or object.
  json::Value scalar;
  // kSequence: the items; kMapping: key, value, key, value, ... in document
  // order (duplicate keys kept).
  std::vector<NodeId> children;
};

struct Document {
  std::vector<Node> nodes;
  NodeId root = 0;  // an empty document has a single null scalar
  const Node& node(NodeId id) const { return nodes[id]; }
};

struct Limits {
  std::size_t max_depth = 1000;
  // Nodes and scalar bytes that aliases may add to a full expansion.
  std::uint64_t max_alias_nodes = 1'000'000;
  std::uint64_t max_alias_bytes = std::uint64_t{64} << 20;
};

// Parses exactly one document (an empty text or a stream of comments gives a
// null). Throws ValueError worded "<problem> at line L column C" (1-based;
// columns count characters), optionally followed by the context in which the
// problem was found.
Document parse(std::string_view text, const Limits& limits = {});

// The typing of a plain scalar (see above). Returns false when the text is an
// integer that needs more than 64 bits but fits in 128.
bool type_plain_scalar(std::string_view text, json::Value& out);

}  // namespace thalren::yaml
