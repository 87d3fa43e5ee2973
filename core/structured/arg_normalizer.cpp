// Validation, classification and clean-up of tool-argument strings.
#include "structured/arg_normalizer.hpp"

#include "data/json.hpp"
#include "structured/json_repair.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace thalren::arg_normalizer {

bool is_valid_json(std::string_view value) { return json::classify(value).has_value(); }

std::optional<std::string_view> get_json_type(std::string_view value) {
  const std::optional<json::Kind> kind = json::classify(value);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case json::Kind::kNull: return "null";
    case json::Kind::kBool: return "bool";
    case json::Kind::kInt: return "int";
    case json::Kind::kFloat: return "float";
    case json::Kind::kString: return "string";
    case json::Kind::kArray: return "list";
    case json::Kind::kObject: return "dict";
  }
  // Reached only for a Kind value outside the listed enumerators, which gets nullopt like text
  // that does not parse.
  return std::nullopt;
}

// Example of the walk: {'a': "it's"} becomes {"a": "it's"}, because the apostrophe inside the
// double-quoted string is neither the opening quote nor a double quote and is copied; 'say "hi"'
// becomes "say \"hi\"".
std::string repair_quotes(std::string_view value) {
  std::string storage(value);
  // With no apostrophe there is nothing to convert, and with no double quote no string can clash,
  // so a plain swap is enough.
  if (value.find('\'') == std::string_view::npos) return storage;
  if (value.find('"') == std::string_view::npos) {
    std::replace(storage.begin(), storage.end(), '\'', '"');
    return storage;
  }
  storage.clear();
  // The extra tenth leaves room for the backslashes added when double quotes inside apostrophe
  // strings are escaped.
  storage.reserve(value.size() + value.size() / 10);
  bool in_string = false, escaped = false;
  // The quote that opened the current string; only the same character closes it, and both ends are
  // written as double quotes.
  char quote = '"';
  for (const char c : value) {
    if (escaped) {
      storage += c;
      escaped = false;
    } else if (c == '\\') {
      storage += c;
      escaped = true;
    } else if (c == '\'' || c == '"') {
      if (!in_string) {
        storage += '"';
        in_string = true;
        quote = c;
      } else if (c == quote) {
        storage += '"';
        in_string = false;
      } else if (c == '"') {
        // A double quote inside an apostrophe string would end the rewritten string early, so it
        // is escaped instead.
        storage += "\\\"";
      } else {
        storage += c;
      }
    } else {
      storage += c;
    }
  }
  return storage;
}

