// Caller-supplied literal matchers and the process-wide automaton cache.
#include "scan/pattern_match.hpp"

#include <xxhash.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/errors.hpp"
#include "data/wire.hpp"

namespace thalren::pattern_match {
namespace {

// Maps the two flags onto automaton options; folding is limited to the automaton's ASCII
// case-insensitive setting.
aho_corasick::Options matcher_options(bool case_insensitive, bool leftmost_longest) {
  aho_corasick::Options options;
  options.semantics = leftmost_longest ? aho_corasick::MatchSemantics::LeftmostLongest
                                       : aho_corasick::MatchSemantics::Standard;
  options.ascii_case_insensitive = case_insensitive;
  return options;
}

}  // namespace

// ---- PatternMatcher ---------------------------------------------------------

PatternMatcher::PatternMatcher(std::span<const std::string_view> patterns, bool case_insensitive)
    : patterns_(patterns.begin(), patterns.end()),
      case_insensitive_(case_insensitive),
      automaton_(patterns, matcher_options(case_insensitive, /*leftmost_longest=*/true)) {}

std::optional<std::string_view> PatternMatcher::get_pattern(std::uint64_t idx) const {
  // An out-of-range index gives nullopt instead of indexing past the stored list.
  if (idx >= patterns_.size()) return std::nullopt;
  return std::string_view(patterns_[idx]);
}

std::vector<Match> PatternMatcher::find_all(std::string_view text) const {
  return automaton_.find_all(text);
}

bool PatternMatcher::contains_any(std::string_view text) const {
  return automaton_.is_match(text);
}

std::size_t PatternMatcher::count_matches(std::string_view text) const {
  return automaton_.count(text);
}

// The UINT32_MAX sentinel marks a pattern not yet seen; its slot then becomes its position in
// `counts`. Example: matches of patterns 2, 0, 2 give [(2, 2), (0, 1)], in order of first match.
std::vector<std::pair<std::uint32_t, std::uint64_t>> PatternMatcher::count_by_pattern(
    std::string_view text) const {
  // Slot per pattern index into the result, so the walk stays linear.
  std::vector<std::uint32_t> slot(patterns_.size(), UINT32_MAX);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts;
  automaton_.for_each_match(text, [&](const Match& m) {
    std::uint32_t& s = slot[m.pattern];
    if (s == UINT32_MAX) {
      s = static_cast<std::uint32_t>(counts.size());
      counts.emplace_back(m.pattern, 0);
    }
    ++counts[s].second;
  });
  return counts;
}

std::vector<std::uint32_t> PatternMatcher::matched_patterns(std::string_view text) const {
  return unique_pattern_indices(automaton_, text);
}

std::vector<std::string_view> PatternMatcher::matched_pattern_strings(std::string_view text) const {
  std::vector<std::string_view> out;
  // Indices come from the matcher's own automaton, built from the same list, so they are below
  // patterns_.size(); the views point into patterns_ and last as long as the matcher.
  for (const std::uint32_t idx : unique_pattern_indices(automaton_, text)) {
    out.emplace_back(patterns_[idx]);
  }
  return out;
}

std::string PatternMatcher::replace_all(std::string_view text, std::string_view replacement) const {
  return automaton_.replace_all(text, replacement);
}

std::string PatternMatcher::replace_all_with(std::string_view text,
                                             std::span<const std::string_view> replacements) const {
  return automaton_.replace_all(text, replacements);
}

std::vector<std::uint32_t> unique_pattern_indices(const Automaton& automaton,
                                                  std::string_view text) {
  // One flag per pattern index, so each index is emitted only on its first match. Example: matches
  // of patterns 3, 1, 3 give [3, 1].
  std::vector<bool> seen(automaton.pattern_count(), false);
  std::vector<std::uint32_t> out;
  automaton.for_each_match(text, [&](const Match& m) {
    if (!seen[m.pattern]) {
      seen[m.pattern] = true;
      out.push_back(m.pattern);
    }
  });
  return out;
}

// ---- the automaton cache ------------------------------------------------------

namespace {

// The stored key owns copies of the patterns, because the caller's views may not outlive the cache
// entry.
struct CacheKey {
  bool case_insensitive;
  bool leftmost_longest;
  std::vector<std::string> patterns;
};

// Lookups compare against the caller's views without copying the patterns.
struct KeyView {
  bool case_insensitive;
  bool leftmost_longest;
  std::span<const std::string_view> patterns;
};

template <class Seq>
std::size_t hash_key(bool ci, bool ll, const Seq& patterns) {
  // The two flags occupy the low two bits and the pattern count is shifted above them. Example:
  // case-insensitive, not leftmost-longest, 3 patterns gives 1 ^ (3 << 2) = 13 as the starting
  // seed.
  std::uint64_t h = (ci ? 1u : 0u) | (ll ? 2u : 0u);
  h ^= static_cast<std::uint64_t>(patterns.size()) << 2;
  for (const auto& p : patterns) {
    // Chaining through the seed makes the hash depend on pattern boundaries
    // and order, not only on the concatenated bytes.
    h = XXH3_64bits_withSeed(p.data(), p.size(), h + p.size());
  }
  return static_cast<std::size_t>(h);
}

// is_transparent on both the hash and the equality type lets entries.find accept a KeyView, so a
// lookup does not copy the patterns into a CacheKey; both overloads must hash the same way.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(const CacheKey& k) const {
    return hash_key(k.case_insensitive, k.leftmost_longest, k.patterns);
  }
  std::size_t operator()(const KeyView& k) const {
    return hash_key(k.case_insensitive, k.leftmost_longest, k.patterns);
  }
};

