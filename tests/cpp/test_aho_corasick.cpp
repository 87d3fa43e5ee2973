// The automaton against a brute-force reference on random pattern sets and
// texts, in both semantics, with and without ASCII folding, in both the dense
// and the sparse layout.
#include "text/aho_corasick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "scan/pattern_match.hpp"

namespace ac = thalren::aho_corasick;
using ac::Match;
using ac::MatchSemantics;

namespace {

// Only ASCII 'A'–'Z' are folded, by adding 32; for example, 'Q' (0x51) becomes 'q' (0x71). Every
// other byte passes through unchanged, including each byte of a multi-byte UTF-8 character. This
// is the ASCII-only folding the tests below expect from the automaton.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The length check makes a pattern that would run past the end count as a non-match, so nothing is
// read out of range. An empty pattern matches at every offset up to text.size().
bool equal_at(std::string_view text, std::size_t at, std::string_view pat, bool ci) {
  if (at + pat.size() > text.size()) return false;
  for (std::size_t i = 0; i < pat.size(); ++i) {
    const char a = text[at + i];
    const char b = pat[i];
    if (ci ? fold(a) != fold(b) : a != b) return false;
  }
  return true;
}

// Moves from p to the next byte that is not a UTF-8 continuation byte (10xxxxxx), or to
// text.size(). For example, in "a\xC3\xA9b", starting from 1 it skips the \xA9 at 2 and returns 3.
std::size_t char_step(std::string_view text, std::size_t p) {
  std::size_t q = p + 1;
  while (q < text.size() && (static_cast<unsigned char>(text[q]) & 0xC0) == 0x80) ++q;
  return q;
}

// Straight from the definitions, no automaton.
struct Reference {
  std::vector<std::string> patterns;
  MatchSemantics semantics;
  bool ci;

  // Standard scans end positions upward and takes the first end at which any pattern finishes;
  // among those, the longest wins. LeftmostLongest scans start positions and takes the earliest
  // start, then the longest pattern. In both cases only a strictly longer pattern replaces `best`,
  // so equal lengths keep the lowest index.
  std::optional<Match> find(std::string_view text, std::size_t from) const {
    if (semantics == MatchSemantics::Standard) {
      // The bound includes text.size(), so an empty pattern can still match at the very end of the
      // text.
      for (std::size_t end = from; end <= text.size(); ++end) {
        std::optional<Match> best;
        for (std::size_t p = 0; p < patterns.size(); ++p) {
          const std::size_t len = patterns[p].size();
          // A pattern longer than end - from would have to start before `from`, so it is skipped.
          // This is how text before the offset is ignored.
          if (len > end - from) continue;
          if (!equal_at(text, end - len, patterns[p], ci)) continue;
          if (!best || len > best->length()) {
            best = Match{static_cast<std::uint32_t>(p), end - len, end};
          }
        }
        if (best) return best;
      }
      return std::nullopt;
    }
    // For {"a", "ab", "b"} on "ab", start 0 gives both "a" and "ab". The longer "ab" (index 1) is
    // kept.
    for (std::size_t start = from; start <= text.size(); ++start) {
      std::optional<Match> best;
      for (std::size_t p = 0; p < patterns.size(); ++p) {
        if (!equal_at(text, start, patterns[p], ci)) continue;
        const std::size_t len = patterns[p].size();
        if (!best || len > best->length()) {
          best = Match{static_cast<std::uint32_t>(p), start, start + len};
        }
      }
      if (best) return best;
    }
    return std::nullopt;
  }

