// Text chunking and line utilities: the four chunkers, ChunkInfoRust and the
// line facts.
//
// Positions here count characters, so text is read as the interpreter stores
// it (one, two or four bytes per character) rather than as UTF-8: a character
// position costs nothing and a chunk of the input is a slice of the str
// object, copied without decoding.

#include "tokens/chunking.hpp"

#include "families.hpp"

#include "data/wire.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ck = thalren::chunking;

namespace {

// A str argument as code points, valid for the call.
struct CodePoints {
  PyObject* object = nullptr;  // borrowed from the call's arguments
  int kind = PyUnicode_1BYTE_KIND;
  const void* data = nullptr;
  std::size_t length = 0;
  // What the text weighs for lock release (bind::long_call).
  std::size_t weight() const { return length * static_cast<std::size_t>(kind); }
};


// Whether any code unit is a surrogate (U+D800..U+DFFF). Blocks of a fixed
// size let the compiler turn the test into vector compares: this runs on
// every text argument, at memory speed.
template <class Unit>
bool has_surrogate(const void* data, std::size_t length) {
  const Unit* p = static_cast<const Unit*>(data);
  auto is_surrogate = [](Unit c) -> unsigned { return (c & Unit(0xFFFFF800u)) == 0xD800; };
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= length; i += kBlock) {
    unsigned found = 0;
    for (std::size_t k = 0; k < kBlock; ++k) found |= is_surrogate(p[i + k]);
    if (found) return true;
  }
  unsigned found = 0;
  for (; i < length; ++i) found |= is_surrogate(p[i]);
  return found != 0;
}

// Calls fn(std::span<const Unit>) with the text's own code unit width.
template <class Fn>
decltype(auto) visit(const CodePoints& t, Fn&& fn) {
  switch (t.kind) {
    case PyUnicode_1BYTE_KIND:
      return fn(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(t.data), t.length));
    case PyUnicode_2BYTE_KIND:
      return fn(std::span<const std::uint16_t>(static_cast<const std::uint16_t*>(t.data), t.length));
    default:
      return fn(std::span<const std::uint32_t>(static_cast<const std::uint32_t*>(t.data), t.length));
  }
}

// Runs the core part of a chunker: without the interpreter lock for a long
// text (the code points are the str's own, immutable while the call holds it).
template <class Fn>
decltype(auto) unlocked_when_long(const CodePoints& t, Fn&& fn) {
  return bind::unlocked_when_long(t.weight(), [&]() -> decltype(auto) { return visit(t, fn); });
}

// A new list of the slices [start, end) of `t`.
bind::Ref slices(const CodePoints& t, const std::vector<ck::Span>& spans) {
  bind::Ref list = bind::check_ref(PyList_New(static_cast<Py_ssize_t>(spans.size())));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    PyObject* s = bind::check(PyUnicode_Substring(t.object, static_cast<Py_ssize_t>(spans[i].start),
                                                  static_cast<Py_ssize_t>(spans[i].end)));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list;
}

}  // namespace

// Reads a str in place as code points. Like every text argument, a str that
// cannot be encoded as UTF-8 (a lone surrogate) is refused with the
// interpreter's UnicodeEncodeError.
template <>
struct bind::Caster<CodePoints> {
  static constexpr auto name = type_name("str");
  CodePoints value;
  bool load(PyObject* src) {
    if (!PyUnicode_Check(src)) return type_mismatch(src, "str");
    value = {src, PyUnicode_KIND(src), PyUnicode_DATA(src), static_cast<std::size_t>(PyUnicode_GET_LENGTH(src))};
    const bool surrogate = value.kind == PyUnicode_2BYTE_KIND   ? has_surrogate<Py_UCS2>(value.data, value.length)
                           : value.kind == PyUnicode_4BYTE_KIND ? has_surrogate<Py_UCS4>(value.data, value.length)
                                                                : false;
    if (surrogate) {
      Py_ssize_t size;
      if (PyUnicode_AsUTF8AndSize(src, &size) == nullptr) return false;
    }
    return true;
  }
  const CodePoints& get() const { return value; }
};

