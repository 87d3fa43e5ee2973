// Engine tests: shorthand translation, match iteration, replacement and sets.
// The classes over every code point are in test_unicode.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "text/regex.hpp"

using thalren::regex::Match;
using thalren::regex::MatchIterator;
using thalren::regex::Regex;
using thalren::regex::RegexSet;
using thalren::regex::Span;

namespace {

std::vector<std::pair<size_t, size_t>> spans(const Regex& re, std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const Span& s : re.find_all(text)) out.emplace_back(s.start, s.end);
  return out;
}

using Spans = std::vector<std::pair<size_t, size_t>>;

}  // namespace

// ---- Translation ------------------------------------------------------------

// What is not a shorthand keeps its meaning: escaped backslashes, literal
// runs, brackets that open with ']' or hold POSIX classes and escapes.
struct SyntaxCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class OtherSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(OtherSyntax, KeepsItsMeaning) {
  const SyntaxCase& c = GetParam();
  Regex re(std::string("^(?:") + c.pattern + ")$");
  EXPECT_EQ(re.is_match(c.text), c.matches) << c.pattern << " on " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Translate, OtherSyntax,
    ::testing::Values(
        SyntaxCase{"\\\\s", "\\s", true}, SyntaxCase{"\\\\s", " ", false},
        SyntaxCase{"\\\\\\s", "\\ ", true},
        SyntaxCase{"\\Q\\s\\E", "\\s", true}, SyntaxCase{"\\Q\\s\\E", " ", false},
        SyntaxCase{"\\Q[\\s\\E\\s", "[\\s ", true},
        SyntaxCase{"[]a]", "]", true}, SyntaxCase{"[]a]", "a", true}, SyntaxCase{"[]\\s]", " ", true},
        SyntaxCase{"[^]a]", "b", true}, SyntaxCase{"[^]a]", "]", false}, SyntaxCase{"[^]\\s]", "\u3000", false},
        SyntaxCase{"[[:alpha:]\\s]", " ", true}, SyntaxCase{"[[:alpha:]\\s]", "a", true},
        SyntaxCase{"[[:alpha:]\\s]", "1", false},
        SyntaxCase{"[\\]\\s]", "]", true}, SyntaxCase{"[\\]\\s]", "\u2028", true},
        SyntaxCase{"[a\\-\\d]", "-", true}, SyntaxCase{"[a\\-\\d]", "\u0663", true},
        SyntaxCase{"[\\s-}]", "-", true}, SyntaxCase{"[\\s-}]", "}", true}, SyntaxCase{"[\\s-}]", "~", false},
        SyntaxCase{"[^\\S-a]", "b", false}, SyntaxCase{"[\\d-\\s]", "-", true}, SyntaxCase{"[\\w-]", "-", true},
        SyntaxCase{"\\p{L}", "\u00e9", true}, SyntaxCase{"a\\.b", "axb", false},
        SyntaxCase{"(?i)x{2,3}", "XxX", true}, SyntaxCase{"\\s\\S", " \u00e9", true},
        SyntaxCase{"[^\\s'\"]+", "ab'c", false}, SyntaxCase{"[^\\s'\"]+", "abc", true}));

struct ClassCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class ShorthandClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ShorthandClasses, FullMatch) {
  const ClassCase& c = GetParam();
  Regex re(std::string("^(?:") + c.pattern + ")$");
  EXPECT_EQ(re.is_match(c.text), c.matches) << c.pattern << " on " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, ShorthandClasses,
    ::testing::Values(
        ClassCase{"\\s", " ", true}, ClassCase{"\\s", "\u00a0", true},
        ClassCase{"\\s", "\u3000", true}, ClassCase{"\\s", "\u0085", true},
        ClassCase{"\\s", "\u200b", false}, ClassCase{"\\s", "x", false},
        ClassCase{"\\S", "\u3000", false}, ClassCase{"\\S", "\u00e9", true},
        ClassCase{"\\d", "\u0663", true},  // ARABIC-INDIC DIGIT THREE
        ClassCase{"\\d", "\u00b2", false},  // superscript two is No, not Nd
        ClassCase{"\\D", "7", false}, ClassCase{"\\D", "\u00b2", true},
        ClassCase{"\\w", "\u00e9", true}, ClassCase{"\\w", "_", true},
        ClassCase{"\\w", "\u0301", true},  // combining mark
        ClassCase{"\\w", "\u200d", true},  // zero-width joiner
        ClassCase{"\\w", "\u24b6", true},  // circled letter (Alphabetic)
        ClassCase{"\\w", "-", false}, ClassCase{"\\w", "\U0001F600", false},
        ClassCase{"\\W", "\u00e9", false}, ClassCase{"\\W", "\U0001F600", true},
        ClassCase{"[\\w-]+", "ab-\u00e9", true}, ClassCase{"[\\w-]+", "a b", false},
        ClassCase{"[^\\s'\"]+", "p\u00e4ss", true}, ClassCase{"[^\\s'\"]+", "a\u2003b", false},
        ClassCase{"[^\\S]", "\u2028", true}, ClassCase{"[^\\S]", "a", false},
        ClassCase{"[\\S]", "a", true}, ClassCase{"[A-Za-z\\d]+", "a\u0663", true},
        ClassCase{"[\\D]", "5", false}, ClassCase{"[^\\W\\d]", "a", true},
        ClassCase{"[^\\W\\d]", "5", false}, ClassCase{"\\\\s", "\\s", true},
        ClassCase{"(?i)\\w+", "ABC\u00c9", true}));