  // Matches never overlap: after a non-empty match, the search resumes at its end. An empty match
  // moves the search forward by one character, so the same empty match is not found again forever.
  // An empty match at the end of the text stops the loop.
  std::vector<Match> find_all(std::string_view text) const {
    std::vector<Match> out;
    std::size_t pos = 0;
    for (;;) {
      auto m = find(text, pos);
      if (!m) break;
      out.push_back(*m);
      if (m->length() > 0) {
        pos = m->end;
      } else if (m->end >= text.size()) {
        break;
      } else {
        pos = char_step(text, m->end);
      }
    }
    return out;
  }
};

// Letters in both cases, a digit, and two-byte characters that share a lead
// byte and differ only in bits that ASCII folding would touch (U+00E9 vs
// U+00C9), plus a three-byte character.
const std::vector<std::string> kAlphabet = {"a", "A", "b", "B", "c", "1",
                                            "\xC3\xA9", "\xC3\x89", "\xE2\x96\x81"};

// Lengths are counted in alphabet entries, not bytes. A string can therefore be up to three times
// max_chars bytes long, and it is always valid UTF-8.
std::string random_string(std::mt19937& rng, std::size_t max_chars) {
  std::uniform_int_distribution<std::size_t> len(0, max_chars);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string s;
  for (std::size_t i = len(rng); i > 0; --i) s += kAlphabet[pick(rng)];
  return s;
}

std::string describe(const std::vector<std::string>& patterns, std::string_view text) {
  std::string d = "patterns:";
  for (const auto& p : patterns) d += " [" + p + "]";
  d += " text: [" + std::string(text) + "]";
  return d;
}

struct Config {
  MatchSemantics semantics;
  bool ci;
  bool dense;
};

class RandomAgainstReference : public ::testing::TestWithParam<Config> {};

TEST_P(RandomAgainstReference, FindIterateCountReplace) {
  const Config cfg = GetParam();
  // The seed is derived from the config, so each of the eight instances draws its own pattern
  // sets, and each run repeats the same draws.
  std::mt19937 rng(12345 + static_cast<int>(cfg.semantics) * 7 + cfg.ci * 3 + cfg.dense);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> patterns;
    const int count = std::uniform_int_distribution<int>(0, 10)(rng);
    // Empty patterns are kept only in every fifth round. In other rounds they become "a", so most
    // rounds test non-empty behaviour.
    const bool allow_empty = round % 5 == 0;
    for (int i = 0; i < count; ++i) {
      std::string p = random_string(rng, 4);
      if (p.empty() && !allow_empty) p = "a";
      patterns.push_back(p);
    }
    ac::Options opt{cfg.semantics, cfg.ci};
    if (!cfg.dense) opt.dense_limit_bytes = 0;
    const ac::Automaton automaton(std::span<const std::string>(patterns), opt);
    // An automaton built for the sparse layout still reports dense when there are no patterns or
    // only one state. This can happen, for example, when every pattern is empty.
    ASSERT_EQ(automaton.is_dense(), cfg.dense || count == 0 || automaton.state_count() == 1);
    const Reference ref{patterns, cfg.semantics, cfg.ci};
    for (int t = 0; t < 4; ++t) {
      const std::string text = random_string(rng, 24);
      SCOPED_TRACE(describe(patterns, text));
      const auto expected = ref.find_all(text);
      ASSERT_EQ(automaton.find_all(text), expected);
      ASSERT_EQ(automaton.count(text), expected.size());
      std::vector<Match> iterated;
      auto it = automaton.iter(text);
      while (auto m = it.next()) iterated.push_back(*m);
      ASSERT_EQ(iterated, expected);
      for (std::size_t from = 0; from <= text.size(); from = char_step(text, from)) {
        const auto want = ref.find(text, from);
        ASSERT_EQ(automaton.find(text, from), want) << "from " << from;
        ASSERT_EQ(automaton.is_match(text, from), want.has_value()) << "from " << from;
        // Stops the loop after the end offset has been checked, without stepping past it.
        if (from == text.size()) break;
      }
      // Replacement: numbered markers make every pattern's slot visible.
      std::vector<std::string> repl;
      for (std::size_t p = 0; p < patterns.size(); ++p) repl.push_back("<" + std::to_string(p) + ">");
      // Builds the expected output from the reference matches: the text between matches is copied,
      // and each match is replaced by its "<p>" marker. For example, patterns {"a", "b"} on "xab"
      // give matches (0,1,2) and (1,2,3), so the result is "x<0><1>".
      std::string want_text;
      std::size_t copied = 0;
      for (const Match& m : expected) {
        want_text += text.substr(copied, m.start - copied) + repl[m.pattern];
        copied = m.end;
      }
      want_text += text.substr(copied);
      ASSERT_EQ(automaton.replace_all(text, std::span<const std::string>(repl)), want_text);
    }
  }
}

