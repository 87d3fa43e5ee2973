// Unicode properties, UTF-8 coding, lower-casing and White_Space helpers.
#include "text/unicode.hpp"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace thalren::unicode {

// ---- Character properties -------------------------------------------------

namespace {

// One row of the generated tables: what the code points sharing it have in
// common.
struct Record {
  // The general category of the code points sharing this row; is_decimal_digit, is_letter,
  // is_numeric, is_word_char and general_category read it directly instead of a flag bit.
  Category category;
  // An or of the k* bits below; has() tests one bit, and to_lower also reads kCased,
  // kCaseIgnorable and kLowerIsSpecial from it.
  std::uint16_t flags;
  // Added to the code point to lower-case it; with kLowerIsSpecial in flags,
  // the index of its mapping in kLowerSpecial instead.
  std::int32_t lower;
};

// The bits of Record::flags (in the generator's order).
constexpr std::uint16_t kAlphabetic = 1, kUppercase = 2, kLowercase = 4, kJoinControl = 8, kGraphemeExtend = 16,
                        kCased = 32, kCaseIgnorable = 64, kWhiteSpace = 128, kLowerIsSpecial = 256;

#include "text/unicode_tables.inc"

// Code points whose values differ only in their low kBlockShift bits fall in the same block of the
// two-level tables.
constexpr char32_t kBlockSize = char32_t{1} << kBlockShift;

// Two-level lookup: kBlockOf maps the high bits of c to a table block, whose rows in kRecordOf
// start at that block number shifted left by kBlockShift, and the low bits of c pick the row;
// kRecords then holds the record itself.
inline std::size_t record_index(char32_t c) {
  if (c > kMaxCodePoint) c = kMaxCodePoint;  // unassigned, as any value out of range
  return kRecordOf[(std::size_t{kBlockOf[c >> kBlockShift]} << kBlockShift) | (c & (kBlockSize - 1))];
}

inline const Record& record(char32_t c) { return kRecords[record_index(c)]; }

inline bool has(char32_t c, std::uint16_t flag) { return (record(c).flags & flag) != 0; }

}  // namespace

// ASCII is answered without the tables: tab, line feed, vertical tab, form feed, carriage return
// and space.
bool is_white_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return has(c, kWhiteSpace);
}

bool is_alphabetic(char32_t c) {
  // Or-ing 0x20 folds ASCII capitals onto lower case ('A' 0x41 becomes 'a' 0x61); neighbours such
  // as '@' 0x40 become '`' 0x60 and '[' 0x5B becomes '{' 0x7B, both outside 'a'..'z'.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return has(c, kAlphabetic);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return has(c, kUppercase);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return has(c, kLowercase);
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Nd is read from the category, not from a flag bit.
  return record(c).category == Category::Nd;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  const Category k = record(c).category;
  return k == Category::Lu || k == Category::Ll || k == Category::Lt || k == Category::Lm || k == Category::Lo;
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const Category k = record(c).category;
  return k == Category::Nd || k == Category::Nl || k == Category::No;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '_';
  }
  const Record& r = record(c);
  // The Alphabetic or Join_Control bit decides first; only otherwise do marks, Nd and connector
  // punctuation count.
  if (r.flags & (kAlphabetic | kJoinControl)) return true;
  switch (r.category) {
    case Category::Mn: case Category::Mc: case Category::Me: case Category::Nd: case Category::Pc:
      return true;
    default:
      return false;
  }
}

bool is_join_control(char32_t c) { return has(c, kJoinControl); }

bool is_grapheme_extend(char32_t c) { return has(c, kGraphemeExtend); }

Category general_category(char32_t c) { return record(c).category; }

