// JSON repair of Python-style model output and JSON found in prose.

#include "structured/json_repair.hpp"

#include "families.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

namespace jr = thalren::json_repair;

std::string repair_json(std::string_view input) {
  std::string storage;
  const std::string_view repaired = jr::repair_json_internal(input, storage);
  return repaired.data() == storage.data() ? std::move(storage) : std::string(repaired);
}

std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> extract_json_objects(std::string_view text) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> out;
  for (jr::FoundJson& f : jr::extract_json_objects(text)) out.emplace_back(f.start, f.end, std::move(f.json));
  return out;
}

constexpr const char kRepairJsonDoc[] =
    "Repair Python-style JSON: single-quoted strings become double-quoted and\n"
    "True, False and None outside double-quoted strings become true, false and null.\n"
    "\n"
    "The text is returned unchanged when it needs none of these fixes. The result is\n"
    "not validated.";

constexpr const char kExtractJsonObjectsDoc[] =
    "Find JSON objects and arrays embedded in text.\n"
    "\n"
    "Returns a list of (start, end, json_string) tuples with UTF-8 byte offsets (end\n"
    "exclusive), in order. A span that is not valid JSON as it stands is reported\n"
    "with its repaired text when the repair parses.";

}  // namespace

const bind::Family& json_repair_family() {
  static const bind::Family family{
      bind::def<"repair_json(input)", &repair_json>(kRepairJsonDoc),
      bind::def<"extract_json_objects(text)", &extract_json_objects>(kExtractJsonObjectsDoc),
  };
  return family;
}
