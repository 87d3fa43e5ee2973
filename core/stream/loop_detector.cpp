// Thinking-loop detection: keyword sets, block hashes, guidance (see loop_detector.hpp).
#include "stream/loop_detector.hpp"

#include <xxhash.h>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "base/builtin_table.hpp"
#include "data/wire.hpp"
#include "text/aho_corasick.hpp"
#include "text/lines.hpp"
#include "text/unicode.hpp"

namespace thalren::thinking {

namespace {

// Classifies one decoded code point as a word character: ASCII letters and digits are tested
// directly, so the common case skips the Unicode tables, and any other code point counts when the
// unicode helpers call it alphabetic or numeric.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// Stop words in lower case; they are compared with keywords only after the keywords have been
// lower-cased, so capitalised forms such as "There" are dropped as well.
constexpr std::string_view kStopwords[] = {
    "let",   "me",     "i",      "the",    "a",       "an",     "to",      "and",   "of",
    "in",    "for",    "is",     "it",     "this",    "that",   "with",    "be",    "on",
    "as",    "at",     "by",     "from",   "or",      "but",    "not",     "are",   "was",
    "were",  "been",   "being",  "have",   "has",     "had",    "do",      "does",  "did",
    "will",  "would",  "could",  "should", "may",     "might",  "must",    "shall", "can",
    "need",  "now",    "just",   "also",   "very",    "well",   "here",    "there", "when",
    "where", "what",   "which",  "who",    "how",     "why",    "all",     "each",  "every",
    "both",  "few",    "more",   "most",   "other",   "some",   "such",    "no",    "nor",
    "only",  "own",    "same",   "so",     "than",    "too",    "about",   "into",  "through",
    "during", "before", "after", "above",  "below",   "between"};
// Pins the word count, so an edit that adds or removes a word without updating this number fails
// to compile.
static_assert(std::size(kStopwords) == 87);

}  // namespace

// The set is built on the first call (a function-local static is initialised once, even under
// concurrent first calls) and is never destroyed, so it stays usable during static destruction;
// its views point at the string literals above.
const std::unordered_set<std::string_view>& get_stopwords() {
  static const std::unordered_set<std::string_view>& words = *new std::unordered_set<std::string_view>(std::begin(kStopwords),
                                                          std::end(kStopwords));
  return words;
}

// Built once and never destroyed, like the stop-word set; matching ignores ASCII case and uses
// Standard semantics, and the message is handed to build_builtin_table together with the builder.
const aho_corasick::Automaton& get_circular_matcher() {
  static const aho_corasick::Automaton& automaton =
      *new aho_corasick::Automaton(build_builtin_table("Failed to compile circular patterns", [] {
        return aho_corasick::Automaton(
            std::span<const std::string_view>(CIRCULAR_PATTERNS),
            aho_corasick::Options{.semantics = aho_corasick::MatchSemantics::Standard,
                                  .ascii_case_insensitive = true});
      }));
  return automaton;
}

// Collects the byte offsets of each match in the order the automaton's iterator yields them.
std::vector<CircularMatch> find_circular_patterns(std::string_view text) {
  std::vector<CircularMatch> out;
  auto it = get_circular_matcher().iter(text);
  while (std::optional<aho_corasick::Match> m = it.next()) out.push_back({m->start, m->end});
  return out;
}

// Counts matches without building the offset list.
std::size_t count_circular_patterns(std::string_view text) {
  return get_circular_matcher().count(text);
}

// Asks only whether any pattern occurs, so the automaton can stop at the first match.
bool detect_circular_phrases(std::string_view text) {
  return get_circular_matcher().is_match(text);
}

// ---------------------------------------------------------------------------

namespace {

// Takes the byte as unsigned char, so bytes of 0x80 and above are never accepted here;
// extract_keywords calls it only for ASCII bytes.
bool ascii_alphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// XXH3-64 with seed 0 over the raw bytes; saved detector states store keyword texts only, and
// restore_state recomputes hashes with this function.
std::uint64_t hash_word(std::string_view word) { return XXH3_64bits(word.data(), word.size()); }

// Orders by hash and then by text; equal texts always have equal hashes, so this is a strict weak
// order in which equivalence means equal text, which binary_search and the merge in
// keyword_overlap rely on.
constexpr auto keyword_less = [](const ThinkingPattern::Keyword& a,
                                 const ThinkingPattern::Keyword& b) {
  return a.hash != b.hash ? a.hash < b.hash : a.text < b.text;
};

// Collects distinct keywords; an open-addressing table of indexes into the
// word list keeps memory proportional to the distinct words only. Stop words
// are remembered as rejected entries, so every distinct word of a block is
// looked up in the stop-word set once.
class KeywordCollector {
 public:
  // Words shorter than 4 bytes are ignored: "code" is considered, "the" never is; a repeated word
  // returns at the probe, whether it was kept or rejected the first time.
  void add(std::string_view word) {
    if (word.size() < 4) return;
    const std::uint64_t hash = hash_word(word);
    // mask_ is the table size minus one, and the size stays a power of two (256, then doubling),
    // so masking the hash gives a valid start slot.
    std::size_t slot = hash & mask_;
    while (slots_[slot].index != 0) {
      // The hash sits in the table, so a probe touches an entry only on a hit.
      if (slots_[slot].hash == hash && entries_[slots_[slot].index - 1].keyword.text == word) return;
      slot = (slot + 1) & mask_;
    }
    // The stop-word lookup happens only on a word's first sighting; later sightings stop at the
    // probe above.
    const bool keep = get_stopwords().count(word) == 0;
    // The slot stores the entry index plus one, so that 0 can mark a free slot.
    entries_.push_back({{hash, std::string(word)}, keep});
    kept_ += keep;
    slots_[slot] = {hash, entries_.size()};
    // Keeps the table at most half full: the 129th entry in 256 slots gives 258 > 256 and grows
    // the table to 512, so probing always reaches a free slot.
    if (entries_.size() * 2 > slots_.size()) grow();
  }

