// Validation, classification and normalisation of tool-argument strings.

#include "structured/arg_normalizer.hpp"

#include "families.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

namespace an = thalren::arg_normalizer;

std::string repair_quotes(std::string_view value) {
  std::string storage;
  const std::string_view repaired = an::repair_quotes(value, storage);
  return repaired.data() == storage.data() ? std::move(storage) : std::string(repaired);
}

std::tuple<std::string, bool> normalize_json_string(std::string_view value) {
  an::Normalized n = an::normalize_json_string(value);
  return {std::move(n.json), n.success};
}

std::vector<std::tuple<std::string, bool>> batch_normalize_json_strings(std::vector<std::string_view> values) {
  std::vector<std::tuple<std::string, bool>> out;
  out.reserve(values.size());
  for (std::string_view v : values) out.push_back(normalize_json_string(v));
  return out;
}

std::tuple<std::string_view, std::string, double> coerce_string_type(std::string_view value) {
  an::Coerced c = an::coerce_string_type(value);
  return {c.type_name, std::move(c.value), c.confidence};
}

std::vector<std::tuple<std::string_view, std::string, double>> batch_coerce_string_types(
    std::vector<std::string_view> values) {
  std::vector<std::tuple<std::string_view, std::string, double>> out;
  out.reserve(values.size());
  for (std::string_view v : values) out.push_back(coerce_string_type(v));
  return out;
}

constexpr const char kIsValidJsonDoc[] = "Whether the text is one valid JSON value.";

constexpr const char kGetJsonTypeDoc[] =
    "The type of the parsed JSON value: \"null\", \"bool\", \"int\", \"float\", \"string\",\n"
    "\"list\" or \"dict\"; None when the text is not valid JSON.";

constexpr const char kRepairQuotesDoc[] =
    "Convert single-quoted strings to double-quoted ones, escaping double quotes inside them.";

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
  static const bind::Family family{
      bind::def<"coerce_string_type(value)", &coerce_string_type>(kCoerceStringTypeDoc),
      bind::def<"batch_coerce_string_types(values)", &batch_coerce_string_types>(kBatchCoerceDoc),
      bind::def<"normalize_json_string(value)", &normalize_json_string>(kNormalizeJsonStringDoc),
      bind::def<"batch_normalize_json_strings(values)", &batch_normalize_json_strings>(kBatchNormalizeDoc),
      bind::def<"repair_quotes(value)", &repair_quotes>(kRepairQuotesDoc),
      bind::def<"is_valid_json(value)", &an::is_valid_json>(kIsValidJsonDoc),
      bind::def<"get_json_type(value)", &an::get_json_type>(kGetJsonTypeDoc),
  };
  return family;
}
