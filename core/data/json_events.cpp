#include "data/json_events.hpp"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace thalren::json {
namespace {

class Adapter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Adapter> {
 public:
  Adapter(EventHandler& h, std::size_t max_depth) : h_(h), max_depth_(max_depth) {}
  bool Null() { return h_.null(); }
  bool Bool(bool b) { return h_.boolean(b); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return h_.number(std::string_view(s, n)); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return h_.string(std::string_view(s, n)); }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return h_.key(std::string_view(s, n)); }
  bool StartObject() { return ++depth_ <= max_depth_ && h_.start_object(); }
  bool EndObject(rapidjson::SizeType) { return --depth_, h_.end_object(); }
  bool StartArray() { return ++depth_ <= max_depth_ && h_.start_array(); }
  bool EndArray(rapidjson::SizeType) { return --depth_, h_.end_array(); }

 private:
  EventHandler& h_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool read_events(std::string_view text, EventHandler& handler, std::size_t max_depth) {
  Adapter adapter(handler, max_depth);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  if (!reader.Parse<kFlags>(stream, adapter)) return false;
  // An embedded NUL ends the reader's view of the text early: what follows it
  // must be whitespace too.
  for (std::size_t at = stream.Tell(); at < text.size(); ++at) {
    if (!is_json_space(text[at])) return false;
  }
  return true;
}

}  // namespace thalren::json
