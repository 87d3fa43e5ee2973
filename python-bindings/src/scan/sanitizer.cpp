// Response sanitiser: cleanup, markup stripping, garbage and leakage
// detection, tool-name validation.

#include "scan/sanitizer.hpp"

#include "families.hpp"

namespace sz = thalren::sanitizer;

// (start, end, pattern_name)
template <>
struct bind::TupleOf<sz::LeakageMatch>
    : bind::Members<&sz::LeakageMatch::start, &sz::LeakageMatch::end, &sz::LeakageMatch::pattern_name> {};

// (is_valid, rejection_reason)
template <>
struct bind::TupleOf<sz::ToolNameVerdict>
    : bind::Members<&sz::ToolNameVerdict::is_valid, &sz::ToolNameVerdict::rejection_reason> {};

namespace {

// Exposes five text-cleaning functions from thalren::sanitizer to Python as one bind::Family. Each
// def pairs a Python signature string with a core function and one of the docstrings below.
// Results that are structs reach Python as tuples through the TupleOf specialisations above. Their
// Members order is the tuple layout Python callers unpack, so reordering a Members list changes
// the Python API.
constexpr const char kSanitizeResponseDoc[] =
    "Clean model output before it is shown or fed back.\n"
    "\n"
    "Removes leaked tool-call markup, reasoning-channel tokens and echoed\n"
    "system-prompt phrases, drops lines that start with tool-call fragments,\n"
    "shrinks long runs of blank lines and trims the result.";

constexpr const char kStripMarkupDoc[] =
    "Replace every tag by a space and collapse whitespace runs to single spaces.";

constexpr const char kIsGarbageContentDoc[] =
    "True when the content contains any tool-call or system-prompt garbage marker.";

// These are byte offsets into the UTF-8 encoding, so Python code must slice the encoded bytes, not
// the str, whenever the text holds non-ASCII characters.
constexpr const char kDetectLeakagePatternsDoc[] =
    "Find echoed system-prompt phrases.\n"
    "\n"
    "Returns (start, end, pattern_name) tuples sorted by start; offsets are\n"
    "UTF-8 byte offsets, end exclusive, each match running to the end of its line.";

// The tuple order follows the ToolNameVerdict Members list above: is_valid first, rejection_reason
// second.
constexpr const char kValidateToolNameDoc[] =
    "Judge whether a tool name proposed by a model is plausible.\n"
    "\n"
    "Returns (is_valid, rejection_reason); the reason is None exactly when the\n"
    "name is valid.";

}  // namespace

const bind::Family& sanitizer_family() {
  // A function-local static is built once, on the first call, and C++ runs that initialisation
  // only once even if first calls race. Every later call returns the same object.
  static const bind::Family family{
      bind::def<"sanitize_response(text)", &sz::sanitize_response, bind::long_call>(kSanitizeResponseDoc),
      bind::def<"is_garbage_content(content)", &sz::is_garbage_content, bind::long_call>(kIsGarbageContentDoc),
      bind::def<"detect_leakage_patterns(text)", &sz::detect_leakage_patterns, bind::long_call>(kDetectLeakagePatternsDoc),
      bind::def<"strip_markup(text)", &sz::strip_markup, bind::long_call>(kStripMarkupDoc),
      bind::def<"validate_tool_name(name)", &sz::validate_tool_name, bind::long_call>(kValidateToolNameDoc),
  };
  return family;
}
