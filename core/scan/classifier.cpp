// Task classification by keyword vocabularies (see classifier.hpp).
#include "scan/classifier.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/builtin_table.hpp"
#include "data/wire.hpp"
#include "text/unicode.hpp"

namespace thalren::classifier {
namespace {

using aho_corasick::Automaton;

constexpr Keyword kActionKeywords[] = {
    {"execute", 1.0f}, {"apply", 1.0f},   {"run", 0.9f},    {"deploy", 1.0f}, {"build", 0.8f},
    {"install", 0.9f}, {"start", 0.7f},   {"stop", 0.7f},   {"restart", 0.8f}, {"test", 0.8f},
    {"commit", 0.9f},  {"push", 0.8f},    {"pull", 0.7f},   {"merge", 0.8f},
};

constexpr Keyword kAnalysisKeywords[] = {
    {"analyze", 1.0f},  {"explore", 1.0f},   {"review", 0.9f},   {"understand", 0.9f},
    {"explain", 0.9f},  {"describe", 0.8f},  {"investigate", 0.9f}, {"examine", 0.9f},
    {"study", 0.8f},    {"assess", 0.8f},    {"evaluate", 0.8f}, {"summarize", 0.8f},
    {"overview", 0.7f}, {"what is", 0.8f},   {"what does", 0.8f}, {"how does", 0.8f},
    {"why does", 0.7f},
};

constexpr Keyword kGenerationKeywords[] = {
    {"create", 1.0f}, {"generate", 1.0f}, {"write", 0.9f},      {"implement", 1.0f}, {"add", 0.8f},
    {"new", 0.7f},    {"scaffold", 0.9f}, {"initialize", 0.8f}, {"setup", 0.8f},     {"bootstrap", 0.9f},
};

constexpr Keyword kSearchKeywords[] = {
    {"find", 1.0f},     {"search", 1.0f},   {"locate", 0.9f},     {"grep", 1.0f},
    {"look for", 0.9f}, {"where is", 0.9f}, {"which file", 0.8f}, {"list", 0.7f},
};

constexpr Keyword kEditKeywords[] = {
    {"modify", 1.0f},   {"refactor", 1.0f}, {"fix", 1.0f},     {"update", 0.9f},   {"change", 0.8f},
    {"edit", 0.9f},     {"rename", 0.9f},   {"move", 0.7f},    {"delete", 0.8f},   {"remove", 0.8f},
    {"replace", 0.9f},  {"improve", 0.8f},  {"optimize", 0.9f}, {"clean up", 0.8f}, {"debug", 0.9f},
};

constexpr std::string_view kNegationPatterns[] = {
    "don't", "do not", "dont", "shouldn't", "should not", "wouldn't", "would not", "can't",
    "cannot", "not", "never", "without", "avoid", "skip", "ignore",
};

aho_corasick::Options keyword_options() {
  return {aho_corasick::MatchSemantics::Standard, /*ascii_case_insensitive=*/true};
}

// The fixed lists cannot exceed any limit; should building fail anyway, the
// caller sees an internal error naming the list.
Automaton compile_keywords(std::span<const Keyword> keywords, const char* failure) {
  return build_builtin_table(failure, [&] {
    std::vector<std::string_view> texts;
    for (const Keyword& k : keywords) texts.push_back(k.text);
    return Automaton(std::span<const std::string_view>(texts), keyword_options());
  });
}

}  // namespace

std::string_view task_type_str(TaskType type) {
  static constexpr std::string_view kNames[] = {"action", "analysis", "generation",
                                                "search", "edit",     "default"};
  return kNames[static_cast<int>(type)];
}

std::string_view task_type_name(TaskType type) {
  static constexpr std::string_view kNames[] = {"Action", "Analysis", "Generation",
                                                "Search", "Edit",     "Default"};
  return kNames[static_cast<int>(type)];
}

std::string task_type_repr(TaskType type) {
  std::string out = "TaskType.";
  for (const char c : task_type_str(type)) out += unicode::ascii_upper(c);
  return out;
}

std::span<const Keyword> action_keywords() { return kActionKeywords; }
std::span<const Keyword> analysis_keywords() { return kAnalysisKeywords; }
std::span<const Keyword> generation_keywords() { return kGenerationKeywords; }
std::span<const Keyword> search_keywords() { return kSearchKeywords; }
std::span<const Keyword> edit_keywords() { return kEditKeywords; }
std::span<const std::string_view> negation_patterns() { return kNegationPatterns; }

const Automaton& get_action_matcher() {
  static const Automaton& matcher =
      *new Automaton(compile_keywords(kActionKeywords, "Failed to compile action patterns"));
  return matcher;
}
const Automaton& get_analysis_matcher() {
  static const Automaton& matcher =
      *new Automaton(compile_keywords(kAnalysisKeywords, "Failed to compile analysis patterns"));
  return matcher;
}
const Automaton& get_generation_matcher() {
  static const Automaton& matcher =
      *new Automaton(compile_keywords(kGenerationKeywords, "Failed to compile generation patterns"));
  return matcher;
}
const Automaton& get_search_matcher() {
  static const Automaton& matcher =
      *new Automaton(compile_keywords(kSearchKeywords, "Failed to compile search patterns"));
  return matcher;
}
const Automaton& get_edit_matcher() {
  static const Automaton& matcher = *new Automaton(compile_keywords(kEditKeywords, "Failed to compile edit patterns"));
  return matcher;
}
const Automaton& get_negation_matcher() {
  static const Automaton& matcher = *new Automaton(build_builtin_table("Failed to compile negation patterns", [] {
    return Automaton(std::span<const std::string_view>(kNegationPatterns), keyword_options());
  }));
  return matcher;
}

std::string_view ClassificationResult::coarse_task_type() const {
  switch (task_type) {
    case TaskType::Action:
    case TaskType::Generation:
    case TaskType::Edit:
      return "action";
    case TaskType::Analysis:
    case TaskType::Search:
      return "analysis";
    case TaskType::Default:
      break;
  }
  return "default";
}

std::string ClassificationResult::repr() const {
  char confidence_text[64];
  std::snprintf(confidence_text, sizeof confidence_text, "%.2f", confidence);
  return "ClassificationResult(type=" + std::string(task_type_name(task_type)) +
         ", confidence=" + confidence_text + ", matches=" + std::to_string(matched_count) +
         ", negated=" + std::to_string(negated_count) + ")";
}


namespace {

ClassificationResult make_result(TaskType type, double confidence, std::uint64_t matched,
                                 std::uint64_t negated) {
  static constexpr std::uint64_t kBudget[] = {15, 30, 20, 10, 15, 20};
  ClassificationResult r;
  r.task_type = type;
  r.confidence = confidence;
  r.is_action_task = type == TaskType::Action || type == TaskType::Edit;
  r.is_analysis_task = type == TaskType::Analysis || type == TaskType::Search;
  r.is_generation_task = type == TaskType::Generation;
  r.needs_execution = type == TaskType::Action;
  r.matched_count = matched;
  r.negated_count = negated;
  r.recommended_tool_budget = kBudget[static_cast<int>(type)];
  return r;
}

// All six lists in one standard automaton, so classify() reads the text
// once. Pattern order: action, analysis, generation, search, edit keywords,
// then the negations; kCategoryStart[c] is the first pattern of category c
// (category 5 = negations).
constexpr int kNegationCategory = 5;
constexpr std::array<std::uint32_t, 7> kCategoryStart = {
    0, 14, 31, 41, 49, 64, 79,
};
constexpr std::array<std::span<const Keyword>, 5> kCategoryKeywords = {
    std::span<const Keyword>(kActionKeywords), std::span<const Keyword>(kAnalysisKeywords),
    std::span<const Keyword>(kGenerationKeywords), std::span<const Keyword>(kSearchKeywords),
    std::span<const Keyword>(kEditKeywords),
};
static_assert(std::size(kActionKeywords) == 14 && std::size(kAnalysisKeywords) == 17 &&
              std::size(kGenerationKeywords) == 10 && std::size(kSearchKeywords) == 8 &&
              std::size(kEditKeywords) == 15 && std::size(kNegationPatterns) == 15);

int category_of(std::uint32_t pattern) {
  int c = 0;
  while (pattern >= kCategoryStart[c + 1]) ++c;
  return c;
}

// One match of one category's own iteration.
struct Hit {
  int category;
  std::uint32_t keyword;  // index within the category's list
  std::size_t start;
};

// Every occurrence of every pattern of the six lists (ASCII letters matched in
// either case, other bytes exactly), found from each pattern's first three
// bytes: a bitmap over a hash of the case-folded trigram at each position
// rules out nearly every position with a few independent operations, where an
// automaton would chain one dependent table load per byte. Each listed
// pattern is at least three bytes long.
class KeywordScanner {
 public:
  struct Occurrence {
    std::size_t end;
    std::uint32_t length;
    std::uint32_t pattern;  // index in the combined list
  };