// Every occurrence, by end, longer first, then by index; empty patterns at
// character boundaries.
std::vector<Match> overlapping_reference(const std::vector<std::string>& patterns, std::string_view text,
                                         bool ci) {
  std::vector<Match> out;
  for (std::size_t end = 0; end <= text.size(); ++end) {
    // `end` is a character boundary at the end of the text, or where the byte at `end` is not a
    // continuation byte. Empty patterns are only reported at such boundaries.
    const bool boundary = end == text.size() || (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
    std::vector<Match> here;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      const std::size_t len = patterns[p].size();
      if (len > end) continue;
      if (len == 0 && !boundary) continue;
      if (equal_at(text, end - len, patterns[p], ci)) here.push_back({static_cast<std::uint32_t>(p), end - len, end});
    }
    // The sort is stable, so patterns of equal length keep their index order. This gives the order
    // "longer first, then by index" described above.
    std::stable_sort(here.begin(), here.end(),
                     [](const Match& a, const Match& b) { return a.length() > b.length(); });
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}

TEST(AhoCorasick, OverlappingAgainstReference) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> patterns;
    const int count = std::uniform_int_distribution<int>(0, 10)(rng);
    for (int i = 0; i < count; ++i) {
      std::string p = random_string(rng, 4);
      // Empty patterns are kept only when round % 4 == 0.
      if (p.empty() && round % 4 != 0) p = "b";
      patterns.push_back(p);
    }
    ac::Options opt{MatchSemantics::Standard, round % 2 == 0};
    // Case folding is on in even rounds, and the sparse layout is forced every third round, so the
    // rounds mix all four combinations.
    if (round % 3 == 0) opt.dense_limit_bytes = 0;
    const ac::Automaton automaton(std::span<const std::string>(patterns), opt);
    const std::string text = random_string(rng, 24);
    SCOPED_TRACE(describe(patterns, text));
    std::vector<Match> got;
    automaton.for_each_overlapping(text, [&](const Match& m) { got.push_back(m); });
    ASSERT_EQ(got, overlapping_reference(patterns, text, opt.ascii_case_insensitive));
  }
  const ac::Automaton leftmost({"a"}, {MatchSemantics::LeftmostLongest});
  // Overlapping iteration is accepted only for Standard semantics; a LeftmostLongest automaton
  // must throw.
  EXPECT_THROW(leftmost.for_each_overlapping("a", [](const Match&) {}), std::logic_error);
}

INSTANTIATE_TEST_SUITE_P(
    AllLayouts, RandomAgainstReference,
    ::testing::Values(Config{MatchSemantics::Standard, false, true},
                      Config{MatchSemantics::Standard, true, true},
                      Config{MatchSemantics::LeftmostLongest, false, true},
                      Config{MatchSemantics::LeftmostLongest, true, true},
                      Config{MatchSemantics::Standard, false, false},
                      Config{MatchSemantics::Standard, true, false},
                      Config{MatchSemantics::LeftmostLongest, false, false},
                      Config{MatchSemantics::LeftmostLongest, true, false}));

