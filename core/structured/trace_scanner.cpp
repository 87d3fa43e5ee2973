// Per-session statistics from usage logs (JSON Lines, plain or gzip).
#include "structured/trace_scanner.hpp"

#include "data/gzip_lines.hpp"
#include "data/json_events.hpp"
#include "data/wire.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <unordered_map>

namespace thalren::trace {
namespace {

// Pulls the few fields a record contributes out of its JSON events.
class RecordFields final : public json::EventHandler {
 public:
  void reset() {
    depth_ = 0;
    top_ = Top::kOther;
    inner_ = Inner::kOther;
    in_data_ = false;
    has_session = false;
    event_type.clear();
    failed = false;
    has_task_type = false;
  }

  bool null() override { return value(Kind::kOther); }
  bool boolean(bool b) override { return value(b ? Kind::kTrue : Kind::kFalse); }
  bool number(std::string_view) override { return value(Kind::kOther); }
  bool string(std::string_view s) override { return value(Kind::kString, s); }
  bool start_array() override {
    bool ok = value(Kind::kOther);
    ++depth_;
    return ok;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool start_object() override {
    bool ok = value(Kind::kObject);
    ++depth_;
    return ok;
  }
  bool end_object() override {
    if (--depth_ == 1) in_data_ = false;
    return true;
  }
  bool key(std::string_view k) override {
    if (depth_ == 1) {
      top_ = k == "session_id" ? Top::kSessionId : k == "event_type" ? Top::kEventType : k == "data" ? Top::kData
                                                                                                       : Top::kOther;
    } else if (depth_ == 2 && in_data_) {
      inner_ = k == "success" ? Inner::kSuccess : k == "task_type" ? Inner::kTaskType : Inner::kOther;
    }
    return true;
  }

  bool has_session = false;
  std::string session_id;
  std::string event_type;  // empty when missing or not a string
  bool failed = false;     // data.success is false
  bool has_task_type = false;
  std::string task_type;

 private:
  enum class Kind { kOther, kTrue, kFalse, kString, kObject };
  enum class Top { kOther, kSessionId, kEventType, kData };
  enum class Inner { kOther, kSuccess, kTaskType };

  // A value at the current depth, for the last key seen there.
  bool value(Kind kind, std::string_view s = {}) {
    if (depth_ == 0) return kind == Kind::kObject;  // anything else: not a record
    if (depth_ == 1) {
      switch (top_) {
        case Top::kSessionId:
          has_session = kind == Kind::kString;
          if (has_session) session_id.assign(s);
          break;
        case Top::kEventType:
          if (kind == Kind::kString) {
            event_type.assign(s);
          } else {
            event_type.clear();
          }
          break;
        case Top::kData:  // the last "data" member wins
          failed = false;
          has_task_type = false;
          in_data_ = kind == Kind::kObject;
          break;
        case Top::kOther:
          break;
      }
    } else if (depth_ == 2 && in_data_) {
      if (inner_ == Inner::kSuccess) {
        failed = kind == Kind::kFalse;
      } else if (inner_ == Inner::kTaskType) {
        has_task_type = kind == Kind::kString;
        if (has_task_type) task_type.assign(s);
      }
    }
    return true;
  }

  int depth_ = 0;
  Top top_ = Top::kOther;
  Inner inner_ = Inner::kOther;
  bool in_data_ = false;
};

struct RawSession {
  std::string task_type = "default";
  std::uint32_t tool_calls = 0;
  std::uint32_t tool_failures = 0;
  std::uint32_t tokens = 0;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

void saturating_increment(std::uint32_t& n) {
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

class Aggregator {
 public:
  void scan(std::string_view path) {
    const bool gz = path.size() >= 3 && path.substr(path.size() - 3) == ".gz";
    if (reader_.open(path, gz ? lines::LineReader::Format::kGzip : lines::LineReader::Format::kPlain,
                     kMaxLineBytes) != 0) {
      return;  // missing, unreadable or not a regular file: nothing to add
    }
    std::string_view line;
    while (reader_.next(line)) {
      fields_.reset();
      if (!json_.read(line, fields_) || !fields_.has_session) continue;
      RawSession& s = session(fields_.session_id);
      const std::string_view event = fields_.event_type;
      if (event == "tool_call") {
        saturating_increment(s.tool_calls);
      } else if (event == "tool_result") {
        if (fields_.failed) saturating_increment(s.tool_failures);
      } else if (event == "task_classification") {
        if (fields_.has_task_type) s.task_type = fields_.task_type;
      }
    }
  }

  std::vector<SessionStats> finish() {
    std::vector<SessionStats> out;
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
      RawSession& s = sessions_[i];
      if (s.tool_calls < 2) continue;
      out.push_back(SessionStats{std::move(ids_[i]), s.tool_calls, s.tool_failures, std::move(s.task_type),
                                 s.tokens, completion_score(s.tool_calls, s.tool_failures)});
    }
    std::stable_sort(out.begin(), out.end(), [](const SessionStats& a, const SessionStats& b) {
      return a.completion_score > b.completion_score;
    });
    return out;
  }

 private:
  RawSession& session(const std::string& id) {
    auto it = index_.find(std::string_view(id));
    if (it != index_.end()) return sessions_[it->second];
    ids_.push_back(id);
    sessions_.emplace_back();
    index_.emplace(id, sessions_.size() - 1);
    return sessions_.back();
  }

  lines::LineReader reader_;
  json::EventReader json_;
  RecordFields fields_;
  // Sessions in order of first appearance; index_ finds them by id.
  std::vector<RawSession> sessions_;
  std::vector<std::string> ids_;
  std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index_;
};

}  // namespace

std::vector<SessionStats> scan_usage_files_internal(std::span<const std::string_view> paths) {
  Aggregator aggregator;
  for (std::string_view path : paths) aggregator.scan(path);
  return aggregator.finish();
}

float completion_score(std::uint32_t tool_calls, std::uint32_t tool_failures) {
  const float ratio = static_cast<float>(tool_failures) / static_cast<float>(tool_calls);
  const float score = ratio * -1.5f + 1.0f;
  return score < 0.0f ? 0.0f : score;
}

namespace {
constexpr std::uint16_t kStatsLayout = 1;
}  // namespace

std::string save_session_stats(const SessionStats& s) {
  return wire::save(kStatsLayout, s.session_id, s.tool_calls, s.tool_failures, s.task_type, s.tokens,
                    s.completion_score);
}

SessionStats restore_session_stats(std::string_view state) {
  wire::Reader r(state, "SessionStats", kStatsLayout);
  SessionStats s;
  wire::get(r, s.session_id, s.tool_calls, s.tool_failures, s.task_type, s.tokens, s.completion_score);
  r.finish();
  if (s.tool_calls < 2) r.fail("a session with fewer than 2 tool calls");
  if (s.tokens != 0) r.fail("tokens are always 0");
  if (std::bit_cast<std::uint32_t>(s.completion_score) !=
      std::bit_cast<std::uint32_t>(completion_score(s.tool_calls, s.tool_failures))) {
    r.fail("the completion score does not follow from the counts");
  }
  return s;
}

}  // namespace thalren::trace
