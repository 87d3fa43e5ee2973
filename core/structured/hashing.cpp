// Tool-call signatures and their similarity.
#include "structured/hashing.hpp"

#include "text/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <xxhash.h>

namespace thalren::hashing {

// Each double quote is found in turn, the text before it copied and the quote written with a
// backslash; backslashes already in text stay as they are, so say "hi" becomes "say \"hi\"".
void append_str_value(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t quote; (quote = text.find('"')) != std::string_view::npos;) {
    out.append(text.data(), quote);
    out += "\\\"";
    text.remove_prefix(quote + 1);
  }
  out += text;
  out += '"';
}

void append_int_value(std::string& out, std::int64_t v) {
  // 24 bytes hold the longest int64 text, -9223372036854775808, which is 20 characters.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void append_float_value(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    char buf[400];  // 309 integer digits at most, the point and six decimals
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    out.append(buf, end);
  }
}

void append_call_text(std::string& out, std::string_view tool_name, std::span<Entry> entries,
                      std::string_view values) {
  // string_view compares bytes as unsigned char: UTF-8 byte order.
  const auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };
  if (entries.size() <= 16) {
    // Argument lists are short; insertion sort beats the general sort here.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      // Insertion sort is stable like stable_sort, so entries with equal keys keep their given
      // order on both paths.
      for (std::size_t j = i; j > 0 && by_key(entries[j], entries[j - 1]); --j) std::swap(entries[j], entries[j - 1]);
    }
  } else {
    std::stable_sort(entries.begin(), entries.end(), by_key);
  }
  out += tool_name;
  out += ':';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += entries[i].key;
    out += '=';
    // Each value is the slice [value_begin, value_end) of the shared values buffer, copied as is.
    out += values.substr(entries[i].value_begin, entries[i].value_end - entries[i].value_begin);
  }
}

std::string signature_of(std::string_view call_text) {
  const XXH128_hash_t h = XXH3_128bits(call_text.data(), call_text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Only low64 is used; the loop writes its lowest nibble at index 15, so the digits read most
  // significant first.
  for (int i = 15, shift = 0; i >= 0; --i, shift += 4) out[i] = kHex[(h.low64 >> shift) & 15];
  return out;
}

double signature_similarity(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return 0.0;
  // This check also returns 1.0 for two empty texts, before any division by a zero size.
  if (a == b) return 1.0;
  std::size_t same = 0;
  // Worked: "abcd" and "abxd" agree at 3 of 4 positions, giving 0.75. Each text advances by its
  // own character length, so positions are paired by character count, not byte offset.
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    const unicode::Decoded ca = unicode::decode_at(a, i), cb = unicode::decode_at(b, j);
    same += ca.code_point == cb.code_point;
    i += ca.length;
    j += cb.length;
  }
  return static_cast<double>(same) / static_cast<double>(a.size());
}

}  // namespace thalren::hashing
