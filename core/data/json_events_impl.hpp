// The streaming JSON event reader's definitions (see json_events.hpp), for
// readers over a handler class of their own.
#pragma once

#include "data/json_events.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/unicode.hpp"

namespace thalren::json {
namespace events_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Bytes of `v` equal to zero (exact for the lowest one, which is all we use).
constexpr std::uint64_t zero_bytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// A byte that ends the plain part of a string: '"', '\\', a control
// character (< 0x20) or a non-ASCII byte (checked as UTF-8).
inline std::uint64_t special_bytes(std::uint64_t v) {
  return zero_bytes(v ^ (kOnes * '"')) | zero_bytes(v ^ (kOnes * '\\')) | ((v - kOnes * 0x20) & ~v & kHighs) |
         (v & kHighs);
}

// The first byte in [p, end) that ends the plain part of a string (as
// special_bytes()), or `end`.
[[gnu::always_inline]] inline const unsigned char* find_special(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: below 0x20 are the control characters and every byte >= 0x80.
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const std::uint64_t special = special_bytes(v);
    if (special != 0) return p + __builtin_ctzll(special) / 8;
    p += 8;
  }
  while (p != end && *p != '"' && *p != '\\' && *p >= 0x20 && *p < 0x80) ++p;
  return p;
}

inline bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

inline bool space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A token checked against the bytes at hand: complete, malformed, or a valid
// beginning cut off by the end of the piece.
enum class Check { kOk, kBad, kShort };

// The UTF-8 sequence at p (lead byte >= 0x80). kOk sets its length; kShort
// sets how many bytes are missing and the range of the next one.
inline Check utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& n, std::uint8_t& need,
                    std::uint8_t& next_lo, std::uint8_t& next_hi) {
  const unsigned char c = p[0];
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return Check::kBad;
  }
  const std::size_t have = std::min(n, static_cast<std::size_t>(end - p));
  if (have >= 2 && (p[1] < lo || p[1] > hi)) return Check::kBad;
  for (std::size_t i = 2; i < have; ++i) {
    if ((p[i] & 0xC0) != 0x80) return Check::kBad;
  }
  if (have == n) return Check::kOk;
  need = static_cast<std::uint8_t>(n - have);
  next_lo = have == 1 ? lo : 0x80;
  next_hi = have == 1 ? hi : 0xBF;
  return Check::kShort;
}

// Four hex digits at p.
inline Check hex4(const unsigned char* p, const unsigned char* end, std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (p + i == end) return Check::kShort;
    const int d = hex_value(p[i]);
    if (d < 0) return Check::kBad;
    out = out * 16 + static_cast<std::uint32_t>(d);
  }
  return Check::kOk;
}

// The escape at p (a backslash): its length and code point. A high surrogate
// must be followed by an escaped low one; a lone low surrogate is refused.
inline Check escape(const unsigned char* p, const unsigned char* end, std::size_t& used, char32_t& cp) {
  if (end - p < 2) return Check::kShort;
  used = 2;
  switch (p[1]) {
    case '"': cp = '"'; return Check::kOk;
    case '\\': cp = '\\'; return Check::kOk;
    case '/': cp = '/'; return Check::kOk;
    case 'b': cp = '\b'; return Check::kOk;
    case 'f': cp = '\f'; return Check::kOk;
    case 'n': cp = '\n'; return Check::kOk;
    case 'r': cp = '\r'; return Check::kOk;
    case 't': cp = '\t'; return Check::kOk;
    case 'u': break;
    default: return Check::kBad;
  }
  std::uint32_t unit;
  if (Check c = hex4(p + 2, end, unit); c != Check::kOk) return c;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return Check::kBad;  // a lone low surrogate
  used = 6;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (end - p < 7) return Check::kShort;
    if (p[6] != '\\') return Check::kBad;
    if (end - p < 8) return Check::kShort;
    if (p[7] != 'u') return Check::kBad;
    std::uint32_t low;
    if (Check c = hex4(p + 8, end, low); c != Check::kOk) return c;
    if (low < 0xDC00 || low > 0xDFFF) return Check::kBad;
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    used = 12;
  }
  cp = static_cast<char32_t>(unit);
  return Check::kOk;
}

