// The YAML reader over libyaml events (see yaml.hpp).
#include "data/yaml.hpp"

#include "base/interrupt.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>

namespace thalren::yaml {
namespace {

using u128 = unsigned __int128;

std::string at(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line + 1) + " column " + std::to_string(column + 1);
}
std::string at(const yaml_mark_t& mark) { return at(mark.line, mark.column); }

bool is_any_of(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// Non-digits map to 99 so that the single `d >= base` test in parse_integer rejects them whatever
// the base; the base is at most 16.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

enum class IntResult { kNotInteger, kFits, kTooWide, kHuge };

// Rule for integers. kFits sets `out`; kTooWide: more than 64 bits, at most
// 128; kHuge: more than 128 bits.
IntResult parse_integer(std::string_view s, json::Value& out) {
  bool negative = false;
  // A lone sign leaves `s` empty, which the empty check below turns into kNotInteger.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // The size test needs at least one digit after the prefix. "0x" alone falls to the next branch
  // and is refused as a leading-zero form.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    return IntResult::kNotInteger;  // "0755", "00": strings
  }
  if (s.empty()) return IntResult::kNotInteger;
  u128 value = 0;
  bool huge = false;
  constexpr u128 kMax = ~u128{0};
  for (char c : s) {
    unsigned d = static_cast<unsigned>(digit_value(c));
    if (d >= base) return IntResult::kNotInteger;
    // `value * base + d` would pass the 128-bit maximum exactly when `value > (kMax - d) / base`.
    // After that the loop keeps scanning without accumulating, so a later non-digit still gives
    // kNotInteger rather than kHuge.
    if (!huge && value > (kMax - d) / base) huge = true;
    if (!huge) value = value * base + d;
  }
  if (huge) return IntResult::kHuge;
  if (negative) {
    // "-0" is stored as unsigned zero, keeping int64 for negative values only.
    if (value == 0) {
      out = json::Value(std::uint64_t{0});
    } else if (value <= (u128{1} << 63)) {
      // Negating `value - 1` and then subtracting 1 reaches INT64_MIN without signed overflow: a
      // value of 2^63 gives -(2^63 - 1) - 1.
      out = json::Value(static_cast<std::int64_t>(-static_cast<std::int64_t>(value - 1) - 1));
    } else {
      // A negative magnitude up to 2^127 still fits a signed 128-bit integer and counts as too
      // wide; anything beyond is left to the float rule.
      return value <= (u128{1} << 127) ? IntResult::kTooWide : IntResult::kHuge;
    }
    return IntResult::kFits;
  }
  if (value > std::numeric_limits<std::uint64_t>::max()) return IntResult::kTooWide;
  out = json::Value(static_cast<std::uint64_t>(value));
  return IntResult::kFits;
}

// Rule for floats: what a decimal-to-double parser reads, finite results only.
bool parse_float(std::string_view s, json::Value& out) {
  // YAML's infinity and NaN spellings are matched exactly here, before the generic parser, which
  // would not read a leading '.' as infinity.
  if (is_any_of(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    out = json::Value(std::numeric_limits<double>::infinity());
    return true;
  }
  if (is_any_of(s, {"-.inf", "-.Inf", "-.INF"})) {
    out = json::Value(-std::numeric_limits<double>::infinity());
    return true;
  }
  if (is_any_of(s, {".nan", ".NaN", ".NAN"})) {
    out = json::Value(std::numeric_limits<double>::quiet_NaN());
    return true;
  }
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // from_chars also reads "inf", "nan" and hexadecimal: only digits, '.' and
  // an exponent may start a decimal number here.
  if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return false;
  double d = 0;
  // The `general` format reads both fixed and scientific forms. The end check rejects trailing
  // text, so "1.5x" stays a string.
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  if (end != body.data() + body.size()) return false;
  // On an out-of-range result `d` is not trusted. Worked cases: "1e400" has its first significant
  // digit at 0 and its point at 1, giving 1 - 0 + 400 > 0, so it is too large and stays a string.
  // "0.001e-320" has its point at 1 and its first significant digit at 3, giving 1 - 3 - 320 < 0,
  // so it becomes 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large is not finite (a string); too small rounds to zero. Decide by
    // the decimal exponent of the first significant digit.
    long long exponent = 0, point = -1, first = -1, index = 0;
    std::size_t i = 0;
    for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
      if (body[i] == '.') {
        point = index;
      } else {
        if (first < 0 && body[i] != '0') first = index;
        ++index;
      }
    }
    if (point < 0) point = index;
    if (i + 1 < body.size()) {
      long long e = 0;
      // Integer from_chars does not accept a leading '+', so it is skipped before reading the
      // exponent.
      std::from_chars(body.data() + i + 1 + (body[i + 1] == '+'), body.data() + body.size(), e);
      exponent = e;
    }
    if (first >= 0 && point - first + exponent > 0) return false;
    d = 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(d)) return false;
  // The sign was stripped before parsing and is applied here, so "-0.0" yields negative zero.
  out = json::Value(negative ? -d : d);
  return true;
}

}  // namespace

