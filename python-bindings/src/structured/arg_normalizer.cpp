// Validation, classification and normalisation of tool-argument strings.

#include "structured/arg_normalizer.hpp"

#include "families.hpp"

namespace an = thalren::arg_normalizer;

// Binds seven JSON-argument helpers from thalren::arg_normalizer to Python as one bind::Family,
// each with a docstring defined below. Normalized becomes a (json, success) tuple and Coerced a
// (type_name, value, confidence) tuple. The Members order is the order Python callers unpack. The
// two batch functions return one result per input value, in input order.
template <>
struct bind::TupleOf<an::Normalized> : bind::Members<&an::Normalized::json, &an::Normalized::success> {};
template <>
struct bind::TupleOf<an::Coerced>
    : bind::Members<&an::Coerced::type_name, &an::Coerced::value, &an::Coerced::confidence> {};

namespace {

constexpr const char kIsValidJsonDoc[] = "Whether the text is one valid JSON value.";

// Callers must check for None before comparing the result with a type name.
constexpr const char kGetJsonTypeDoc[] =
    "The type of the parsed JSON value: \"null\", \"bool\", \"int\", \"float\", \"string\",\n"
    "\"list\" or \"dict\"; None when the text is not valid JSON.";

constexpr const char kRepairQuotesDoc[] =
    "Convert single-quoted strings to double-quoted ones, escaping double quotes inside them.";

// Because failure returns the input unchanged, success is the only reliable sign of whether the
// json field was produced by normalisation.
constexpr const char kNormalizeJsonStringDoc[] =
    "Normalise a JSON-ish argument string.\n"
    "\n"
    "Tries the text as is, then its repair (quotes and Python literals), then the repair\n"
    "without trailing commas. Returns (normalized_json, success); on failure the input\n"
    "comes back unchanged with success False.";

constexpr const char kBatchNormalizeDoc[] = "normalize_json_string for each value, in order.";

constexpr const char kCoerceStringTypeDoc[] =
    "Classify a raw string value as null, bool, int, float, list, dict or string.\n"
    "\n"
    "Returns (type_name, coerced_value, confidence) with the value in canonical form.";

constexpr const char kBatchCoerceDoc[] = "coerce_string_type for each value, in order.";

}  // namespace

const bind::Family& arg_normalizer_family() {
  // Only the Python names differ from the core's: batch_coerce_string_types and
  // batch_normalize_json_strings are the plural forms.
  static const bind::Family family{
      bind::def<"coerce_string_type(value)", &an::coerce_string_type, bind::long_call>(kCoerceStringTypeDoc),
      bind::def<"batch_coerce_string_types(values)", &an::batch_coerce_string_types, bind::long_call>(kBatchCoerceDoc),
      bind::def<"normalize_json_string(value)", &an::normalize_json_string, bind::long_call>(kNormalizeJsonStringDoc),
      bind::def<"batch_normalize_json_strings(values)", &an::batch_normalize_json_strings, bind::long_call>(kBatchNormalizeDoc),
      bind::def<"repair_quotes(value)", &an::repair_quotes, bind::long_call>(kRepairQuotesDoc),
      bind::def<"is_valid_json(value)", &an::is_valid_json, bind::long_call>(kIsValidJsonDoc),
      bind::def<"get_json_type(value)", &an::get_json_type, bind::long_call>(kGetJsonTypeDoc),
  };
  return family;
}
