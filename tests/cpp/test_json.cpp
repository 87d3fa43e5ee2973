// The JSON reader and writer on what Python cannot hand them (invalid UTF-8,
// NUL bytes, custom depth limits, hand-built values), and doubles through the
// writer and back, bit for bit. Generated documents against Python's json are
// in tests/test_json.py.
#include "data/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

namespace thalren::json {
namespace {

// Returns the parse error's message, or the marker "<accepted>" when parsing succeeds. max_depth
// defaults to the library's limit.
std::string error_of(std::string_view text, std::size_t max_depth = kDefaultMaxDepth) {
  try {
    parse(text, max_depth);
  } catch (const ParseError& e) {
    return e.what();
  }
  return "<accepted>";
}

// Depends on no error message reading exactly "<accepted>".
bool refused(std::string_view text) { return error_of(text) != "<accepted>"; }

TEST(JsonReader, InvalidUtf8IsRefusedInStringsKeysAndBetweenTokens) {
  const std::string_view bad[] = {
      "\xc0\x80",          // overlong NUL
      "\xe0\x80\xaf",      // overlong '/'
      "\xed\xa0\x80",      // an encoded surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",  // no such lead byte
      "\x80",              // lone continuation byte
      "\xe2\x82",          // truncated
      "\xff",
  };
  for (std::string_view b : bad) {
    const std::string s(b);
    // Each bad sequence is tried in a string, in a key, between array tokens, and after a complete
    // root.
    EXPECT_TRUE(refused("\"" + s + "\"")) << ::testing::PrintToString(s);
    EXPECT_TRUE(refused("{\"" + s + "\":1}")) << ::testing::PrintToString(s);
    EXPECT_TRUE(refused("[1," + s + "]")) << ::testing::PrintToString(s);
    EXPECT_TRUE(refused("\"ok\"" + s)) << ::testing::PrintToString(s);
  }
  // Valid multi-byte text passes through unescaped.
  EXPECT_EQ(write(parse("[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"]")),
            "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"]");
}

TEST(JsonReader, NulBytes) {
  using namespace std::string_view_literals;
  // Columns count bytes from 1: "[1]" takes columns 1 to 3, so the NUL is at 4. Below, the added
  // space moves it to 5.
  EXPECT_EQ(error_of("[1]\0"sv), "The document root must not be followed by other values at line 1 column 4");
  EXPECT_EQ(error_of("[1] \0 "sv), "The document root must not be followed by other values at line 1 column 5");
  EXPECT_TRUE(refused("\0"sv));
  EXPECT_TRUE(refused("[\0]"sv));
  EXPECT_TRUE(refused("\"a\0b\""sv));  // a raw control character inside a string
  // An escaped NUL is accepted and kept inside the string; only a raw one is refused.
  EXPECT_EQ(parse("\"a\\u0000b\""), Value(std::string("a\0b"sv)));
  EXPECT_EQ(write(parse("{\"\\u0000\":\"\\u0000\"}")), "{\"\\u0000\":\"\\u0000\"}");
}

TEST(JsonReader, ErrorsNameLineAndByteColumn) {
  EXPECT_EQ(error_of("[1,\n  x]"), "Invalid value at line 2 column 3");
  // The two-byte é gives column 1, the byte where the invalid value starts.
  EXPECT_EQ(error_of("\xc3\xa9"), "Invalid value at line 1 column 1");
  EXPECT_EQ(error_of(""), "The document is empty at line 1 column 1");
  try {
    parse("{\"a\":1,\r\n\"b\" 2}");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.offset, 13u);
    EXPECT_STREQ(e.what(), "Missing a colon after a name of object member at line 2 column 5");
  }
}

TEST(JsonReader, DepthLimit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_FALSE(refused(nested(kDefaultMaxDepth)));
  // 128 levels pass. The error points at the 129th '[', column 129.
  EXPECT_EQ(error_of(nested(kDefaultMaxDepth + 1)), "nesting deeper than 128 levels at line 1 column 129");
  EXPECT_NO_THROW(parse(nested(3), 3));
  EXPECT_EQ(error_of(nested(4), 3), "nesting deeper than 3 levels at line 1 column 4");
  // With a limit of 2, the '[' at column 11 opens the third container.
  EXPECT_EQ(error_of("{\"a\":{\"b\":[]}}", 2), "nesting deeper than 2 levels at line 1 column 11");
  EXPECT_FALSE(refused("1"));
  // A limit of 0 refuses the first bracket of any container.
  EXPECT_EQ(error_of("[]", 0), "nesting deeper than 0 levels at line 1 column 1");
  // Far deeper input is refused without recursing.
  EXPECT_EQ(error_of(std::string(10'000'000, '[')), "nesting deeper than 128 levels at line 1 column 129");
}

TEST(JsonReader, IntegersKeepTheirExactValue) {
  // Negative integers that fit become int64, non-negative ones uint64. Integers beyond both ranges
  // become double.
  EXPECT_EQ(parse("-9223372036854775808"), Value(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(parse("18446744073709551615"), Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(parse("9223372036854775808"), Value(std::uint64_t{1} << 63));
  EXPECT_EQ(parse("-1"), Value(std::int64_t{-1}));
  EXPECT_EQ(parse("0"), Value(std::uint64_t{0}));
  // "-0" is integer zero, while "-0.0" below keeps its sign as a double.
  EXPECT_EQ(parse("-0"), Value(std::uint64_t{0}));
  // One below the int64 minimum becomes a double, which rounds to -2^63.
  EXPECT_EQ(parse("-9223372036854775809"), Value(-9223372036854775808.0));
  EXPECT_EQ(parse("18446744073709551616"), Value(18446744073709551616.0));
  EXPECT_EQ(parse("1.0"), Value(1.0));
  EXPECT_EQ(parse("1e2"), Value(100.0));
  EXPECT_TRUE(std::signbit(std::get<double>(parse("-0.0").data)));
}

TEST(JsonReader, ObjectsSortByKeyBytesAndKeepTheLastRepeat) {
  // Keys sort by raw bytes: "" < "Z" < "a" < "a\0" < "b" < "é" (lead byte 0xC3). The second "b"
  // replaces the first.
  EXPECT_EQ(write(parse("{\"b\":1,\"a\":2,\"b\":3,\"\xc3\xa9\":4,\"Z\":5,\"a\\u0000\":6,\"\":7}")),
            "{\"\":7,\"Z\":5,\"a\":2,\"a\\u0000\":6,\"b\":3,\"\xc3\xa9\":4}");
  // A repeated key replaces the whole earlier value, array by object, and the inner repeat keeps
  // 2.
  EXPECT_EQ(write(parse("{\"k\":[1],\"k\":{\"x\":1,\"x\":2}}")), "{\"k\":{\"x\":2}}");
  const Value v = parse("{\"a\":1,\"b\":2}");
  EXPECT_EQ(std::get<Object>(v.data).size(), 2u);
}

TEST(JsonWriter, EscapesExactlyWhatJsonRequires) {
  for (int c = 0; c < 0x80; ++c) {
    const std::string s(1, static_cast<char>(c));
    std::string out;
    write_string(s, out);
    std::string expected;
    switch (c) {
      case '"': expected = "\\\""; break;
      case '\\': expected = "\\\\"; break;
      case '\b': expected = "\\b"; break;
      case '\f': expected = "\\f"; break;
      case '\n': expected = "\\n"; break;
      case '\r': expected = "\\r"; break;
      case '\t': expected = "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          expected = buf;
        } else {
          expected = s;
        }
    }
    EXPECT_EQ(out, "\"" + expected + "\"") << c;
    EXPECT_EQ(parse(out), Value(s)) << c;
  }
}

TEST(JsonWriter, DoublesReadBackBitForBit) {
  std::mt19937_64 rng(11);
  auto check = [](double d) {
    const std::string text = write(Value(d));
    // Doubles are always written with '.' or 'e', so they read back as doubles rather than
    // integers.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    const Value back = parse(text);
    ASSERT_TRUE(std::holds_alternative<double>(back.data)) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(back.data)), std::bit_cast<std::uint64_t>(d)) << text;
  };
  for (double d : {0.0, -0.0, 1.0, 0.1, 1e15, 1e16, 1e21, 1e-4, 5e-324, 2.2250738585072014e-308,
                   std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 12345678901234567890.0}) {
    check(d);
  }
  // One million random bit patterns; infinities and NaNs are skipped here and checked below.
  for (int i = 0; i < 1'000'000; ++i) {
    const double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) check(d);
  }
  // Expected texts: an exponent form with sign and at least two digits, ".0" added to whole
  // numbers, and the full integer digits of a large double.
  EXPECT_EQ(write(Value(1e15)), "1e+15");
  EXPECT_EQ(write(Value(1e-4)), "1e-04");
  EXPECT_EQ(write(Value(100.0)), "100.0");
  EXPECT_EQ(write(Value(-0.0)), "-0.0");
  EXPECT_EQ(write(Value(12345678901234567890.0)), "12345678901234567168.0");
  // Never produced by the reader; the output stays valid JSON.
  EXPECT_EQ(write(Value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write(Value(std::nan(""))), "null");
}

TEST(JsonWriter, WritesWhatItReadsCompactly) {
  const std::string text = " { \"b\" : [ true , false , null , -1 , 2.5 , \"x\\u00e9\" ] ,\n\"a\" : { } , \"c\" : [ ] } ";
  const std::string compact = write(parse(text));
  EXPECT_EQ(compact, "{\"a\":{},\"b\":[true,false,null,-1,2.5,\"x\xc3\xa9\"],\"c\":[]}");
  EXPECT_EQ(write(parse(compact)), compact);
}

// Numbers and escapes that the reader's own conversions got wrong: numbers
// are now converted from their text, and decoded strings checked for UTF-8.
TEST(JsonReader, LoneEscapedLowSurrogateIsRefused) {
  // Both an unpaired low and an unpaired high surrogate escape are refused.
  EXPECT_TRUE(refused("\"\\udc00\""));
  EXPECT_TRUE(refused("\"\\ud800\""));
}

TEST(JsonReader, NumbersBeyondTheDoubleRangeAreNotMisread) {
  // Both values lie beyond the largest finite double.
  EXPECT_TRUE(refused("4E308"));
  EXPECT_TRUE(refused("1.7976931348623159e308"));
  EXPECT_EQ(parse("0.0e80"), Value(0.0));
  // A 21-digit integer, too large for uint64, becomes a double.
  EXPECT_EQ(parse("184467440737095516156"), Value(184467440737095516156.0));
  EXPECT_EQ(parse("0." + std::string(330, '0') + "1"), Value(0.0));  // longer runs crashed
}

}  // namespace
}  // namespace thalren::json