  // Moves the kept keyword texts out in first-seen order, leaving the collector's entries empty;
  // ThinkingPattern's constructor sorts them.
  std::vector<ThinkingPattern::Keyword> take() {
    std::vector<ThinkingPattern::Keyword> out;
    out.reserve(kept_);
    for (Entry& e : entries_) {
      if (e.keep) out.push_back(std::move(e.keyword));
    }
    return out;
  }

 private:
  struct Entry {
    ThinkingPattern::Keyword keyword;
    bool keep;
  };

  struct Slot {
    std::uint64_t hash = 0;
    std::size_t index = 0;  // entry index + 1; 0 = free
  };

  // Reinserts every entry, rejected stop words included, because slots must keep rejecting those
  // words; the stored hash avoids hashing the text again.
  void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::uint64_t hash = entries_[i].keyword.hash;
      std::size_t slot = hash & mask_;
      while (slots_[slot].index != 0) slot = (slot + 1) & mask_;
      slots_[slot] = {hash, i + 1};
    }
  }

  // Every distinct word seen, kept or rejected, in first-seen order.
  std::vector<Entry> entries_;
  // Number of entries with keep set, used to size the result of take().
  std::size_t kept_ = 0;
  std::vector<Slot> slots_ = std::vector<Slot>(256);
  std::size_t mask_ = 255;
};

}  // namespace

// Sorting with keyword_less lets contains() and keyword_overlap() search and merge; duplicates are
// not removed here, since the collector yields distinct words and restore_state rejects repeats.
ThinkingPattern::ThinkingPattern(std::vector<Keyword> keywords) : keywords_(std::move(keywords)) {
  std::sort(keywords_.begin(), keywords_.end(), keyword_less);
}

// The probe is hashed from the word as given, so callers must pass lower-cased text to match the
// stored keywords.
bool ThinkingPattern::contains(std::string_view word) const {
  const Keyword probe{hash_word(word), std::string(word)};
  return std::binary_search(keywords_.begin(), keywords_.end(), probe, keyword_less);
}

