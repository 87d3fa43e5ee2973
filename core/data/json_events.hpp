// Reading one JSON value as a stream of events, without building it.
//
// For callers that need a few members of many records (log lines): the same
// strict grammar as json::parse (one value, only whitespace after it, valid
// UTF-8, nesting limit), but nothing is allocated per value once the reader
// is warm. Views passed to the handler are valid only during the call.
//
// The text may be fed in pieces of any size, split anywhere (inside a string,
// a UTF-8 sequence, an escape, a number or a literal), with the same result
// as the whole text; the reader then holds no more than the open containers
// and the decoded form of the current piece. Strings, keys and numbers arrive
// in parts for that reason: one or more calls, the last with `last` set. A
// text read whole gives each of them in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::json {

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Each returns false to stop reading (the text is then refused).
  virtual bool null() { return true; }
  virtual bool boolean(bool) { return true; }
  virtual bool number(std::string_view /*raw text*/, bool /*last*/) { return true; }
  virtual bool string(std::string_view /*decoded*/, bool /*last*/) { return true; }
  virtual bool key(std::string_view /*decoded*/, bool /*last*/) { return true; }
  virtual bool start_object() { return true; }
  virtual bool end_object() { return true; }
  virtual bool start_array() { return true; }
  virtual bool end_array() { return true; }

  // Set by key() (on the key's last part) when the value that follows is of
  // no interest: it is then checked as strictly, but reported by no event
  // (for a container, none of its contents either) and strings in it are not
  // decoded. The reader clears it.
  bool skip_value = false;
};

// One reader serves many texts, one at a time. `Handler` is EventHandler or
// a final class derived from it, whose calls are then direct and inlined
// (data/json_events_impl.hpp gives the definitions for that).
template <class Handler>
class BasicEventReader {
 public:
  explicit BasicEventReader(std::size_t max_depth = 128) : max_depth_(max_depth), open_(max_depth) {}

  // True when `text` is valid UTF-8 and exactly one well-formed JSON value no
  // deeper than the limit, every event of which the handler accepted.
  bool read(std::string_view text, Handler& handler);

  // The same in pieces: begin(), feed() for each piece in order, finish().
  // feed() returns false once the text can no longer be valid (later pieces
  // are then ignored); finish() gives the result of read().
  void begin(Handler& handler);
  bool feed(std::string_view piece);
  bool finish();

 private:
  enum class State : std::uint8_t {
    kValue,       // a value must follow
    kValueOrEnd,  // after '[': a value or ']'
    kKey,         // after ',' in an object: a key must follow
    kKeyOrEnd,    // after '{': a key or '}'
    kColon,       // after a key
    kAfter,       // after a value: ',' or a closer, or only whitespace at the top
    kString,      // inside a string
    kKeyString,   // inside a key
    kNumber,      // inside a number
    kLiteral,     // inside true, false or null
    kFailed,
  };
  // How a token read over a piece ended: complete, cut off by the end of
  // the piece, or refused (malformed, or by the handler).
  enum class Step { kEnded, kPieceEnd, kBad };

  bool run(const unsigned char* p, const unsigned char* end);
  Step resume_string(const unsigned char*& p, const unsigned char* end, bool key);
  Step string_body(const unsigned char*& p, const unsigned char* end, bool key, const unsigned char* start,
                   bool decoded);
  bool resume_escape(const unsigned char*& p, const unsigned char* end, bool& bad);
  Step number_body(const unsigned char*& p, const unsigned char* end);
  bool fail() {
    state_ = State::kFailed;
    return false;
  }
  // A key read whole: a value the handler skips may follow.
  void take_skip() {
    if (handler_->skip_value) {
      handler_->skip_value = false;
      quiet_ = depth_;
    }
  }
  // A scalar read whole: the state after it, ending a skipped value.
  State after() {
    if (quiet_ == depth_) quiet_ = 0;
    return State::kAfter;
  }
  // A container closed (already popped): reported, or the end of a skipped
  // value.
  bool closed(Handler& h, bool object) {
    if (quiet_ == 0) return object ? h.end_object() : h.end_array();
    if (quiet_ == depth_) quiet_ = 0;
    return true;
  }

  std::size_t max_depth_;
  Handler* handler_ = nullptr;
  State state_ = State::kFailed;
  std::vector<char> open_;  // '{' or '[' per open container, in [0, depth_)
  std::size_t depth_ = 0;
  // Inside a string: a UTF-8 sequence begun in an earlier piece (bytes still
  // needed, range of the next byte) and an escape begun in an earlier piece
  // (its bytes so far). Escaped strings are decoded into scratch_.
  std::uint8_t utf8_need_ = 0, utf8_lo_ = 0, utf8_hi_ = 0;
  std::uint8_t escape_size_ = 0;
  unsigned char escape_[12] = {};
  std::string scratch_;
  // Inside a number: the grammar position; inside a literal: its rest.
  std::uint8_t number_ = 0;
  const char* literal_ = nullptr;
  // Inside a value the handler skips: the depth (depth_) of the object
  // holding it; 0 otherwise.
  std::size_t quiet_ = 0;
};

using EventReader = BasicEventReader<EventHandler>;
extern template class BasicEventReader<EventHandler>;

}  // namespace thalren::json
