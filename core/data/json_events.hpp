// Reading one JSON value as a stream of events, without building it.
//
// For callers that need a few members of many records (log lines): the same
// strict grammar as json::parse (one value, only whitespace after it, UTF-8
// validated inside strings, nesting limit), but nothing is allocated per
// value. Views passed to the handler are valid only during the call.
#pragma once

#include <cstddef>
#include <string_view>

namespace thalren::json {

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Each returns false to stop reading (read_events then returns false).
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

// True when `text` is exactly one well-formed JSON value no deeper than
// `max_depth`, every event of which the handler accepted.
bool read_events(std::string_view text, EventHandler& handler, std::size_t max_depth = 128);

}  // namespace thalren::json