// Positions in the number grammar; the accepting ones end a number anywhere.
enum Number : std::uint8_t { kStart, kMinus, kZero, kInt, kDot, kFrac, kExpMark, kExpSign, kExp };

inline bool accepting(std::uint8_t n) { return n == kZero || n == kInt || n == kFrac || n == kExp; }

constexpr char kTrue[] = "true";
constexpr char kFalse[] = "false";
constexpr char kNull[] = "null";

// A number at p read whole, when the piece holds all of it: kOk when it ends
// before `end`, kShort when the piece ends first (number_body() then reads
// it in pieces), kBad when malformed.
// The end of the run of digits at p (eight bytes at a time: a byte is a
// digit when its high nibble is 3 and adding 6 leaves it so; a carry out of
// a byte only follows a byte that is no digit).
[[gnu::always_inline]] inline const unsigned char* skip_digits(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThree = 0x3030303030303030ull;
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const std::uint64_t other = ((v & kHigh) ^ kThree) | (((v + 0x0606060606060606ull) & kHigh) ^ kThree);
    if (other != 0) return p + __builtin_ctzll(other) / 8;
    p += 8;
  }
  while (p != end && digit(*p)) ++p;
  return p;
}

[[gnu::always_inline]] inline Check scan_number(const unsigned char*& p, const unsigned char* end) {
  if (*p == '-') ++p;
  if (p == end) return Check::kShort;
  if (*p == '0') {
    ++p;
  } else if (digit(*p)) {
    p = skip_digits(p, end);
  } else {
    return Check::kBad;
  }
  if (p == end) return Check::kShort;
  if (*p == '.') {
    if (++p == end) return Check::kShort;
    if (!digit(*p)) return Check::kBad;
    p = skip_digits(p, end);
    if (p == end) return Check::kShort;
  }
  if (*p == 'e' || *p == 'E') {
    if (++p == end) return Check::kShort;
    if (*p == '+' || *p == '-') {
      if (++p == end) return Check::kShort;
    }
    if (!digit(*p)) return Check::kBad;
    p = skip_digits(p, end);
    if (p == end) return Check::kShort;
  }
  return Check::kOk;
}

}  // namespace events_detail

template <class Handler>
void BasicEventReader<Handler>::begin(Handler& handler) {
  using namespace events_detail;
  handler_ = &handler;
  state_ = State::kValue;
  depth_ = 0;
  utf8_need_ = 0;
  escape_size_ = 0;
  quiet_ = 0;
  handler.skip_value = false;
}

template <class Handler>
bool BasicEventReader<Handler>::feed(std::string_view piece) {
  using namespace events_detail;
  if (state_ == State::kFailed) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  return run(p, p + piece.size());
}

template <class Handler>
bool BasicEventReader<Handler>::finish() {
  using namespace events_detail;
  if (state_ == State::kNumber) {
    if (!accepting(number_) || (quiet_ == 0 && !handler_->number({}, true))) return fail();
    state_ = State::kAfter;
  }
  return state_ == State::kAfter && depth_ == 0;
}

template <class Handler>
bool BasicEventReader<Handler>::read(std::string_view text, Handler& handler) {
  using namespace events_detail;
  begin(handler);
  return feed(text) && finish();
}