namespace {

// The pieces of a block's analysis.

// |a ∩ b| and |a ∪ b|; both 0 when either set is empty (similarity 0).
struct Overlap {
  std::size_t shared = 0;
  std::size_t combined = 0;
  // Jaccard similarity shared/combined, for example 3 shared of 10 combined gives 0.3.
  double similarity() const {
    return combined == 0 ? 0.0 : static_cast<double>(shared) / static_cast<double>(combined);
  }
};

// record_thinking checks these in the order Stalling, ExactRepetition, SemanticSimilarity, and the
// first that fires decides the verdict.
enum class LoopType { Stalling, SemanticSimilarity, ExactRepetition };

// The keyword set of a block (see ThinkingPattern).
ThinkingPattern extract_keywords(std::string_view text) {
  // Splits the text by code point into maximal runs of alphanumeric characters; every other
  // character separates them, so "Let me read config.json" yields "let", "me", "read", "config"
  // and "json", and only "read", "config" and "json" pass the length check.
  KeywordCollector collector;
  char small[64];
  std::string lowered;
  // Non-ASCII pieces go through full Unicode lower-casing and cannot be length-filtered first,
  // because lower-casing may change their byte length; add() applies the 4-byte limit afterwards.
  auto take = [&](std::string_view piece, bool ascii) {
    if (!ascii) {
      lowered = unicode::to_lower(piece);
      collector.add(lowered);
    } else if (piece.size() >= 4) {  // ASCII lower-casing keeps the length
      char* out = small;
      // Pieces longer than the 64-byte stack buffer are lowered into `lowered`, whose storage is
      // reused from one piece to the next.
      if (piece.size() > sizeof small) {
        lowered.resize(piece.size());
        out = lowered.data();
      }
      for (std::size_t i = 0; i < piece.size(); ++i) out[i] = unicode::ascii_lower(piece[i]);
      collector.add(std::string_view(out, piece.size()));
    }
  };
  std::size_t pos = 0, piece_start = 0;
  bool in_piece = false, piece_ascii = true;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    bool alnum;
    std::size_t length = 1;
    if (byte < 0x80) {
      alnum = ascii_alphanumeric(byte);
    } else {
      const unicode::Decoded d = unicode::decode_at(text, pos);
      alnum = is_alphanumeric(d.code_point);
      length = d.length;
    }
    if (alnum && !in_piece) {
      piece_start = pos;
      in_piece = true;
      piece_ascii = true;
    } else if (!alnum && in_piece) {
      take(text.substr(piece_start, pos - piece_start), piece_ascii);
      in_piece = false;
    }
    // Runs after a piece starts, so a non-ASCII first character also marks the piece non-ASCII.
    if (alnum && byte >= 0x80) piece_ascii = false;
    pos += length;
  }
  // Flushes a piece that runs to the end of the text.
  if (in_piece) take(text.substr(piece_start), piece_ascii);
  return ThinkingPattern(collector.take());
}

// Whitespace runs collapsed to one space, whitespace trimmed at both ends.
std::string normalize_block(std::string_view text) {
  // Most text is already normal (words separated by one ASCII space), so
  // copy maximal normal stretches in one piece and only rewrite the
  // whitespace runs that need it.
  std::string out;
  // Example "  a\t\tb c  ": the leading two spaces are skipped, the tab run becomes one space, the
  // single space in "b c" is copied as part of its stretch, and the trailing run is dropped,
  // giving "a b c"; all-whitespace text gives "".
  out.reserve(text.size());
  const std::size_t n = text.size();
  // The first whitespace character at or after `pos`: offset and length
  // (n and 0 when there is none).
  auto next_space = [&](std::size_t pos) -> std::pair<std::size_t, std::size_t> {
    for (; pos < n; ++pos) {
      if (const std::size_t length = unicode::white_space_length(text, pos)) return {pos, length};
    }
    return {n, 0};
  };
  // Byte offset just past the whitespace run that starts at `pos`.
  auto run_end = [&](std::size_t pos) {
    while (pos < n) {
      const std::size_t length = unicode::white_space_length(text, pos);
      if (length == 0) break;
      pos += length;
    }
    return pos;
  };

  std::size_t copy_from = run_end(0);  // leading whitespace is dropped
  std::size_t pos = copy_from;
  while (pos < n) {
    const auto [at, length] = next_space(pos);
    if (length == 0) break;
    const std::size_t end = run_end(at);
    // A run reaching the end of the text is trailing whitespace: the pending stretch up to it is
    // copied and nothing after it.
    if (end == n) {  // trailing whitespace is dropped
      out.append(text.substr(copy_from, at - copy_from));
      return out;
    }
    // A lone ASCII space is already normal and stays inside the stretch being copied; longer runs,
    // tabs, newlines and other whitespace are replaced by one space.
    if (!(end == at + 1 && text[at] == ' ')) {
      out.append(text.substr(copy_from, at - copy_from));
      out.push_back(' ');
      copy_from = end;
    }
    pos = end;
  }
  // No whitespace remains, so the rest of the text is copied as it is.
  out.append(text.substr(copy_from));
  return out;
}

