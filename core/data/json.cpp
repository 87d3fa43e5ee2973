// JSON reading and compact writing (see json.hpp).
#include "data/json.hpp"

#include "text/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace thalren::json {
namespace {

// Strings and keys go through this one check in both Builder and KindHandler, so classify()
// accepts exactly the strings that parse() accepts.
bool unicode_valid(std::string_view s) { return unicode::is_valid_utf8(s); }

// The problem that parse() reports when RawNumber gets nullopt from number_value, meaning the
// number's magnitude overflows a double.
constexpr const char kNumberTooBig[] = "Number too big to be stored in double";

// The power of ten of the leading significant digit (for a number that
// overflows or underflows a double).
long long decimal_magnitude(std::string_view t) {
  // Worked example: for "0.00123e-400", the exponent is -400, the point is at 1 and the first
  // nonzero digit is at 4, so the result is -400 - 3 = -403. For "1.5e3" the result is 3 + (1 - 0
  // - 1) = 3.
  const std::size_t e = t.find_first_of("eE");
  const std::string_view significand = t.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    // The clamp at 2^40 stops a long run of exponent digits from overflowing long long while still
    // leaving the magnitude far outside a double's range.
    for (; i < t.size(); ++i) exponent = std::min<long long>(exponent * 10 + (t[i] - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  // With no '.', the point counts as sitting after the last digit. So "-12" gives point 3 and
  // first 1, which is magnitude 1.
  const std::size_t point = std::min(significand.find('.'), significand.size());
  const std::size_t first = significand.find_first_of("123456789");
  // A significand of only zeros has no leading digit. The very low result makes the caller treat
  // it as an underflow to zero, never as an overflow.
  if (first == std::string_view::npos) return -(1LL << 41);
  return exponent + (first < point ? static_cast<long long>(point - first) - 1
                                   : -static_cast<long long>(first - point));
}

// A number's value from its text (the reader hands numbers over as text: its
// own full-precision conversion misreads some inputs). Integers that fit 64
// bits stay integers, everything else is the nearest double; an underflow is
// a signed zero; nullopt when the magnitude is too big for a double.
std::optional<Value> number_value(std::string_view t) {
  const char* s = t.data();
  const char* end = s + t.size();
  // The integer path is taken only for text without '.', 'e' or 'E'. Text that does not fit 64
  // bits, such as "18446744073709551616", falls through to the double conversion.
  if (t.find_first_of(".eE") == std::string_view::npos) {
    if (*s == '-') {
      std::int64_t i = 0;
      if (auto r = std::from_chars(s, end, i); r.ec == std::errc{} && r.ptr == end) {
        // "-0" parses to 0 and is stored as unsigned zero. Every non-negative integer therefore
        // has the same alternative, as in Builder::Int, and the defaulted operator== sees equal
        // values as equal.
        return i < 0 ? Value(i) : Value(std::uint64_t{0});
      }
    } else {
      std::uint64_t u = 0;
      if (auto r = std::from_chars(s, end, u); r.ec == std::errc{} && r.ptr == end) return Value(u);
    }
  }
  double d = 0;
  auto r = std::from_chars(s, end, d);
  // An out-of-range result covers both overflow and underflow. The decimal magnitude tells them
  // apart: "1e400" gives nullopt, while "-1e-400" becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(t) > 0) return std::nullopt;
    d = *s == '-' ? -0.0 : 0.0;
  }
  return Value(d);
}

// Builds values from reader events on an explicit stack.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  // Containers under construction sit on stack_ and keys waiting for their value sit on keys_. A
  // nested container therefore never recurses, and the outer member's key waits until that
  // container closes.
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool Null() { return put(Value(nullptr)); }
  bool Bool(bool b) { return put(Value(b)); }
  // Under the flags parse() uses, numbers arrive through RawNumber. These handlers keep the same
  // rule anyway: negative values are int64, all others uint64.
  bool Int(int i) { return put(i < 0 ? Value(std::int64_t{i}) : Value(std::uint64_t(i))); }
  bool Uint(unsigned u) { return put(Value(std::uint64_t{u})); }
  bool Int64(std::int64_t i) { return put(i < 0 ? Value(i) : Value(std::uint64_t(i))); }
  bool Uint64(std::uint64_t u) { return put(Value(u)); }
  bool Double(double d) { return put(Value(d)); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::optional<Value> v = number_value(std::string_view(s, n));
    if (!v) {
      problem_ = kNumberTooBig;
      return false;
    }
    return put(std::move(*v));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (!valid(s, n)) return false;
    return put(Value(std::string(s, n)));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!valid(s, n)) return false;
    // The key is pushed here and paired with the next finished value by put(). Keys of enclosing
    // objects stay below it on the stack.
    keys_.emplace_back(s, n);
    return true;
  }
  bool StartObject() { return open(Value(Object{})); }
  bool StartArray() { return open(Value(Array{})); }
  bool EndObject(rapidjson::SizeType) {
    // Example: members b:1, a:2, b:3 are not ordered. The stable sort gives a:2, b:1, b:3, and the
    // merge loop then keeps a:2, b:3, so the last duplicate wins.
    Object& members = std::get<Object>(stack_.back().data);
    // Keys already strictly ascending (the common case for generated JSON)
    // need neither sorting nor de-duplication.
    const bool ordered =
        std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
          // Since !(a < b) also holds for equal keys, an adjacent duplicate marks the members as
          // unordered, and it is removed below.
          return !(a.first < b.first);
        }) == members.end();
    if (!ordered) {
      // Sort by key; among equal keys keep the member that came last.
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return a.first < b.first; });
      auto out = members.begin();
      for (auto it = members.begin(); it != members.end(); ++it) {
        // `out` is the end of the kept prefix. A key equal to the last kept one overwrites that
        // member's value rather than adding a new member.
        if (out != members.begin() && std::prev(out)->first == it->first) {
          std::prev(out)->second = std::move(it->second);
        } else {
          if (out != it) *out = std::move(*it);
          ++out;
        }
      }
      members.erase(out, members.end());
    }
    return close();
  }
  bool EndArray(rapidjson::SizeType) { return close(); }

  // parse() checks this first, so a nesting failure is reported with the limit rather than with
  // RapidJSON's generic termination message.
  bool depth_exceeded() const { return depth_exceeded_; }
  const std::string& problem() const { return problem_; }
  Value take() { return std::move(result_); }

 private:
  // An escaped low surrogate without its high half decodes to the bytes of a
  // surrogate, which are not UTF-8.
  bool valid(const char* s, rapidjson::SizeType n) {
    if (unicode_valid(std::string_view(s, n))) return true;
    problem_ = "The surrogate pair in string is invalid";
    return false;
  }
  bool put(Value v) {
    // No open container means this value is the document root.
    if (stack_.empty()) {
      result_ = std::move(v);
      return true;
    }
    Value& top = stack_.back();
    if (auto* arr = std::get_if<Array>(&top.data)) {
      arr->push_back(std::move(v));
    } else {
      // A value inside an object belongs to the most recent pending key, which Key() pushed.
      std::get<Object>(top.data).emplace_back(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    }
    return true;
  }
  bool open(Value container) {
    // stack_.size() counts the containers that are open. With the default limit of 128, the 129th
    // nested container is refused.
    if (stack_.size() >= max_depth_) {
      depth_exceeded_ = true;
      return false;
    }
    stack_.push_back(std::move(container));
    return true;
  }
  bool close() {
    // A finished container becomes a value of its parent, or the result when it was the outermost
    // one.
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(done));
  }

  std::size_t max_depth_;
  bool depth_exceeded_ = false;
  std::string problem_;
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  Value result_;
};

