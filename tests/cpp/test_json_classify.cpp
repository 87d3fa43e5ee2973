// json::classify agrees with json::parse on every text, and reads a text given
// in pieces exactly as the whole, wherever the pieces are cut.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/json.hpp"

namespace {

using namespace thalren;

// Hands out the text in pieces of `size` bytes, counting how many it gave.
class Pieces : public json::TextSource {
 public:
  // Each piece is at most size bytes. Once the text is used up, next returns an empty view.
  Pieces(std::string_view text, std::size_t size) : text_(text), size_(size) {}
  std::string_view next() override {
    std::string_view piece = text_.substr(0, size_);
    text_.remove_prefix(piece.size());
    // Only non-empty pieces are counted, so the count shows how far the reader asked.
    if (!piece.empty()) ++given;
    return piece;
  }
  std::size_t given = 0;

 private:
  std::string_view text_;
  std::size_t size_;
};

bool parses(std::string_view text) {
  try {
    json::parse(text);
    return true;
  } catch (const json::ParseError&) {
    return false;
  }
}

// The texts cover every kind and the parser's failure classes. These include 128 levels of
// nesting, which pass, against 129, which fail.
const std::vector<std::string> kTexts = {
    "1", "-0", "1.5", "1e2", "18446744073709551615", "18446744073709551616", "-9223372036854775809", "\"x\"",
    "null", "true", "[]", "{}", " [1, {\"a\": [null]}] ", "[1,]", "{'a': 1}", "NaN", "", " ", "1 2",
    std::string("[1]\0", 4), std::string("\"a\0\"", 4), "\"\\ud800\"", "\"\xff\"", "[", "\"unterminated",
    std::string(128, '[') + std::string(128, ']'), std::string(129, '[') + std::string(129, ']'),
};

TEST(JsonClassify, AgreesWithParse) {
  for (const std::string& text : kTexts) {
    // classify gives no value exactly when parse throws.
    EXPECT_EQ(json::classify(text).has_value(), parses(text)) << text;
  }
}

TEST(JsonClassify, Kinds) {
  EXPECT_EQ(json::classify("-0"), json::Kind::kInt);
  EXPECT_EQ(json::classify("18446744073709551615"), json::Kind::kInt);
  EXPECT_EQ(json::classify("18446744073709551616"), json::Kind::kFloat);
  EXPECT_EQ(json::classify("1e2"), json::Kind::kFloat);
  EXPECT_EQ(json::classify("[{}]"), json::Kind::kArray);
  EXPECT_EQ(json::classify("{\"a\": []}"), json::Kind::kObject);
  EXPECT_EQ(json::classify("\"s\""), json::Kind::kString);
  EXPECT_EQ(json::classify("false"), json::Kind::kBool);
  EXPECT_EQ(json::classify("null"), json::Kind::kNull);
}

TEST(JsonClassify, PiecesReadLikeTheWhole) {
  for (const std::string& text : kTexts) {
    // Piece sizes of 1 to 5 bytes cut through escapes, numbers, keywords and multi-byte sequences.
    for (std::size_t size = 1; size <= 5; ++size) {
      Pieces pieces(text, size);
      EXPECT_EQ(json::classify(pieces), json::classify(text)) << text << " in pieces of " << size;
    }
  }
}

TEST(JsonClassify, StopsAskingAfterAnError) {
  const std::string text = "{{" + std::string(100000, ' ');
  Pieces pieces(text, 16);
  EXPECT_FALSE(json::classify(pieces));
  // "{{" is an error inside the first 16-byte piece, so classify must not ask for the rest.
  EXPECT_EQ(pieces.given, 1u);
}

TEST(JsonClassify, DeepNestingDoesNotRecurse) {
  // Both inputs are refused by the depth limit without deep recursion, whether or not the brackets
  // close.
  EXPECT_FALSE(json::classify(std::string(1000000, '[')));
  EXPECT_FALSE(json::classify(std::string(100000, '[') + std::string(100000, ']')));
}

}  // namespace
