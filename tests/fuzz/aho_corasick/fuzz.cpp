// The automaton on fuzzed pattern lists and haystacks, in both semantics,
// with and without ASCII folding: find, iteration, counting and replacement
// against a brute-force reference, and the dense and sparse layouts against
// each other.
//
// Input: a flag byte, a pattern count, the patterns, then the haystack.
#include "fuzz_check.hpp"
#include "text/aho_corasick.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ac = thalren::aho_corasick;
using ac::Match;
using ac::MatchSemantics;

namespace {

// Folds only ASCII A-Z; bytes of 0x80 and above are never changed, so multi-byte characters
// compare exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Returns false when the pattern would run past the text; an empty pattern matches at every offset
// up to and including text.size().
bool equal_at(std::string_view text, std::size_t at, std::string_view pat, bool ci) {
  if (at + pat.size() > text.size()) return false;
  for (std::size_t i = 0; i < pat.size(); ++i) {
    if (ci ? fold(text[at + i]) != fold(pat[i]) : text[at + i] != pat[i]) return false;
  }
  return true;
}

// Moves one byte forward, then past any continuation bytes (10xxxxxx), so from a lead byte it
// reaches the next character start; on malformed text it stops at the next byte that is not a
// continuation byte.
std::size_t char_step(std::string_view text, std::size_t p) {
  std::size_t q = p + 1;
  while (q < text.size() && (static_cast<unsigned char>(text[q]) & 0xC0) == 0x80) ++q;
  return q;
}

// Straight from the definitions.
struct Reference {
  // Borrowed reference: the pattern vector must outlive the Reference.
  const std::vector<std::string>& patterns;
  MatchSemantics semantics;
  bool ci;

  // Scans `at` upward from `from`. Under Standard, `at` is an end offset and only patterns that
  // start at or after `from` qualify; under LeftmostLongest, `at` is a start offset. At the first
  // offset with any match, the longest wins, and on equal lengths the lowest index wins because
  // the comparison is strict. For patterns "abc" and "b" on "abc", Standard returns "b" as [1,2)
  // at at=2, while LeftmostLongest returns "abc" as [0,3).
  std::optional<Match> find(std::string_view text, std::size_t from) const {
    const bool standard = semantics == MatchSemantics::Standard;
    for (std::size_t at = from; at <= text.size(); ++at) {
      std::optional<Match> best;
      for (std::size_t p = 0; p < patterns.size(); ++p) {
        const std::size_t len = patterns[p].size();
        if (standard ? len > at - from : false) continue;
        const std::size_t start = standard ? at - len : at;
        if (!equal_at(text, start, patterns[p], ci)) continue;
        if (!best || len > best->length()) best = Match{static_cast<std::uint32_t>(p), start, start + len};
      }
      if (best) return best;
    }
    return std::nullopt;
  }

  // Searches resume at the end of each match. After an empty match they advance one character, so
  // the same empty match is not found again, and they stop once the empty match sits at the end of
  // the text.
  std::vector<Match> find_all(std::string_view text) const {
    std::vector<Match> out;
    std::size_t pos = 0;
    while (auto m = find(text, pos)) {
      out.push_back(*m);
      if (m->length() > 0) {
        pos = m->end;
      } else if (m->end >= text.size()) {
        break;
      } else {
        pos = char_step(text, m->end);
      }
    }
    return out;
  }