// Inside a string: the part in this piece began at `start`, and p is where
// reading goes on. The part is a view of the text until an escape is met,
// and decoded into scratch_ from there on (`decoded`).
// Inlined: strings are most of a record, and a call per string costs more
// than reading a short one.
template <class Handler>
[[gnu::always_inline]] inline typename BasicEventReader<Handler>::Step BasicEventReader<Handler>::string_body(const unsigned char*& p,
                                                                         const unsigned char* end, bool key,
                                                                         const unsigned char* start, bool decoded) {
  using namespace events_detail;
  const bool quiet = quiet_ != 0;
  for (;;) {
    p = find_special(p, end);
    if (p == end) break;
    const unsigned char c = *p;
    if (c == '"') {
      std::string_view part(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
      ++p;
      if (quiet) return Step::kEnded;
      if (decoded) part = scratch_.append(part);
      return (key ? handler_->key(part, true) : handler_->string(part, true)) ? Step::kEnded : Step::kBad;
    }
    if (c == '\\' && quiet) {  // checked, not decoded
      if (end - p >= 2) {
        const unsigned char e = p[1];
        if (e == 'n' || e == '"' || e == '\\' || e == 't' || e == '/' || e == 'r' || e == 'b' || e == 'f') {
          p += 2;
          continue;
        }
      }
      std::size_t used;
      char32_t cp;
      const Check check = escape(p, end, used, cp);
      if (check == Check::kBad) return Step::kBad;
      if (check == Check::kShort) {
        escape_size_ = static_cast<std::uint8_t>(end - p);
        std::memcpy(escape_, p, escape_size_);
        p = end;
        return Step::kPieceEnd;
      }
      p += used;
      continue;
    }
    if (c == '\\') {
      if (!decoded) {
        scratch_.clear();
        decoded = true;
      }
      scratch_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
      std::size_t used;
      char32_t cp;
      const Check check = escape(p, end, used, cp);
      if (check == Check::kBad) return Step::kBad;
      if (check == Check::kShort) {
        escape_size_ = static_cast<std::uint8_t>(end - p);
        std::memcpy(escape_, p, escape_size_);
        p = start = end;
        break;
      }
      unicode::append_utf8(scratch_, cp);
      p += used;
      start = p;
    } else if (c < 0x20) {
      return Step::kBad;
    } else if (c >= 0x80) {
      // Runs of two- and three-byte sequences (no surrogate or overlong
      // lead) inline; the rest, and sequences cut by the piece's end, below.
      const unsigned char* const run_start = p;
      while (p != end && *p >= 0x80) {
        const unsigned char d = *p;
        if (d >= 0xC2 && d <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
          p += 2;
        } else if (d >= 0xE1 && d <= 0xEF && d != 0xED && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
                   (p[2] & 0xC0) == 0x80) {
          p += 3;
        } else {
          break;
        }
      }
      if (p != run_start) continue;
      std::size_t n;
      const Check check = utf8_sequence(p, end, n, utf8_need_, utf8_lo_, utf8_hi_);
      if (check == Check::kBad) return Step::kBad;
      if (check == Check::kShort) {
        p = end;
        break;
      }
      p += n;
    } else {
      ++p;  // a false positive of the word test
    }
  }
  // The piece ends inside the string: hand over its part so far.
  if (quiet) return Step::kPieceEnd;
  std::string_view part(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  if (decoded) part = scratch_.append(part);
  if (part.empty()) return Step::kPieceEnd;
  return (key ? handler_->key(part, false) : handler_->string(part, false)) ? Step::kPieceEnd : Step::kBad;
}

// The grammar over one piece, iteratively: a stack of open containers, no
// recursion. The state lives in a local while the piece is read.
//
// GO moves to the next state; when a byte other than whitespace follows
// (the usual case in compact records), it jumps straight to that state's
// code: a direct jump per token predicts far better than a round through
// the dispatch on the state.
#define GO(next, label)                   \
  {                                       \
    state = (next);                       \
    if (p != end && *p > ' ') goto label; \
    continue;                             \
  }
template <class Handler>
bool BasicEventReader<Handler>::run(const unsigned char* p, const unsigned char* end) {
  using namespace events_detail;
  State state = state_;
  Handler& h = *handler_;
  for (;;) {
    if (state < State::kString) {
      while (p != end && space(*p)) ++p;
    }
    if (p == end) {
      state_ = state;
      return true;
    }
    switch (state) {
      case State::kValueOrEnd:
      value_or_end:
        if (*p == ']') {
          ++p;
          --depth_;
          if (!closed(h, false)) return fail();
          GO(State::kAfter, after_value);
        }
        [[fallthrough]];
      case State::kValue:
      value: {
        const unsigned char c = *p;
        if (c == '"') {
          ++p;
          const Step step = string_body(p, end, false, p, false);
          if (step == Step::kBad) return fail();
          if (step == Step::kPieceEnd) {
            state = State::kString;
            continue;
          }
          GO(after(), after_value);
        }
        if (c == '{' || c == '[') {
          if (depth_ >= max_depth_) return fail();
          ++p;
          open_[depth_++] = static_cast<char>(c);
          if (quiet_ == 0 && !(c == '{' ? h.start_object() : h.start_array())) return fail();
          if (c == '{') GO(State::kKeyOrEnd, key_or_end);
          GO(State::kValueOrEnd, value_or_end);
        }
        if (c == 't' || c == 'f' || c == 'n') {
          const std::string_view word = c == 't' ? std::string_view(kTrue) : c == 'f' ? kFalse : kNull;
          if (static_cast<std::size_t>(end - p) >= word.size()) {
            // The last four bytes of the word (all of "true" and "null").
            std::uint32_t have, want;
            std::memcpy(&have, p + word.size() - 4, 4);
            std::memcpy(&want, word.data() + word.size() - 4, 4);
            if (have != want) return fail();
            p += word.size();
            if (quiet_ == 0 && !(c == 'n' ? h.null() : h.boolean(c == 't'))) return fail();
            GO(after(), after_value);
          }
          literal_ = word.data();
          state = State::kLiteral;
          continue;
        }
        const unsigned char* start = p;
        const Check check = scan_number(p, end);
        if (check == Check::kBad) return fail();
        if (check == Check::kOk) {
          if (quiet_ == 0 &&
              !h.number(std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start)),
                        true)) {
            return fail();
          }
          GO(after(), after_value);
        }
        p = start;
        number_ = kStart;
        state = State::kNumber;
        continue;
      }
      case State::kKeyOrEnd:
      key_or_end:
        if (*p == '}') {
          ++p;
          --depth_;
          if (!closed(h, true)) return fail();
          GO(State::kAfter, after_value);
        }
        [[fallthrough]];
      case State::kKey:
      key: {
        if (*p != '"') return fail();
        ++p;
        const Step step = string_body(p, end, true, p, false);
        if (step == Step::kBad) return fail();
        if (step == Step::kPieceEnd) {
          state = State::kKeyString;
          continue;
        }
        take_skip();
        // The colon usually follows at once.
        if (p != end && *p == ':') {
          ++p;
          GO(State::kValue, value);
        }
        state = State::kColon;
        continue;
      }
      case State::kColon:
        if (*p != ':') return fail();
        ++p;
        GO(State::kValue, value)
      case State::kAfter:
      after_value: {
        if (depth_ == 0) return fail();  // only whitespace may follow the value
        const char top = open_[depth_ - 1];
        const unsigned char c = *p++;
        if (c == ',') {
          if (top == '{') GO(State::kKey, key);
          GO(State::kValue, value);
        }
        if (c == '}' && top == '{') {
          --depth_;
          if (!closed(h, true)) return fail();
        } else if (c == ']' && top == '[') {
          --depth_;
          if (!closed(h, false)) return fail();
        } else {
          return fail();
        }
        GO(State::kAfter, after_value);
      }
      case State::kString:
      case State::kKeyString: {
        const bool key = state == State::kKeyString;
        const Step step = resume_string(p, end, key);
        if (step == Step::kBad) return fail();
        if (step == Step::kEnded) {
          if (key) take_skip();
          state = key ? State::kColon : after();
        }
        continue;
      }
      case State::kNumber: {
        const Step step = number_body(p, end);
        if (step == Step::kBad) return fail();
        if (step == Step::kEnded) state = after();
        continue;
      }
      case State::kLiteral:
        while (*literal_ != '\0') {
          if (p == end) {
            state_ = state;
            return true;
          }
          if (*p != static_cast<unsigned char>(*literal_)) return fail();
          ++p;
          ++literal_;
        }
        // literal_ now points at the terminator of one of the three words.
        if (quiet_ == 0 &&
            (literal_ == kTrue + 4 ? !h.boolean(true) : literal_ == kFalse + 5 ? !h.boolean(false) : !h.null())) {
          return fail();
        }
        state = after();
        continue;
      case State::kFailed:
        return false;
    }
  }
}
#undef GO