// XXH3-64 (seed 0) of the normalised text.
std::uint64_t block_hash(std::string_view text) {
  // Blocks that differ only in whitespace hash the same, so they share a repeat count and a
  // keyword-cache entry; their keyword sets are identical anyway, because whitespace only
  // separates pieces.
  std::string normalized = normalize_block(text);
  return XXH3_64bits(normalized.data(), normalized.size());
}

// "file_read", "search", "analysis", "implementation" or "general".
std::string_view categorize_block(std::string_view text) {
  // The first group that matches wins, in the order shown, and matching is by substring, so
  // "already" contains "read" and is categorised as "file_read".
  const std::string lowered = unicode::to_lower(text);
  auto has = [&](std::string_view needle) { return lowered.find(needle) != std::string::npos; };
  if (has("read") || has("file") || has("content")) return "file_read";
  if (has("search") || has("find") || has("look for")) return "search";
  if (has("understand") || has("analyze") || has("examine")) return "analysis";
  if (has("implement") || has("create") || has("write")) return "implementation";
  return "general";
}

// True when the first sentence of the first line starts with a stall prefix.
bool is_stalling_block(std::string_view text) {
  // Only the first line, cut at its first '.', and trimmed, is examined; an empty result is never
  // stalling.
  const std::string_view line = lines::first_line(text);
  std::string_view sentence = unicode::trim(line.substr(0, line.find('.')));
  if (sentence.empty()) return false;
  // Only the head can match a prefix (at most 9 bytes); lower-casing maps every
  // character to at least one byte, and the only context-dependent rule (final
  // sigma) never produces ASCII, so the head's lower case is a prefix of the
  // whole sentence's.
  const std::string head = unicode::to_lower(unicode::prefix_chars(sentence, 16));
  for (std::string_view prefix : STALL_PREFIXES) {
    if (std::string_view(head).starts_with(prefix)) return true;
  }
  return false;
}

// |a ∩ b| and |a ∪ b| (see Overlap).
Overlap keyword_overlap(const ThinkingPattern& a, const ThinkingPattern& b) {
  // Either set empty gives {0, 0}, which has similarity 0.
  if (a.empty() || b.empty()) return {};
  const auto& small = (a.size() <= b.size() ? a : b).keywords();
  const auto& large = (a.size() <= b.size() ? b : a).keywords();
  std::size_t shared = 0;
  // Example: 3 keywords against 100 gives 96 < 100, so each of the 3 is binary-searched; otherwise
  // a linear merge of both sorted lists runs in one pass.
  if (small.size() * 32 < large.size()) {
    // Very unequal sizes: probe the larger set for each keyword of the smaller.
    for (const ThinkingPattern::Keyword& k : small) {
      shared += std::binary_search(large.begin(), large.end(), k, keyword_less);
    }
  } else {
    auto i = small.begin();
    auto j = large.begin();
    while (i != small.end() && j != large.end()) {
      if (keyword_less(*i, *j)) {
        ++i;
      } else if (keyword_less(*j, *i)) {
        ++j;
      } else {
        ++shared;
        ++i;
        ++j;
      }
    }
  }
  // Both sets hold distinct keywords, so the union is the sum of the sizes minus the shared count.
  return {shared, a.size() + b.size() - shared};
}

// The percentage shown in the similarity header: shared/combined × 100 rounded
// to the nearest whole number, computed exactly from the counts; an exact half
// (such as 27 of 40 = 67.5) rounds up.
std::uint64_t similarity_percent(const Overlap& overlap) {
  // Example 27 of 40: num = 5400 + 40 = 5440 and den = 80, giving 68; 1 of 3 gives 203 / 6 = 33;
  // 128-bit arithmetic keeps shared * 200 from overflowing.
  if (overlap.combined == 0) return 0;
  // round(100 * shared / combined) with halves up, in exact integer arithmetic.
  const unsigned __int128 num = static_cast<unsigned __int128>(overlap.shared) * 200 + overlap.combined;
  const unsigned __int128 den = static_cast<unsigned __int128>(overlap.combined) * 2;
  return static_cast<std::uint64_t>(num / den);
}


// Advice for one category: the text appended to a stalling header and the text appended to either
// loop header.
struct Advice {
  std::string_view category;
  std::string_view after_stalling;
  std::string_view after_repetition;
};

