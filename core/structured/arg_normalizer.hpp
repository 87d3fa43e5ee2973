// Validation, classification and clean-up of tool-argument strings from model
// output. Nothing here rejects content: invalid text yields false, nullopt,
// the input unchanged or a failure flag.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::arg_normalizer {

// Whether `value` is one JSON value by the strict reader (nesting limit 128).
bool is_valid_json(std::string_view value);

// "null", "bool", "int", "float", "string", "list" or "dict" for the parsed
// top-level value (integers beyond 64 bits are "float"), or nullopt when
// `value` does not parse.
std::optional<std::string_view> get_json_type(std::string_view value);

// Turns apostrophe quotes into double quotes. Without an apostrophe the input
// is returned as is; without a double quote every apostrophe is replaced;
// otherwise a quote-state walk keeps strings opened by the other kind of quote
// intact (their double quotes escaped, their apostrophes copied) and copies
// the byte after any backslash.
std::string repair_quotes(std::string_view value);

// The first of these that parses: `value`; its repair (json_repair); the
// repair with trailing commas removed (a comma outside strings whose next
// non-White_Space character is "}" or "]"). Otherwise `value` with
// success == false.
struct Normalized {
  std::string json;
  bool success;
};
Normalized normalize_json_string(std::string_view value);
std::vector<Normalized> batch_normalize_json_strings(std::span<const std::string_view> values);

// The type a raw argument string most plausibly holds, checked in this order
// on the White_Space-trimmed text t: "null" (null, none, nil in any case),
// "bool" (true, false in any case), "int" (a signed 64-bit decimal, rewritten
// canonically), "float" (a decimal-to-double literal with inf, infinity and
// nan in any case, rewritten as the shortest round-trip text without exponent
// or trailing ".0"; NaN, inf, -inf), "list" / "dict" (bracketed JSON), else
// "string" with t. The confidence is always 1.0.
struct Coerced {
  std::string_view type_name;
  std::string value;
  double confidence;
};
Coerced coerce_string_type(std::string_view value);
std::vector<Coerced> batch_coerce_string_types(std::span<const std::string_view> values);

}  // namespace thalren::arg_normalizer