  KeywordScanner() {
    for (int b = 0; b < 256; ++b) lower_[b] = static_cast<std::uint8_t>(unicode::ascii_lower(static_cast<char>(b)));
    for (const auto& keywords : kCategoryKeywords) {
      for (const Keyword& k : keywords) add(k.text);
    }
    for (const std::string_view n : kNegationPatterns) add(n);
    // Patterns grouped by bucket, so a candidate reads one contiguous range.
    std::vector<std::uint32_t> order(patterns_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return bucket(key(patterns_[a])) < bucket(key(patterns_[b])); });
    by_bucket_ = order;
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      const std::uint32_t b = bucket(key(patterns_[order[i]]));
      if (bucket_end_[b] == 0) bucket_begin_[b] = i;
      bucket_end_[b] = i + 1;
    }
  }

  // Appends the occurrences ordered by end, the longer first at one end: the
  // order of an overlapping automaton walk.
  void scan(std::string_view text, std::vector<Occurrence>& out) const {
    const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i + 3 <= n; ++i) {
      // The three bytes at i with bit 5 set: upper-case letters become lower
      // case, and every byte of a pattern already has the bit, so a pattern
      // trigram keeps its hash (other bytes may collide: the check is exact).
      std::uint32_t w;
      if (i + 4 <= n) {
        std::memcpy(&w, t + i, 4);
        w = to_little_endian(w);
      } else {
        w = std::uint32_t{t[i]} | (std::uint32_t{t[i + 1]} << 8) | (std::uint32_t{t[i + 2]} << 16);
      }
      if (w & 0x800000u) {
        // Patterns are ASCII: no occurrence holds byte i + 2. Skip to the next
        // ASCII byte (eight at a time through a run of CJK or emoji).
        std::size_t j = i + 3;
        while (j + 8 <= n) {
          std::uint64_t v;
          std::memcpy(&v, t + j, 8);
          if ((v & 0x8080808080808080u) != 0x8080808080808080u) break;
          j += 8;
        }
        while (j < n && t[j] >= 0x80) ++j;
        i = j - 1;
        continue;
      }
      const std::uint32_t h = filter_hash((w | 0x202020u) & 0xFFFFFFu);
      if (((filter_[h >> 6] >> (h & 63)) & 1) == 0) continue;
      const std::uint32_t k =
          (std::uint32_t{lower_[t[i]]} << 16) | (std::uint32_t{lower_[t[i + 1]]} << 8) | lower_[t[i + 2]];
      const std::uint32_t b = bucket(k);
      for (std::uint32_t j = bucket_begin_[b]; j < bucket_end_[b]; ++j) {
        const std::uint32_t p = by_bucket_[j];
        const std::string_view pattern = patterns_[p];
        if (i + pattern.size() > n || key(pattern) != k) continue;
        bool same = true;
        for (std::size_t x = 3; x < pattern.size() && same; ++x) {
          same = lower_[t[i + x]] == static_cast<std::uint8_t>(pattern[x]);
        }
        if (same) out.push_back({i + pattern.size(), static_cast<std::uint32_t>(pattern.size()), p});
      }
    }
    std::sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) {
      return a.end != b.end ? a.end < b.end : a.length > b.length;
    });
  }

 private:
  static constexpr std::uint32_t kBuckets = 1024;

  static std::uint32_t to_little_endian(std::uint32_t w) {
    if constexpr (std::endian::native == std::endian::big) {
      return ((w & 0xFFu) << 24) | ((w & 0xFF00u) << 8) | ((w >> 8) & 0xFF00u) | (w >> 24);
    }
    return w;
  }
  static std::uint32_t filter_hash(std::uint32_t k) { return (k * 0x9E3779B1u) >> 16; }
  static std::uint32_t bucket(std::uint32_t k) { return ((k * 0x85EBCA6Bu) >> 22) & (kBuckets - 1); }
  static std::uint32_t key(std::string_view pattern) {
    return (std::uint32_t{static_cast<std::uint8_t>(pattern[0])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(pattern[1])} << 8) | static_cast<std::uint8_t>(pattern[2]);
  }

  void add(std::string_view pattern) {
    // The lists are lower case; a pattern is compared with the folded text.
    if (pattern.size() < 3 || unicode::to_lower(pattern) != pattern) {
      throw std::logic_error("keyword patterns must be lower case and three bytes or longer");
    }
    // The filter hashes the first three bytes in text order, the first lowest.
    const std::uint32_t bytes = std::uint32_t{static_cast<std::uint8_t>(pattern[0])} |
                                (std::uint32_t{static_cast<std::uint8_t>(pattern[1])} << 8) |
                                (std::uint32_t{static_cast<std::uint8_t>(pattern[2])} << 16);
    if ((bytes | 0x202020u) != bytes) throw std::logic_error("keyword bytes must have bit 5 set");
    const std::uint32_t h = filter_hash(bytes);
    filter_[h >> 6] |= std::uint64_t{1} << (h & 63);
    patterns_.push_back(pattern);
  }

  std::array<std::uint8_t, 256> lower_{};
  std::array<std::uint64_t, 1024> filter_{};  // 65,536 bits
  std::vector<std::string_view> patterns_;
  std::vector<std::uint32_t> by_bucket_;
  std::array<std::uint32_t, kBuckets> bucket_begin_{};
  std::array<std::uint32_t, kBuckets> bucket_end_{};
};

