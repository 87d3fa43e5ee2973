// Per-session statistics from usage logs (JSON Lines, plain or gzip).
#include "structured/trace_scanner.hpp"

#include "base/interrupt.hpp"
#include "data/gzip_lines.hpp"
#include "data/json_events_impl.hpp"
#include "data/wire.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace thalren::trace {
namespace {

enum class Event { kOther, kToolCall, kToolResult, kTaskClassification };

// Pulls the few fields a record contributes out of its JSON events. Strings
// may come in parts (a long line is read as its bytes arrive): only the
// session id and the task type are kept whole; keys and the event type are
// told apart by their first few bytes.
class RecordFields final : public json::EventHandler {
 public:
  void reset() {
    depth_ = 0;
    top_ = Top::kOther;
    inner_ = Inner::kOther;
    in_data_ = false;
    has_session = false;
    event = Event::kOther;
    failed = false;
    has_task_type = false;
    target_ = Target::kNone;
    in_part_ = gathering_ = false;
  }

  bool null() override { return value(Kind::kOther); }
  bool boolean(bool b) override { return value(b ? Kind::kTrue : Kind::kFalse); }
  bool number(std::string_view, bool last) override { return !last || value(Kind::kOther); }
  bool string(std::string_view part, bool last) override {
    if (!last || in_part_) return string_part(part, last);
    if (!value(Kind::kString)) return false;
    switch (target_) {
      case Target::kSessionId: session_id.assign(part); break;
      case Target::kTaskType: task_type.assign(part); break;
      case Target::kEventType: event = event_named(part); break;
      case Target::kNone: break;
    }
    return true;
  }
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
  bool key(std::string_view part, bool last) override {
    if (depth_ != 1 && !(depth_ == 2 && in_data_)) {
      skip_value = last;  // nothing below the members read
      return true;
    }
    if (!last || gathering_) return key_part(part, last);
    return named_key(part);
  }

  bool has_session = false;
  std::string session_id;
  Event event = Event::kOther;  // kOther also when missing or not a string
  bool failed = false;          // data.success is false
  bool has_task_type = false;
  std::string task_type;

 private:
  enum class Kind { kOther, kTrue, kFalse, kString, kObject };
  enum class Top { kOther, kSessionId, kEventType, kData };
  enum class Inner { kOther, kSuccess, kTaskType };
  enum class Target { kNone, kSessionId, kEventType, kTaskType };

  // The longest key or event type told apart ("task_classification").
  static constexpr std::size_t kLongestName = 19;

  // The values of other members are skipped by the reader (checked, not
  // reported).
  bool named_key(std::string_view part) {
    if (depth_ == 1) {
      top_ = is(part, "session_id") ? Top::kSessionId : is(part, "event_type") ? Top::kEventType
             : is(part, "data")     ? Top::kData : Top::kOther;
      skip_value = top_ == Top::kOther;
    } else {
      inner_ = is(part, "success") ? Inner::kSuccess : is(part, "task_type") ? Inner::kTaskType : Inner::kOther;
      skip_value = inner_ == Inner::kOther;
    }
    return true;
  }

  // A key given in several parts (out of line: rare, and it would slow the
  // usual case down).
  [[gnu::noinline]] bool key_part(std::string_view part, bool last) {
    part = gather(part, last);
    return !last || named_key(part);
  }

  // Equality with a name of known length, compared inline.
  template <std::size_t N>
  static bool is(std::string_view s, const char (&name)[N]) {
    return s.size() == N - 1 && std::memcmp(s.data(), name, N - 1) == 0;
  }

  static Event event_named(std::string_view s) {
    return is(s, "tool_call") ? Event::kToolCall : is(s, "tool_result") ? Event::kToolResult
           : is(s, "task_classification") ? Event::kTaskClassification : Event::kOther;
  }

  // A string value given in several parts (out of line, as key_part()).
  [[gnu::noinline]] bool string_part(std::string_view part, bool last) {
    const bool first = !in_part_;
    in_part_ = !last;
    if (first && !value(Kind::kString)) return false;
    switch (target_) {
      case Target::kSessionId: first ? session_id.assign(part) : session_id.append(part); break;
      case Target::kTaskType: first ? task_type.assign(part) : task_type.append(part); break;
      case Target::kEventType: {
        const std::string_view name = gather(part, last);
        if (last) event = event_named(name);
        break;
      }
      case Target::kNone: break;
    }
    return true;
  }

  // A key or event type gathered from its parts: enough of its beginning to
  // tell whether it is one of the names looked for. Meaningful when `last`.
  std::string_view gather(std::string_view part, bool last) {
    if (!gathering_) name_.clear();
    if (name_.size() <= kLongestName) name_.append(part.substr(0, kLongestName + 1 - name_.size()));
    gathering_ = !last;
    return name_;
  }