// Arbitrary bytes (invalid UTF-8 included) in patterns and text, with more
// patterns so that states have many children; no empty patterns here since
// empty matches follow character boundaries.
TEST(AhoCorasick, RandomBytesAgainstReference) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> small(0, 5);
  for (int round = 0; round < 300; ++round) {
    // There are 1 to 60 patterns, each 1 to 4 bytes long (1 + small % 4, with small in 0..5).
    std::vector<std::string> patterns(std::uniform_int_distribution<int>(1, 60)(rng));
    for (auto& p : patterns) {
      const int len = 1 + small(rng) % 4;
      for (int i = 0; i < len; ++i) {
        // A narrow range of bytes keeps matches frequent.
        p += static_cast<char>(round % 2 ? byte(rng) : 0x3E + small(rng) * 0x20);
      }
    }
    for (const auto semantics : {MatchSemantics::Standard, MatchSemantics::LeftmostLongest}) {
      for (const bool ci : {false, true}) {
        const ac::Automaton automaton(std::span<const std::string>(patterns), {semantics, ci});
        const Reference ref{patterns, semantics, ci};
        std::string text;
        for (int i = 0; i < 200; ++i) {
          // Even rounds draw only six byte values, 0x3E + k·0x20 for k = 0..5. Two of these, 0x9E
          // and 0xBE, are continuation bytes, so the text is not valid UTF-8. Odd rounds draw any
          // byte.
          text += static_cast<char>(round % 2 ? byte(rng) : 0x3E + small(rng) * 0x20);
        }
        ASSERT_EQ(automaton.find_all(text), ref.find_all(text));
      }
    }
  }
}

// Long patterns that almost match everywhere make the forward leftmost walk
// re-read its look-ahead; whole-text iteration then switches to the block
// method, which must give the iterator's answer.
TEST(AhoCorasick, LeftmostLookaheadStaysLinear) {
  const std::string text(2'000'000, 'a');
  const ac::Automaton a({"a", std::string(3000, 'a') + "b"}, {MatchSemantics::LeftmostLongest});
  // There is no 'b' in the text, so the long pattern never completes, and each 'a' is its own
  // match. A walk that re-read the 3000-byte look-ahead at each of the 2,000,000 positions would
  // read about 6e9 bytes.
  EXPECT_EQ(a.count(text), text.size());  // linear: a forward walk would read 6e9 bytes
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> patterns;
    for (int i = 0; i < 6; ++i) patterns.push_back(random_string(rng, 3));
    // Long near-miss patterns (runs of 'a' ending in 'c' or in a two-byte character) keep the
    // look-ahead busy inside the long runs of 'a' in the haystack. An empty pattern is added in
    // odd rounds.
    patterns.push_back(std::string(200 + round, 'a') + "c");
    patterns.push_back(std::string(50, 'a') + "\xC3\xA9");
    if (round % 2) patterns.push_back("");
    std::string hay;
    while (hay.size() < 300'000) {
      hay += std::string(std::uniform_int_distribution<int>(0, 400)(rng), 'a');
      hay += random_string(rng, 3);
    }
    const ac::Automaton automaton(std::span<const std::string>(patterns),
                                  {MatchSemantics::LeftmostLongest, round % 3 == 0});
    std::vector<Match> iterated;
    auto it = automaton.iter(hay);
    while (auto m = it.next()) iterated.push_back(*m);
    // find_all takes the whole-text path, while the iterator goes match by match. The two must
    // list the same matches.
    ASSERT_EQ(automaton.find_all(hay), iterated) << "round " << round;
  }
}