const KeywordScanner& keyword_scanner() {
  static const KeywordScanner& scanner =
      *new KeywordScanner(build_builtin_table("Failed to compile keyword patterns", [] { return KeywordScanner(); }));
  return scanner;
}

// The matches each category's automaton would iterate, all from one pass:
// every occurrence by end (longer first at one end), and a category takes the
// first occurrence that starts at or after the end of its previous match --
// the one ending earliest, the longest among those -- which is exactly its
// own non-overlapping iteration.
void collect_hits(std::string_view text, std::vector<KeywordScanner::Occurrence>& occurrences,
                  std::vector<Hit>& hits) {
  keyword_scanner().scan(text, occurrences);
  std::array<std::size_t, 6> resume{};
  for (const KeywordScanner::Occurrence& o : occurrences) {
    const int c = category_of(o.pattern);
    const std::size_t start = o.end - o.length;
    if (start < resume[c]) continue;
    resume[c] = o.end;
    hits.push_back(Hit{c, o.pattern - kCategoryStart[c], start});
  }
}

}  // namespace

CategoryScore TaskClassifier::score_category(std::size_t text_length, std::span<const Keyword> keywords,
                                             std::span<const KeywordHit> hits,
                                             std::span<const std::size_t> negations) const {
  CategoryScore result;
  double total = 0.0;
  const double length = static_cast<double>(text_length);
  // Matches arrive with increasing starts, so the nearest earlier negation is
  // found by a pointer that only moves forward.
  std::size_t before = 0;  // negations starting before the current match
  for (const KeywordHit& hit : hits) {
    const std::size_t s = hit.start;
    const double w = static_cast<double>(keywords[hit.keyword].weight);
    while (before < negations.size() && negations[before] < s) ++before;
    if (before > 0 && s - negations[before - 1] <= negation_radius_) {
      ++result.negated;
      total += w * -0.5;
    } else {
      ++result.matched;
      const double f =
          text_length == 0 ? 1.0 : 1.0 + position_weight_ * (1.0 - static_cast<double>(s) / length);
      total += w * f;
    }
  }
  result.score = total > 0.0 ? total : 0.0;  // a NaN total also gives 0
  return result;
}