// The "general" row must stay last, because advice_for falls back to the last row.
constexpr Advice kAdvice[] = {
    {"search",
     "STOP saying 'let me search' - EXECUTE the search tool NOW. State your query and run the "
     "search.",
     "You've already searched for this. Either use the results you have or try a different search "
     "query."},
    {"analysis",
     "STOP saying 'let me analyze' - provide your analysis NOW. Use the information you have.",
     "You've analyzed this enough. Proceed with your current understanding and take action."},
    {"file_read",
     "STOP saying 'let me read' - EXECUTE the read tool NOW. If you've already read the file, use "
     "that content.",
     "You've already read this file. Use the content you have. If you need specific information, "
     "state what you're looking for."},
    {"implementation",
     "STOP planning - EXECUTE the edit/write tool NOW. Write the code based on what you know.",
     "Stop planning and start implementing. Write the code now based on what you know."},
    {"general",
     "STOP stating intent - TAKE ACTION NOW. Execute a tool or provide your response.",
     "Take a different approach or proceed with action. Repeated thinking without progress is "
     "unproductive."},
};

const Advice& advice_for(std::string_view category) {
  for (const Advice& a : kAdvice) {
    if (a.category == category) return a;
  }
  return kAdvice[std::size(kAdvice) - 1];  // anything unknown reads as "general"
}