// An escape begun in an earlier piece, completed a byte at a time (at most
// twelve bytes in all). True once complete, its character in scratch_.
template <class Handler>
bool BasicEventReader<Handler>::resume_escape(const unsigned char*& p, const unsigned char* end, bool& bad) {
  using namespace events_detail;
  while (p != end) {
    escape_[escape_size_++] = *p++;
    std::size_t used;
    char32_t cp;
    const Check c = escape(escape_, escape_ + escape_size_, used, cp);
    if (c == Check::kBad) {
      bad = true;
      return false;
    }
    if (c == Check::kOk) {
      escape_size_ = 0;
      scratch_.clear();
      unicode::append_utf8(scratch_, cp);
      return true;
    }
  }
  return false;
}

// A string continued from an earlier piece: first the rest of an escape or
// of a UTF-8 sequence begun there.
template <class Handler>
typename BasicEventReader<Handler>::Step BasicEventReader<Handler>::resume_string(const unsigned char*& p, const unsigned char* end, bool key) {
  using namespace events_detail;
  if (escape_size_ != 0) {
    bool bad = false;
    if (!resume_escape(p, end, bad)) return bad ? Step::kBad : Step::kPieceEnd;
    return string_body(p, end, key, p, true);
  }
  const unsigned char* start = p;
  while (utf8_need_ != 0) {
    if (p == end) break;
    if (*p < utf8_lo_ || *p > utf8_hi_) return Step::kBad;
    ++p;
    --utf8_need_;
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
  }
  return string_body(p, end, key, start, false);
}