namespace {

// Per-thread buffers reused between calls (a short request then allocates
// nothing); one grown by a huge text is given back.
struct Scratch {
  std::vector<KeywordScanner::Occurrence> occurrences;
  std::vector<Hit> hits;
  std::vector<std::size_t> negations;
  std::array<std::vector<KeywordHit>, 5> by_category;

  void clear() {
    auto reset = [](auto& v) {
      if (v.capacity() > (std::size_t{1} << 14)) {
        std::remove_reference_t<decltype(v)>().swap(v);
      } else {
        v.clear();
      }
    };
    reset(occurrences);
    reset(hits);
    reset(negations);
    for (auto& c : by_category) reset(c);
  }
};

}  // namespace

ClassificationResult TaskClassifier::classify(std::string_view text) const {
  thread_local Scratch scratch;
  scratch.clear();
  std::vector<Hit>& hits = scratch.hits;
  collect_hits(text, scratch.occurrences, hits);
  std::vector<std::size_t>& negations = scratch.negations;
  std::array<std::vector<KeywordHit>, 5>& by_category = scratch.by_category;
  for (const Hit& h : hits) {
    if (h.category == kNegationCategory) {
      negations.push_back(h.start);
    } else {
      by_category[h.category].push_back(KeywordHit{h.keyword, h.start});
    }
  }
  std::array<CategoryScore, 5> scores;
  for (int c = 0; c < 5; ++c) {
    scores[c] = score_category(text.size(), kCategoryKeywords[c], by_category[c], negations);
  }
  int winner = 0;
  double best = scores[0].score;
  double total = 0.0;
  std::uint64_t matched = 0;
  std::uint64_t negated = 0;
  for (int i = 0; i < 5; ++i) {
    if (scores[i].score >= best) {  // ties go to the later category
      best = scores[i].score;
      winner = i;
    }
    total += scores[i].score;
    matched += scores[i].matched;
    negated += scores[i].negated;
  }
  const double confidence = total > 0.0 ? best / total : 0.0;
  const TaskType type = confidence >= 0.3 ? static_cast<TaskType>(winner) : TaskType::Default;
  return make_result(type, confidence, matched, negated);
}

