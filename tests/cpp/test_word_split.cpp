// The word-split scanner against its expression run on the regex layer, piece
// by piece: fixed cases, every code point in contexts that exercise each
// alternative, real text (this repository's sources and documents, and
// samples in many scripts) and random strings over all planes.
//
// THALREN_WORD_SPLIT_FUZZ=N runs N random strings instead of the default
// (THALREN_WORD_SPLIT_SEED picks the seed) for a longer run by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "tokens/word_split.hpp"

namespace {

using Pieces = std::vector<std::string_view>;

// Repeatedly asks piece_end for the end of the piece starting at pos. A result that does not
// advance, or that runs past the text, is reported and stops the loop, so a faulty scanner cannot
// loop forever or slice out of range.
Pieces scanner_pieces(std::string_view text) {
  Pieces out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = thalren::word_split::piece_end(text, pos);
    if (end <= pos || end > text.size()) {
      ADD_FAILURE() << "piece_end(" << pos << ") = " << end << " on a text of " << text.size() << " bytes";
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// Collects every successive match of the reference expression as views into text, in order.
Pieces reference_pieces(std::string_view text) {
  Pieces out;
  thalren::regex::MatchIterator it(thalren::word_split::reference(), text);
  while (it.next()) out.push_back(it.match().text());
  return out;
}

std::string escaped(std::string_view text) {
  std::string out;
  thalren::unicode::for_each_char(text, [&](char32_t c, std::size_t, std::size_t) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(c));
      out += buf;
    }
  });
  return out;
}

// Compares both splits of `text`; reports the first differing piece.
::testing::AssertionResult same_split(std::string_view text) {
  const Pieces ours = scanner_pieces(text);
  const Pieces reference = reference_pieces(text);
  std::size_t i = 0, at = 0;
  while (i < ours.size() && i < reference.size() && ours[i] == reference[i]) at += ours[i++].size();
  if (i == ours.size() && i == reference.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "piece " << i << " at byte " << at << ": scanner \""
         << (i < ours.size() ? escaped(ours[i]) : "<none>") << "\", expression \""
         << (i < reference.size() ? escaped(reference[i]) : "<none>") << "\" in \""
         << escaped(text.substr(at >= 24 ? at - 24 : 0, 64)) << "\"";
}

std::string utf8(char32_t c) { return thalren::unicode::encode_utf8(c); }

// Unset or empty gives the fallback. Otherwise the value is parsed as decimal by strtoull, which
// yields 0 for text without leading digits.
std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

}  // namespace

// ---- Fixed cases ------------------------------------------------------------

TEST(WordSplit, Examples) {
  // Each case is checked twice: against the listed pieces, and against the reference expression.
  const struct {
    const char* text;
    std::vector<std::string_view> pieces;
  } cases[] = {
      {"hello world", {"hello", " world"}},
      {"a  b", {"a", "  ", "b"}},
      {"I'll", {"I", "'ll"}},
      {"12345", {"123", "45"}},
      {"hello\n\nworld", {"hello", "\n\n", "world"}},
      {"x = 1;\r\n", {"x", " =", " ", "1", ";\r\n"}},
      {"WE'RE we'Ve 'LL 'D", {"WE", "'RE", " we", "'Ve", " '", "LL", " '", "D"}},
      {"'s's'rx'l", {"'s", "'s", "'rx", "'l"}},
      {"\xC5\xBF '\xC5\xBF '\xC5\xBFx", {"\xC5\xBF", " '", "\xC5\xBF", " '", "\xC5\xBFx"}},  // U+017F
      {"'\xE2\x84\xAA '\xC5\xBF", {"'\xE2\x84\xAA", " '", "\xC5\xBF"}},  // U+212A KELVIN SIGN: no k in the list
      {"end  ", {"end", "  "}},
      {"a \n b", {"a", " \n", " b"}},
      {" \n \r\n\t x", {" \n \r\n", "\t ", "x"}},
      {"\r\n\tx", {"\r\n", "\tx"}},
      {"..\n\n", {"..\n\n"}},
      {" ...\r\n  ", {" ...\r\n", "  "}},
      {" 42", {" ", "42"}},
      {"\xC2\xA0x\xE3\x80\x80y", {"\xC2\xA0x", "\xE3\x80\x80y"}},  // U+00A0, U+3000 join the word
      {"\xC2\xA0.", {"\xC2\xA0", "."}},
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", {"\xD9\xA1\xD9\xA2\xD9\xA3", "\xD9\xA4"}},  // Arabic-Indic digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanner_pieces(c.text), c.pieces) << escaped(c.text);
    EXPECT_TRUE(same_split(c.text));
  }
}