TEST(AhoCorasick, WorkedExamples) {
  const ac::Automaton standard({"a", "ab", "b"}, {MatchSemantics::Standard});
  // Standard: "a" ends first, at 1, giving {0,0,1}. The search resumes at 1, where "ab" cannot
  // start, so "b" gives {2,1,2}.
  EXPECT_EQ(standard.find_all("ab"), (std::vector<Match>{{0, 0, 1}, {2, 1, 2}}));
  const ac::Automaton leftmost({"a", "ab", "b"}, {MatchSemantics::LeftmostLongest});
  // LeftmostLongest: at start 0, "ab" is longer than "a", giving {1,0,2}. This covers the whole
  // text, so "b" is never reported.
  EXPECT_EQ(leftmost.find_all("ab"), (std::vector<Match>{{1, 0, 2}}));

  // Among patterns ending at the same byte the longest wins.
  const ac::Automaton words({"move", "remove", "start", "restart", "not", "do not"},
                            {MatchSemantics::Standard, true});
  // With folding, "Remove" ends at 6 where "move" also ends, and the longer "remove" (index 1)
  // wins. In the same way, "do not" beats "not" at 23.
  EXPECT_EQ(words.find_all("Remove, RESTART, do not"),
            (std::vector<Match>{{1, 0, 6}, {3, 8, 15}, {5, 17, 23}}));

  // Standard stops at the earliest end even when a longer match started before.
  const ac::Automaton circ({"first let me", "let me read"}, {MatchSemantics::Standard, true});
  // "first let me" ends at 12, before "let me read" ends at 17. The search resumes at 12, which
  // rules out "let me read" because it starts at 6.
  EXPECT_EQ(circ.find_all("first let me read"), (std::vector<Match>{{0, 0, 12}}));

  // Duplicates (after folding) report the first index.
  const ac::Automaton dup({"Fix", "fix", "FIX"}, {MatchSemantics::LeftmostLongest, true});
  EXPECT_EQ(dup.find_all("fIx"), (std::vector<Match>{{0, 0, 3}}));

  // Folding is ASCII only.
  const ac::Automaton accent({"\xC3\xA9"}, {MatchSemantics::Standard, true});
  // U+00E9 and U+00C9 differ only in their second byte. ASCII folding leaves that byte alone, so
  // there is no match.
  EXPECT_FALSE(accent.is_match("\xC3\x89"));
  EXPECT_TRUE(accent.is_match("x\xC3\xA9"));
}

TEST(AhoCorasick, EmptyPatternsNeverSplitCharacters) {
  const std::string text = "a\xC3\xA9\xE2\x96\x81";  // a, U+00E9, U+2581
  const ac::Automaton standard({"", "a"}, {MatchSemantics::Standard});
  EXPECT_EQ(standard.find_all(text),
            (std::vector<Match>{{0, 0, 0}, {0, 1, 1}, {0, 3, 3}, {0, 6, 6}}));
  const ac::Automaton leftmost({"x", "", "a\xC3\xA9"}, {MatchSemantics::LeftmostLongest});
  // At start 0, the longest pattern "a\xC3\xA9" covers bytes 0–3. After that, only the empty
  // pattern matches, at the boundaries 3 and 6.
  EXPECT_EQ(leftmost.find_all(text), (std::vector<Match>{{2, 0, 3}, {1, 3, 3}, {1, 6, 6}}));
  // One match covers "a" and U+00E9, one empty match sits before U+2581, and another sits at the
  // end. That gives "-", "-", the untouched U+2581, then "-".
  EXPECT_EQ(leftmost.replace_all(text, std::string_view("-")), "--\xE2\x96\x81-");
  EXPECT_EQ(standard.find_all(""), (std::vector<Match>{{0, 0, 0}}));
  EXPECT_EQ(standard.count(text), 4u);
  EXPECT_TRUE(standard.is_match(""));

  // Invalid UTF-8 still advances.
  const std::string junk(1000, '\x80');
  // 1001 empty matches means one at every offset from 0 to 1000. Runs of continuation bytes are
  // therefore stepped over one byte at a time.
  EXPECT_EQ(standard.count(junk), 1001u);
  EXPECT_EQ(leftmost.count(junk), 1001u);
}

TEST(AhoCorasick, SearchFromOffsetIgnoresEarlierText) {
  const ac::Automaton a({"<think>", "</think>"}, {MatchSemantics::Standard});
  const std::string text = "<thi<think>x</think>";
  // "<thi" is a partial match that fails, and "<think>" is found at 4–11.
  EXPECT_EQ(a.find(text, 0), (Match{0, 4, 11}));
  EXPECT_EQ(a.find(text, 5), (Match{1, 12, 20}));
  EXPECT_EQ(a.find(text, 13), std::nullopt);
  // An offset past the end gives no match rather than an error.
  EXPECT_EQ(a.find(text, 999), std::nullopt);
  auto it = a.iter(text, 11);
  EXPECT_EQ(it.next(), (Match{1, 12, 20}));
  EXPECT_EQ(it.next(), std::nullopt);
  // An exhausted iterator keeps returning nullopt.
  EXPECT_EQ(it.next(), std::nullopt);
}

