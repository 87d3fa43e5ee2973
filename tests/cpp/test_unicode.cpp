// The Unicode helpers and the regular-expression shorthand classes, checked
// over every code point against tables generated from Python's unicodedata
// (unicode_classes.inc, written by gen_unicode_classes.py), and UTF-8 decoding
// of every short byte sequence against a strict decoder written from the
// table of well-formed sequences.
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "text/regex.hpp"

namespace unicode = thalren::unicode;
using thalren::regex::Regex;

namespace {

// Inclusive range from lo to hi; in() expects each table to be sorted by lo with no overlaps.
struct CodePointRange {
  char32_t lo, hi;
};
#include "unicode_classes.inc"

template <std::size_t N>
bool in(const CodePointRange (&table)[N], char32_t c) {
  // upper_bound finds the first range starting after c, so the range before it is the only one
  // that can hold c. With ranges [09,0D] and [20,20], c = 0B lands after the first and 0B <= 0D
  // holds; c = 10 fails the hi test; c below 09 leaves it at table.
  const CodePointRange* it =
      std::upper_bound(table, table + N, c, [](char32_t v, const CodePointRange& r) { return v < r.lo; });
  return it != table && c <= std::prev(it)->hi;
}

// Surrogates are not characters; characters newer than the engine's Unicode
// data are not compared.
bool comparable(char32_t c) { return !(c >= 0xD800 && c <= 0xDFFF) && !in(kAssignedAfterEngineData, c); }

// Collects the code points where a predicate disagrees with its table and
// reports the first few.
class Mismatches {
 public:
  // Mismatches are gathered quietly and reported once, from the destructor, so a whole sweep of
  // code points ends in one expectation per predicate.
  explicit Mismatches(std::string name) : name_(std::move(name)) {}
  void check(char32_t c, bool got, bool expected) {
    if (got != expected) bad_.push_back(c);
  }
  ~Mismatches() {
    std::string shown;
    // At most 12 code points are shown, but the message gives the full count.
    for (std::size_t i = 0; i < bad_.size() && i < 12; ++i) {
      char buf[16];
      // %04X pads to four hex digits and no more, so U+1F600 prints with five.
      std::snprintf(buf, sizeof buf, " U+%04X", static_cast<unsigned>(bad_[i]));
      shown += buf;
    }
    EXPECT_TRUE(bad_.empty()) << name_ << ": " << bad_.size() << " code points disagree:" << shown
                              << " (table from Unicode " << kTableUnicodeVersion << ")";
  }

 private:
  std::string name_;
  std::vector<char32_t> bad_;
};

template <class Fn>
void for_every_code_point(Fn&& fn) {
  // Each comparable code point is passed along with its UTF-8 form, so one sweep can check both
  // the code point functions and the byte-level ones.
  for (char32_t c = 0; c <= unicode::kMaxCodePoint; ++c) {
    if (comparable(c)) fn(c, unicode::encode_utf8(c));
  }
}

}  // namespace

// ---- Every code point ---------------------------------------------------------

TEST(EveryCodePoint, PropertiesMatchTheUnicodeData) {
  // All six report when the test body ends.
  Mismatches white_space("is_white_space"), digit("is_decimal_digit"), word("is_word_char"),
      numeric("is_numeric"), alphabetic("is_alphabetic (non-marks)"), mark_word("is_alphabetic mark is \\w");
  for_every_code_point([&](char32_t c, const std::string&) {
    white_space.check(c, unicode::is_white_space(c), in(kWhiteSpace, c));
    digit.check(c, unicode::is_decimal_digit(c), in(kDecimalDigit, c));
    word.check(c, unicode::is_word_char(c), in(kWordChar, c));
    numeric.check(c, unicode::is_numeric(c), in(kNumeric, c));
    if (in(kMark, c)) {
      // Marks are Alphabetic only with Other_Alphabetic, which Python does not
      // expose; either way a mark is a word character.
      mark_word.check(c, unicode::is_word_char(c), true);
    } else {
      alphabetic.check(c, unicode::is_alphabetic(c), in(kAlphabeticNonMark, c));
    }
  });
}

TEST(EveryCodePoint, ShorthandClassesMatchTheUnicodeData) {
  struct Class {
    const char* shorthand;
    bool (*member)(char32_t);
  };
  const Class classes[] = {
      {"s", [](char32_t c) { return in(kWhiteSpace, c); }},
      {"d", [](char32_t c) { return in(kDecimalDigit, c); }},
      {"w", [](char32_t c) { return in(kWordChar, c); }},
  };
  for (const Class& k : classes) {
    // Subtracting 32 turns the ASCII lower-case shorthand into its upper-case negation, 's' into
    // 'S'.
    const std::string s = k.shorthand, upper(1, static_cast<char>(s[0] - 32));
    // Outside and inside brackets, plain and negated, and next to other members.
    const std::pair<std::string, bool> forms[] = {
        {"\\" + s, false},         {"\\" + upper, true},      {"[\\" + s + "]", false},
        {"[^\\" + s + "]", true},  {"[\\" + upper + "]", true}, {"[^\\" + upper + "]", false},
        {"[#\\" + s + "]", false},
    };
    for (const auto& [form, negated] : forms) {
      // Anchoring both ends means the one-character string must match as a whole.
      Regex re("^" + form + "$");
      Mismatches m(form);
      for_every_code_point([&](char32_t c, const std::string& utf8) {
        // Membership flipped by negated: "[^\S]" is negated twice and expects plain members. The
        // "[#\s]" form, the only one with '#' at index 1, also expects '#' itself.
        const bool expected = (k.member(c) != negated) || (form[1] == '#' && c == '#');
        m.check(c, re.is_match(utf8), expected);
      });
    }
  }
}