template <class A, class B>
bool same_key(const A& a, const B& b) {
  // The four-iterator std::equal also compares lengths, so a pattern list that is a prefix of
  // another is a different key.
  return a.case_insensitive == b.case_insensitive && a.leftmost_longest == b.leftmost_longest &&
         std::equal(a.patterns.begin(), a.patterns.end(), b.patterns.begin(), b.patterns.end(),
                    [](const auto& x, const auto& y) { return std::string_view(x) == std::string_view(y); });
}

// Overloads for both argument orders are needed for heterogeneous lookup, where the map may
// compare either way round.
struct KeyEqual {
  using is_transparent = void;
  bool operator()(const CacheKey& a, const CacheKey& b) const { return same_key(a, b); }
  bool operator()(const KeyView& a, const CacheKey& b) const { return same_key(a, b); }
  bool operator()(const CacheKey& a, const KeyView& b) const { return same_key(a, b); }
};

// The mutex guards both `entries` and `bytes`, which change together on insertion.
struct AutomatonCache {
  std::mutex mutex;
  std::unordered_map<CacheKey, std::shared_ptr<const Automaton>, KeyHash, KeyEqual> entries;
  std::size_t bytes = 0;  // automata plus their keys, against kCacheBudgetBytes
};

// What keeping this automaton under this key costs.
std::size_t entry_cost(const Automaton& automaton, std::span<const std::string_view> patterns) {
  // The charge is the automaton's own memory, the key struct, one string object per pattern and
  // the pattern bytes. Example: a 10,000-byte automaton for "ab" and "cde" costs 10,000 +
  // sizeof(CacheKey) + 2 * sizeof(std::string) + 5.
  std::size_t cost = automaton.memory_usage() + sizeof(CacheKey) + patterns.size() * sizeof(std::string);
  for (std::string_view p : patterns) cost += p.size();
  return cost;
}

// AC_CACHE: process-wide, built on first use, never cleared.
AutomatonCache& ac_cache() {
  static AutomatonCache* cache = new AutomatonCache();  // outlives static destruction
  return *cache;
}

}  // namespace

std::shared_ptr<const Automaton> cached_automaton(std::span<const std::string_view> patterns,
                                                  bool case_insensitive, bool leftmost_longest) {
  AutomatonCache& cache = ac_cache();
  const KeyView view{case_insensitive, leftmost_longest, patterns};
  {
    std::lock_guard lock(cache.mutex);
    auto found = cache.entries.find(view);
    // A hit returns a shared owner, so the caller keeps the automaton whatever happens to the
    // cache.
    if (found != cache.entries.end()) return found->second;
  }
  // Built outside the lock: a large pattern list must not stall other
  // callers. Two threads may build the same automaton; the first insertion
  // is kept and both results are equivalent.
  std::shared_ptr<const Automaton> built;
  try {
    built = std::make_shared<const Automaton>(patterns,
                                              matcher_options(case_insensitive, leftmost_longest));
  } catch (const ValueError&) {
    return nullptr;
  }
  const std::size_t cost = entry_cost(*built, patterns);
  std::lock_guard lock(cache.mutex);
  // Checked again under the lock, because another thread may have inserted the same key while this
  // one was building.
  auto found = cache.entries.find(view);
  if (found != cache.entries.end()) return found->second;
  // Both limits must hold. bytes only ever grows by costs that fit, so it never exceeds the budget
  // and the subtraction cannot wrap. Example: with 250 MiB charged, an 8 MiB entry exceeds the
  // remaining 6 MiB and is not kept.
  if (cache.entries.size() < kCacheCapacity && cost <= kCacheBudgetBytes - cache.bytes) {
    cache.entries.emplace(
        CacheKey{case_insensitive, leftmost_longest,
                 std::vector<std::string>(patterns.begin(), patterns.end())},
        built);
    cache.bytes += cost;
  }
  // An automaton that was not cached lives only as long as the returned pointer.
  return built;
}

