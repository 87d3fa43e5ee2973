// The word-split scanner: character classes from text/unicode, looked up in
// tables built once, and one rule per alternative of the expression.
#include "tokens/word_split.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/builtin_table.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace thalren::word_split {

namespace {

// What the expression tells apart. kBreak is "\r" and "\n"; kSpace the rest
// of White_Space; kOther everything that is neither White_Space, a letter
// nor a number.
enum Class : std::uint8_t { kOther, kLetter, kNumber, kSpace, kBreak };

Class class_of(char32_t c) {
  if (c == '\r' || c == '\n') return kBreak;
  if (unicode::is_white_space(c)) return kSpace;
  if (unicode::is_letter(c)) return kLetter;
  if (unicode::is_numeric(c)) return kNumber;
  return kOther;
}

// The class of every code point below U+10000 (text is mostly there), built
// on first use and never destroyed.
struct BmpClasses {
  std::array<Class, 0x10000> of;
};

const BmpClasses& bmp_classes() {
  static const BmpClasses& table = *[] {
    auto* t = new BmpClasses;
    for (char32_t c = 0; c < 0x10000; ++c) t->of[c] = class_of(c);
    return t;
  }();
  return table;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), text_(text),
        classes_(bmp_classes().of.data()) {}

  // The rules of word_split.hpp, in order.
  std::size_t piece_end(std::size_t pos) const {
    if (s_[pos] == '\'') {  // 1
      if (const std::size_t end = contraction_end(pos + 1)) return end;
    }
    std::size_t length;
    const Class first = at(pos, length);
    if (first == kLetter) return run_end(pos + length, kLetter);  // 2
    const std::size_t next = pos + length;
    Class second = kBreak;  // stands for "no character" too: never joins anything
    std::size_t second_length = 0;
    if (next < n_) second = at(next, second_length);
    if ((first == kOther || first == kSpace) && second == kLetter) return run_end(next + second_length, kLetter);
    if (first == kNumber) {  // 3
      std::size_t end = next;
      for (int more = 0; more < 2 && end < n_; ++more) {
        std::size_t l;
        if (at(end, l) != kNumber) break;
        end += l;
      }
      return end;
    }
    if (first == kOther) return run_end(run_end(next, kOther), kBreak);  // 4
    if (s_[pos] == ' ' && second == kOther) return run_end(run_end(next + second_length, kOther), kBreak);
    // 5. White_Space: the run up to its last line break, else the whole run.
    std::size_t end = pos, after_break = 0;
    while (end < n_) {
      std::size_t l;
      const Class c = at(end, l);
      if (c == kBreak) {
        end += l;
        after_break = end;
      } else if (c == kSpace) {
        end += l;
      } else {
        break;
      }
    }
    return after_break != 0 ? after_break : end;
  }

 private:
  // The class of the character at byte i (< n_), and its length.
  Class at(std::size_t i, std::size_t& length) const {
    if (s_[i] < 0x80) {
      length = 1;
      return classes_[s_[i]];
    }
    return at_multibyte(i, length);
  }