// A number read a byte at a time, across pieces.
template <class Handler>
typename BasicEventReader<Handler>::Step BasicEventReader<Handler>::number_body(const unsigned char*& p, const unsigned char* end) {
  using namespace events_detail;
  const unsigned char* start = p;
  const auto text = [&] {
    return std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  };
  for (;;) {
    if (p == end) {
      return p == start || quiet_ != 0 || handler_->number(text(), false) ? Step::kPieceEnd : Step::kBad;
    }
    unsigned char c = *p;
    switch (number_) {
      case kStart:
        if (c == '-') {
          ++p;
          number_ = kMinus;
          break;
        }
        [[fallthrough]];
      case kMinus:
        if (c == '0') {
          number_ = kZero;
        } else if (digit(c)) {
          number_ = kInt;
        } else {
          return Step::kBad;
        }
        ++p;
        break;
      case kInt:
        while (p != end && digit(*p)) ++p;
        if (p == end) break;
        c = *p;
        [[fallthrough]];
      case kZero:
        if (c == '.') {
          number_ = kDot;
        } else if (c == 'e' || c == 'E') {
          number_ = kExpMark;
        } else {
          return quiet_ != 0 || handler_->number(text(), true) ? Step::kEnded : Step::kBad;
        }
        ++p;
        break;
      case kDot:
        if (!digit(c)) return Step::kBad;
        ++p;
        number_ = kFrac;
        break;
      case kFrac:
        while (p != end && digit(*p)) ++p;
        if (p == end) break;
        if (*p != 'e' && *p != 'E') return quiet_ != 0 || handler_->number(text(), true) ? Step::kEnded : Step::kBad;
        ++p;
        number_ = kExpMark;
        break;
      case kExpMark:
        if (c == '+' || c == '-') {
          ++p;
          number_ = kExpSign;
          break;
        }
        [[fallthrough]];
      case kExpSign:
        if (!digit(c)) return Step::kBad;
        ++p;
        number_ = kExp;
        break;
      case kExp:
        while (p != end && digit(*p)) ++p;
        if (p == end) break;
        return quiet_ != 0 || handler_->number(text(), true) ? Step::kEnded : Step::kBad;
      default:
        return Step::kBad;
    }
  }
}

}  // namespace thalren::json
