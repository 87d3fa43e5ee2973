// Text chunking and line facts for indexing and retrieval.
#include "tokens/chunking.hpp"

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace thalren::chunking {
namespace {

template <CodeUnit Unit>
bool is_space(Unit c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return unicode::is_white_space(static_cast<char32_t>(c));
}

// [start, end) without White_Space at either end (empty: start == end).
template <CodeUnit Unit>
Span trimmed(std::span<const Unit> text, std::uint64_t start, std::uint64_t end) {
  while (start < end && is_space(text[start])) ++start;
  while (end > start && is_space(text[end - 1])) --end;
  return {start, end};
}

// Trims ranges whose starts and ends never move back, as the chunkers' are.
// Each end of a range is scanned over whitespace only, and never again over
// what an earlier range already scanned, so a long run of whitespace inside
// many overlapping windows costs its length once. A range that does move back
// is trimmed directly.
template <CodeUnit Unit>
class ForwardTrimmer {
 public:
  explicit ForwardTrimmer(std::span<const Unit> text) : text_(text) {}

  // [start, end) without White_Space at either end; empty: start == end.
  Span operator()(std::uint64_t start, std::uint64_t end) {
    if (start < first_from_ || end < ended_) return trimmed(text_, start, end);
    if (!first_known_ || first_ < start) {  // the first non-space at or after `start`
      first_known_ = true;
      first_from_ = first_ = start;
      while (first_ < text_.size() && is_space(text_[first_])) ++first_;
    }
    // One past the last non-space before `end`, scanning back no further
    // than the previous end: when [ended_, end) is all whitespace, the answer
    // is the previous one.
    const std::uint64_t floor = std::max(start, ended_);
    std::uint64_t q = end;
    while (q > floor && is_space(text_[q - 1])) --q;
    if (q > floor || start >= ended_) last_end_ = q;
    ended_ = end;
    if (first_ >= end) return {start, start};
    return {first_, last_end_};  // a non-space lies in [first_, end), so last_end_ > first_
  }

 private:
  std::span<const Unit> text_;
  bool first_known_ = false;
  std::uint64_t first_from_ = 0, first_ = 0;  // first_: the first non-space at or after first_from_
  std::uint64_t ended_ = 0, last_end_ = 0;    // last_end_: one past the last non-space before ended_
                                              // (any value <= the latest start when it lies before it)
};

// Counts a result's chunks and characters before it is built, then refuses
// it when the caller's copy could not fit in memory: each chunk becomes an
// object of `each` bytes holding its characters at the text's width.
template <CodeUnit Unit>
struct ResultSize {
  std::uint64_t chunks = 0;
  std::uint64_t characters = 0;
  void add(Span s) {
    ++chunks;
    characters += s.end - s.start;
  }
  void check(std::uint64_t each, std::string_view what) const {
    memory::check_fits(memory::saturating_size(chunks, each, memory::saturating_size(characters, sizeof(Unit))),
                       what);
  }
};

// Per chunk: the object, its list slot and the core's record of it.
constexpr std::uint64_t kStrChunkBytes = memory::kStrObjectBytes + sizeof(Span);
constexpr std::uint64_t kInfoChunkBytes = memory::kStrObjectBytes + 96 + sizeof(ChunkInfo) + 64;

// Runs `walk(emit)` once to size the result and check it, then again to
// collect it.
template <CodeUnit Unit, class Walk>
std::vector<Span> collect_checked(Walk&& walk, std::uint64_t each, std::string_view what) {
  ResultSize<Unit> size;
  walk([&](Span s) { size.add(s); });
  size.check(each, what);
  std::vector<Span> out;
  out.reserve(size.chunks);
  walk([&](Span s) { out.push_back(s); });
  return out;
}

// The end of the window of chunk_size characters from `start`, and whether it
// reaches the end of the text (no overflow for any chunk_size).
struct Window {
  std::uint64_t end;
  bool reaches_end;
};
Window window(std::uint64_t start, std::uint64_t chunk_size, std::uint64_t n) {
  if (chunk_size >= n - start) return {n, true};
  return {start + chunk_size, false};
}

// ---- sentence ends --------------------------------------------------------------------

constexpr std::array<std::string_view, 30> kAbbreviations = {
    "Mr.",  "Mrs.",  "Ms.",  "Dr.",  "Prof.", "Sr.",  "Jr.",  "vs.",  "etc.", "i.e.",
    "e.g.", "cf.",   "viz.", "Inc.", "Corp.", "Ltd.", "Co.",  "No.",  "Vol.", "Jan.",
    "Feb.", "Mar.",  "Apr.", "Jun.", "Jul.",  "Aug.", "Sep.", "Oct.", "Nov.", "Dec.",
};

// For each ASCII character, a bit set of the abbreviations whose character
// before the final '.' it is: most periods then need no comparison at all.
constexpr std::array<std::uint32_t, 128> make_abbreviation_index() {
  std::array<std::uint32_t, 128> index{};
  for (std::size_t i = 0; i < kAbbreviations.size(); ++i) {
    const std::string_view a = kAbbreviations[i];
    index[static_cast<unsigned char>(a[a.size() - 2])] |= std::uint32_t{1} << i;
  }
  return index;
}
constexpr std::array<std::uint32_t, 128> kAbbreviationIndex = make_abbreviation_index();

// True when text[0, dot] (text[dot] == '.') ends with an abbreviation. Code
// points equal ASCII exactly where UTF-8 bytes do, so this is the byte
// comparison of the text's end.
template <CodeUnit Unit>
bool ends_with_abbreviation(std::span<const Unit> text, std::size_t dot) {
  if (dot == 0 || text[dot - 1] >= 0x80) return false;
  std::uint32_t candidates = kAbbreviationIndex[text[dot - 1]];
  while (candidates) {
    const int i = __builtin_ctz(candidates);
    candidates &= candidates - 1;
    const std::string_view a = kAbbreviations[static_cast<std::size_t>(i)];
    if (a.size() > dot + 1) continue;
    const std::size_t first = dot + 1 - a.size();
    bool same = true;
    for (std::size_t k = 0; k + 2 < a.size() && same; ++k) {
      same = text[first + k] == static_cast<unsigned char>(a[k]);
    }
    if (same) return true;
  }
  return false;
}

// Whether the terminator at `i` ends a sentence, apart from abbreviations.
template <CodeUnit Unit>
bool ends_sentence(std::span<const Unit> text, std::size_t i) {
  const std::size_t n = text.size();
  if (i + 1 == n) return true;
  if (text[i + 1] != ' ' && text[i + 1] != '\n') return false;
  for (std::size_t j = i + 2; j < i + 4 && j < n; ++j) {
    const char32_t c = text[j];
    if (is_space(text[j])) continue;
    return !unicode::is_alphabetic(c) || unicode::is_uppercase(c);
  }
  return true;
}

constexpr std::size_t kTerminatorBlock = 16;

// Whether p[0, kTerminatorBlock) holds '.', '!' or '?'. Three separate
// accumulators keep the compiler on vector compares.
template <CodeUnit Unit>
bool block_has_terminator(const Unit* p) {
  unsigned dot = 0, bang = 0, question = 0;
  for (std::size_t k = 0; k < kTerminatorBlock; ++k) {
    dot |= p[k] == '.';
    bang |= p[k] == '!';
    question |= p[k] == '?';
  }
  return (dot | bang | question) != 0;
}

// 0, the position after every terminator that ends a sentence, and n.
template <CodeUnit Unit>
std::vector<std::uint64_t> sentence_ends(std::span<const Unit> text) {
  std::vector<std::uint64_t> ends{0};
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // Most blocks hold no terminator: test them with vector compares first.
    if (i + kTerminatorBlock <= n && !block_has_terminator(text.data() + i)) {
      i += kTerminatorBlock;
      continue;
    }
    for (const std::size_t block_end = std::min(i + kTerminatorBlock, n); i < block_end; ++i) {
      const Unit c = text[i];
      if (c != '.' && c != '!' && c != '?') continue;
      if (c == '.' && ends_with_abbreviation(text, i)) continue;
      if (ends_sentence(text, i)) ends.push_back(i + 1);
    }
  }
  if (ends.back() != n) ends.push_back(n);
  return ends;
}

// Positions after each line feed that is not the last character, after 0.
template <CodeUnit Unit>
std::vector<std::uint64_t> line_starts(std::span<const Unit> text) {
  std::vector<std::uint64_t> starts;
  if (text.empty()) return starts;
  starts.push_back(0);
  const std::size_t last = text.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

// Blocks of a fixed size let the compiler count with vector compares.
template <CodeUnit Unit>
std::uint64_t count_line_feeds(std::span<const Unit> text) {
  constexpr std::size_t kBlock = 64;
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    unsigned block = 0;
    for (std::size_t k = 0; k < kBlock; ++k) block += text[i + k] == '\n';
    count += block;
  }
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

bool is_ascii_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9');
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

}  // namespace

void check_chunk_params(std::uint64_t chunk_size, std::uint64_t overlap) {
  if (chunk_size == 0) throw ValueError("chunk_size must be positive");
  if (overlap >= chunk_size) throw ValueError("overlap must be less than chunk_size");
}

template <CodeUnit Unit>
std::vector<Span> chunk_by_chars(std::span<const Unit> text, std::uint64_t chunk_size, std::uint64_t overlap) {
  check_chunk_params(chunk_size, overlap);
  const auto walk = [&](auto&& emit) {
    ForwardTrimmer<Unit> trim(text);
    const std::uint64_t n = text.size();
    std::uint64_t start = 0;
    while (start < n) {
      const Window w = window(start, chunk_size, n);
      const Span s = trim(start, w.end);
      if (s.start < s.end) emit(s);
      if (w.reaches_end) break;
      start = w.end - overlap;  // > start, since overlap < chunk_size
    }
  };
  return collect_checked<Unit>(walk, kStrChunkBytes, "the result of chunk_by_chars");
}

template <CodeUnit Unit>
std::vector<Span> chunk_by_sentences(std::span<const Unit> text, std::uint64_t chunk_size, std::uint64_t overlap) {
  check_chunk_params(chunk_size, overlap);
  if (text.empty()) return {};
  const std::vector<std::uint64_t> ends = sentence_ends(text);
  const auto walk = [&](auto&& emit) {
    ForwardTrimmer<Unit> trim(text);
    const auto push_trimmed = [&](std::uint64_t start, std::uint64_t end) {
      const Span s = trim(start, end);
      if (s.start < s.end) emit(s);
    };
    std::uint64_t s = 0, t = 0;  // the chunk being gathered: [s, t)
    for (const std::uint64_t e : ends) {
      if (t <= s || e - s < chunk_size) {
        t = e;
        continue;
      }
      push_trimmed(s, t);
      if (overlap > 0) {
        const std::uint64_t target = t > overlap ? t - overlap : 0;
        const std::uint64_t b = *std::lower_bound(ends.begin(), ends.end(), target);  // ends.back() == n >= target
        s = b < t ? b : target;
      } else {
        s = t;
      }
      t = e;
    }
    if (s < t) push_trimmed(s, t);
  };
  return collect_checked<Unit>(walk, kStrChunkBytes, "the result of chunk_by_sentences");
}

template <CodeUnit Unit>
BuiltChunks<Unit> chunk_by_paragraphs(std::span<const Unit> text, std::uint64_t chunk_size, std::uint64_t overlap) {
  check_chunk_params(chunk_size, overlap);
  // Every chunk is a piece of the trimmed paragraphs joined by "\n\n": the
  // carried-over tail of a chunk ends with the last paragraph added, and what
  // follows it in a chunk is "\n\n" and the next paragraph. So the chunks are
  // found as ranges of that one text, sized, and only then handed out.
  BuiltChunks<Unit> out;
  std::vector<Span> paragraphs;
  const std::size_t n = text.size();
  std::size_t piece = 0;  // start of the current piece
  for (std::size_t i = 0; i <= n; ++i) {
    const bool separator = i + 1 < n && text[i] == '\n' && text[i + 1] == '\n';
    if (!separator && i < n) continue;
    const Span p = trimmed(text, piece, i);
    if (p.start < p.end) {
      if (!out.units.empty()) out.units.insert(out.units.end(), 2, Unit{'\n'});
      const std::uint64_t at = out.units.size();
      out.units.insert(out.units.end(), text.begin() + p.start, text.begin() + p.end);
      paragraphs.push_back({at, out.units.size()});
    }
    if (i == n) break;
    piece = i + 2;
    ++i;  // the separator's second line feed
  }

  const std::span<const Unit> joined(out.units);
  const auto walk = [&](auto&& emit) {
    ForwardTrimmer<Unit> trim(joined);
    std::uint64_t a = 0, b = 0;  // the buffer: joined[a, b), empty when a == b
    const auto flush = [&] {
      const Span s = trim(a, b);
      if (s.start < s.end) emit(s);
    };
    for (const Span p : paragraphs) {
      if (a < b && (b - a) + (p.end - p.start) + 2 > chunk_size) {
        flush();
        if (b - a > overlap) a = b - overlap;
      }
      if (a == b) a = p.start;
      b = p.end;
    }
    flush();
  };
  out.chunks = collect_checked<Unit>(walk, kStrChunkBytes, "the result of chunk_by_paragraphs");
  return out;
}

template <CodeUnit Unit>
std::vector<ChunkInfo> chunk_with_overlap(std::span<const Unit> text, std::uint64_t chunk_size,
                                          std::uint64_t overlap) {
  check_chunk_params(chunk_size, overlap);
  const std::uint64_t n = text.size();
  if (n == 0) return {};
  // Starts and window ends only move forward, so the line feeds before each
  // and the last line feed of each window are found by scanning forward from
  // where the previous chunk left off: each character is read a bounded
  // number of times, however much the chunks overlap.
  const auto walk = [&](auto&& emit) {
    std::uint64_t start = 0, previous_end = 0;
    std::uint64_t feeds_before_start = 0, counted_to_start = 0;  // line feeds in [0, counted_to_start)
    std::uint64_t feeds_before_last = 0, counted_to_last = 0;
    std::uint64_t seen = 0, last_feed_end = 0;  // one past the last line feed in [0, seen); 0 when none
    for (std::uint64_t k = 0;; ++k) {
      Window w = window(start, chunk_size, n);
      if (!w.reaches_end) {
        for (; seen < w.end; ++seen) {
          if (text[seen] == '\n') last_feed_end = seen + 1;
        }
        // A line feed at `start` itself leaves the window as it is.
        if (last_feed_end > start + 1) w.end = last_feed_end;
      }
      const std::uint64_t last = w.end - 1;
      feeds_before_start += count_line_feeds(text.subspan(counted_to_start, start - counted_to_start));
      counted_to_start = start;
      feeds_before_last += count_line_feeds(text.subspan(counted_to_last, last - counted_to_last));
      counted_to_last = last;
      emit(ChunkInfo{1 + feeds_before_start, 1 + feeds_before_last, start, w.end,
                     previous_end > start ? previous_end - start : 0, k});
      if (w.end == n) break;
      previous_end = w.end;
      start = std::max(w.end > overlap ? w.end - overlap : 0, start + 1);
    }
  };
  ResultSize<Unit> size;
  walk([&](const ChunkInfo& c) { size.add({c.start_offset, c.end_offset}); });
  size.check(kInfoChunkBytes, "the result of chunk_with_overlap");
  std::vector<ChunkInfo> out;
  out.reserve(size.chunks);
  walk([&](const ChunkInfo& c) { out.push_back(c); });
  return out;
}

template <CodeUnit Unit>
std::uint64_t count_lines(std::span<const Unit> text) {
  return text.empty() ? 0 : count_line_feeds(text) + 1;
}

template <CodeUnit Unit>
std::uint64_t count_tokens_approx(std::span<const Unit> text) {
  std::uint64_t count = 0;
  bool in_run = false;
  for (const Unit unit : text) {
    const char32_t c = unit;
    if (is_alphanumeric(c)) {
      count += !in_run;
      in_run = true;
    } else {
      count += is_ascii_punctuation(c);
      in_run = false;
    }
  }
  return count;
}

template <CodeUnit Unit>
std::vector<std::uint64_t> find_line_boundaries(std::span<const Unit> text) {
  return line_starts(text);
}

template <CodeUnit Unit>
std::uint64_t line_at_offset(std::span<const Unit> text, std::uint64_t offset) {
  if (text.empty() || offset == 0) return 1;
  const std::uint64_t before = std::min<std::uint64_t>(offset, text.size() - 1);
  return 1 + count_line_feeds(text.first(before));
}

std::string_view detect_doc_type(std::string_view source) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
      {".html", "html"},     {".htm", "html"},  {".xhtml", "html"}, {".md", "markdown"}, {".markdown", "markdown"},
      {".rst", "markdown"},  {".py", "code"},   {".js", "code"},    {".ts", "code"},     {".java", "code"},
      {".go", "code"},       {".rs", "code"},   {".c", "code"},     {".cpp", "code"},    {".json", "json"},
      {".yaml", "yaml"},     {".yml", "yaml"},  {".xml", "xml"},    {".csv", "csv"},     {".txt", "text"},
  }};
  const std::string lower = unicode::to_lower(source);
  for (const auto& [suffix, type] : kTypes) {
    if (lower.ends_with(suffix)) return type;
  }
  return "text";
}