TEST(AhoCorasick, NoPatterns) {
  const ac::Automaton none(std::span<const std::string_view>{}, {});
  EXPECT_EQ(none.pattern_count(), 0u);
  EXPECT_EQ(none.find_all("anything"), std::vector<Match>{});
  EXPECT_FALSE(none.is_match("anything"));
  EXPECT_EQ(none.replace_all("abc", std::span<const std::string_view>{}), "abc");
  EXPECT_THROW(none.replace_all("abc", std::vector<std::string>{"x"}), thalren::ValueError);
}

TEST(AhoCorasick, ReplacementCountMismatchMessage) {
  const ac::Automaton a({"a", "b", "c"}, {});
  try {
    a.replace_all("abc", std::vector<std::string>{"x", "y"});
    FAIL() << "expected ValueError";
  } catch (const thalren::ValueError& e) {
    EXPECT_STREQ(e.what(), "Expected 3 replacements, got 2");
  }
}

TEST(AhoCorasick, StateLimitIsAValueError) {
  ac::Options opt;
  opt.state_limit = 10;
  // These patterns share "ab": the root, "abcde" and "xyz" make 1 + 5 + 3 = 9 states, within the
  // limit. The next set shares no prefix and needs 1 + 5 + 5 = 11.
  EXPECT_NO_THROW(ac::Automaton({"abcde", "abxyz"}, opt));  // 9 states
  try {
    ac::Automaton({"abcde", "vwxyz"}, opt);
    FAIL() << "expected ValueError";
  } catch (const thalren::ValueError& e) {
    EXPECT_STREQ(e.what(), "Pattern set too large: the automaton needs more than 10 states");
  }
}

TEST(AhoCorasick, AllBytesUsedAndLargeSets) {
  // Every byte value in some pattern: the class map has no spare class.
  std::vector<std::string> patterns;
  // Each pattern starts with a different byte, so all 256 byte values appear in some pattern.
  for (int b = 0; b < 256; ++b) patterns.push_back(std::string(1, static_cast<char>(b)) + "z");
  const ac::Automaton a(std::span<const std::string>(patterns), {});
  std::string text;
  for (int b = 0; b < 256; ++b) text += std::string(1, static_cast<char>(b)) + "z";
  EXPECT_EQ(a.count(text), 256u);

  // Thousands of patterns, dense and sparse layouts agree.
  std::mt19937 rng(7);
  std::vector<std::string> words;
  // 5000 patterns, each ending in 'q', against text chunks that also end in 'q', so both layouts
  // see many hits.
  for (int i = 0; i < 5000; ++i) words.push_back(random_string(rng, 8) + "q");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += random_string(rng, 6) + "q ";
  for (const auto semantics : {MatchSemantics::Standard, MatchSemantics::LeftmostLongest}) {
    ac::Options sparse{semantics, true};
    sparse.dense_limit_bytes = 0;
    const ac::Automaton d(std::span<const std::string>(words), {semantics, true});
    const ac::Automaton s(std::span<const std::string>(words), sparse);
    EXPECT_TRUE(d.is_dense());
    EXPECT_FALSE(s.is_dense());
    EXPECT_EQ(d.find_all(big), s.find_all(big));
    EXPECT_GT(d.count(big), 1000u);
  }
}

