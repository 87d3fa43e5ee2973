// Unicode helpers shared by the text families: character properties and
// lower-casing (from tables generated out of the Unicode Character
// Database), UTF-8 decoding and encoding, character-boundary arithmetic,
// White_Space trimming and word splitting.
//
// Strings are UTF-8 in std::string / std::string_view. Text coming from Python
// is always valid UTF-8; the decoders still never read out of bounds on
// malformed input (a malformed byte decodes as U+FFFD of length 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// ---- Character properties -------------------------------------------------
//
// From tables generated out of the Unicode Character Database 15.0
// (unicode_tables.inc, written by scripts/gen_unicode_tables.py).

// The White_Space property: U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);   // Alphabetic property
bool is_uppercase(char32_t c);    // Uppercase property
bool is_lowercase(char32_t c);    // Lowercase property
bool is_decimal_digit(char32_t c);  // general category Nd
// General categories Lu, Ll, Lt, Lm or Lo: the regular-expression \p{L}.
bool is_letter(char32_t c);
// General categories Nd, Nl or No (what Python's str.isnumeric() accepts for
// most characters); the regular-expression \p{N}.
bool is_numeric(char32_t c);
// Alphabetic, marks, Nd, connector punctuation, Join_Control: the word
// characters of the regular-expression `\w`.
bool is_word_char(char32_t c);
bool is_join_control(char32_t c);    // Join_Control property (U+200C, U+200D)
bool is_grapheme_extend(char32_t c);  // Grapheme_Extend property

// The general categories. Unassigned code points (noncharacters included)
// are Cn, U+D800-DFFF are Cs.
enum class Category : std::uint8_t {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co,
};
Category general_category(char32_t c);

struct CodePointRange {
  char32_t first, last;
};
// The code points, surrogates left out, where member(c) == value, as sorted
// disjoint ranges. `member` must be one of the properties above or made of
// them: code points that share all of them must share its answer, so that
// the walk can ask once for each such group.
std::vector<CodePointRange> code_point_ranges(bool (*member)(char32_t), bool value = true);

// ---- UTF-8 ----------------------------------------------------------------

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed, >= 1 unless pos >= text.size()
};

// Decodes the character starting at byte `pos` (< text.size()).
Decoded decode_at(std::string_view text, std::size_t pos);

// Length in bytes of the character whose lead byte is at `pos`: 1 to 4
// (1 for a malformed or truncated sequence), 0 when pos >= text.size().
std::size_t char_length_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of `c` (surrogates and values above U+10FFFF are
// encoded as U+FFFD, so the output is always valid UTF-8).
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(char32_t c);
std::size_t encoded_length(char32_t c);

bool is_valid_utf8(std::string_view text);

// True if `pos` is 0, text.size(), or the offset of a lead byte.
bool is_char_boundary(std::string_view text, std::size_t pos);
// The largest character boundary <= pos (pos clamped to text.size()).
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);
// The smallest character boundary >= pos (pos clamped to text.size()).
std::size_t ceil_char_boundary(std::string_view text, std::size_t pos);

// Number of code points.
std::size_t count_chars(std::string_view text);
// The first `n` code points of `text` (all of it when shorter).
std::string_view prefix_chars(std::string_view text, std::size_t n);

// Calls fn(char32_t code_point, std::size_t byte_offset, std::size_t length)
// for every character.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    Decoded d = decode_at(text, pos);
    fn(d.code_point, pos, d.length);
    pos += d.length;
  }
}

// ---- Case -----------------------------------------------------------------

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}
inline bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Full Unicode lower-casing in the root locale: the unconditional mappings
// of UnicodeData.txt and SpecialCasing.txt (U+0130 -> "i\u0307") and the
// final-sigma rule. A capital sigma becomes final (U+03C2) when a cased
// letter precedes it and none follows it, looking past case-ignorable
// characters on either side (a character that is both counts as
// case-ignorable). A malformed sequence becomes one U+FFFD per maximal part
// that could begin a well-formed one. ASCII text takes a fast path with the
// same result.

std::string to_lower(std::string_view text);

// ---- White_Space ----------------------------------------------------------

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Byte length of the run of leading White_Space characters.
std::size_t leading_white_space_bytes(std::string_view text);

// Words: maximal runs of non-White_Space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);
std::size_t count_words(std::string_view text);

// Byte length of the White_Space character starting at text[pos] (pos <
// text.size()), or 0 when the character there is not White_Space. Works on
// the bytes without decoding and never reads past the end; a byte that is
// not the start of a White_Space character (a continuation byte included)
// gives 0, so a scan may step over non-space text one byte at a time.
inline std::size_t white_space_length(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned b0 = p[0];
  if (b0 < 0x80) return b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D) ? 1 : 0;
  if (b0 == 0xC2) return left >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (left < 3) return 0;
  const unsigned b1 = p[1], b2 = p[2];
  switch (b0) {
    case 0xE1:  // U+1680
      return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000-200A, U+2028, U+2029, U+202F, U+205F
      if (b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
      return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
  }
  return 0;
}

// Calls fn(std::string_view word) for each word, without allocating.
template <class Fn>
void for_each_word(std::string_view text, Fn&& fn) {
  std::size_t pos = 0, word_start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    if (const std::size_t space = white_space_length(text, pos)) {
      if (in_word) fn(text.substr(word_start, pos - word_start));
      in_word = false;
      pos += space;
    } else {
      if (!in_word) word_start = pos;
      in_word = true;
      ++pos;
    }
  }
  if (in_word) fn(text.substr(word_start));
}

}  // namespace thalren::unicode