bool type_plain_scalar(std::string_view s, json::Value& out) {
  // The empty scalar is null, so the `s[0]` read below always has a character.
  if (s.empty() || is_any_of(s, {"~", "null", "Null", "NULL"})) {
    out = json::Value(nullptr);
    return true;
  }
  if (is_any_of(s, {"true", "True", "TRUE"})) {
    out = json::Value(true);
    return true;
  }
  if (is_any_of(s, {"false", "False", "FALSE"})) {
    out = json::Value(false);
    return true;
  }
  const char c = s[0];
  // Text that cannot begin a number skips both numeric rules and becomes a string.
  const bool numeric_start = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  if (numeric_start) {
    switch (parse_integer(s, out)) {
      case IntResult::kFits: return true;
      // False makes the builder throw its "does not fit in 64 bits" error. kHuge instead falls
      // through, so a 40-digit decimal becomes a double.
      case IntResult::kTooWide: return false;
      case IntResult::kHuge:
      case IntResult::kNotInteger: break;
    }
    // Leading-zero decimal integers stay strings rather than becoming floats.
    std::string_view digits = s;
    if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
    // Without this check, from_chars would read "0755" or "-007" as a number. Any '.' or exponent
    // breaks the all-digits test, so "0.5" still becomes a float.
    const bool leading_zero_int = digits.size() > 1 && digits[0] == '0' &&
                                  std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; });
    if (!leading_zero_int && parse_float(s, out)) return true;
  }
  out = json::Value(std::string(s));
  return true;
}

namespace {

// Owns libyaml's parser and the event being looked at.
class EventReader {
 public:
  // libyaml reads straight from `text`, which must outlive the reader; `text_` is kept only to
  // place reader errors.
  explicit EventReader(std::string_view text) : text_(text) {
    if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~EventReader() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  const yaml_event_t& next() {
    // Each call frees the previous event, so a returned reference is valid only until the next
    // call. `has_event_` is cleared before parsing so that a failed parse is not deleted again by
    // the destructor.
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
    poller_.tick(64);  // about what an event costs, in bytes read
    if (!yaml_parser_parse(&parser_, &event_)) fail_from_parser();
    has_event_ = true;
    return event_;
  }

 private:
  [[noreturn]] void fail_from_parser() const {
    if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
    std::string message = parser_.problem ? parser_.problem : "unknown error";
    // Reader errors carry a byte offset, which is clamped to the text. Lines are counted by '\n',
    // and columns by bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" advances one
    // column.
    if (parser_.error == YAML_READER_ERROR) {
      // The reader reports a byte offset instead of a mark.
      std::size_t offset = std::min(parser_.problem_offset, text_.size());
      // Columns count characters, like the marks of the other errors.
      std::size_t line = 0, column = 0;
      for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
          ++line;
          column = 0;
        } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
          ++column;
        }
      }
      // A non-negative problem_value is appended in hex, e.g. " (#x7F)".
      if (parser_.problem_value >= 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " (#x%X)", static_cast<unsigned>(parser_.problem_value));
        message += hex;
      }
      throw ValueError(message + at(line, column));
    }
    message += at(parser_.problem_mark);
    // The context is added in parentheses together with its own mark.
    if (parser_.context) message += std::string(" (") + parser_.context + at(parser_.context_mark) + ")";
    throw ValueError(message);
  }

  std::string_view text_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
  interrupt::Poller poller_;
};

std::string_view anchor_of(const yaml_event_t& e) {
  const yaml_char_t* a = nullptr;
  // Only scalars and container starts carry anchors; every other event gives an empty view, which
  // define_anchor ignores.
  switch (e.type) {
    case YAML_SCALAR_EVENT: a = e.data.scalar.anchor; break;
    case YAML_SEQUENCE_START_EVENT: a = e.data.sequence_start.anchor; break;
    case YAML_MAPPING_START_EVENT: a = e.data.mapping_start.anchor; break;
    default: break;
  }
  return a ? std::string_view(reinterpret_cast<const char*>(a)) : std::string_view();
}

class Builder {
 public:
  Builder(std::string_view text, const Limits& limits) : events_(text), limits_(limits) {}

  Document run() {
    bool seen_document = false;
    for (;;) {
      const yaml_event_t& e = events_.next();
      switch (e.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
          // A stream with no document still gets a root: a single null scalar.
          if (!seen_document) doc_.root = add_node(Node{});
          return std::move(doc_);
        case YAML_DOCUMENT_START_EVENT:
          // Only the first document start is accepted, so a second "---" document fails at its
          // start mark.
          if (seen_document) throw ValueError("expected a single document in the stream" + at(e.start_mark));
          seen_document = true;
          break;
        case YAML_ALIAS_EVENT:
          alias(e);
          break;
        case YAML_SCALAR_EVENT:
          scalar(e);
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          open(e);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          close();
          break;
        case YAML_NO_EVENT:
          throw ValueError("unexpected end of events" + at(e.start_mark));
      }
    }
  }