std::string position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

}  // namespace

Value parse(std::string_view text, std::size_t max_depth) {
  Builder builder(max_depth);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  // The iterative flag avoids recursion. Numbers as strings sends every number to RawNumber. The
  // encoding flag rejects invalid UTF-8.
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, builder);
  // The message source is chosen in this order: the depth limit, then the builder's own problem,
  // then RapidJSON's message with its final period dropped.
  if (!ok) {
    std::string problem;
    if (builder.depth_exceeded()) {
      problem = "nesting deeper than " + std::to_string(max_depth) + " levels";
    } else if (!builder.problem().empty()) {
      problem = builder.problem();
    } else {
      problem = rapidjson::GetParseError_En(ok.Code());
      if (!problem.empty() && problem.back() == '.') problem.pop_back();
    }
    // A NUL byte ends RapidJSON's view of the text early; report the rest as trailing data.
    throw ParseError(problem + position(text, ok.Offset()), ok.Offset());
  }
  // MemoryStream stops at the end; RapidJSON treats an embedded NUL as the end.
  if (stream.Tell() < text.size()) {
    std::size_t at = stream.Tell();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    if (at < text.size()) {
      throw ParseError("The document root must not be followed by other values" + position(text, at), at);
    }
  }
  return builder.take();
}

namespace {

// The reader's input stream over the pieces of a TextSource. RapidJSON reads
// '\0' as the end of the text; an embedded NUL is told apart afterwards.
class SourceStream {
 public:
  using Ch = char;
  explicit SourceStream(TextSource& source) : source_(source) {}

  // Returning '\0' at the end matches how RapidJSON detects the end of its input.
  Ch Peek() { return pos_ < piece_.size() || refill() ? piece_[pos_] : '\0'; }
  Ch Take() {
    if (pos_ >= piece_.size() && !refill()) return '\0';
    // taken_ counts bytes across all pieces, so Tell() is an offset into the whole text.
    ++taken_;
    return piece_[pos_++];
  }
  std::size_t Tell() const { return taken_; }
  // True once every piece has been read to its end.
  bool at_end() { return pos_ >= piece_.size() && !refill(); }