namespace {

// ChunkInfoRust: the chunk's text is kept as the str object itself.
struct ChunkInfo {
  bind::Ref text;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::uint64_t overlap_prev = 0;
  std::uint64_t chunk_index = 0;
};

}  // namespace

BIND_CLASS(ChunkInfo);

namespace {

ChunkInfo make_chunk_info(const CodePoints& text, std::uint64_t start_line, std::uint64_t end_line,
                          std::uint64_t start_offset, std::uint64_t end_offset, std::uint64_t overlap_prev,
                          std::uint64_t chunk_index) {
  // An exact str, also when given a subclass.
  return ChunkInfo{bind::check_ref(PyUnicode_FromObject(text.object)), start_line, end_line, start_offset,
                   end_offset, overlap_prev, chunk_index};
}

// Pickling (data/wire.hpp): the text as UTF-8 and the six numbers.
constexpr std::uint16_t kChunkInfoLayout = 1;
std::string save_chunk_info(const ChunkInfo& c) {
  return thalren::wire::save(kChunkInfoLayout, std::string(bind::utf8_of(c.text.get())), c.start_line, c.end_line,
                             c.start_offset, c.end_offset, c.overlap_prev, c.chunk_index);
}
ChunkInfo restore_chunk_info(std::string_view state) {
  thalren::wire::Reader r(state, "ChunkInfoRust", kChunkInfoLayout);
  const std::string_view text = r.text();
  ChunkInfo c;
  thalren::wire::get(r, c.start_line, c.end_line, c.start_offset, c.end_offset, c.overlap_prev, c.chunk_index);
  r.finish();
  c.text = bind::to_python(text);
  return c;
}

bind::Ref chunk_by_chars(const CodePoints& text, std::uint64_t chunk_size, std::uint64_t overlap) {
  return slices(text, unlocked_when_long(text, [&](auto units) { return ck::chunk_by_chars(units, chunk_size, overlap); }));
}

bind::Ref chunk_by_sentences(const CodePoints& text, std::uint64_t chunk_size, std::uint64_t overlap) {
  return slices(text, unlocked_when_long(text, [&](auto units) {
    return ck::chunk_by_sentences(units, chunk_size, overlap);
  }));
}

bind::Ref chunk_by_paragraphs(const CodePoints& text, std::uint64_t chunk_size, std::uint64_t overlap) {
  return visit(text, [&](auto units) {
    const auto built = ck::chunk_by_paragraphs(units, chunk_size, overlap);
    bind::Ref list = bind::check_ref(PyList_New(static_cast<Py_ssize_t>(built.chunks.size())));
    for (std::size_t i = 0; i < built.chunks.size(); ++i) {
      const ck::Span s = built.chunks[i];
      PyObject* str = bind::check(PyUnicode_FromKindAndData(text.kind, built.units.data() + s.start,
                                                            static_cast<Py_ssize_t>(s.end - s.start)));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), str);
    }
    return list;
  });
}

std::vector<ChunkInfo> chunk_with_overlap(const CodePoints& text, std::uint64_t chunk_size, std::uint64_t overlap) {
  const std::vector<ck::ChunkInfo> chunks =
      unlocked_when_long(text, [&](auto units) { return ck::chunk_with_overlap(units, chunk_size, overlap); });
  std::vector<ChunkInfo> out;
  out.reserve(chunks.size());
  for (const ck::ChunkInfo& c : chunks) {
    out.push_back({bind::check_ref(PyUnicode_Substring(text.object, static_cast<Py_ssize_t>(c.start_offset),
                                                       static_cast<Py_ssize_t>(c.end_offset))),
                   c.start_line, c.end_line, c.start_offset, c.end_offset, c.overlap_prev, c.chunk_index});
  }
  return out;
}