TEST(EveryCodePoint, EncodingDecodingAndByteLevelWhiteSpace) {
  Mismatches round_trip("decode_at(encode_utf8(c))"), length("white_space_length"), words("split_white_space");
  for_every_code_point([&](char32_t c, const std::string& utf8) {
    const unicode::Decoded d = unicode::decode_at(utf8, 0);
    // The round trip must also agree with encoded_length, is_valid_utf8 and a count of exactly one
    // character.
    round_trip.check(c, d.code_point == c && d.length == utf8.size() && unicode::encoded_length(c) == utf8.size() &&
                            unicode::is_valid_utf8(utf8) && unicode::count_chars(utf8) == 1,
                     true);
    const bool space = in(kWhiteSpace, c);
    // At offset 0 a White_Space character counts its full byte length and any other character
    // counts 0.
    bool lengths_ok = unicode::white_space_length(utf8, 0) == (space ? utf8.size() : 0);
    for (std::size_t k = 1; k < utf8.size(); ++k) {
      // Inside the character, and the character cut short, never count.
      lengths_ok = lengths_ok && unicode::white_space_length(utf8, k) == 0 &&
                   unicode::white_space_length(std::string_view(utf8).substr(0, k), 0) == 0;
    }
    length.check(c, lengths_ok, true);
    // "a" + c + "b" splits into two words exactly when c is White_Space: U+3000 gives "a" and "b",
    // while 'x' gives "axb".
    words.check(c, unicode::split_white_space("a" + utf8 + "b").size() == 2, space);
  });
}

// ---- UTF-8 of short byte sequences ------------------------------------------------

namespace {

// The well-formed sequences: decodes the character at the start of `s`, or
// returns false.
bool strict_decode(std::string_view s, char32_t& cp, std::size_t& len) {
  // Byte 0 is read unchecked, so callers must pass a non-empty string; later bytes are checked by
  // cont.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && at(i) >= lo && at(i) <= hi;
  };
  const unsigned b0 = at(0);
  if (b0 < 0x80) {
    cp = b0, len = 1;
    return true;
  }
  // Leads C0 and C1 are left out because they could only encode overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    cp = ((b0 & 0x1F) << 6) | (at(1) & 0x3F), len = 2;
    return true;
  }
  // After E0 the second byte must be at least A0 to exclude overlong forms, and after ED at most
  // 9F to exclude surrogates, so ED A0 80 is rejected.
  bool three = (b0 == 0xE0 && cont(1, 0xA0) && cont(2)) ||
               (((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) && cont(1) && cont(2)) ||
               (b0 == 0xED && cont(1, 0x80, 0x9F) && cont(2));
  if (three) {
    cp = ((b0 & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F), len = 3;
    return true;
  }
  // After F0 the second byte must be at least 90, and after F4 at most 8F, which keeps code points
  // at or below U+10FFFF; leads from F5 up never decode.
  bool four = (b0 == 0xF0 && cont(1, 0x90) && cont(2) && cont(3)) ||
              (b0 >= 0xF1 && b0 <= 0xF3 && cont(1) && cont(2) && cont(3)) ||
              (b0 == 0xF4 && cont(1, 0x80, 0x8F) && cont(2) && cont(3));
  if (four) {
    // F0 9F 98 80 gives (0x1F << 12) | (0x18 << 6) = 0x1F600.
    cp = ((b0 & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F), len = 4;
    return true;
  }
  return false;
}

bool strict_valid(std::string_view s) {
  char32_t cp;
  std::size_t len;
  // Steps by each decoded length; any position that does not start a well-formed sequence fails
  // the whole string.
  for (std::size_t i = 0; i < s.size(); i += len) {
    if (!strict_decode(s.substr(i), cp, len)) return false;
  }
  return true;
}

void check_sequence(const std::string& s, std::vector<std::string>& bad) {
  char32_t cp = 0;
  std::size_t len = 0;
  const bool ok = strict_decode(s, cp, len);
  const unicode::Decoded d = unicode::decode_at(s, 0);
  // For an ill-formed start, the engine must yield U+FFFD and advance exactly one byte.
  const bool decode_ok = ok ? (d.code_point == cp && d.length == len)
                            : (d.code_point == unicode::kReplacementChar && d.length == 1);
  std::size_t boundary_len = unicode::char_length_at(s, 0);
  // Whole-string validity is compared even when the first character decodes, so a bad byte later
  // in the sequence is caught as well.
  if (!decode_ok || unicode::is_valid_utf8(s) != strict_valid(s) || boundary_len != (ok ? len : 1)) {
    if (bad.size() < 12) {
      std::string hex;
      for (unsigned char b : s) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", b);
        hex += buf;
      }
      bad.push_back(hex);
    }
  }
}

}  // namespace

