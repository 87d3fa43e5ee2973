// Text chunking and line facts for indexing and retrieval.
//
// Every size, offset and position here counts characters (code points). The
// text comes in as an array of code points in the narrowest of three widths:
// std::uint8_t when every character is at most U+00FF, std::uint16_t within the
// Basic Multilingual Plane, std::uint32_t otherwise (the layout the interpreter
// keeps its strings in, so a character position costs nothing and a chunk is
// a plain slice). Callers pass only valid code points (no surrogates).
//
// The chunkers track every position while they split; a chunk's offsets are
// never recovered afterwards by searching the text. Whitespace is the Unicode
// White_Space set; trimming removes it from both ends. The work and memory of
// every function are linear in the text plus the result it returns. Each
// chunker counts its result's chunks and characters before building it and
// throws MemoryError (base/memory.hpp) when the caller's copy of them could
// not fit in the memory the process may use.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace thalren::chunking {

template <class Unit>
concept CodeUnit =
    std::same_as<Unit, std::uint8_t> || std::same_as<Unit, std::uint16_t> || std::same_as<Unit, std::uint32_t>;

// Characters [start, end).
struct Span {
  std::uint64_t start;
  std::uint64_t end;
};

// Throws ValueError "chunk_size must be positive" when chunk_size is 0, then
// "overlap must be less than chunk_size" when overlap >= chunk_size. Every
// chunker checks this before any work.
void check_chunk_params(std::uint64_t chunk_size, std::uint64_t overlap);

// Windows of chunk_size characters, each starting `overlap` characters before
// the previous one ended; each window trimmed, empty ones dropped. The spans
// point into `text`.
template <CodeUnit Unit>
std::vector<Span> chunk_by_chars(std::span<const Unit> text, std::uint64_t chunk_size, std::uint64_t overlap);

// Sentences (ended by '.', '!' or '?' before a space or line feed and a
// capital, a non-letter or nothing; never after one of the 30 abbreviations)
// grouped into chunks below chunk_size characters where possible; a new chunk
// starts `overlap` characters back, at the first sentence end from there when
// there is one before the cut. Trimmed spans into `text`; empty ones dropped.
template <CodeUnit Unit>
std::vector<Span> chunk_by_sentences(std::span<const Unit> text, std::uint64_t chunk_size, std::uint64_t overlap);

// Paragraph chunks are assembled text (trimmed paragraphs joined by "\n\n",
// after the last `overlap` characters of the previous chunk). Every such chunk
// is a piece of all the trimmed paragraphs joined by "\n\n", so `units` holds
// that text once and the chunks are spans into it.
template <CodeUnit Unit>
struct BuiltChunks {
  std::vector<Unit> units;
  std::vector<Span> chunks;
};

// Paragraphs (pieces between "\n\n", trimmed, empty ones skipped) gathered
// while the chunk stays within chunk_size; a paragraph longer than chunk_size
// is never cut.
template <CodeUnit Unit>
BuiltChunks<Unit> chunk_by_paragraphs(std::span<const Unit> text, std::uint64_t chunk_size, std::uint64_t overlap);

// A chunk of chunk_with_overlap: characters [start_offset, end_offset) of the
// text, untrimmed, with 1-based line numbers of its first and last character.
struct ChunkInfo {
  std::uint64_t start_line;
  std::uint64_t end_line;
  std::uint64_t start_offset;
  std::uint64_t end_offset;
  std::uint64_t overlap_prev;  // characters shared with the previous chunk
  std::uint64_t chunk_index;
};

// Windows of chunk_size characters, cut after the last line feed inside the
// window (unless the window reaches the end of the text), each starting
// `overlap` characters before the previous end but at least one character
// after the previous start.
template <CodeUnit Unit>
std::vector<ChunkInfo> chunk_with_overlap(std::span<const Unit> text, std::uint64_t chunk_size, std::uint64_t overlap);

// Line feeds + 1; 0 for the empty text.
template <CodeUnit Unit>
std::uint64_t count_lines(std::span<const Unit> text);

// Maximal runs of letters and numbers (Alphabetic or general category N)
// count one each, ASCII punctuation characters one each, the rest nothing.
template <CodeUnit Unit>
std::uint64_t count_tokens_approx(std::span<const Unit> text);

// 0 and the position after every line feed that is not the text's last
// character; empty for the empty text.
template <CodeUnit Unit>
std::vector<std::uint64_t> find_line_boundaries(std::span<const Unit> text);

// The 1-based line of the character at `offset` (offsets past the end mean the
// last character; a line feed belongs to the line it ends); 1 for the empty text.
template <CodeUnit Unit>
std::uint64_t line_at_offset(std::span<const Unit> text, std::uint64_t offset);

// "html", "markdown", "code", "json", "yaml", "xml", "csv" or "text", from the
// suffix of the fully lower-cased UTF-8 `source` ("text" when none matches).
std::string_view detect_doc_type(std::string_view source);

}  // namespace thalren::chunking
