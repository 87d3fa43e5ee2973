// The streaming JSON event reader (see json_events.hpp).
#include "data/json_events.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "text/unicode.hpp"

namespace thalren::json {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Bytes of `v` equal to zero (exact for the lowest one, which is all we use).
constexpr std::uint64_t zero_bytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// A byte that ends the plain part of a string: '"', '\\', a control
// character (< 0x20) or a non-ASCII byte (checked as UTF-8).
std::uint64_t special_bytes(std::uint64_t v) {
  return zero_bytes(v ^ (kOnes * '"')) | zero_bytes(v ^ (kOnes * '\\')) | ((v - kOnes * 0x20) & ~v & kHighs) |
         (v & kHighs);
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  std::size_t n;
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
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

// The grammar, iteratively: a stack of open containers, no recursion.
class Reader {
 public:
  Reader(std::string_view text, EventHandler& h, std::size_t max_depth, std::string& scratch,
         std::vector<char>& open)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), h_(h),
        max_depth_(max_depth), scratch_(scratch), open_(open) {
    open_.clear();
  }

  bool run() {
    enum class State { kValue, kKey, kAfter };
    State state = State::kValue;
    skip_space();
    for (;;) {
      switch (state) {
        case State::kValue: {
          if (p_ == end_) return false;
          const unsigned char c = *p_;
          if (c == '{' || c == '[') {
            if (open_.size() >= max_depth_) return false;
            ++p_;
            open_.push_back(static_cast<char>(c));
            if (!(c == '{' ? h_.start_object() : h_.start_array())) return false;
            skip_space();
            if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
              ++p_;
              open_.pop_back();
              if (!(c == '{' ? h_.end_object() : h_.end_array())) return false;
              state = State::kAfter;
            } else {
              state = c == '{' ? State::kKey : State::kValue;
            }
            continue;
          }
          std::string_view s;
          if (c == '"') {
            if (!string(s) || !h_.string(s)) return false;
          } else if (c == 't') {
            if (!literal("true") || !h_.boolean(true)) return false;
          } else if (c == 'f') {
            if (!literal("false") || !h_.boolean(false)) return false;
          } else if (c == 'n') {
            if (!literal("null") || !h_.null()) return false;
          } else {
            if (!number(s) || !h_.number(s)) return false;
          }
          state = State::kAfter;
          continue;
        }
        case State::kKey: {
          std::string_view k;
          if (p_ == end_ || *p_ != '"' || !string(k) || !h_.key(k)) return false;
          skip_space();
          if (p_ == end_ || *p_ != ':') return false;
          ++p_;
          skip_space();
          state = State::kValue;
          continue;
        }
        case State::kAfter: {
          skip_space();
          if (open_.empty()) return p_ == end_;
          if (p_ == end_) return false;
          const char top = open_.back();
          const unsigned char c = *p_++;
          if (c == ',') {
            skip_space();
            state = top == '{' ? State::kKey : State::kValue;
          } else if (c == '}' && top == '{') {
            open_.pop_back();
            if (!h_.end_object()) return false;
          } else if (c == ']' && top == '[') {
            open_.pop_back();
            if (!h_.end_array()) return false;
          } else {
            return false;
          }
          continue;
        }
      }
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool number(std::string_view& out) {
    const unsigned char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (digit(*p_)) {
      while (p_ != end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    out = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    return true;
  }

  // At the opening quote. A string without escapes is returned as a view of
  // the text; one with escapes is decoded into the scratch buffer.
  bool string(std::string_view& out) {
    const unsigned char* start = ++p_;
    bool decoded = false;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p_, 8);
        const std::uint64_t special = special_bytes(v);
        if (special != 0) {
          p_ += __builtin_ctzll(special) / 8;
          break;
        }
        p_ += 8;
      }
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        const char* s = reinterpret_cast<const char*>(start);
        const std::size_t n = static_cast<std::size_t>(p_ - start);
        ++p_;
        if (decoded) {
          scratch_.append(s, n);
          out = scratch_;
        } else {
          out = std::string_view(s, n);
        }
        return true;
      }
      if (c == '\\') {
        if (!decoded) {
          scratch_.clear();
          decoded = true;
        }
        scratch_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        if (!escape()) return false;
        start = p_;
      } else if (c < 0x20) {
        return false;
      } else if (c >= 0x80) {
        const std::size_t n = utf8_length(p_, end_);
        if (n == 0) return false;
        p_ += n;
      } else {
        ++p_;  // a false positive of the word test
      }
    }
  }

  // At a backslash: appends the escaped character to the scratch buffer.
  bool escape() {
    if (end_ - p_ < 2) return false;
    const unsigned char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"': scratch_.push_back('"'); return true;
      case '\\': scratch_.push_back('\\'); return true;
      case '/': scratch_.push_back('/'); return true;
      case 'b': scratch_.push_back('\b'); return true;
      case 'f': scratch_.push_back('\f'); return true;
      case 'n': scratch_.push_back('\n'); return true;
      case 'r': scratch_.push_back('\r'); return true;
      case 't': scratch_.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t unit;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a lone low surrogate
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    unicode::append_utf8(scratch_, static_cast<char32_t>(unit));
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_value(p_[i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  EventHandler& h_;
  std::size_t max_depth_;
  std::string& scratch_;
  std::vector<char>& open_;  // '{' or '[' per open container
};

}  // namespace

bool EventReader::read(std::string_view text, EventHandler& handler) {
  Reader reader(text, handler, max_depth_, scratch_, open_);
  return reader.run();
}

}  // namespace thalren::json