#define THALREN_CHUNKING_INSTANTIATE(Unit)                                                                        \
  template std::vector<Span> chunk_by_chars<Unit>(std::span<const Unit>, std::uint64_t, std::uint64_t);           \
  template std::vector<Span> chunk_by_sentences<Unit>(std::span<const Unit>, std::uint64_t, std::uint64_t);       \
  template BuiltChunks<Unit> chunk_by_paragraphs<Unit>(std::span<const Unit>, std::uint64_t, std::uint64_t);      \
  template std::vector<ChunkInfo> chunk_with_overlap<Unit>(std::span<const Unit>, std::uint64_t, std::uint64_t);  \
  template std::uint64_t count_lines<Unit>(std::span<const Unit>);                                                 \
  template std::uint64_t count_tokens_approx<Unit>(std::span<const Unit>);                                         \
  template std::vector<std::uint64_t> find_line_boundaries<Unit>(std::span<const Unit>);                           \
  template std::uint64_t line_at_offset<Unit>(std::span<const Unit>, std::uint64_t);

THALREN_CHUNKING_INSTANTIATE(std::uint8_t)
THALREN_CHUNKING_INSTANTIATE(std::uint16_t)
THALREN_CHUNKING_INSTANTIATE(std::uint32_t)

#undef THALREN_CHUNKING_INSTANTIATE

}  // namespace thalren::chunking
