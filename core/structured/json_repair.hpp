// Repair of Python-style JSON from model output, and JSON objects and arrays
// found in prose.
//
// The repair is character level and never validates: apostrophe-quoted
// strings become double-quoted ones (inner double quotes escaped, "\'"
// unescaped), and outside strings every occurrence of True, False and None is
// rewritten as true, false and null -- case-sensitive and without looking at
// word boundaries ("Nonesuch" becomes "nullsuch"). Double-quoted strings are
// copied as they are; an unterminated string stays unterminated.
#pragma once

#include "data/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::json_repair {

// The repaired text: `s` itself when the repair would change nothing (no
// apostrophe and none of True, False, None), otherwise a view of `storage`,
// which receives the rebuilt text.
std::string_view repair_json_internal(std::string_view s, std::string& storage);

// repair_json_internal as an owned string.
std::string repair_json(std::string_view input);

// The repair as a text source for json::classify: the output is produced in
// pieces of growing size as the reader asks for it, so checking the repaired
// form of a text that fails early costs little more than the failure point.
// `output()` holds what has been produced so far (all of it once next() has
// returned an empty view).
class RepairSource : public json::TextSource {
 public:
  explicit RepairSource(std::string_view input);
  std::string_view next() override;
  std::string& output() { return out_; }

 private:
  enum class Mode { kNormal, kSingle, kDouble };
  void run(std::size_t until);

  std::string_view in_;
  std::string out_;
  std::size_t pos_ = 0;
  std::size_t chunk_ = 64;
  Mode mode_ = Mode::kNormal;
  friend std::string_view repair_json_internal(std::string_view, std::string&);
};

// One object or array found by extract_json_objects: the bytes [start, end)
// of the text, and the JSON text recorded for them (the bytes themselves when
// they parse, else their repair).
struct FoundJson {
  std::size_t start;
  std::size_t end;
  std::string json;
};

// Every "{" or "[" whose matching closer exists starts a candidate: the span
// up to that closer, where the match is found by counting only the opener's
// own kind outside double-quoted strings (a backslash inside a string escapes
// the next byte) as seen by a scan that starts at the opener. A candidate that
// parses, or whose repair parses, is recorded and the walk resumes after it;
// otherwise it resumes at the next byte, so objects nested in a broken
// candidate are still found. Results ascend by start.
//
// Cost: linear in the text for finding every match (one pass; see the .cpp),
// plus for each candidate the reading up to the point where the reader
// refuses it, once as is and once repaired.
std::vector<FoundJson> extract_json_objects(std::string_view text);

}  // namespace thalren::json_repair