// Header + advice. `overlap` is only used for LoopType::SemanticSimilarity.
std::string generate_guidance(LoopType type, std::uint64_t count, std::string_view category,
                              const Overlap& overlap = {}) {
  // A stalling report returns with after_stalling; both loop types fall through and append
  // after_repetition.
  const Advice& advice = advice_for(category);
  std::string out;
  switch (type) {
    case LoopType::Stalling:
      out = "STALLING DETECTED: You've stated your intent " + std::to_string(count) +
            " times without taking action. ";
      out += advice.after_stalling;
      return out;
    case LoopType::SemanticSimilarity:
      out = "LOOP DETECTED (semantic, " + std::to_string(similarity_percent(overlap)) +
            "% similar): You've repeated this thought pattern " + std::to_string(count) +
            " times. ";
      break;
    case LoopType::ExactRepetition:
      out = "LOOP DETECTED (exact_repetition): You've repeated this thought pattern " +
            std::to_string(count) + " times. ";
      break;
  }
  out += advice.after_repetition;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

ThinkingDetector::ThinkingDetector(std::uint64_t repetition_threshold, double similarity_threshold,
                                   std::uint64_t window_size, std::uint64_t stalling_threshold)
    : repetition_threshold_(repetition_threshold),
      similarity_threshold_(similarity_threshold),
      window_size_(window_size),
      stalling_threshold_(stalling_threshold) {}

// Keyword sets are cached by normalised block hash with least-recently-used eviction; a hit is
// spliced to the front, which keeps the list iterators stored in lru_index_ valid, and a miss
// evicts the back entry once the cache holds kKeywordCacheCapacity entries.
ThinkingDetector::PatternPtr ThinkingDetector::keywords_for(std::uint64_t hash,
                                                             std::string_view content) {
  if (auto it = lru_index_.find(hash); it != lru_index_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }
  auto pattern = std::make_shared<const ThinkingPattern>(extract_keywords(content));
  if (lru_.size() >= kKeywordCacheCapacity) {
    lru_index_.erase(lru_.back().first);
    lru_.pop_back();
  }
  lru_.emplace_front(hash, pattern);
  lru_index_.emplace(hash, lru_.begin());
  return pattern;
}

// Drops the oldest block first, so history never holds more than max(window_size_, 1) blocks.
void ThinkingDetector::remember(PatternPtr pattern) {
  // A window of 0 behaves like a window of 1: the latest block is always kept.
  if (!history_.empty() && history_.size() >= window_size_) history_.pop_front();
  history_.push_back(std::move(pattern));
}

// The order matters: the stall check can return before the repeat count is touched, and the
// similarity scan reads history before the current block is added, so a block is never compared
// with itself.
LoopVerdict ThinkingDetector::record_thinking(std::string_view content) {
  ++total_analyzed_;
  const std::uint64_t hash = block_hash(content);
  PatternPtr keywords = keywords_for(hash, content);
  const std::string_view category = categorize_block(content);

  if (!is_stalling_block(content)) {
    consecutive_stalls_ = 0;
  } else {
    ++consecutive_stalls_;
    // consecutive_stalls_ is not reset when reporting, so each further stalling block reports
    // again with a higher count; the block still enters history but not repeat_counts_.
    if (consecutive_stalls_ >= stalling_threshold_) {
      ++loops_detected_;
      ++stalling_detected_;
      remember(std::move(keywords));
      return {true, generate_guidance(LoopType::Stalling, consecutive_stalls_, category)};
    }
  }

  // The count includes this block, so with a threshold of 3 the third identical block reports with
  // count 3.
  const std::uint64_t repeats = ++repeat_counts_[hash];
  if (repeats >= repetition_threshold_) {
    ++loops_detected_;
    ++exact_matches_;
    remember(std::move(keywords));
    return {true, generate_guidance(LoopType::ExactRepetition, repeats, category)};
  }

  // best keeps the overlap of the most similar earlier block for the header's percentage; on ties
  // the earliest block is kept.
  Overlap best;
  double best_similarity = 0.0;
  std::uint64_t similar = 0;
  for (const PatternPtr& earlier : history_) {
    const Overlap overlap = keyword_overlap(*keywords, *earlier);
    const double similarity = overlap.similarity();
    if (similarity > best_similarity) {
      best_similarity = similarity;
      best = overlap;
    }
    if (similarity >= similarity_threshold_) ++similar;
  }
  remember(std::move(keywords));

  // The earlier similar blocks plus this one: with a threshold of 3 and similarity 0.6, two
  // earlier blocks in the window at 0.6 or above report a count of 3.
  if (similar >= repetition_threshold_ - 1) {  // wraps for 0: never reports
    ++loops_detected_;
    ++similar_matches_;
    return {true,
            generate_guidance(LoopType::SemanticSimilarity, similar + 1, category, best)};
  }
  // A default verdict, which reports no loop.
  return {};
}

DetectorStats ThinkingDetector::get_stats() const {
  DetectorStats s;
  s.total_analyzed = total_analyzed_;
  s.loops_detected = loops_detected_;
  s.exact_matches = exact_matches_;
  s.similar_matches = similar_matches_;
  s.stalling_detected = stalling_detected_;
  s.consecutive_stalls = consecutive_stalls_;
  // A zero guard, so a fresh detector reports a rate of 0 rather than dividing by zero.
  s.detection_rate = total_analyzed_ == 0 ? 0.0
                                          : static_cast<double>(loops_detected_) /
                                                static_cast<double>(total_analyzed_);
  s.history_size = history_.size();
  // Distinct normalised block hashes seen since the last reset().
  s.unique_patterns = repeat_counts_.size();
  return s;
}

// Clears detection state only; statistics counters, thresholds and the keyword cache are kept,
// while clear_stats() clears the counters and nothing else.
void ThinkingDetector::reset() {
  history_.clear();
  repeat_counts_.clear();
  consecutive_stalls_ = 0;
}

void ThinkingDetector::clear_stats() {
  total_analyzed_ = 0;
  loops_detected_ = 0;
  exact_matches_ = 0;
  similar_matches_ = 0;
  stalling_detected_ = 0;
}

// History and cache entries share their immutable keyword sets with `other`; only lru_index_ has
// to be rebuilt.
ThinkingDetector::ThinkingDetector(const ThinkingDetector& other)
    : repetition_threshold_(other.repetition_threshold_),
      similarity_threshold_(other.similarity_threshold_),
      window_size_(other.window_size_),
      stalling_threshold_(other.stalling_threshold_),
      history_(other.history_),
      repeat_counts_(other.repeat_counts_),
      lru_(other.lru_),
      consecutive_stalls_(other.consecutive_stalls_),
      total_analyzed_(other.total_analyzed_),
      loops_detected_(other.loops_detected_),
      exact_matches_(other.exact_matches_),
      similar_matches_(other.similar_matches_),
      stalling_detected_(other.stalling_detected_) {
  // The index points into this object's own list.
  for (auto it = lru_.begin(); it != lru_.end(); ++it) lru_index_.emplace(it->first, it);
}

namespace {
// Layout number written into and checked against both detector and PatternAnalysis blobs.
constexpr std::uint16_t kDetectorLayout = 1;
}  // namespace

// Writes the scalars, then history oldest first as keyword texts only, then the repeat counts; the
// keyword cache is not saved, so a restored detector starts with an empty one.
std::string ThinkingDetector::save_state() const {
  wire::Writer w(kDetectorLayout);
  wire::put(w, repetition_threshold_, similarity_threshold_, window_size_, stalling_threshold_,
            consecutive_stalls_, total_analyzed_, loops_detected_, exact_matches_, similar_matches_,
            stalling_detected_);
  w.size(history_.size());
  for (const PatternPtr& pattern : history_) {
    w.size(pattern->size());
    for (const ThinkingPattern::Keyword& k : pattern->keywords()) w.text(k.text);
  }
  // Sorted, so that equal detectors give equal states.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> counts(repeat_counts_.begin(), repeat_counts_.end());
  std::sort(counts.begin(), counts.end());
  w.size(counts.size());
  for (const auto& [hash, count] : counts) {
    w.u64(hash);
    w.u64(count);
  }
  return std::move(w).take();
}

// Rebuilds a detector and rejects any blob whose contents record_thinking could not have produced.
ThinkingDetector ThinkingDetector::restore_state(std::string_view state) {
  wire::Reader r(state, "ThinkingDetector", kDetectorLayout);
  ThinkingDetector d;
  wire::get(r, d.repetition_threshold_, d.similarity_threshold_, d.window_size_, d.stalling_threshold_,
            d.consecutive_stalls_, d.total_analyzed_, d.loops_detected_, d.exact_matches_, d.similar_matches_,
            d.stalling_detected_);
  const std::size_t history = r.count(1);
  // remember() never lets history exceed max(window, 1), so a longer history is rejected.
  if (history > std::max<std::uint64_t>(d.window_size_, 1)) r.fail("the history is longer than the window");
  for (std::size_t i = 0; i < history; ++i) {
    std::vector<ThinkingPattern::Keyword> keywords(r.count(1));
    for (ThinkingPattern::Keyword& k : keywords) {
      k.text = r.text();
      if (k.text.empty()) r.fail("an empty keyword");
      k.hash = hash_word(k.text);
    }
    auto pattern = std::make_shared<const ThinkingPattern>(std::move(keywords));
    const auto& sorted = pattern->keywords();
    // The constructor has already sorted the set, so any duplicate keyword sits next to its copy.
    for (std::size_t j = 1; j < sorted.size(); ++j) {
      if (sorted[j].hash == sorted[j - 1].hash && sorted[j].text == sorted[j - 1].text) {
        r.fail("a keyword set repeats a keyword");
      }
    }
    d.history_.push_back(std::move(pattern));
  }
  const std::size_t distinct = r.count(16);
  d.repeat_counts_.reserve(distinct);
  for (std::size_t i = 0; i < distinct; ++i) {
    const std::uint64_t hash = r.u64();
    const std::uint64_t count = r.u64();
    // Counts start at 1 when a hash is first recorded, so 0 cannot occur.
    if (count == 0) r.fail("a repeat count of 0");
    if (!d.repeat_counts_.emplace(hash, count).second) r.fail("a block hash repeats");
  }
  r.finish();
  // Each reported loop increments exactly one kind counter, so the kinds must sum to
  // loops_detected_, which cannot exceed total_analyzed_; the two sum comparisons detect unsigned
  // wraparound.
  const std::uint64_t loops = d.exact_matches_ + d.similar_matches_;
  if (loops < d.exact_matches_ || loops + d.stalling_detected_ < loops ||
      loops + d.stalling_detected_ != d.loops_detected_ || d.loops_detected_ > d.total_analyzed_) {
    r.fail("the statistics disagree");
  }
  return d;
}

// A PatternAnalysis as one blob, under the detector's layout number.
std::string save_pattern_analysis(const PatternAnalysis& a) {
  return wire::save(kDetectorLayout, a.is_loop, a.loop_type, a.similarity_score, a.matching_patterns, a.guidance,
                    a.category);
}

// The name "PatternAnalysis" goes to the wire reader along with the blob; the fields are read in
// the order they were saved.
PatternAnalysis restore_pattern_analysis(std::string_view state) {
  PatternAnalysis a;
  wire::load(state, "PatternAnalysis", kDetectorLayout, a.is_loop, a.loop_type, a.similarity_score,
             a.matching_patterns, a.guidance, a.category);
  return a;
}

}  // namespace thalren::thinking