std::uint64_t count_lines(const CodePoints& text) {
  return visit(text, [](auto units) { return ck::count_lines(units); });
}
std::uint64_t count_tokens_approx(const CodePoints& text) {
  return visit(text, [](auto units) { return ck::count_tokens_approx(units); });
}
std::vector<std::uint64_t> find_line_boundaries(const CodePoints& text) {
  return visit(text, [](auto units) { return ck::find_line_boundaries(units); });
}
std::uint64_t line_at_offset(const CodePoints& text, std::uint64_t offset) {
  return visit(text, [&](auto units) { return ck::line_at_offset(units, offset); });
}

constexpr const char kChunkArgs[] =
    "\n"
    "Sizes and offsets count characters. `chunk_size` must be positive and\n"
    "`overlap` less than `chunk_size` (ValueError otherwise).";

}  // namespace

const bind::Family& chunking_family() {
  static const std::string chars_doc = std::string("Simple character-based chunking with overlap\n") + kChunkArgs;
  static const std::string sentences_doc =
      std::string("Chunk text by sentences with configurable size and overlap\n") + kChunkArgs;
  static const std::string paragraphs_doc = std::string("Chunk text by paragraph boundaries\n") + kChunkArgs;
  static const std::string overlap_doc =
      std::string("Chunk text with overlap, respecting line boundaries.\n") + kChunkArgs;
  static const bind::Family family{
      bind::def<"chunk_by_sentences(text, chunk_size=1344, overlap=128)", &chunk_by_sentences,
                bind::returns<"list[str]">>(
          sentences_doc.c_str()),
      bind::def<"chunk_by_chars(text, chunk_size=1344, overlap=128)", &chunk_by_chars, bind::returns<"list[str]">>(
          chars_doc.c_str()),
      bind::def<"chunk_by_paragraphs(text, chunk_size=1344, overlap=128)", &chunk_by_paragraphs,
                bind::returns<"list[str]">>(
          paragraphs_doc.c_str()),
      bind::def<"detect_doc_type(source)", &ck::detect_doc_type, bind::long_call>("Detect document type from file extension"),
      bind::def<"count_tokens_approx(text)", &count_tokens_approx, bind::long_call>("Count approximate tokens (words + punctuation)"),

      bind::Class<ChunkInfo>("ChunkInfoRust", "Chunk information with line numbers and offsets.")
          .init<"ChunkInfoRust(text, start_line, end_line, start_offset, end_offset, overlap_prev, chunk_index)",
                &make_chunk_info>()
          .property<"text", &ChunkInfo::text, bind::returns<"str">>("The chunk's characters (not trimmed)")
          .property<"start_line", &ChunkInfo::start_line>("1-based line number of the first character")
          .property<"end_line", &ChunkInfo::end_line>("1-based line number of the last character")
          .property<"start_offset", &ChunkInfo::start_offset>("Character offset of the first character")
          .property<"end_offset", &ChunkInfo::end_offset>("Character offset one past the last character")
          .property<"overlap_prev", &ChunkInfo::overlap_prev>("Characters shared with the previous chunk")
          .property<"chunk_index", &ChunkInfo::chunk_index>("0-based position of the chunk in the result")
          .pickle<&save_chunk_info, &restore_chunk_info>(),

      bind::def<"count_lines(text)", &count_lines, bind::long_call>("Count lines in text (newline count + 1)."),
      bind::def<"find_line_boundaries(text)", &find_line_boundaries, bind::long_call>("Find character offsets of all line starts."),
      bind::def<"line_at_offset(text, offset)", &line_at_offset, bind::long_call>("Get line number for a character offset."),
      bind::def<"chunk_with_overlap(text, chunk_size=1344, overlap=128)", &chunk_with_overlap>(overlap_doc.c_str()),
  };
  return family;
}
