// Usage logs: SessionStats, scan_usage_file, scan_usage_files.

#include "structured/trace_scanner.hpp"

#include "families.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trace = thalren::trace;
using trace::SessionStats;

BIND_CLASS(trace::SessionStats);

namespace {

std::vector<SessionStats> scan_usage_file(const bind::Path& file_path) {
  // One path reuses the batch routine. The span views file_path.text in place as a one-element
  // array, so nothing is copied, and the view lasts as long as file_path, which outlives the call.
  return trace::scan_usage_files_internal(std::span<const std::string_view>(&file_path.text, 1));
}

std::vector<SessionStats> scan_usage_files(std::span<const bind::Path> file_paths) {
  // The internal routine takes string_views, so each Path contributes a view of its own text, one
  // per path in input order, and reserve sizes the vector once. The views point into the caller's
  // Path objects and stay valid until the call returns.
  std::vector<std::string_view> paths;
  paths.reserve(file_paths.size());
  for (const bind::Path& p : file_paths) paths.push_back(p.text);
  return trace::scan_usage_files_internal(paths);
}

}  // namespace

const bind::Family& trace_scanner_family() {
  // Both scanners are bound with release_gil, so the file reading and aggregation run without the
  // interpreter lock.
  static const bind::Family family{
      bind::Class<SessionStats>("SessionStats", "Per-session aggregated statistics from usage.jsonl scanning.")
          .property<"session_id", &SessionStats::session_id>()
          .property<"tool_calls", &SessionStats::tool_calls>()
          .property<"tool_failures", &SessionStats::tool_failures>()
          .property<"task_type", &SessionStats::task_type>()
          .property<"tokens", &SessionStats::tokens>("Always 0: no field of the usage records feeds it.")
          .property<"completion_score", &SessionStats::completion_score>()
          .pickle<&trace::save_session_stats, &trace::restore_session_stats>(),
      bind::def<"scan_usage_file(file_path)", &scan_usage_file, bind::release_gil>(
          "Scan a single JSONL file (plain or gzip) and aggregate per-session stats.\n"
          "\n"
          "Handles both `.jsonl` and `.jsonl.gz` files automatically based on extension.\n"
          "Malformed lines are silently skipped."),
      bind::def<"scan_usage_files(file_paths)", &scan_usage_files, bind::release_gil>("Scan multiple JSONL files and merge results."),
  };
  return family;
}
