// Per-session statistics from usage logs: JSON Lines files, plain or gzip.
//
// Records are read line by line; only "session_id" (a string, required),
// "event_type", "data"."success" and "data"."task_type" are looked at:
//   "tool_call"             adds a tool call
//   "tool_result"           adds a failure when data.success is the boolean false
//   "task_classification"   sets the task type when data.task_type is a string
// Any other record with a session id still creates the session. Lines that
// are not valid UTF-8, not one JSON object, or lack a string session id are
// skipped. When a key repeats within a record, its last value counts.
//
// Lines have no length limit, and a line is read as its bytes arrive, never
// held whole: memory grows with the sessions (their ids and task types), not
// with line length or file size.
//
// Files that cannot be opened, directories, FIFOs and devices contribute
// nothing. A read error or a corrupt or truncated gzip stream ends that file;
// what it contributed so far is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::trace {

struct SessionStats {
  std::string session_id;
  std::uint32_t tool_calls = 0;
  std::uint32_t tool_failures = 0;
  std::string task_type;
  std::uint32_t tokens = 0;  // no record field feeds it
  float completion_score = 0;
};

// Sessions with at least 2 tool calls, by completion_score descending
// (max(0, 1 - 1.5 * failures / calls) in 32-bit floats); equal scores keep the
// order in which their sessions first appeared. Counts saturate at 2^32 - 1.
std::vector<SessionStats> scan_usage_files_internal(std::span<const std::string_view> paths);

// max(0, 1 - 1.5 * failures / calls) in 32-bit floats.
float completion_score(std::uint32_t tool_calls, std::uint32_t tool_failures);

// Pickling: every field as one blob (data/wire.hpp), and back; restoring
// throws ValueError on a bad blob or on numbers a scan cannot give (fewer than
// 2 tool calls, tokens, a score that does not follow from the counts).
std::string save_session_stats(const SessionStats& stats);
SessionStats restore_session_stats(std::string_view state);

}  // namespace thalren::trace