TEST(WordSplit, MalformedBytesAreCharactersOfTheirOwn) {
  // Python never passes these; the scanner still tiles the text and never
  // reads past it.
  const std::string texts[] = {"\xFF", "a\x80" "b", "'\xC5", "x\xE3\x80", "\xF0\x9F\x98", " \xC2", "1\xED\xA0\x80"};
  for (const std::string& t : texts) {
    std::size_t total = 0;
    // Requires that the pieces add up to exactly the text's length, so no byte is dropped or read
    // twice.
    for (std::string_view p : scanner_pieces(t)) total += p.size();
    EXPECT_EQ(total, t.size()) << escaped(t);
  }
  // The malformed byte starts a piece of its own that continues with the letters after it.
  EXPECT_EQ(scanner_pieces("ab\xFF" "cd"), (Pieces{"ab", "\xFF" "cd"}));
}

// ---- Every code point ---------------------------------------------------------

// Each code point where every alternative can see it: after an apostrophe,
// a letter, a number, a space and a line break, before each of them, tripled,
// and at the end of the text.
TEST(WordSplit, EveryCodePointInContext) {
  std::string block;
  std::size_t failures = 0;
  for (char32_t c = 0; c <= thalren::unicode::kMaxCodePoint; ++c) {
    // Surrogates have no UTF-8 encoding and are skipped.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string x = utf8(c);
    // Each code point appears in every context of the test, and the contexts of consecutive code
    // points are also adjacent in one block.
    block += x + "'" + x + "a" + x + "1" + x + " " + x + "\n" + x + x + x + "'s" + x + "\t";
    // Checking in blocks of about 4096 bytes keeps the number of comparisons small. The final code
    // point flushes the last partial block.
    if (block.size() >= 4096 || c == thalren::unicode::kMaxCodePoint) {
      block += x;
      // The comparison is redone only to get its message, and only the first 10 failures are
      // reported, so a systemic bug does not flood the output.
      if (!same_split(block) && ++failures <= 10) ADD_FAILURE() << same_split(block).message();
      block.clear();
    }
  }
  EXPECT_EQ(failures, 0u);
}