TEST(Regex, DollarIsEndOfTextWithoutMultiline) {
  Regex re("a$");
  EXPECT_FALSE(re.is_match("a\n"));
  EXPECT_TRUE(re.is_match("a"));
  Regex multi("(?m)a$");
  EXPECT_TRUE(multi.is_match("a\nb"));
}

TEST(Regex, DotDoesNotMatchNewline) {
  EXPECT_FALSE(Regex("a.b").is_match("a\nb"));
  EXPECT_TRUE(Regex("(?s)a.b").is_match("a\nb"));
}

TEST(Regex, InvalidPatternIsValueError) {
  for (const char* p : {"(", "[a-", "a{2,1}", "(?<=a)b", "\\1"}) {
    EXPECT_THROW(Regex{p}, thalren::ValueError) << p;
  }
}

TEST(Regex, MatchEndAtIsAnchoredAndLeftmostFirst) {
  constexpr auto npos = std::string_view::npos;
  Regex re("a|ab|\\s+$|\\s+");
  EXPECT_EQ(re.match_end_at("xab", 1), 2u);  // the first alternative wins, not the longest
  EXPECT_EQ(re.match_end_at("xab", 0), npos);  // a match further on does not count
  EXPECT_EQ(re.match_end_at("a  ", 1), 3u);
  EXPECT_EQ(re.match_end_at("a", 1), npos);  // at the end: nothing left to match
  EXPECT_EQ(re.match_end_at("a", 5), npos);
  // The text before `at` is context: ^ does not match in the middle.
  EXPECT_EQ(Regex("^b").match_end_at("ab", 1), npos);
  EXPECT_EQ(Regex("\\bb").match_end_at("ab", 1), npos);
  EXPECT_EQ(Regex("\\bb").match_end_at("a b", 2), 3u);
}

// ---- Iteration ----------------------------------------------------------------

TEST(Iteration, NonOverlappingLeftToRight) {
  EXPECT_EQ(spans(Regex("aa"), "aaaaa"), (Spans{{0, 2}, {2, 4}}));
  EXPECT_EQ(spans(Regex("a|ab"), "ab"), (Spans{{0, 1}}));  // leftmost-first
}