ClassificationResult classify_task(std::string_view text) { return TaskClassifier().classify(text); }

bool has_negation(std::string_view text) { return get_negation_matcher().is_match(text); }
bool has_action_keywords(std::string_view text) { return get_action_matcher().is_match(text); }
bool has_analysis_keywords(std::string_view text) { return get_analysis_matcher().is_match(text); }
bool has_generation_keywords(std::string_view text) {
  return get_generation_matcher().is_match(text);
}

std::vector<KeywordMatch> find_all_keywords_internal(std::string_view text) {
  struct Category {
    const Automaton& matcher;
    std::string_view name;
  };
  const Category categories[] = {
      {get_action_matcher(), "action"}, {get_analysis_matcher(), "analysis"},
      {get_generation_matcher(), "generation"}, {get_search_matcher(), "search"},
      {get_edit_matcher(), "edit"},
  };
  std::vector<KeywordMatch> out;
  for (const Category& c : categories) {
    c.matcher.for_each_match(text, [&](const aho_corasick::Match& m) {
      out.push_back({text.substr(m.start, m.length()), c.name, m.start, m.end});
    });
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const KeywordMatch& a, const KeywordMatch& b) { return a.start < b.start; });
  return out;
}

namespace {
constexpr std::uint16_t kClassifierLayout = 1;
constexpr std::uint16_t kResultLayout = 1;
}  // namespace

std::string TaskClassifier::save_state() const {
  return wire::save(kClassifierLayout, position_weight_, negation_radius_);
}

TaskClassifier TaskClassifier::restore_state(std::string_view state) {
  TaskClassifier c;
  wire::load(state, "TaskClassifier", kClassifierLayout, c.position_weight_, c.negation_radius_);
  return c;
}

std::string save_classification_result(const ClassificationResult& r) {
  return wire::save(kResultLayout, static_cast<std::uint8_t>(r.task_type), r.confidence, r.matched_count,
                    r.negated_count);
}

ClassificationResult restore_classification_result(std::string_view state) {
  wire::Reader r(state, "ClassificationResult", kResultLayout);
  const auto type = static_cast<TaskType>(r.choice(kTaskTypeCount - 1, "the task type"));
  double confidence = 0.0;
  std::uint64_t matched = 0, negated = 0;
  wire::get(r, confidence, matched, negated);
  r.finish();
  return make_result(type, confidence, matched, negated);
}

}  // namespace thalren::classifier