namespace {

// Drops every comma outside strings whose next non-White_Space character is
// "}" or "]". A backslash, in or out of strings, makes the next byte plain.
std::string remove_trailing_commas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (c == ',' && !in_string) {
      std::size_t j = i + 1;
      while (j < s.size()) {
        const std::size_t w = unicode::white_space_length(s, j);
        if (w == 0) break;
        j += w;
      }
      // Skipping the append drops only the comma; the White_Space after it is still copied by
      // later iterations, so "[1, ]" becomes "[1 ]".
      if (j < s.size() && (s[j] == '}' || s[j] == ']')) continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

Normalized normalize_json_string(std::string_view value) {
  if (is_valid_json(value)) return {std::string(value), true};
  std::string storage;
  // The repaired view is copied into each result before storage goes out of scope.
  const std::string_view repaired = json_repair::repair_json_internal(value, storage);
  if (is_valid_json(repaired)) return {std::string(repaired), true};
  // The comma pass runs on the repaired text, not on value, so both fixes can combine.
  std::string without_commas = remove_trailing_commas(repaired);
  if (is_valid_json(without_commas)) return {std::move(without_commas), true};
  // On failure the original input is returned, not the partly repaired text.
  return {std::string(value), false};
}

std::vector<Normalized> batch_normalize_json_strings(std::span<const std::string_view> values) {
  std::vector<Normalized> out;
  out.reserve(values.size());
  for (const std::string_view v : values) out.push_back(normalize_json_string(v));
  return out;
}

namespace {

// Only text is folded; lower must already be lower-case ASCII, so "NULL" matches "null" but a
// second argument of "Null" never matches anything.
bool equals_ascii_ci(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A base-10 signed 64-bit integer with an optional sign.
std::optional<std::int64_t> parse_int64(std::string_view t) {
  const bool sign = !t.empty() && (t[0] == '+' || t[0] == '-');
  // An empty t or a lone sign fails here, so the t[0] read on the next line always has a byte.
  if (!all_ascii_digits(t.substr(sign ? 1 : 0))) return std::nullopt;
  const std::string_view digits = t[0] == '+' ? t.substr(1) : t;  // from_chars takes '-' only
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A value past the int64 range, such as 9223372036854775808, fails with result_out_of_range and
  // is then tried as a float by coerce_string_type.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The value of a literal that from_chars found out of the double range:
// infinity when its decimal magnitude is large, zero when it is small.
double out_of_range_value(std::string_view s) {
  const bool negative = s[0] == '-';
  if (negative) s.remove_prefix(1);
  const std::size_t e_at = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e_at);
  // The power of ten of the leading non-zero digit, without the exponent.
  std::int64_t magnitude = 0;
  // Worked: "123.4e400" gives point 3, first 0, magnitude 3, then 403, so infinity; "0.0012e-400"
  // gives point 1, first 4, magnitude -2, then -402, so zero. A mantissa of only zeros and points
  // keeps magnitude 0 and gives zero.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first != std::string_view::npos) {
    magnitude = first < point ? static_cast<std::int64_t>(point - first)
                              : -static_cast<std::int64_t>(first - point) + 1;
  }
  if (e_at != std::string_view::npos) {
    std::string_view exp = s.substr(e_at + 1);
    const bool exp_negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    std::int64_t e = 0;
    // Clamping at one billion keeps a very long exponent string from overflowing the 64-bit
    // accumulator.
    for (const char c : exp) e = std::min<std::int64_t>(e * 10 + (c - '0'), 1'000'000'000);
    magnitude += exp_negative ? -e : e;
  }
  // A positive magnitude is taken as overflow and anything else as underflow; the sign is
  // reapplied, so "-1e999" gives negative infinity.
  const double v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -v : v;
}

// A decimal literal, "inf", "infinity" or "nan" (any case), with an optional
// sign; the whole text must be the literal.
std::optional<double> parse_double(std::string_view t) {
  // from_chars rejects a leading '+', so it is removed here; a second sign after it is refused, or
  // "+-1" would read as -1.
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) return std::nullopt;
  }
  // from_chars also takes "nan(chars)"; a plain literal has no parenthesis.
  if (t.empty() || t.find('(') != std::string_view::npos) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // Trailing bytes reject the literal; this is checked before the error code because an
  // out-of-range literal still reports where its pattern ended.
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return out_of_range_value(t);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// The shortest digits that read back as `v`, written out in positional
// notation (1e23 gives "100000000000000000000000", not the double's exact
// value 99999999999999991611392).
std::string shortest_fixed(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  // Without a precision, to_chars gives the shortest scientific text that reads back as v, which
  // supplies both the digits and the exponent.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // [-]d[.ddd]e(+|-)dd
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  const std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars does not accept '+', so it is skipped; leading zeros of the exponent, as in "e+03",
  // parse normally.
  std::from_chars(exp_text.data() + (exp_text.front() == '+'), exp_text.data() + exp_text.size(), exp);
  const int k = static_cast<int>(digits.size());
  // Worked: 1234.5 is "1.2345e+03", digits 12345, exp 3, k 5, so the middle branch gives "1234.5";
  // 0.0015 is "1.5e-03", so the last gives "0.0015"; 2.0 is "2e+00", giving "2" with no point;
  // -0.0 gives "-0".
  if (exp >= k - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - (k - 1)), '0');
  } else if (exp >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace

Coerced coerce_string_type(std::string_view value) {
  const std::string_view t = unicode::trim(value);
  if (equals_ascii_ci(t, "null") || equals_ascii_ci(t, "none") || equals_ascii_ci(t, "nil")) {
    return {"null", "null", 1.0};
  }
  if (equals_ascii_ci(t, "true")) return {"bool", "true", 1.0};
  if (equals_ascii_ci(t, "false")) return {"bool", "false", 1.0};
  // Integers are tried before floats, so "007" becomes int "7" rather than a float.
  if (const std::optional<std::int64_t> i = parse_int64(t)) return {"int", std::to_string(*i), 1.0};
  if (const std::optional<double> d = parse_double(t)) return {"float", shortest_fixed(*d), 1.0};
  // Only bracketed text that also parses as JSON becomes a list or dict; "[1, 2,]" falls through
  // to string.
  if (t.size() >= 2 && ((t.front() == '[' && t.back() == ']') || (t.front() == '{' && t.back() == '}'))) {
    if (is_valid_json(t)) return {t.front() == '[' ? "list" : "dict", std::string(t), 1.0};
  }
  return {"string", std::string(t), 1.0};
}

std::vector<Coerced> batch_coerce_string_types(std::span<const std::string_view> values) {
  std::vector<Coerced> out;
  out.reserve(values.size());
  for (const std::string_view v : values) out.push_back(coerce_string_type(v));
  return out;
}

}  // namespace thalren::arg_normalizer