// Walks the code space one table block at a time, so `member` is called once per distinct table
// block rather than once per block occurrence, and ranges are merged across neighbouring blocks.
std::vector<CodePointRange> code_point_ranges(bool (*member)(char32_t), bool value) {
  // Code points sharing a block of the tables share the answers: each block
  // is asked about once, where it first occurs.
  constexpr std::size_t kBlocks = std::size(kRecordOf) >> kBlockShift;
  // Indexed by table block number: each bitset holds, for every offset inside that table block,
  // whether member(c) == value.
  std::vector<std::bitset<kBlockSize>> answers(kBlocks);
  std::vector<bool> known(kBlocks);
  std::vector<CodePointRange> out;
  bool open = false;  // whether out.back() ends at the previous code point
  // Stretches the last range when it ends just before `first`, else starts a new one; e.g.
  // extend(0x41, 0x41) then extend(0x42, 0x42) leaves one range 0x41..0x42.
  auto extend = [&](char32_t first, char32_t last) {
    if (open) {
      out.back().last = last;
    } else {
      out.push_back({first, last});
    }
    open = true;
  };
  for (char32_t start = 0; start <= kMaxCodePoint; start += kBlockSize) {
    // Clearing `open` keeps ranges below and above the surrogates apart: a property true at both
    // U+D7FF and U+E000 gives two ranges, not one.
    if (start >= 0xD800 && start <= 0xDFFF) {  // surrogates (blocks never straddle them)
      open = false;
      continue;
    }
    const std::size_t block = kBlockOf[start >> kBlockShift];
    std::bitset<kBlockSize>& in = answers[block];
    // The first occurrence of a table block fills its bitset by asking `member` about each of its
    // code points; later occurrences of the same table block reuse those answers.
    if (!known[block]) {
      for (char32_t i = 0; i < kBlockSize; ++i) in[i] = member(start + i) == value;
      known[block] = true;
    }
    // A block entirely in or out is handled in one step; a mixed block is walked code point by
    // code point.
    if (in.all()) {
      extend(start, start + kBlockSize - 1);
    } else if (in.none()) {
      open = false;
    } else {
      for (char32_t i = 0; i < kBlockSize; ++i) {
        if (in[i]) {
          extend(start + i, start + i);
        } else {
          open = false;
        }
      }
    }
  }
  return out;
}

// ---- UTF-8 ----------------------------------------------------------------

namespace {

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Returns length 0 past the end; a stray continuation byte, 0xC0, 0xC1 or 0xF5-0xFF, a truncated
// sequence, a non-continuation byte inside a sequence, an overlong form, a surrogate or a value
// above U+10FFFF each give U+FFFD of length 1, so the caller resumes at the next byte.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos >= n) return {kReplacementChar, 0};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char b0 = s[pos];
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // Starting at 0xC2 excludes 0xC0 and 0xC1, whose two-byte forms could only encode values below
  // 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacementChar, 1};
  }
  if (n - pos < len) return {kReplacementChar, 1};
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = s[pos + i];
    if (!is_continuation(b)) return {kReplacementChar, 1};
    // Example, "€" as E2 82 AC: cp starts at 0x2, becomes (0x2 << 6) | 0x02 = 0x82, then (0x82 <<
    // 6) | 0x2C = 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches what the lead-byte ranges let through: E0 80 80 gives 0 < 0x800, F4 90 80 80 gives
  // 0x110000, ED A0 80 gives 0xD800.
  if (cp < min || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {kReplacementChar, 1};
  }
  return {cp, len};
}

std::size_t char_length_at(std::string_view text, std::size_t pos) {
  return decode_at(text, pos).length;
}

std::size_t encoded_length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  if (c <= kMaxCodePoint) return 4;
  // Matches append_utf8, which writes U+FFFD, three bytes, for values above U+10FFFF; surrogates
  // also land in the three-byte branch above.
  return 3;  // encoded as U+FFFD
}

void append_utf8(std::string& out, char32_t c) {
  // Replacing before choosing a branch keeps every branch's output valid UTF-8.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > kMaxCodePoint) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Example, U+00E9: 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// A genuine U+FFFD in the text decodes with length 3 and is accepted; only the length-1
// replacement that decode_at gives for a malformed byte is rejected.
bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (pos < text.size()) {
    // ASCII runs, eight bytes at a time.
    while (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, s + pos, 8);
      // The mask tests the high bit of each of the eight bytes; memcpy makes the load valid at any
      // alignment.
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos >= text.size()) break;
    if (s[pos] < 0x80) {
      ++pos;
      continue;
    }
    Decoded d = decode_at(text, pos);
    if (d.code_point == kReplacementChar && d.length == 1) return false;
    pos += d.length;
  }
  return true;
}

bool is_char_boundary(std::string_view text, std::size_t pos) {
  // 0 and text.size() are boundaries; any pos beyond the end is not.
  if (pos == 0 || pos >= text.size()) return pos <= text.size();
  return !is_continuation(static_cast<unsigned char>(text[pos]));
}

// Example: in "é!" (C3 A9 21), pos 1 is a continuation byte, so the result is 0.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // A UTF-8 character is at most 4 bytes, so at most 3 steps back.
  std::size_t limit = pos >= 3 ? pos - 3 : 0;
  while (pos > limit && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // Steps forward over continuation bytes, at most three, stopping at the end of text.
  std::size_t limit = pos + 3;
  while (pos < text.size() && pos < limit &&
         is_continuation(static_cast<unsigned char>(text[pos]))) {
    ++pos;
  }
  return pos;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  // Counts every byte that is not a continuation byte, without decoding.
  for (char ch : text) count += !is_continuation(static_cast<unsigned char>(ch));
  return count;
}

std::string_view prefix_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  // Steps by decode_at lengths, so each malformed byte counts as one character.
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += decode_at(text, pos).length;
  return text.substr(0, pos);
}