TEST(Iteration, EmptyMatchesAdvanceOneCharacter) {
  // Never an empty match where the previous match ended; after an empty match
  // the search moves one whole character (here, two-byte characters).
  EXPECT_EQ(spans(Regex("a*"), "baaa"), (Spans{{0, 0}, {1, 4}}));
  EXPECT_EQ(spans(Regex("x*"), "\u00e9\u00e9"), (Spans{{0, 0}, {2, 2}, {4, 4}}));
  EXPECT_EQ(spans(Regex(""), ""), (Spans{{0, 0}}));
  EXPECT_EQ(spans(Regex("a*?"), "aa"), (Spans{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(spans(Regex("\\d*"), "1a22"), (Spans{{0, 1}, {2, 4}}));
}

TEST(Iteration, ByteOffsetsAndGroups) {
  Regex re("(k)(x)?=(\\w+)");
  std::string text = "\u00e9 k=v\u00e9 k=1";
  MatchIterator it(re, text, -1);
  ASSERT_TRUE(it.next());
  const Match& m = it.match();
  EXPECT_EQ(m.start(), 3u);
  EXPECT_EQ(m.end(), 8u);
  EXPECT_EQ(m.group_count(), 4u);
  EXPECT_EQ(m.group(1), "k");
  EXPECT_FALSE(m.span(2).matched);
  EXPECT_EQ(m.group(3), "v\u00e9");
  ASSERT_TRUE(it.next());
  EXPECT_EQ(it.match().start(), 9u);
  EXPECT_FALSE(it.next());
  EXPECT_FALSE(it.next());
}

TEST(Iteration, EmptyGroupIsMatched) {
  Regex re("a()b");
  Match m;
  ASSERT_TRUE(re.find("ab", 0, m));
  EXPECT_TRUE(m.span(1).matched);
  EXPECT_EQ(m.span(1).start, 1u);
}

TEST(Iteration, AnchorsSeeTextBeforeStart) {
  Regex re("^a");
  Match m;
  EXPECT_FALSE(re.find("aa", 1, m));
  Regex multi("(?m)^a");
  EXPECT_EQ(spans(multi, "a\na"), (Spans{{0, 1}, {2, 3}}));
}

TEST(Iteration, CallbackCanStop) {
  Regex re("a");
  int seen = 0;
  re.for_each_match("aaaa", [&](const Match&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

// ---- Ranges and lines -------------------------------------------------------------

TEST(Ranges, MatchesInsideARangeSeeTheTextAround) {
  Regex re("b\\b");
  // "b" is followed by "c" beyond the range: not a word end there.
  EXPECT_FALSE(re.is_match("abc", 0, 2));
  EXPECT_TRUE(re.is_match("ab\nc", 0, 2));
  EXPECT_FALSE(Regex("b$").is_match("ab\nc", 0, 2));  // $ is the end of the text, not of the range
  Spans got;
  Regex("a+").for_each_match("aa\naaa\na", 3, 6, [&](const Match& m) { got.emplace_back(m.start(), m.end()); });
  EXPECT_EQ(got, (Spans{{3, 6}}));
  // A match running past the range is not one inside it.
  EXPECT_FALSE(Regex("a+b").is_match("aaab", 0, 3));
  got.clear();
  Regex("x*").for_each_match("ab\ncd", 3, 5, [&](const Match& m) { got.emplace_back(m.start(), m.end()); });
  EXPECT_EQ(got, (Spans{{3, 3}, {4, 4}, {5, 5}}));
}

struct SpanCase {
  const char* pattern;
  bool spans;
};

class LineSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(LineSpans, DecidedFromTheExpression) {
  const SpanCase& c = GetParam();
  EXPECT_EQ(Regex(c.pattern).can_span_lines(), c.spans) << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Regex, LineSpans, ::testing::Values(
    SpanCase{"(?i)AKIA[0-9A-Z]{16}", false},
    SpanCase{"(?i)(?:aws|amazon).{0,20}['\"][0-9a-zA-Z/+]{40}", false},
    SpanCase{"[MN][A-Za-z\\d]{23,}\\.[\\w-]{6}", false},
    SpanCase{"[^\\s'\"]+@", false},          // \s holds "\n", so its negation does not
    SpanCase{"[]a]+|[^]\\n]", false},        // a leading ']' is a literal
    SpanCase{"\\bkey\\B", false},
    SpanCase{"a\\.b\\-c", false},
    SpanCase{"['\":\\s=]+", true},            // \s holds "\n"
    SpanCase{"\\S\\D", true},                 // \D holds "\n"
    SpanCase{"a\\Wb", true},
    SpanCase{"(?s).", true},
    SpanCase{"(?si:a.b)", true},
    SpanCase{"a\\nb", true},
    SpanCase{"a\nb", true},                   // a raw line break
    SpanCase{"[^a]", true},
    SpanCase{"[\\x00-\\x7f]", true},           // escapes it does not read count as "may"
    SpanCase{"[\\t-\\r]", true},
    SpanCase{"[\\x{a}]", true},
    SpanCase{"\\pL", true},
    SpanCase{"[[:space:]]", true},
    SpanCase{"\\Qa.b\\E", true},
    SpanCase{"[\t-\r]", true},               // a raw range over "\n"
    SpanCase{"[ -~]", false}));

// Case-insensitive matching folds exactly two characters outside ASCII onto
// ASCII letters: KELVIN SIGN onto "k" and LATIN SMALL LETTER LONG S onto "s".
// The secret scanner's ASCII prefilter relies on there being no others.
TEST(Folding, OnlyKelvinSignAndLongSFoldOntoAsciiLetters) {
  Regex letter("(?i)[a-z]");
  std::vector<char32_t> outsiders;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    if (c < 0x800) {
      s = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      s = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
           static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      s = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
           static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    if (letter.is_match(s)) outsiders.push_back(c);
  }
  EXPECT_EQ(outsiders, (std::vector<char32_t>{0x017F, 0x212A}));
}

// ---- Replacement ---------------------------------------------------------------

TEST(Replace, LiteralReplacement) {
  EXPECT_EQ(Regex("\\n{4,}").replace_all("a\n\n\n\n\nb", "\n\n\n"), "a\n\n\nb");
  EXPECT_EQ(Regex("b").replace_all("abcb", "\\1$0"), "a\\1$0c\\1$0");
  EXPECT_EQ(Regex("x").replace_all("abc", "y"), "abc");
  EXPECT_EQ(Regex("x*").replace_all("ab", "-"), "-a-b-");
  EXPECT_EQ(Regex("a*").replace_all("baaac", "-"), "-b-c-");
  EXPECT_EQ(Regex("x").replace_all("", "y"), "");
}

// ---- Sets ------------------------------------------------------------------------

TEST(Set, ReportsEveryMatchingExpression) {
  RegexSet set({"foo", "\\d{3}", "(?i)BAR", "z$"});
  EXPECT_EQ(set.matching("bar 1234 foo"), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(set.any_match("z"));
  EXPECT_FALSE(set.any_match("z\n"));
  EXPECT_TRUE(set.matching("").empty());
  EXPECT_TRUE(set.matching("\u0663\u0663\u0663").size() == 1);
  EXPECT_THROW(RegexSet({"("}), thalren::ValueError);
}
