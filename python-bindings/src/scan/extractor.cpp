// Text extractors: file paths, code blocks, shell commands and tool-call
// guesses from free-form model output.

#include "scan/extractor.hpp"

#include "families.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ex = thalren::extractor;

// {"tool": str, "args": {name: str, ...}, "confidence": float, "source": str},
// keys in this insertion order.
// (Annotated dict[str, Any] | None: its values differ in type by key.)
std::optional<bind::OrderedDict<bind::Ref>> extract_tool_call(std::string_view text, std::string_view tool_name,
                                                              std::optional<std::string_view> current_file) {
  // The qualified call reaches the extractor's function; an unqualified extract_tool_call here
  // would resolve to this wrapper and recurse.
  std::optional<ex::ToolCallGuess> guess = ex::extract_tool_call(text, tool_name, current_file);
  if (!guess) return std::nullopt;
  // The values are stored as already-converted Refs rather than as one typed value, since a single
  // OrderedDict must hold a nested dict beside plain scalars.
  bind::OrderedDict<bind::Ref> out;
  out.add("tool", bind::to_python(guess->tool));
  // args is moved out of the guess into a string-keyed OrderedDict, so its entries reach Python as
  // a nested dict in the order the guess holds them; only args is moved, and confidence and source
  // are still read from the guess afterwards.
  out.add("args", bind::to_python(bind::OrderedDict<std::string, std::string_view>{std::move(guess->args)}));
  out.add("confidence", bind::to_python(guess->confidence));
  out.add("source", bind::to_python(guess->source));
  return out;
}

constexpr const char kExtractFilePathDoc[] =
    "Extract the first plausible file path (with an extension) from model output, or None.";

constexpr const char kBatchExtractFilePathsDoc[] =
    "extract_file_path for each text, in input order.\n"
    "\n"
    "The whole list crosses the Python boundary once; batches of 10 or more\n"
    "texts are processed in parallel. Results equal per-item calls.";

constexpr const char kExtractCodeBlocksDoc[] =
    "Extract the bodies of fenced code blocks; without any, the indented code blocks\n"
    "with their common indentation removed.";

constexpr const char kExtractShellCommandsDoc[] =
    "Extract shell commands from shell code fences, 'run:'-style quotes and '$ ' prompt lines.";

constexpr const char kExtractToolCallDoc[] =
    "Guess a call of the named tool (ls, shell, read or write) from prose.\n"
    "\n"
    "Returns a dict with the keys tool, args, confidence and source, or None when\n"
    "the tool is unknown or the text does not hold what the tool needs.";

}  // namespace

// The five names here must match entries in kRegistrationOrder. extract_tool_call is bound to the
// local wrapper above rather than to ex::extract_tool_call, and it is the only entry without
// bind::long_call.
const bind::Family& extractor_family() {
  // One Family instance is created on the first call and returned by reference after that.
  static const bind::Family family{
      bind::def<"extract_file_path(text)", &ex::extract_file_path, bind::long_call>(kExtractFilePathDoc),
      bind::def<"extract_code_blocks(text)", &ex::extract_code_blocks, bind::long_call>(kExtractCodeBlocksDoc),
      bind::def<"extract_shell_commands(text)", &ex::extract_shell_commands, bind::long_call>(kExtractShellCommandsDoc),
      bind::def<"extract_tool_call(text, tool_name, current_file=None)", &extract_tool_call>(
          kExtractToolCallDoc),
      bind::def<"batch_extract_file_paths(texts)", &ex::batch_extract_file_paths, bind::long_call>(kBatchExtractFilePathsDoc),
  };
  return family;
}