// ---- Case -----------------------------------------------------------------

namespace {

// Decodes the character at `pos` (< text.size()) as lower-casing reads it: a
// malformed sequence becomes one U+FFFD for each maximal part of it that
// could begin a well-formed one (so "\xE2\x82" is one U+FFFD, "\xED\xA0\x80"
// three).
Decoded decode_substituting(std::string_view text, std::size_t pos) {
  const Decoded d = decode_at(text, pos);
  // Only decode_at's length-1 replacement is refined here; well-formed characters pass through
  // unchanged.
  if (d.code_point != kReplacementChar || d.length != 1) return d;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned b0 = s[0];
  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The second byte's range narrows per lead: E0 needs A0..BF (no overlongs), ED allows 80..9F
    // (no surrogates); F0 needs 90..BF and F4 allows 80..8F (nothing above U+10FFFF).
    need = 3, lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return d;
  }
  std::size_t n = 1;
  // Example: ED A0 80 fails here since A0 > 9F, so n stays 1 and each byte later becomes its own
  // U+FFFD; E2 82 at the end of text passes, and the loop stops at left = 2.
  if (n < left && s[n] >= lo && s[n] <= hi) {
    ++n;
    while (n < need && n < left && is_continuation(s[n])) ++n;
  }
  return {kReplacementChar, n};
}

// Whether a cased letter follows `pos`, past any case-ignorable characters
// (one that is both counts as case-ignorable).
bool cased_letter_follows(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const Decoded d = decode_substituting(text, pos);
    // Eight bits keep kCased and kCaseIgnorable, the only bits read here.
    const std::uint8_t flags = record(d.code_point).flags;
    if (!(flags & kCaseIgnorable)) return (flags & kCased) != 0;
    pos += d.length;
  }
  return false;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out(text);
  // The copy made above is the ASCII result; for other text it is cleared and rebuilt, keeping its
  // capacity.
  if (is_ascii(text)) {
    for (char& ch : out) ch = ascii_lower(ch);
    return out;
  }
  out.clear();
  // Whether the characters so far end in a cased letter followed by zero or
  // more case-ignorable characters: a capital sigma there is final unless a
  // cased letter follows it the same way.
  bool after_cased = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    // ASCII bytes skip decoding but still look up their record, so after_cased follows ASCII
    // letters too.
    const Decoded d = b < 0x80 ? Decoded{b, 1} : decode_substituting(text, pos);
    const Record& r = record(d.code_point);
    if (b < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(b)));
    } else if (d.code_point == 0x3A3) {
      // Example: "ΑΣ" lowers to "ας", while "ΑΣΑ" gives "ασα" because a cased letter follows the
      // sigma.
      out += after_cased && !cased_letter_follows(text, pos + d.length) ? "\u03C2" : "\u03C3";
    } else if (r.flags & kLowerIsSpecial) {
      // With kLowerIsSpecial, r.lower is an index into kLowerSpecial, whose string may be longer
      // than one character.
      out += kLowerSpecial[r.lower];
    } else {
      // r.lower is a signed delta: U+0391 lowers to U+03B1 through a delta of 0x20; a code point
      // without a mapping keeps itself.
      append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(d.code_point) + r.lower));
    }
    // A case-ignorable character leaves after_cased as it was, so in "A'Σ" the apostrophe is
    // looked past and the sigma still counts as following a cased letter.
    if (!(r.flags & kCaseIgnorable)) after_cased = (r.flags & kCased) != 0;
    pos += d.length;
  }
  return out;
}

// ---- White_Space ----------------------------------------------------------

std::size_t leading_white_space_bytes(std::string_view text) {
  // Byte-level matching: a non-space byte, a continuation byte included, yields 0 and ends the
  // run.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t space = white_space_length(text, pos);
    if (space == 0) break;
    pos += space;
  }
  return pos;
}

std::string_view trim_start(std::string_view text) {
  return text.substr(leading_white_space_bytes(text));
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back to the lead byte of the last character; if that character does not end exactly at
    // `end` (a malformed tail), trimming stops. Example: "a\xC2\xA0" gives start 1, U+00A0 of
    // length 2, so end becomes 1.
    std::size_t start = floor_char_boundary(text, end - 1);
    Decoded d = decode_at(text, start);
    if (start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

// Both views point into `text`; the result is a substring of it.
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  // The words are views into `text` and stay valid only as long as it does.
  for_each_word(text, [&](std::string_view w) { words.push_back(w); });
  return words;
}

std::size_t count_words(std::string_view text) {
  std::size_t n = 0;
  for_each_word(text, [&](std::string_view) { ++n; });
  return n;
}

}  // namespace thalren::unicode
