// Repr escaping: the two-character escapes, \u{hex} for what does not print,
// the grapheme-extending marks on request, and malformed bytes.
#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace thalren::escape {
namespace {

struct Case {
  std::string text;
  std::string keep;    // quote(text, Marks::Keep)
  std::string escape;  // quote(text, Marks::Escape)
};

TEST(Escape, QuotesAndEscapes) {
  const Case cases[] = {
      {"", "\"\"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {std::string("\n\r\t\0", 4), "\"\\n\\r\\t\\0\"", "\"\\n\\r\\t\\0\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\"", "\"\\u{1}\\u{7f}\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\"", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      // NBSP, LINE SEPARATOR, ZERO WIDTH SPACE, a private-use code point.
      {"\xC2\xA0\xE2\x80\xA8\xE2\x80\x8B\xEE\x80\x80", "\"\\u{a0}\\u{2028}\\u{200b}\\u{e000}\"",
       "\"\\u{a0}\\u{2028}\\u{200b}\\u{e000}\""},
      // COMBINING ACUTE ACCENT extends a grapheme.
      {"e\xCC\x81", "\"e\xCC\x81\"", "\"e\\u{301}\""},
      // A literal U+FFFD prints; a malformed byte is escaped, so the output
      // stays valid UTF-8.
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\""},
      {"a\xFF", "\"a\\u{fffd}\"", "\"a\\u{fffd}\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote(c.text, Marks::Keep), c.keep) << c.text;
    EXPECT_EQ(quote(c.text, Marks::Escape), c.escape) << c.text;
  }
}

TEST(Escape, AppendsWithoutQuotes) {
  std::string out = "x=";
  append_escaped(out, "\"q\"", Marks::Keep);
  EXPECT_EQ(out, "x=\\\"q\\\"");
}

}  // namespace
}  // namespace thalren::escape