// A sample of each stretch of the code space in every pairing with the
// characters the expression singles out.
TEST(WordSplit, PairsWithTheSyntaxCharacters) {
  // The empty entry also places x next to nothing. With 27 entries, each sampled code point is
  // tried in 729 pairings.
  const std::vector<std::string> syntax = {"'", "s", "S", "t", "r", "e", "E", "v", "m", "l", "L", "d",
                                           "\xC5\xBF", " ", "\t", "\r", "\n", "\xC2\x85", "\xC2\xA0", "\xE2\x80\xA8",
                                           "\xE3\x80\x80", "0", "\xC2\xBD", "!", "_", "\xE2\x80\x8D", ""};
  // Steps of 29 below U+3000 and 1999 above sample the whole code space. The loop ends once a step
  // passes the largest code point.
  for (char32_t c = 0; c <= thalren::unicode::kMaxCodePoint; c += c < 0x3000 ? 29 : 1999) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string x = utf8(c);
    std::string text;
    for (const std::string& a : syntax) {
      for (const std::string& b : syntax) text += a + x + b + "\n" + x + a + b + x;
    }
    ASSERT_TRUE(same_split(text)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

// ---- Real text ------------------------------------------------------------------

TEST(WordSplit, SamplesInManyScripts) {
  const char* samples[] = {
      "The quick brown fox doesn't jump; it's 3.14159 times faster than 2,718 dogs!\n\n",
      "def f(x: int) -> str:\n    return f\"{x!r:>10}\"  # it's fine\r\n\tpass\n",
      "Le c\u0153ur d\u00e9\u00e7u mais l'\u00e2me plut\u00f4t na\u00efve, Lou\u00ff r\u00eava d'crapa\u00fcter.",
      "Falsches \u00dcben von Xylophonmusik qu\u00e4lt jeden gr\u00f6\u00dferen Zwerg \u1e9e\u1e9e",
      "\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 "
      "\u043c\u044f\u0433\u043a\u0438\u0445 \u0444\u0440\u0430\u043d\u0446\u0443\u0437\u0441\u043a\u0438\u0445 "
      "\u0431\u0443\u043b\u043e\u043a",
      "\u039e\u03b5\u03c3\u03ba\u03b5\u03c0\u03ac\u03b6\u03c9 \u03c4\u1f74\u03bd \u03c8\u03c5\u03c7\u03bf\u03c6"
      "\u03b8\u03cc\u03c1\u03b1 \u03b2\u03b4\u03b5\u03bb\u03c5\u03b3\u03bc\u03af\u03b1",
      "\u0635\u0650\u0641 \u062e\u064e\u0644\u0642\u064e \u062e\u064e\u0648\u062f\u0650 \u0661\u0662\u0663 "
      "\u06f4\u06f5\u06f6\u06f7",
      "\u090b\u0937\u093f\u092f\u094b\u0902 \u0915\u094b \u0938\u0924\u093e\u0928\u0947 \u0935\u093e\u0932\u0947 "
      "\u0969\u0966",
      "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3001\u6f22\u5b57\u3068\u30ab\u30bf\u30ab\u30ca\u3002"
      "\u3000\u4e2d\u6587\uff0c\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8\uff01",
      "emoji \U0001F600\U0001F600 \U0001F44D\U0001F3FD! \U0001F468\u200D\U0001F469\u200D\U0001F467 "
      "\U0001F1EF\U0001F1F5 \u2764\uFE0F",
      "a\u0301e\u0301 \u1100\u1161\u11a8 \U0001D400\U0001D401 \U00020000\U0002A6D6 \u2160\u2161 \u00bd\u00b2\u00b3",
      "{\"key\": [1, 2, 3], \"nested\": {\"x\": null, \"y\": \"\\u00e9\"}}\n",
      "<|endoftext|> <tag attr='v'>text</tag> https://example.org/path?q=1&r=2#frag",
      "\u2028line\u2029para\u0085next\u000bvt\u000cff \u1680ogham\u202fnarrow\u205fmath",
  };
  // Streaming a const char* prints the sample itself next to a failure.
  for (const char* s : samples) EXPECT_TRUE(same_split(s)) << s;
}

TEST(WordSplit, RepositorySourcesAndDocuments) {
  // THALREN_SOURCE_DIR is the root from which the top-level files and the listed subdirectories
  // are gathered. A listed directory that does not exist makes the recursive iterator throw,
  // failing the test.
  const std::filesystem::path root = THALREN_SOURCE_DIR;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(root)) paths.push_back(entry.path());
  for (const char* dir : {"core", "tests", "python-bindings", "bench", "examples"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) paths.push_back(entry.path());
  }
  std::size_t files = 0;
  for (const std::filesystem::path& path : paths) {
    const std::string ext = path.extension().string();
    if (!std::filesystem::is_regular_file(path) ||
        (ext != ".cpp" && ext != ".hpp" && ext != ".py" && ext != ".md" && ext != ".pyi")) {
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    // Only valid UTF-8 files are compared.
    if (!thalren::unicode::is_valid_utf8(text)) continue;
    EXPECT_TRUE(same_split(text)) << path;
    ++files;
  }
  // Requiring more than 50 files keeps a wrong root or an overly strict filter from passing
  // vacuously.
  EXPECT_GT(files, 50u);
}

// ---- Random strings ---------------------------------------------------------------

namespace {

// A random string: mostly characters the expression treats specially, mixed
// with code points from anywhere (surrogates excluded).
std::string random_text(std::mt19937_64& rng) {
  // Repeated entries weight the draw: the apostrophe appears twice and the plain space three
  // times. The last entry is built from "\x00", which stops at its own NUL and is therefore empty;
  // the step that picks from the pool turns an empty entry into one NUL byte.
  static const std::vector<std::string> pool = {
      "'", "'", "s", "S", "t", "T", "r", "R", "e", "E", "v", "m", "M", "l", "L", "d", "D", "\xC5\xBF", "k",
      "\xE2\x84\xAA", "a", "Z", " ", " ", " ", "\t", "\r", "\n", "\r\n", "\x0b", "\xC2\x85", "\xC2\xA0", "\xE2\x80\x83",
      "\xE2\x80\xA8", "\xE3\x80\x80", "0", "7", "\xD9\xA3", "\xC2\xBD", "\xE2\x85\xA0", "!", ".", "-", "_", "\"",
      "\xC3\xA9", "\xE6\x97\xA5", "\xCC\x81", "\xE2\x80\x8D", "\xF0\x9F\x98\x80", "\xF0\x9D\x90\x80", "\xEF\xBF\xBD",
      "\x00"};
  // Runs of one kind, for the scanner's word-at-a-time paths.
  static const std::vector<std::string> runs[] = {
      {"a", "b", "Z", "q", "s", "L"}, {"a", "e", "\xC3\xA9", "\xC5\xBF", "\xE6\x97\xA5", "\xF0\x9D\x90\x80"},
      {"!", "(", ")", ".", "-", "_", "{", "~", "\x7f", "\x01", "`", "@", "[", "/"},
      {"-", "=", "\xE2\x80\x94", "\xF0\x9F\x98\x80", "'", "\""}, {" ", " ", "\t", "\xC2\xA0"}};
  std::uniform_int_distribution<int> length(0, 48);
  std::string out;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) {
    // One 64-bit draw picks the step. r % 16 == 1 (1 in 16) appends a run. Remaining nonzero
    // values of r % 4 (11 in 16) append a pool entry. r % 4 == 0 (4 in 16) appends a random code
    // point. Higher bits of r select within each step.
    const std::uint64_t r = rng();
    if (r % 16 == 1) {
      const std::vector<std::string>& run = runs[(r >> 8) % std::size(runs)];
      // A run appends 1 to 24 items from one group, each chosen with a fresh draw.
      for (std::uint64_t k = 0, count = 1 + (r >> 16) % 24; k < count; ++k) out += run[rng() % run.size()];
      continue;
    }
    if (r % 4 != 0) {
      const std::string& p = pool[(r >> 8) % pool.size()];
      out += p.empty() ? std::string(1, '\0') : p;
      continue;
    }
    char32_t c;
    // The cases choose ASCII, the Basic Multilingual Plane or any plane in equal shares, with 0
    // included.
    switch ((r >> 8) % 3) {
      case 0: c = static_cast<char32_t>((r >> 16) % 0x80); break;
      case 1: c = static_cast<char32_t>((r >> 16) % 0x10000); break;
      default: c = static_cast<char32_t>((r >> 16) % 0x110000); break;
    }
    // Shifting surrogates down by 0x800 moves them into U+D000..U+D7FF, so every drawn value stays
    // encodable.
    if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;
    out += utf8(c);
  }
  return out;
}

}  // namespace

TEST(WordSplit, RandomStrings) {
  // The default is 20000 strings with seed 20260. The seed is printed on failure, so a failing run
  // can be repeated through THALREN_WORD_SPLIT_SEED.
  const std::size_t runs = env_count("THALREN_WORD_SPLIT_FUZZ", 20000);
  const std::uint64_t seed = env_count("THALREN_WORD_SPLIT_SEED", 20260);
  std::mt19937_64 rng(seed);
  std::size_t failures = 0;
  for (std::size_t i = 0; i < runs; ++i) {
    const std::string text = random_text(rng);
    const ::testing::AssertionResult same = same_split(text);
    // Only the first 10 mismatches are reported; the final check still counts them all.
    if (!same && ++failures <= 10) ADD_FAILURE() << "run " << i << ": " << same.message();
  }
  EXPECT_EQ(failures, 0u) << "of " << runs << " random strings (seed " << seed << ")";
}
