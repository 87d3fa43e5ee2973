// JSON repair of Python-style model output and JSON found in prose.

#include "structured/json_repair.hpp"

#include "families.hpp"

namespace jr = thalren::json_repair;

// FoundJson reaches Python as a plain tuple whose items follow this member order, giving the
// (start, end, json_string) shape that kExtractJsonObjectsDoc describes. Reordering the members
// here changes the tuples.
template <>
struct bind::TupleOf<jr::FoundJson> : bind::Members<&jr::FoundJson::start, &jr::FoundJson::end, &jr::FoundJson::json> {};

namespace {

constexpr const char kRepairJsonDoc[] =
    "Repair Python-style JSON: single-quoted strings become double-quoted and\n"
    "True, False and None outside strings become true, false and null.\n"
    "\n"
    "The text is returned unchanged when it needs none of these fixes. The result is\n"
    "not validated, and nothing else is repaired: trailing commas, unterminated\n"
    "strings, unclosed brackets, bare keys, comments and text around the JSON stay\n"
    "as they are (`{\"a\": 1,` and `[1,2,]` come back unchanged).\n"
    "normalize_json_string also drops trailing commas.";

constexpr const char kExtractJsonObjectsDoc[] =
    "Find JSON objects and arrays embedded in text.\n"
    "\n"
    "Returns a list of (start, end, json_string) tuples with UTF-8 byte offsets (end\n"
    "exclusive), in order. A span that is not valid JSON as it stands is reported\n"
    "with its repaired text when the repair parses.";

}  // namespace

const bind::Family& json_repair_family() {
  // A function-local static, so the family is built once, on the first call, and every later call
  // returns the same object. Both functions take bind::long_call, which lets the layer drop the
  // interpreter lock when the input text is long.
  static const bind::Family family{
      bind::def<"repair_json(input)", &jr::repair_json, bind::long_call>(kRepairJsonDoc),
      bind::def<"extract_json_objects(text)", &jr::extract_json_objects, bind::long_call>(kExtractJsonObjectsDoc),
  };
  return family;
}
