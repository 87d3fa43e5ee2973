// Thinking-token filtering: the streaming filter and its per-chunk result,
// and the whole-text functions over the same token vocabulary.

#include "stream/streaming_filter.hpp"

#include "families.hpp"

#include "data/wire.hpp"

#include <string_view>

namespace sf = thalren::streaming_filter;
using sf::StreamingFilter;

namespace {

// A `chunk` argument: its UTF-8 view and the str object itself, so that a
// chunk passed on unchanged (the common case) is returned as the same object.
struct ChunkArg {
  // Binds the streaming thinking-token filter. StreamingFilter is a class whose process_chunk and
  // flush go through local wrappers that turn the core's ChunkView into a ChunkResult, exposed as
  // StreamingChunkResult. The ChunkArg caster keeps both the caller's str object and its UTF-8
  // view. This lets to_result hand back that same str when the filter passes a chunk through
  // unchanged. ChunkResult pickles through the wire format under a layout number, and restoring
  // refuses a state whose change flags disagree. object is not owned; it is used only during the
  // call that passed it.
  PyObject* object = nullptr;
  std::string_view text;
};

// The Python-facing StreamingChunkResult: the content is held as a str.
struct ChunkResult {
  // Filled by to_result either with the caller's own chunk object or with a new str built from the
  // filter's output view.
  bind::Ref content;
  bool is_thinking = false;
  // restore_chunk_result requires this to equal entering_thinking or exiting_thinking.
  bool state_changed = false;
  bool entering_thinking = false;
  bool exiting_thinking = false;

  // PyUnicode_AsUTF8AndSize returns null with a Python exception set when the str cannot be
  // encoded, for example one holding lone surrogates. That exception is propagated by throwing
  // PythonError.
  std::string repr() const {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(content.get(), &size);
    if (data == nullptr) throw bind::PythonError{};
    // state_changed is not passed; it is fixed by the two direction flags.
    return sf::chunk_result_repr(std::string_view(data, static_cast<std::size_t>(size)), is_thinking,
                                 entering_thinking, exiting_thinking);
  }
};

}  // namespace

// Accepts whatever Caster<std::string_view> accepts and records the source object next to the
// view. On failure it returns false and leaves value untouched.
template <>
struct bind::Caster<ChunkArg> {
  static constexpr auto name = type_name("str");
  ChunkArg value;
  bool load(PyObject* src) {
    Caster<std::string_view> text;
    if (!text.load(src)) return false;
    value = {src, text.get()};
    return true;
  }
  const ChunkArg& get() const { return value; }
};

BIND_CLASS(StreamingFilter);
BIND_CLASS(ChunkResult);

// (start, end, pattern_index)
template <>
struct bind::TupleOf<sf::ThinkingToken>
    : bind::Members<&sf::ThinkingToken::start, &sf::ThinkingToken::end, &sf::ThinkingToken::pattern_index> {};

namespace {

// The caller's str is reused only when it is exactly a str and the output equals the chunk byte
// for byte. A str subclass would otherwise come back as the subclass. For example, chunk "hello"
// containing no token gives v.content "hello", so the same object is returned. Any held-back or
// stripped bytes make the views differ, and a new str is built.
ChunkResult to_result(const StreamingFilter::ChunkView& v, const ChunkArg* chunk = nullptr) {
  ChunkResult r;
  if (chunk != nullptr && PyUnicode_CheckExact(chunk->object) && v.content == chunk->text) {
    r.content = bind::Ref::borrow(chunk->object);
  } else {
    r.content = bind::to_python(v.content);
  }
  r.is_thinking = v.is_thinking;
  r.state_changed = v.state_changed;
  r.entering_thinking = v.entering_thinking;
  r.exiting_thinking = v.exiting_thinking;
  return r;
}

// Passes the chunk so to_result can compare the filter's output with it.
ChunkResult process_chunk(StreamingFilter& f, const ChunkArg& chunk) {
  return to_result(f.process_chunk_view(chunk.text), &chunk);
}
// There is no input chunk to reuse, so the content is always a new str.
ChunkResult flush(StreamingFilter& f) { return to_result(f.flush_view()); }

// Pickling (data/wire.hpp): the content as UTF-8 and the four flags.
constexpr std::uint16_t kResultLayout = 1;
// Field order here is the order restore_chunk_result reads: the content text, then is_thinking,
// state_changed, entering_thinking and exiting_thinking.
std::string save_chunk_result(const ChunkResult& r) {
  return thalren::wire::save(kResultLayout, std::string(bind::utf8_of(r.content.get())), r.is_thinking,
                             r.state_changed, r.entering_thinking, r.exiting_thinking);
}
ChunkResult restore_chunk_result(std::string_view state) {
  thalren::wire::Reader r(state, "StreamingChunkResult", kResultLayout);
  const std::string_view content = r.text();
  ChunkResult out;
  thalren::wire::get(r, out.is_thinking, out.state_changed, out.entering_thinking, out.exiting_thinking);
  r.finish();
  // Flags (state_changed true, entering false, exiting false) are refused, as is the reverse with
  // either direction set and state_changed false.
  if (out.state_changed != (out.entering_thinking || out.exiting_thinking)) r.fail("the change flags disagree");
  // The str is created only after every check passes.
  out.content = bind::to_python(content);
  return out;
}

constexpr const char kFilterDoc[] =
    "High-performance streaming content filter.\n"
    "\n"
    "Processes thinking tokens in linear time with Aho-Corasick multi-pattern\n"
    "matching instead of one regular-expression pass per pattern.";

constexpr const char kFlushDoc[] =
    "Flush the residual buffer at end-of-stream.\n"
    "\n"
    "process_chunk holds back the end of a chunk when it could be the beginning\n"
    "of a thinking token split across chunks. When the stream ends before that\n"
    "token completes, the held-back bytes belong to the output: they are returned\n"
    "here (as thinking text when inside a thinking block).";

}  // namespace

