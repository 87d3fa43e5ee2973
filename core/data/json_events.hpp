// Reading one JSON value as a stream of events, without building it.
//
// For callers that need a few members of many records (log lines): the same
// strict grammar as json::parse (one value, only whitespace after it, valid
// UTF-8, nesting limit), but nothing is allocated per value once the reader
// is warm. Views passed to the handler are valid only during the call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::json {

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Each returns false to stop reading (read() then returns false).
  virtual bool null() { return true; }
  virtual bool boolean(bool) { return true; }
  virtual bool number(std::string_view /*raw text*/) { return true; }
  virtual bool string(std::string_view) { return true; }
  virtual bool key(std::string_view) { return true; }
  virtual bool start_object() { return true; }
  virtual bool end_object() { return true; }
  virtual bool start_array() { return true; }
  virtual bool end_array() { return true; }
};

// One reader serves many texts: strings with escapes are decoded into a
// scratch buffer it keeps (others are passed as views of the text).
class EventReader {
 public:
  explicit EventReader(std::size_t max_depth = 128) : max_depth_(max_depth) {}

  // True when `text` is valid UTF-8 and exactly one well-formed JSON value no
  // deeper than the limit, every event of which the handler accepted.
  bool read(std::string_view text, EventHandler& handler);

 private:
  std::size_t max_depth_;
  std::string scratch_;
  std::vector<char> open_;
};

}  // namespace thalren::json