  // at() past ASCII, out of line so that the ASCII path stays small.
  // Well-formed two- and three-byte characters are decoded here; the rest
  // (four bytes, malformed) as the decoder says.
  [[gnu::noinline]] Class at_multibyte(std::size_t i, std::size_t& length) const {
    const unsigned b0 = s_[i];
    if (b0 >= 0xC2 && b0 < 0xE0 && i + 1 < n_ && (s_[i + 1] & 0xC0) == 0x80) {
      length = 2;
      return classes_[(b0 & 0x1F) << 6 | (s_[i + 1] & 0x3F)];
    }
    if ((b0 & 0xF0) == 0xE0 && i + 2 < n_ && (s_[i + 1] & 0xC0) == 0x80 && (s_[i + 2] & 0xC0) == 0x80) {
      const char32_t c = (b0 & 0x0F) << 12 | (s_[i + 1] & 0x3F) << 6 | (s_[i + 2] & 0x3F);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        length = 3;
        return classes_[c];
      }
    }
    const unicode::Decoded d = unicode::decode_at(text_, i);
    length = d.length;
    return d.code_point < 0x10000 ? classes_[d.code_point] : class_of(d.code_point);
  }

  // The end of the run of `cls` characters starting at byte i.
  std::size_t run_end(std::size_t i, Class cls) const {
    for (;;) {
      // Eight ASCII bytes at a time for the long runs: letters, and
      // punctuation (code has runs of it).
      if (cls != kBreak) {
        while (i + 8 <= n_) {
          std::uint64_t word;
          std::memcpy(&word, s_ + i, 8);
          const std::uint64_t stops = cls == kLetter ? not_letters(word) : not_others(word);
          if (stops != 0) {
            i += static_cast<std::size_t>(std::countr_zero(stops)) / 8;
            break;
          }
          i += 8;
        }
      }
      while (i < n_ && s_[i] < 0x80) {
        if (classes_[s_[i]] != cls) return i;
        ++i;
      }
      if (i >= n_) return i;
      std::size_t l;
      if (at(i, l) != cls) return i;
      i += l;
    }
  }

  // Bytes of `word` as the high bit of each byte lane. The additions never
  // carry across lanes: every lane holds at most 0x7F before one.
  static constexpr std::uint64_t kLanes = 0x0101010101010101ull;
  static constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // Lanes holding a byte >= `at` (at <= 0x80), of lanes below 0x80.
  static std::uint64_t at_least(std::uint64_t low7, unsigned at) { return low7 + kLanes * (0x80 - at); }
  // Lanes that are not an ASCII letter (non-ASCII bytes included).
  static std::uint64_t not_letters(std::uint64_t word) {
    const std::uint64_t folded = (word | kLanes * 0x20) & ~kHigh;  // A-Z onto a-z
    const std::uint64_t letters = at_least(folded, 'a') & ~at_least(folded, 'z' + 1) & ~word;
    return ~letters & kHigh;
  }
  // Lanes that are an ASCII letter, digit or White_Space, or not ASCII.
  static std::uint64_t not_others(std::uint64_t word) {
    const std::uint64_t low = word & ~kHigh;
    const std::uint64_t folded = low | kLanes * 0x20;
    const std::uint64_t letters = at_least(folded, 'a') & ~at_least(folded, 'z' + 1);
    const std::uint64_t digits = at_least(low, '0') & ~at_least(low, '9' + 1);
    const std::uint64_t controls = at_least(low, 0x09) & ~at_least(low, 0x0E);  // \t \n \v \f \r
    const std::uint64_t blank = low ^ (kLanes * 0x20);
    const std::uint64_t spaces = ~(blank | ((blank | kHigh) - kLanes));  // lanes equal to ' '
    return (letters | digits | controls | spaces | word) & kHigh;
  }

  // After an apostrophe at i - 1: the end of "s", "t", "re", "ve", "m",
  // "ll" or "d" (any case, "s" also as U+017F) at i, or 0.
  std::size_t contraction_end(std::size_t i) const {
    if (i >= n_) return 0;
    const unsigned c = s_[i] | 0x20;  // ASCII letters to lower case; no other byte lands on these
    if (c == 's' || c == 't' || c == 'm' || c == 'd') return i + 1;
    const bool two = i + 1 < n_;
    if (s_[i] == 0xC5 && two && s_[i + 1] == 0xBF) return i + 2;  // U+017F LATIN SMALL LETTER LONG S
    if (!two) return 0;
    const unsigned d = s_[i + 1] | 0x20;
    if ((c == 'r' || c == 'v') && d == 'e') return i + 2;
    if (c == 'l' && d == 'l') return i + 2;
    return 0;
  }

  const unsigned char* s_;
  std::size_t n_;
  std::string_view text_;
  const Class* classes_;
};

}  // namespace

const regex::Regex& reference() {
  static const regex::Regex& re =
      *new regex::Regex(build_builtin_table("word-split regex must compile", [] { return regex::Regex(kExpression); }));
  return re;
}

std::size_t piece_end(std::string_view text, std::size_t pos) { return Scanner(text).piece_end(pos); }

}  // namespace thalren::word_split
