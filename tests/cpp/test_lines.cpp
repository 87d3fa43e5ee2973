// Line splitting (both conventions), the first line, and offset-to-line
// numbering.
#include "text/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace thalren::lines {
namespace {

// Collects the pieces that for_each_split_line hands over, and checks that each one points inside
// the original text rather than into a copy.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  for_each_split_line(text, [&](std::string_view line) {
    EXPECT_TRUE(line.data() >= text.data() && line.data() + line.size() <= text.data() + text.size());
    out.emplace_back(line);
  });
  return out;
}

std::vector<std::string> terminated(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

using Lines = std::vector<std::string>;

// A split on "\n" alone: n newlines give n+1 pieces. Empty text therefore gives one empty line, a
// trailing newline adds an empty last piece, and "\r" stays in its line.
TEST(Lines, SplitIsLikeStrSplitOnNewline) {
  EXPECT_EQ(split(""), Lines({""}));
  EXPECT_EQ(split("a"), Lines({"a"}));
  EXPECT_EQ(split("a\n"), Lines({"a", ""}));
  EXPECT_EQ(split("\n\n"), Lines({"", "", ""}));
  EXPECT_EQ(split("a\r\nb\r"), Lines({"a\r", "b\r"}));
}

// Empty text yields no lines at all, a final newline adds no empty line, and both "\n" and "\r\n"
// are stripped, while a lone "\r" is kept as text.
TEST(Lines, TerminatedLinesDropTheLineEnd) {
  EXPECT_EQ(terminated(""), Lines());
  EXPECT_EQ(terminated("a"), Lines({"a"}));
  EXPECT_EQ(terminated("a\n"), Lines({"a"}));
  EXPECT_EQ(terminated("a\r\nb\n\nc\r"), Lines({"a", "b", "", "c\r"}));
  EXPECT_EQ(terminated("\r\n"), Lines({""}));
}

TEST(Lines, FirstLine) {
  EXPECT_EQ(first_line(""), "");
  EXPECT_EQ(first_line("abc"), "abc");
  EXPECT_EQ(first_line("ab\r\ncd"), "ab");
  EXPECT_EQ(first_line("ab\r"), "ab\r");
  EXPECT_EQ(first_line("\r\n"), "");
}

TEST(Lines, LineNumbersCountOnlyNewlines) {
  const std::string_view text = "ab\ncd\r\n\nx";
  const LineIndex index(text);
  const std::size_t expected[] = {1, 1, 1, 2, 2, 2, 2, 3, 4, 4};
  // The offset one past the end, here 9, is also valid and numbers as the last line.
  for (std::size_t offset = 0; offset <= text.size(); ++offset) {
    EXPECT_EQ(index.line_number(offset), expected[offset]) << offset;
  }
  EXPECT_EQ(LineIndex("").line_number(0), 1u);
}

}  // namespace
}  // namespace thalren::lines