// The dense table takes the narrowest entries the automaton allows: 16-bit
// premultiplied ids (small sets), 16-bit state indexes (up to 65,536 states),
// 32-bit premultiplied ids (more). Each must answer like the sparse layout,
// including matches in the states with the highest ids.
TEST(AhoCorasick, DenseLayoutsAgreeWithSparse) {
  std::mt19937 rng(31);
  // The three pattern counts are chosen to land in the three dense entry widths. The state-count
  // assertions below check that each count actually lands in its intended range.
  for (const int count : {12, 3000, 26000}) {
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) words.push_back(random_string(rng, 10) + "q");
    std::string text;
    for (int i = 0; i < 6000; ++i) {
      text += random_string(rng, 6) + " ";
      // A whole pattern is appended in every third chunk, which keeps the match count above 1000.
      if (i % 3 == 0) text += words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)];
    }
    for (const auto semantics : {MatchSemantics::Standard, MatchSemantics::LeftmostLongest}) {
      for (const bool ci : {false, true}) {
        ac::Options sparse{semantics, ci};
        sparse.dense_limit_bytes = 0;
        const ac::Automaton d(std::span<const std::string>(words), {semantics, ci});
        const ac::Automaton s(std::span<const std::string>(words), sparse);
        SCOPED_TRACE(std::to_string(count) + " patterns, " + std::to_string(d.state_count()) + " states");
        ASSERT_TRUE(d.is_dense());
        if (count == 12) {
          ASSERT_LT(d.state_count() * 16, 65536u);
        } else if (count == 3000) {
          ASSERT_TRUE(d.state_count() > 65536 / 8 && d.state_count() <= 65536);
        } else {
          ASSERT_GT(d.state_count(), 65536u);
        }
        const auto expected = s.find_all(text);
        ASSERT_GT(expected.size(), 1000u);
        ASSERT_EQ(d.find_all(text), expected);
        ASSERT_EQ(d.count(text), expected.size());
        ASSERT_EQ(d.find(text, 7), s.find(text, 7));
        // Overlapping iteration exists only for Standard semantics.
        if (semantics == MatchSemantics::Standard) {
          std::vector<Match> od;
          std::vector<Match> os;
          d.for_each_overlapping(text, [&](const Match& m) { od.push_back(m); });
          s.for_each_overlapping(text, [&](const Match& m) { os.push_back(m); });
          ASSERT_EQ(od, os);
        }
      }
    }
  }
}

TEST(AhoCorasick, PrefilterPaths) {
  // One, two and three distinct start bytes take the skipping scan; long
  // stretches without them exercise the vector loop and its tail.
  const std::string filler(1000, '.');
  for (const auto& pats : std::vector<std::vector<std::string>>{
           {"zq"}, {"zq", "yq"}, {"zq", "yq", "xq"}, {"Zq"}}) {
    for (const bool ci : {false, true}) {
      for (const auto semantics : {MatchSemantics::Standard, MatchSemantics::LeftmostLongest}) {
        const ac::Automaton a(std::span<const std::string>(pats), {semantics, ci});
        const Reference ref{pats, semantics, ci};
        // The filler runs are long stretches with no start byte. "ZQ" matches only with folding.
        // In the 300 'z's followed by 'q', only the last 'z' starts "zq".
        std::string text = filler + "zqz" + filler.substr(0, 17) + "yq" + "ZQxq" + filler.substr(0, 5) +
                           "xq" + std::string(300, 'z') + "q";
        ASSERT_EQ(a.find_all(text), ref.find_all(text));
        ASSERT_EQ(a.count(text), ref.find_all(text).size());
      }
    }
  }
}

