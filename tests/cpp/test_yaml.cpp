// YAML reader: plain-scalar typing, alias budget, nesting limit, positions.
#include "data/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

namespace yaml = thalren::yaml;
namespace json = thalren::json;

// Fails the test, and prints the scalar, when type_plain_scalar rejects it; the
// default-constructed value is still returned, so the comparison that follows also fails.
json::Value typed(std::string_view s) {
  json::Value v;
  EXPECT_TRUE(yaml::type_plain_scalar(s, v)) << s;
  return v;
}

// Cases the table pins down: a leading zero with no prefix such as "0755" stays a string, while
// "0o755" reads as octal 7*64 + 5*8 + 5 = 493. "-0" becomes unsigned zero. Underflow to 0.0 is
// accepted, but overflow ("1e400"), "inf" and hex floats stay strings.
TEST(YamlTyping, Table) {
  EXPECT_EQ(typed(""), json::Value(nullptr));
  EXPECT_EQ(typed("NULL"), json::Value(nullptr));
  EXPECT_EQ(typed("True"), json::Value(true));
  EXPECT_EQ(typed("yes"), json::Value(std::string("yes")));
  EXPECT_EQ(typed("0"), json::Value(std::uint64_t{0}));
  EXPECT_EQ(typed("-0"), json::Value(std::uint64_t{0}));
  EXPECT_EQ(typed("0755"), json::Value(std::string("0755")));
  EXPECT_EQ(typed("0o755"), json::Value(std::uint64_t{493}));
  EXPECT_EQ(typed("-0x8000000000000000"), json::Value(std::int64_t{INT64_MIN}));
  EXPECT_EQ(typed("18446744073709551615"), json::Value(std::uint64_t{UINT64_MAX}));
  EXPECT_EQ(typed("1."), json::Value(1.0));
  EXPECT_EQ(typed("-.5e1"), json::Value(-5.0));
  EXPECT_EQ(typed("1e-400"), json::Value(0.0));
  EXPECT_EQ(typed("1e400"), json::Value(std::string("1e400")));
  EXPECT_EQ(typed("inf"), json::Value(std::string("inf")));
  EXPECT_EQ(typed("0x1p3"), json::Value(std::string("0x1p3")));
  EXPECT_TRUE(std::isnan(std::get<double>(typed(".NaN").data)));
  json::Value v;
  // Integers outside the int64/uint64 range make typing fail rather than fall back to a string,
  // and so does a 128-digit binary literal; the 129-digit one is kept as a string.
  EXPECT_FALSE(yaml::type_plain_scalar("18446744073709551616", v));
  EXPECT_FALSE(yaml::type_plain_scalar("-9223372036854775809", v));
  EXPECT_FALSE(yaml::type_plain_scalar("0b" + std::string(128, '1'), v));
  EXPECT_EQ(typed("0b" + std::string(129, '1')), json::Value("0b" + std::string(129, '1')));
}

// The root mapping lists keys and values alternately, so two pairs give four children; an alias
// reuses the anchored node's id instead of copying it.
TEST(YamlReader, AliasesShareNodesWithinTheBudget) {
  auto doc = yaml::parse("a: &x [1, 2]\nb: *x\n");
  const auto& root = doc.node(doc.root);
  ASSERT_EQ(root.children.size(), 4u);
  EXPECT_EQ(root.children[1], root.children[3]);  // stored once
  yaml::Limits tight;
  tight.max_alias_nodes = 5;
  // Each expansion of *x counts the list plus its two items, so one alias costs 3 of the 5 allowed
  // and a second brings the total to 6.
  EXPECT_NO_THROW(yaml::parse("a: &x [1, 2]\nb: *x\n", tight));  // 3 nodes
  EXPECT_THROW(yaml::parse("a: &x [1, 2]\nb: *x\nc: *x\n", tight), thalren::ValueError);
  tight = {};
  tight.max_alias_bytes = 10;
  // Each alias of the 8-byte scalar adds 8 bytes, so two aliases reach 16, over the limit of 10.
  EXPECT_THROW(yaml::parse("a: &x abcdefgh\nb: *x\nc: *x\n", tight), thalren::ValueError);
}

TEST(YamlReader, NestingLimitAndPositions) {
  yaml::Limits limits;
  limits.max_depth = 3;
  EXPECT_NO_THROW(yaml::parse("[[[]]]", limits));
  try {
    // The root mapping counts as a level, so in "b: [[[[x]]]]" the third '[', at 1-based column 6,
    // opens the fourth level and is reported.
    yaml::parse("a: 1\nb: [[[[x]]]]\n", limits);
    FAIL();
  } catch (const thalren::ValueError& e) {
    EXPECT_STREQ(e.what(), "nesting deeper than 3 levels at line 2 column 6");
  }
  try {
    // Runs with default limits; the position points at the '*' of the alias.
    yaml::parse("a: 1\nb: *nope\n");
    FAIL();
  } catch (const thalren::ValueError& e) {
    EXPECT_STREQ(e.what(), "found undefined alias 'nope' at line 2 column 4");
  }
}

}  // namespace