  // A value at the current depth, for the last key seen there.
  bool value(Kind kind) {
    target_ = Target::kNone;
    if (depth_ == 0) return kind == Kind::kObject;  // anything else: not a record
    if (depth_ == 1) {
      switch (top_) {
        case Top::kSessionId:
          has_session = kind == Kind::kString;
          if (has_session) target_ = Target::kSessionId;
          break;
        case Top::kEventType:
          event = Event::kOther;
          if (kind == Kind::kString) target_ = Target::kEventType;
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
        if (has_task_type) target_ = Target::kTaskType;
      }
    }
    return true;
  }

  int depth_ = 0;
  Top top_ = Top::kOther;
  Inner inner_ = Inner::kOther;
  bool in_data_ = false;
  Target target_ = Target::kNone;
  bool in_part_ = false;    // a string value's later parts are coming
  bool gathering_ = false;  // a name's later parts are coming
  std::string name_;
};

struct RawSession {
  std::string task_type = "default";
  std::uint32_t tool_calls = 0;
  std::uint32_t tool_failures = 0;
  std::uint32_t tokens = 0;
};

// A session id's hash: eight bytes at a time, then mixed (one multiply per
// word; ids are short).
std::uint64_t id_hash(std::string_view s) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = s.size() * kMul;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = std::rotl((h ^ w) * kMul, 29);
  }
  if (i < s.size()) {  // the last eight bytes, overlapping, or the few there are
    std::uint64_t w = 0;
    if (s.size() >= 8) {
      std::memcpy(&w, s.data() + s.size() - 8, 8);
    } else {
      for (std::size_t k = i; k < s.size(); ++k) w = w << 8 | static_cast<unsigned char>(s[k]);
    }
    h = std::rotl((h ^ w) * kMul, 29);
  }
  h ^= h >> 32;
  h *= kMul;
  return h ^ (h >> 29);
}

void saturating_increment(std::uint32_t& n) {
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

class Aggregator {
 public:
  void scan(std::string_view path) {
    const bool gz = path.size() >= 3 && path.substr(path.size() - 3) == ".gz";
    if (reader_.open(path, gz ? lines::LineReader::Format::kGzip : lines::LineReader::Format::kPlain) != 0) {
      return;  // missing, unreadable or not a regular file: nothing to add
    }
    // A line is read as its parts arrive; once it cannot be a record, the
    // rest of it is only searched for its end.
    std::string_view part;
    bool line_end = false, in_line = false, ok = false;
    while (reader_.next_part(part, line_end)) {
      poller_.tick(part.size() + 1);
      if (!in_line) {
        fields_.reset();
        json_.begin(fields_);
        in_line = ok = true;
      }
      if (ok) ok = json_.feed(part);
      if (!line_end) continue;
      in_line = false;
      if (!ok || !json_.finish() || !fields_.has_session) continue;
      RawSession& s = session(fields_.session_id);
      switch (fields_.event) {
        case Event::kToolCall:
          saturating_increment(s.tool_calls);
          break;
        case Event::kToolResult:
          if (fields_.failed) saturating_increment(s.tool_failures);
          break;
        case Event::kTaskClassification:
          if (fields_.has_task_type) s.task_type = fields_.task_type;
          break;
        case Event::kOther:
          break;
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
  // Open addressing over a power-of-two table, at most half full: a slot
  // holds a session's number + 1 (0: empty) and its hash.
  RawSession& session(const std::string& id) {
    const std::uint64_t h = id_hash(id);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.index == 0) break;
      if (slot.hash == h && ids_[slot.index - 1] == id) return sessions_[slot.index - 1];
    }
    ids_.push_back(id);
    sessions_.emplace_back();
    if (2 * sessions_.size() > slots_.size()) {
      std::vector<Slot> old(2 * slots_.size());
      old.swap(slots_);
      mask = slots_.size() - 1;
      for (const Slot& slot : old) {
        if (slot.index != 0) place(slot, mask);
      }
    }
    place(Slot{h, sessions_.size()}, mask);
    return sessions_.back();
  }

  struct Slot {
    std::uint64_t hash = 0;
    std::size_t index = 0;
  };

  void place(const Slot& slot, std::size_t mask) {
    std::size_t i = slot.hash & mask;
    while (slots_[i].index != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  lines::LineReader reader_;
  interrupt::Poller poller_;  // counts bytes read
  json::BasicEventReader<RecordFields> json_;  // direct calls to fields_
  RecordFields fields_;
  // Sessions in order of first appearance; slots_ finds them by id.
  std::vector<RawSession> sessions_;
  std::vector<std::string> ids_;
  std::vector<Slot> slots_ = std::vector<Slot>(64);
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