const bind::Family& streaming_filter_family() {
  // The init types follow the signature string: bool for suppress_thinking and std::uint64_t for
  // max_thinking_content. The Python method names differ from the C++ ones: get_state calls
  // state_name, and get_abort_reason calls abort_reason.
  static const bind::Family family{
      bind::Class<StreamingFilter>("StreamingFilter", kFilterDoc)
          .init<"StreamingFilter(suppress_thinking=False, max_thinking_content=50000)", bool, std::uint64_t>()
          .method<"process_chunk($self, chunk)", &process_chunk>(
              "Process a content chunk, detecting thinking state transitions.")
          .method<"flush($self)", &flush>(kFlushDoc)
          .method<"reset($self)", &StreamingFilter::reset>("Reset filter state for a new response.")
          .method<"get_state($self)", &StreamingFilter::state_name>("Get current thinking state as string.")
          .method<"should_abort($self)", &StreamingFilter::should_abort>("Check if streaming should be aborted.")
          .method<"get_abort_reason($self)", &StreamingFilter::abort_reason>("Get abort reason if any.")
          .method<"get_thinking_length($self)", &StreamingFilter::thinking_length>(
              "Get total thinking content length processed.")
          .pickle<&StreamingFilter::save_state, &StreamingFilter::restore_state>(),

      bind::Class<ChunkResult>("StreamingChunkResult", "Result of processing a streaming chunk")
          .property<"content", &ChunkResult::content, bind::returns<"str">>("The text to pass on for this chunk.")
          .property<"is_thinking", &ChunkResult::is_thinking>("Whether the filter is inside a thinking block after this chunk.")
          .property<"state_changed", &ChunkResult::state_changed>("Whether a thinking token was consumed in this chunk.")
          .property<"entering_thinking", &ChunkResult::entering_thinking>("Whether a start token was consumed in this chunk.")
          .property<"exiting_thinking", &ChunkResult::exiting_thinking>("Whether an end token was consumed in this chunk.")
          .repr<&ChunkResult::repr>()
          .pickle<&save_chunk_result, &restore_chunk_result>(),

      bind::def<"find_thinking_tokens(content)", &sf::find_thinking_tokens, bind::long_call>(
          "Find all thinking token positions in content.\n"
          "\n"
          "Returns list of (start, end, pattern_index) tuples."),
      bind::def<"strip_thinking_tokens(content)", &sf::strip_thinking_tokens, bind::long_call>(
          "Strip all thinking tokens from content (batch processing).\n"
          "\n"
          "More efficient than streaming for complete content."),
      bind::def<"contains_thinking_tokens(content)", &sf::contains_thinking_tokens, bind::long_call>(
          "Check if content contains any thinking tokens."),
      bind::def<"extract_thinking_content(content)", &sf::extract_thinking_content, bind::long_call>(
          "Extract thinking content from a complete response.\n"
          "\n"
          "Returns (main_content, thinking_content) tuple."),
  };
  return family;
}