 private:
  struct Extent {
    // Each node's extent counts what a full walk through aliases would produce, so a nested alias
    // adds everything its target already expands to. For example, &a [x, x] has 3 nodes. Then [*a,
    // *a] adds 3 twice to the alias total, giving itself 7. The level above adds 7 per alias, and
    // so on; the doubling is counted without being built.
    std::uint64_t nodes = 1;  // in a full expansion, this node included
    std::uint64_t bytes = 0;  // scalar bytes in a full expansion
    bool complete = false;
  };

  NodeId add_node(Node node) {
    // Ids must fit NodeId. `extents_` stays parallel to `nodes`.
    if (doc_.nodes.size() >= std::numeric_limits<NodeId>::max()) throw ValueError("document too large");
    doc_.nodes.push_back(std::move(node));
    extents_.emplace_back();
    return static_cast<NodeId>(doc_.nodes.size() - 1);
  }

  void define_anchor(const yaml_event_t& e, NodeId id) {
    std::string_view name = anchor_of(e);
    // An alias resolves to the most recent earlier definition of its anchor.
    if (!name.empty()) anchors_.insert_or_assign(std::string(name), id);  // a later definition wins
  }

  // Attaches a finished node (or an alias target) to the open container.
  void attach(NodeId id) {
    // With no open container, the node is the root.
    if (open_.empty()) {
      doc_.root = id;
      return;
    }
    NodeId parent = open_.back();
    doc_.nodes[parent].children.push_back(id);
    Extent& p = extents_[parent];
    // The child is already complete when attached, so the parent receives its final counts,
    // including any alias expansion.
    p.nodes += extents_[id].nodes;
    p.bytes += extents_[id].bytes;
  }

  void scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    Node node;
    // Only plain untagged scalars are typed; quoted or tagged text is kept verbatim as a string.
    if (s.tag == nullptr && s.style == YAML_PLAIN_SCALAR_STYLE) {
      if (!type_plain_scalar(text, node.scalar)) {
        throw ValueError("integer " + std::string(text) + " does not fit in 64 bits" + at(e.start_mark));
      }
    } else {
      node.scalar = json::Value(std::string(text));
    }
    NodeId id = add_node(std::move(node));
    extents_[id].bytes = text.size();
    extents_[id].complete = true;
    define_anchor(e, id);
    attach(id);
  }

  void alias(const yaml_event_t& e) {
    std::string_view name(reinterpret_cast<const char*>(e.data.alias.anchor));
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) throw ValueError("found undefined alias '" + std::string(name) + "'" + at(e.start_mark));
    const Extent& target = extents_[it->second];
    // A container's anchor is defined on open but completed only on close, so an alias inside it
    // finds it incomplete.
    if (!target.complete) {
      throw ValueError("alias '" + std::string(name) + "' refers to a node that contains it" + at(e.start_mark));
    }
    // The totals accumulate over the whole document, once per alias use.
    alias_nodes_ += target.nodes;
    alias_bytes_ += target.bytes;
    if (alias_nodes_ > limits_.max_alias_nodes || alias_bytes_ > limits_.max_alias_bytes) {
      throw ValueError("aliases expand to more than " + std::to_string(limits_.max_alias_nodes) + " nodes or " +
                       std::to_string(limits_.max_alias_bytes) + " bytes" + at(e.start_mark));
    }
    attach(it->second);
  }

  void open(const yaml_event_t& e) {
    // The check runs before the push, so at most max_depth containers are ever open.
    if (open_.size() >= limits_.max_depth) {
      throw ValueError("nesting deeper than " + std::to_string(limits_.max_depth) + " levels" + at(e.start_mark));
    }
    Node node;
    node.kind = e.type == YAML_SEQUENCE_START_EVENT ? Node::Kind::kSequence : Node::Kind::kMapping;
    NodeId id = add_node(std::move(node));
    define_anchor(e, id);
    open_.push_back(id);
  }

  void close() {
    NodeId id = open_.back();
    open_.pop_back();
    // Marking the node complete before attaching lets later aliases to it pass and hands the
    // parent its full extent.
    extents_[id].complete = true;
    attach(id);
  }

  EventReader events_;
  // Held by reference: the Limits must outlive the builder, as they do inside parse().
  const Limits& limits_;
  Document doc_;
  std::vector<Extent> extents_;
  std::vector<NodeId> open_;
  std::unordered_map<std::string, NodeId> anchors_;
  std::uint64_t alias_nodes_ = 0;
  std::uint64_t alias_bytes_ = 0;
};

}  // namespace

// The builder is single-use; run() moves the document out.
Document parse(std::string_view text, const Limits& limits) { return Builder(text, limits).run(); }

}  // namespace thalren::yaml