std::size_t cache_size() {
  AutomatonCache& cache = ac_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

std::size_t cache_bytes() {
  AutomatonCache& cache = ac_cache();
  std::lock_guard lock(cache.mutex);
  return cache.bytes;
}

// ---- module functions -----------------------------------------------------------

std::vector<Match> find_all_patterns(std::string_view text,
                                     std::span<const std::string_view> patterns,
                                     bool case_insensitive) {
  // Uses leftmost-longest semantics, so this call and contains_any_pattern keep separate cache
  // entries for the same pattern list.
  const auto automaton = cached_automaton(patterns, case_insensitive, true);
  if (!automaton) return {};
  return automaton->find_all(text);
}

bool contains_any_pattern(std::string_view text, std::span<const std::string_view> patterns,
                          bool case_insensitive) {
  const auto automaton = cached_automaton(patterns, case_insensitive, false);
  return automaton && automaton->is_match(text);
}

std::vector<bool> batch_contains_any(std::span<const std::string_view> texts,
                                     std::span<const std::string_view> patterns,
                                     bool case_insensitive) {
  // Pre-filled with false, so a failed build still yields one result per text.
  std::vector<bool> out(texts.size(), false);
  const auto automaton = cached_automaton(patterns, case_insensitive, false);
  if (!automaton) return out;
  for (std::size_t i = 0; i < texts.size(); ++i) out[i] = automaton->is_match(texts[i]);
  return out;
}

std::uint64_t count_pattern_matches(std::string_view text,
                                    std::span<const std::string_view> patterns,
                                    bool case_insensitive) {
  const auto automaton = cached_automaton(patterns, case_insensitive, false);
  // A failed build reports 0 matches, the same as a text with no matches.
  return automaton ? automaton->count(text) : 0;
}

double weighted_pattern_score(std::string_view text, std::span<const std::string_view> patterns,
                              std::span<const double> weights, bool case_insensitive) {
  // Checked before building, because weights are indexed by pattern index.
  if (patterns.size() != weights.size()) {
    throw ValueError("Number of patterns (" + std::to_string(patterns.size()) +
                     ") must match number of weights (" + std::to_string(weights.size()) + ")");
  }
  const auto automaton = cached_automaton(patterns, case_insensitive, true);
  if (!automaton) throw ValueError("failed to build pattern automaton");
  double score = 0.0;
  // Each pattern's weight counts once, however often it matches. Example: with weights {0.5, 2.0},
  // three matches of pattern 0 and one of pattern 1 score 2.5.
  for (const std::uint32_t idx : unique_pattern_indices(*automaton, text)) score += weights[idx];
  return score;
}

std::vector<std::uint32_t> get_matched_pattern_indices(std::string_view text,
                                                       std::span<const std::string_view> patterns,
                                                       bool case_insensitive) {
  // An empty result means either no match or a failed build.
  const auto automaton = cached_automaton(patterns, case_insensitive, false);
  if (!automaton) return {};
  return unique_pattern_indices(*automaton, text);
}

std::string match_repr(std::uint32_t pattern, std::string_view text, std::uint64_t start, std::uint64_t end) {
  // The text is inserted verbatim, with no escaping of quotes.
  std::string out = "PatternMatch(pattern=" + std::to_string(pattern) + ", text='";
  out += text;
  out += "', span=(" + std::to_string(start) + ", " + std::to_string(end) + "))";
  return out;
}

namespace {
// Written by save_state and passed to the reader in restore_state, so both sides use the same
// layout number.
constexpr std::uint16_t kMatcherLayout = 1;
}  // namespace

// Only the case flag and the patterns are saved; the automaton is rebuilt on restore.
std::string PatternMatcher::save_state() const { return wire::save(kMatcherLayout, case_insensitive_, patterns_); }

PatternMatcher PatternMatcher::restore_state(std::string_view state) {
  wire::Reader r(state, "PatternMatcher", kMatcherLayout);
  const bool case_insensitive = r.boolean();
  std::vector<std::string_view> patterns(r.count(1));
  // The views come from the reader and only need to live until the constructor, which copies them
  // into strings.
  for (std::string_view& p : patterns) p = r.text();
  r.finish();
  // Rebuilding through the constructor means a restored matcher fails with ValueError for the same
  // reasons a new one would.
  return PatternMatcher(patterns, case_insensitive);
}

}  // namespace thalren::pattern_match