  // Unused by a non-destructive parse.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  // ended_ latches, so once a piece comes back empty the source is never asked again.
  bool refill() {
    if (ended_) return false;
    piece_ = source_.next();
    pos_ = 0;
    ended_ = piece_.empty();
    return !ended_;
  }

  TextSource& source_;
  std::string_view piece_;
  std::size_t pos_ = 0;
  std::size_t taken_ = 0;
  bool ended_ = false;
};

// Records the kind of the top-level value and refuses nesting past the limit.
class KindHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, KindHandler> {
 public:
  explicit KindHandler(std::size_t max_depth) : max_depth_(max_depth) {}

  bool Null() { return scalar(Kind::kNull); }
  bool Bool(bool) { return scalar(Kind::kBool); }
  bool Int(int) { return scalar(Kind::kInt); }
  bool Uint(unsigned) { return scalar(Kind::kInt); }
  bool Int64(std::int64_t) { return scalar(Kind::kInt); }
  bool Uint64(std::uint64_t) { return scalar(Kind::kInt); }
  bool Double(double) { return scalar(Kind::kFloat); }
  // Numbers and strings are checked exactly as the value builder checks them.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::optional<Value> v = number_value(std::string_view(s, n));
    // A too-big number makes v empty and fails the parse, exactly as RawNumber in Builder does.
    return v && scalar(std::holds_alternative<double>(v->data) ? Kind::kFloat : Kind::kInt);
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return unicode_valid(std::string_view(s, n)) && scalar(Kind::kString);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return unicode_valid(std::string_view(s, n)); }
  bool StartObject() { return open(Kind::kObject); }
  bool StartArray() { return open(Kind::kArray); }
  // Depth is lowered here so that scalar() and open() record the kind only at depth 0.
  bool EndObject(rapidjson::SizeType) { return --depth_, true; }
  bool EndArray(rapidjson::SizeType) { return --depth_, true; }

  Kind kind() const { return kind_; }

 private:
  bool scalar(Kind k) {
    if (depth_ == 0) kind_ = k;
    return true;
  }
  // Depth is raised before the comparison. With limit 128, the 129th nested container fails, which
  // matches Builder::open.
  bool open(Kind k) {
    if (depth_ == 0) kind_ = k;
    return ++depth_ <= max_depth_;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  Kind kind_ = Kind::kNull;
};

class WholeText : public TextSource {
 public:
  explicit WholeText(std::string_view text) : text_(text) {}
  // The whole text is handed over in one piece, and an empty view follows it. An empty text
  // therefore ends at once, and RapidJSON reports a parse error.
  std::string_view next() override { return std::exchange(text_, std::string_view()); }

 private:
  std::string_view text_;
};

}  // namespace

std::optional<Kind> classify(TextSource& source, std::size_t max_depth) {
  KindHandler handler(max_depth);
  SourceStream stream(source);
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  if (!reader.Parse<kFlags>(stream, handler)) return std::nullopt;
  // The reader stopped at a '\0': the end, or an embedded NUL after the value.
  if (!stream.at_end()) return std::nullopt;
  return handler.kind();
}

std::optional<Kind> classify(std::string_view text, std::size_t max_depth) {
  WholeText source(text);
  return classify(source, max_depth);
}

void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // `run` marks the start of bytes not yet copied. They are appended in one block before each
  // escape. Bytes of 0x80 and above pass through, so UTF-8 is written unchanged.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

namespace {
struct Writer {
  std::string& out;
  void operator()(std::nullptr_t) const { out += "null"; }
  void operator()(bool b) const { out += b ? "true" : "false"; }
  void operator()(std::int64_t i) const { append_number(i); }
  void operator()(std::uint64_t u) const { append_number(u); }
  void operator()(double d) const {
    if (!std::isfinite(d)) {  // not produced by the reader; keep the output valid JSON
      out += "null";
      return;
    }
    char buf[32];
    // to_chars gives the shortest text that reads back as the same double. For 1.0 that is "1",
    // which becomes "1.0" below, while 1e300 already has an 'e'.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
  }
  void operator()(const std::string& s) const { write_string(s, out); }
  void operator()(const Array& a) const {
    out.push_back('[');
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i) out.push_back(',');
      std::visit(*this, a[i].data);
    }
    out.push_back(']');
  }
  void operator()(const Object& o) const {
    out.push_back('{');
    for (std::size_t i = 0; i < o.size(); ++i) {
      if (i) out.push_back(',');
      write_string(o[i].first, out);
      out.push_back(':');
      std::visit(*this, o[i].second.data);
    }
    out.push_back('}');
  }
  template <class I>
  void append_number(I v) const {
    // 24 bytes hold the longest 64-bit integer text, 20 characters for both the uint64 maximum and
    // the signed int64 minimum.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
  }
};
}  // namespace

// The value is appended to `out`, so existing content is kept.
void write(const Value& value, std::string& out) { std::visit(Writer{out}, value.data); }

std::string write(const Value& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace thalren::json