  // For each end offset, collects every pattern ending there, longer first; stable_sort keeps
  // index order on equal lengths. Empty patterns count only at character boundaries: the end of
  // the text, or a byte that is not a continuation byte.
  std::vector<Match> overlapping(std::string_view text) const {
    std::vector<Match> out;
    for (std::size_t end = 0; end <= text.size(); ++end) {
      const bool boundary = end == text.size() || (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
      std::vector<Match> here;
      for (std::size_t p = 0; p < patterns.size(); ++p) {
        const std::size_t len = patterns[p].size();
        if (len > end || (len == 0 && !boundary)) continue;
        if (equal_at(text, end - len, patterns[p], ci)) here.push_back({static_cast<std::uint32_t>(p), end - len, end});
      }
      std::stable_sort(here.begin(), here.end(), [](const Match& a, const Match& b) { return a.length() > b.length(); });
      out.insert(out.end(), here.begin(), here.end());
    }
    return out;
  }
};

// Few distinct bytes make matches frequent: letters in both cases and pieces
// of multi-byte characters (valid and not).
std::string narrow(std::string s) {
  // Each byte maps to one of eight by value mod 8.
  static constexpr char kBytes[8] = {'a', 'b', 'A', 'B', '\xC3', '\xA9', '\x89', '\xE2'};
  for (char& c : s) c = kBytes[static_cast<unsigned char>(c) % 8];
  return s;
}

// Gathers the matches that for_each_match reports through its callback, in order.
std::vector<Match> collect(const ac::Automaton& a, std::string_view text) {
  std::vector<Match> out;
  a.for_each_match(text, [&](const Match& m) { out.push_back(m); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
  ac::Options options;
  // Flag bits: 1 selects LeftmostLongest, 2 enables ASCII folding, 4 narrows all bytes to the
  // small alphabet.
  options.semantics = flags & 1 ? MatchSemantics::LeftmostLongest : MatchSemantics::Standard;
  options.ascii_case_insensitive = flags & 2;
  const bool small_alphabet = flags & 4;
  // Up to 16 patterns of up to 16 bytes each, and the text is capped at 512 bytes, which keeps the
  // quadratic reference affordable.
  std::vector<std::string> patterns(in.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::string& p : patterns) {
    p = in.ConsumeRandomLengthString(16);
    if (small_alphabet) p = narrow(std::move(p));
  }
  std::string text = in.ConsumeRemainingBytesAsString();
  if (text.size() > 512) text.resize(512);
  if (small_alphabet) text = narrow(std::move(text));

  const ac::Automaton dense(std::span<const std::string>(patterns), options);
  ac::Options sparse_options = options;
  sparse_options.dense_limit_bytes = 0;
  // The second automaton differs only in dense_limit_bytes = 0, and it must have the same state
  // count and give every result the first does.
  const ac::Automaton sparse(std::span<const std::string>(patterns), sparse_options);
  FUZZ_CHECK(dense.pattern_count() == patterns.size());
  FUZZ_CHECK(dense.state_count() == sparse.state_count());

  // This result is the baseline that every other search path is compared against.
  const std::vector<Match> found = dense.find_all(text);
  FUZZ_CHECK(sparse.find_all(text) == found);
  FUZZ_CHECK(collect(dense, text) == found);
  FUZZ_CHECK(collect(sparse, text) == found);
  FUZZ_CHECK(dense.count(text) == found.size());
  std::vector<Match> iterated;
  auto it = sparse.iter(text);
  while (auto m = it.next()) iterated.push_back(*m);
  FUZZ_CHECK(iterated == found);

  // Empty matches follow character boundaries, which the reference only
  // models on well-formed text.
  const bool has_empty = std::any_of(patterns.begin(), patterns.end(), [](const std::string& p) { return p.empty(); });
  // The reference steps empty matches with char_step, so it is trusted only when there is no empty
  // pattern, or the text and all patterns are valid UTF-8.
  bool modelled = !has_empty || fuzz::valid_utf8(text);
  for (const std::string& p : patterns) modelled = modelled && (!has_empty || fuzz::valid_utf8(p));
  const Reference ref{patterns, options.semantics, options.ascii_case_insensitive};
  if (modelled) {
    FUZZ_CHECK(found == ref.find_all(text));
    // Searches from a dozen character boundaries (the reference is slow).
    const std::size_t stride = text.size() / 12 + 1;
    for (std::size_t from = 0, k = 0; from <= text.size(); from = char_step(text, from), ++k) {
      if (k % stride == 0 || from == text.size()) {
        const std::optional<Match> want = ref.find(text, from);
        FUZZ_CHECK(dense.find(text, from) == want);
        FUZZ_CHECK(sparse.find(text, from) == want);
        FUZZ_CHECK(dense.is_match(text, from) == want.has_value());
      }
      // Stops at the end offset, because char_step from there would step past the text.
      if (from == text.size()) break;
    }
    // Overlapping matches are only checked under Standard semantics.
    if (options.semantics == MatchSemantics::Standard) {
      std::vector<Match> all;
      dense.for_each_overlapping(text, [&](const Match& m) { all.push_back(m); });
      FUZZ_CHECK(all == ref.overlapping(text));
    }
  }

  // Replacement: a numbered marker per pattern makes every slot visible.
  std::vector<std::string> markers;
  for (std::size_t p = 0; p < patterns.size(); ++p) markers.push_back("<" + std::to_string(p) + ">");
  std::string want;
  std::size_t copied = 0;
  for (const Match& m : found) {
    // Matches must be in range, in order and non-overlapping, and each must actually equal its
    // pattern under the active folding.
    FUZZ_CHECK(m.pattern < patterns.size() && copied <= m.start && m.start <= m.end && m.end <= text.size());
    FUZZ_CHECK(equal_at(text, m.start, patterns[m.pattern], options.ascii_case_insensitive));
    // Copies the gap before the match, then the marker, so the expected string mirrors replace_all
    // slot by slot.
    want.append(text, copied, m.start - copied).append(markers[m.pattern]);
    copied = m.end;
  }
  // Appends the text after the last match, or the whole text when there was none.
  want.append(text, copied);
  FUZZ_CHECK(dense.replace_all(text, std::span<const std::string>(markers)) == want);
  return 0;
}