TEST(Utf8, EveryShortSequenceAgainstStrictDecoder) {
  std::vector<std::string> bad;
  std::string s;
  // Covers every one- and two-byte string, plus every three-byte string whose lead is C0 or above.
  for (unsigned a = 0; a < 256; ++a) {
    s.assign(1, static_cast<char>(a));
    check_sequence(s, bad);
    for (unsigned b = 0; b < 256; ++b) {
      s.assign({static_cast<char>(a), static_cast<char>(b)});
      check_sequence(s, bad);
      if (a < 0xC0) continue;  // a three-byte string starting with ASCII or a continuation adds nothing new
      for (unsigned c = 0; c < 256; ++c) {
        s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        check_sequence(s, bad);
      }
    }
  }
  // Four bytes: every lead and second byte, the edges of the continuation range after.
  const unsigned edges[] = {0x00, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  // Leads F0 through FF with every second byte and eight edge values after it make 16 × 256 × 8 ×
  // 8 = 262,144 strings.
  for (unsigned a = 0xF0; a < 256; ++a)
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned c : edges)
        for (unsigned d : edges) {
          s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          check_sequence(s, bad);
        }
  EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

// ---- Worked examples ----------------------------------------------------------------

TEST(Unicode, DecodeAndEncode) {
  std::string s = "a\u00e9\u20ac\U0001F600";
  std::vector<char32_t> cps;
  unicode::for_each_char(s, [&](char32_t c, size_t, size_t) { cps.push_back(c); });
  EXPECT_EQ(cps, (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600}));
  std::string back;
  for (char32_t c : cps) unicode::append_utf8(back, c);
  EXPECT_EQ(back, s);
  // A surrogate cannot be encoded and comes out as U+FFFD.
  EXPECT_EQ(unicode::encode_utf8(0xD800), "\uFFFD");
  EXPECT_EQ(unicode::count_chars(s), 4u);
  EXPECT_EQ(unicode::prefix_chars(s, 2), "a\u00e9");
  EXPECT_TRUE(unicode::is_valid_utf8(s));
  EXPECT_FALSE(unicode::is_valid_utf8("\xed\xa0\x80"));  // encoded surrogate
  EXPECT_FALSE(unicode::is_valid_utf8("\xc3"));
  // A four-byte sequence cut to two bytes decodes as one replaced byte.
  EXPECT_EQ(unicode::decode_at("\xf0\x9f", 0).length, 1u);
}

TEST(Unicode, Boundaries) {
  std::string s = "a\u20acb";  // euro sign occupies bytes 1..3
  EXPECT_EQ(unicode::floor_char_boundary(s, 2), 1u);
  // Byte 2 lies inside the euro sign, so rounding up moves to byte 4, just past it.
  EXPECT_EQ(unicode::ceil_char_boundary(s, 2), 4u);
  EXPECT_EQ(unicode::floor_char_boundary(s, 99), s.size());
  EXPECT_TRUE(unicode::is_char_boundary(s, 4));
  EXPECT_FALSE(unicode::is_char_boundary(s, 3));
}

TEST(Unicode, PropertiesAndCase) {
  EXPECT_TRUE(unicode::is_white_space(0x2029));
  EXPECT_FALSE(unicode::is_white_space(0x200B));
  EXPECT_TRUE(unicode::is_alphabetic(0x24B6));
  EXPECT_TRUE(unicode::is_uppercase(0xC9));
  EXPECT_TRUE(unicode::is_numeric(0xB2));
  EXPECT_FALSE(unicode::is_decimal_digit(0xB2));
  EXPECT_TRUE(unicode::is_word_char(0x200C));
  EXPECT_EQ(unicode::to_lower("READ_FILE"), "read_file");
  // U+0130 lower-cases to two code points, an i followed by a combining dot above.
  EXPECT_EQ(unicode::to_lower("\u0130"), "i\u0307");
  EXPECT_EQ(unicode::to_lower("\u039f\u03a3"), "\u03bf\u03c2");  // final sigma
}

TEST(Unicode, TrimAndWords) {
  EXPECT_EQ(unicode::trim("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(unicode::trim(" \t "), "");
  // U+200B is not White_Space, so it stays part of the word "c".
  EXPECT_EQ(unicode::split_white_space(" a\u2003b  c\u200b "),
            (std::vector<std::string_view>{"a", "b", "c\u200b"}));
  EXPECT_EQ(unicode::count_words(""), 0u);
  // U+3000 takes three bytes and the space one, giving 4.
  EXPECT_EQ(unicode::leading_white_space_bytes("\u3000 x"), 4u);
}