// Four or more start bytes and few distinct three-byte prefixes take the
// vector prefix test (32 positions per step, then a scalar tail for the last
// 33 bytes). Occurrences sit at every offset within a step and in the last
// bytes of the text, next to near misses that share one or two leading bytes;
// one- and two-byte patterns, folding and multi-byte characters included.
TEST(AhoCorasick, PrefixPrefilterAgainstReference) {
  std::mt19937 rng(77);
  const std::vector<std::vector<std::string>> sets = {
      {"kaq", "plo", "ulx", "wem", "mor"},
      {"kaq", "pl", "u", "wem", "mor", "st"},
      {"\xC3\xA9t\xC3\xA9", "ab", "Abc", "x", "\xE2\x96\x81y", "zz9"},
      {"more", "mop", "moq", "only", "onyx", "just", "jut", "went", "we"},
  };
  for (const auto& pats : sets) {
    for (const bool ci : {false, true}) {
      for (const auto semantics : {MatchSemantics::Standard, MatchSemantics::LeftmostLongest}) {
        const ac::Automaton a(std::span<const std::string>(pats), {semantics, ci});
        const Reference ref{pats, semantics, ci};
        for (int round = 0; round < 60; ++round) {
          std::string text;
          const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 140)(rng);
          while (text.size() < length) {
            // Each pick is one of four kinds. Roll 0 adds a whole pattern. Roll 1 adds a prefix
            // followed by '.' as a near miss. Roll 2, with folding on, adds an uppercased copy.
            // Every other roll adds a run of dots.
            const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
            const std::string& p = pats[std::uniform_int_distribution<std::size_t>(0, pats.size() - 1)(rng)];
            if (roll == 0) {
              text += p;
            } else if (roll == 1) {
              text += p.substr(0, std::uniform_int_distribution<std::size_t>(0, p.size())(rng)) + ".";
            } else if (roll == 2 && ci) {
              for (const char c : p) text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            } else {
              text += std::string(std::uniform_int_distribution<int>(1, 40)(rng), '.');
            }
          }
          SCOPED_TRACE(describe(pats, text));
          const auto expected = ref.find_all(text);
          ASSERT_EQ(a.find_all(text), expected);
          ASSERT_EQ(a.count(text), expected.size());
          ASSERT_EQ(a.is_match(text), !expected.empty());
          // An occurrence in each of the last bytes of a long text.
          for (const std::string& p : pats) {
            // The run of dots grows by one byte each round, so the pattern ends at a different
            // position near the end of a text longer than one 32-byte step.
            const std::string tail = std::string(64 + round, '.') + p;
            ASSERT_EQ(a.find_all(tail), ref.find_all(tail));
          }
        }
      }
    }
  }
}

// The process-wide automaton cache behind the stateless pattern functions.
TEST(AutomatonCache, ReusesExactKeysAndStopsGrowingAtCapacity) {
  namespace pm = thalren::pattern_match;
  const std::vector<std::string_view> ab = {"alpha", "beta"};
  const std::vector<std::string_view> ba = {"beta", "alpha"};
  const std::vector<std::string_view> joined = {"alphabeta"};
  // The cache is shared by the whole process and may already hold entries, so sizes are checked
  // relative to `before`.
  const std::size_t before = pm::cache_size();
  const auto first = pm::cached_automaton(ab, true, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pm::cached_automaton(ab, true, false), first);  // same key: same automaton
  EXPECT_EQ(pm::cache_size(), before + 1);
  EXPECT_NE(pm::cached_automaton(ba, true, false), first);  // other order
  EXPECT_NE(pm::cached_automaton(ab, false, false), first);  // other case setting
  EXPECT_NE(pm::cached_automaton(ab, true, true), first);    // other semantics
  EXPECT_NE(pm::cached_automaton(joined, true, false), first);
  // The key includes the pattern order, the case setting, the semantics and the separate strings,
  // not just their concatenation. That makes five distinct entries.
  EXPECT_EQ(pm::cache_size(), before + 5);
  // In "beta", "alpha" order, "beta" is index 0.
  EXPECT_EQ(pm::cached_automaton(ba, true, false)->find("x beta"), (Match{0, 2, 6}));

  // Fill to capacity; later keys are built per call and not kept.
  for (std::size_t i = 0; pm::cache_size() < pm::kCacheCapacity; ++i) {
    const std::string word = "filler" + std::to_string(i);
    const std::vector<std::string_view> one = {word};
    ASSERT_NE(pm::cached_automaton(one, false, false), nullptr);
  }
  const std::vector<std::string_view> late = {"late", "comer"};
  const auto a = pm::cached_automaton(late, false, false);
  const auto b = pm::cached_automaton(late, false, false);
  ASSERT_NE(a, nullptr);
  // Once the cache is full, each call builds a new automaton, and the size stays at capacity.
  EXPECT_NE(a, b);  // not cached
  EXPECT_EQ(pm::cache_size(), pm::kCacheCapacity);
  EXPECT_EQ(a->count("late comer"), 2u);
  // Entries added earlier are not evicted.
  EXPECT_EQ(pm::cached_automaton(ab, true, false), first);  // earlier entries stay
}

}  // namespace
