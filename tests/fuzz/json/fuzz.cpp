// The JSON readers on arbitrary bytes: the value reader, the classifier (whole
// and fed in pieces) and the event reader accept the same texts (but for
// numbers too big for a double), and an accepted value survives writing and
// reading back unchanged.
#include "data/json.hpp"
#include "data/json_events.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace json = thalren::json;

namespace {

// Hands out the text in pieces of a fixed size.
class Pieces : public json::TextSource {
 public:
  Pieces(std::string_view text, std::size_t size) : text_(text), size_(size) {}
  std::string_view next() override {
    const std::string_view piece = text_.substr(0, size_);
    text_.remove_prefix(piece.size());
    return piece;
  }

 private:
  std::string_view text_;
  std::size_t size_;
};

json::Kind kind_of(const json::Value& v) {
  switch (v.data.index()) {
    case 0: return json::Kind::kNull;
    case 1: return json::Kind::kBool;
    case 2: case 3: return json::Kind::kInt;
    case 4: return json::Kind::kFloat;
    case 5: return json::Kind::kString;
    case 6: return json::Kind::kArray;
    default: return json::Kind::kObject;
  }
}

// Counts events and checks that starts and ends pair up.
struct Balance : json::EventHandler {
  std::string open;
  std::size_t deepest = 0;
  bool push(char c) {
    open += c;
    deepest = std::max(deepest, open.size());
    return true;
  }
  bool pop(char c) {
    FUZZ_CHECK(!open.empty() && open.back() == c);
    open.pop_back();
    return true;
  }
  bool start_object() override { return push('{'); }
  bool end_object() override { return pop('{'); }
  bool start_array() override { return push('['); }
  bool end_array() override { return pop('['); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // A shallow limit reaches the depth checks with short inputs.
  const std::size_t depth = size > 0 && data[0] == ' ' ? 3 : json::kDefaultMaxDepth;

  std::optional<json::Value> value;
  bool too_big = false;
  try {
    value = json::parse(text, depth);
  } catch (const json::ParseError& e) {
    FUZZ_CHECK(e.offset <= size);
    too_big = std::string_view(e.what()).starts_with("Number too big to be stored in double");
  }
  if (value) FUZZ_CHECK(fuzz::valid_utf8(text));

  const std::optional<json::Kind> kind = json::classify(text, depth);
  FUZZ_CHECK(kind.has_value() == value.has_value());
  if (value) FUZZ_CHECK(*kind == kind_of(*value));
  Pieces pieces(text, 1 + size % 7);
  FUZZ_CHECK(json::classify(pieces, depth) == kind);

  json::EventReader reader(depth);
  Balance balance;
  // The event reader hands numbers over as text: one too big for a double is
  // no error there (log lines are read like Python's json reads them).
  const bool read = reader.read(text, balance);
  FUZZ_CHECK(read == value.has_value() || (read && too_big));
  if (read) FUZZ_CHECK(balance.open.empty() && balance.deepest <= depth);

  if (value) {
    const std::string written = json::write(*value);
    const json::Value again = json::parse(written, depth);
    FUZZ_CHECK(again == *value);
    FUZZ_CHECK(json::write(again) == written);
  }
  return 0;
}
