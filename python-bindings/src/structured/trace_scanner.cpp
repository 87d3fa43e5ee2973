// Usage logs: SessionStats, scan_usage_file, scan_usage_files.

#include "structured/trace_scanner.hpp"

#include "families.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

using PySessionStats = thalren::trace::SessionStats;

namespace {

std::string_view session_id(const PySessionStats& s) { return s.session_id; }
std::uint32_t tool_calls(const PySessionStats& s) { return s.tool_calls; }
std::uint32_t tool_failures(const PySessionStats& s) { return s.tool_failures; }
std::string_view task_type(const PySessionStats& s) { return s.task_type; }
std::uint32_t tokens(const PySessionStats& s) { return s.tokens; }
float completion_score(const PySessionStats& s) { return s.completion_score; }

std::vector<PySessionStats> scan_usage_file(std::string_view file_path) {
  return thalren::trace::scan_usage_files_internal(std::span<const std::string_view>(&file_path, 1));
}
std::vector<PySessionStats> scan_usage_files(std::vector<std::string_view> file_paths) {
  return thalren::trace::scan_usage_files_internal(file_paths);
}

}  // namespace

const bind::Family& trace_scanner_family() {
  static const bind::Family family{
      bind::Class<PySessionStats>("SessionStats", "Per-session aggregated statistics from usage.jsonl scanning.")
          .property<"session_id", &session_id>()
          .property<"tool_calls", &tool_calls>()
          .property<"tool_failures", &tool_failures>()
          .property<"task_type", &task_type>()
          .property<"tokens", &tokens>()
          .property<"completion_score", &completion_score>(),
      bind::def<"scan_usage_file(file_path)", &scan_usage_file>(
          "Scan a single JSONL file (plain or gzip) and aggregate per-session stats.\n"
          "\n"
          "Handles both `.jsonl` and `.jsonl.gz` files automatically based on extension.\n"
          "Malformed lines are silently skipped."),
      bind::def<"scan_usage_files(file_paths)", &scan_usage_files>("Scan multiple JSONL files and merge results."),
  };
  return family;
}
