// Context fitting: keeping messages under a token budget, truncation, scoring.
#include "tokens/context_fitter.hpp"

#include "base/errors.hpp"
#include "data/wire.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace thalren::context_fitter {
namespace {

using Slots = std::span<const MessageSlot* const>;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

// An unsigned key whose ascending order is the descending order of `score`,
// with -0.0 equal to 0.0 and every NaN after every number.
std::uint64_t descending_key(double score) {
  if (std::isnan(score)) return kMaxU64;
  score += 0.0;  // -0.0 becomes +0.0
  const auto bits = std::bit_cast<std::uint64_t>(score);
  const std::uint64_t ascending = bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
  return ~ascending;
}

// A score ordering entry: (descending_key(score), position). The composites
// are unique, so a plain sort gives the stable order (ties in ascending
// position), and sorting them runs faster than a stable sort of pairs.
using Composite = unsigned __int128;

Composite composite(double score, std::uint64_t position) {
  return (Composite{descending_key(score)} << 64) | position;
}
std::uint64_t position_of(Composite c) { return static_cast<std::uint64_t>(c); }

// What the fill needs of each slot, gathered in one pass: the slots live in
// the caller's objects, scattered in memory, while the fill walks them in
// score order several times over.
struct Gathered {
  std::vector<std::uint64_t> tokens;
  std::vector<std::uint64_t> labels;
  std::vector<std::uint64_t> keys;  // descending_key(message_score), for priority and smart
  std::vector<char> is_system;
  std::uint64_t all_tokens = 0;
  std::size_t first_user = SIZE_MAX;
  bool labels_ascend = true;       // strictly, so no label repeats
  bool labels_never_fall = true;  // ascending or repeating in runs
};

// A constant-length comparison the compiler turns into two loads, where
// std::string's operator== calls memcmp.
template <std::size_t N>
bool has_role(const MessageSlot& slot, const char (&role)[N]) {
  return slot.role.size() == N - 1 && std::memcmp(slot.role.data(), role, N - 1) == 0;
}

Gathered gather(Slots messages, bool with_keys) {
  const std::size_t n = messages.size();
  Gathered g;
  g.tokens.resize(n);
  g.labels.resize(n);
  g.is_system.resize(n);
  if (with_keys) g.keys.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const MessageSlot& slot = *messages[i];
    g.tokens[i] = slot.token_count;
    g.labels[i] = slot.index;
    if (i > 0 && slot.index <= g.labels[i - 1]) {
      g.labels_ascend = false;
      if (slot.index < g.labels[i - 1]) g.labels_never_fall = false;
    }
    g.all_tokens = add_saturating(g.all_tokens, slot.token_count);
    g.is_system[i] = has_role(slot, "system");
    if (g.first_user == SIZE_MAX && has_role(slot, "user")) g.first_user = i;
    if (with_keys) g.keys[i] = descending_key(message_score(slot));
  }
  return g;
}

// The greedy walk: a slot offered is kept when it still fits into what is
// left. Whether a slot fits follows no pattern along the walk, so the
// decision is arithmetic rather than a branch.
struct Filler {
  std::uint64_t remaining;
  std::uint64_t used = 0;  // invariant: used <= remaining, so the test below cannot wrap

  void offer(std::uint64_t tokens, char& kept) {
    const bool fits = tokens <= remaining - used;
    used += fits ? tokens : 0;
    kept = fits;
  }
};

// Whether sorted `labels` (not empty) holds `label`: a binary search whose
// steps are selects, not branches (most slots are not protected, in no order).
bool contains(std::span<const std::uint64_t> labels, std::uint64_t label) {
  const std::uint64_t* base = labels.data();
  for (std::size_t n = labels.size(); n > 1;) {
    const std::size_t half = n / 2;
    base = base[half] <= label ? base + half : base;
    n -= half;
  }
  return *base == label;
}

// Visits `positions` (each below n) in ascending `keys[pos]`, ties in
// ascending position, while `visit(pos)` returns true. Each key is packed with
// its position into one word at the cost of its lowest bits, the words are
// spread over at most 257 buckets by their highest varying bits, and a bucket
// is sorted only when the walk reaches it: a fill that runs out of budget
// halfway sorts half of the slots, in small pieces. Words whose kept bits tie
// (rare) land in one bucket and are ordered again by the whole key.
template <class Visit>
void visit_in_key_order(std::span<const std::uint64_t> keys, std::span<const std::size_t> positions,
                        std::size_t n, Visit&& visit) {
  if (positions.empty()) return;
  // A few positions (a short conversation): sorting them outright costs less
  // than setting up the buckets.
  constexpr std::size_t kFew = 64;
  if (positions.size() <= kFew) {
    std::array<std::size_t, kFew> order;
    std::copy(positions.begin(), positions.end(), order.begin());
    const auto end = order.begin() + static_cast<std::ptrdiff_t>(positions.size());
    std::sort(order.begin(), end,
              [&](std::size_t a, std::size_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
    for (auto i = order.begin(); i != end; ++i) {
      if (!visit(*i)) return;
    }
    return;
  }
  const unsigned position_bits = std::min(63u, static_cast<unsigned>(std::bit_width(n)));
  const std::uint64_t position_mask = (std::uint64_t{1} << position_bits) - 1;
  std::vector<std::uint64_t> packed;
  packed.reserve(positions.size());
  std::uint64_t lo = kMaxU64, hi = 0;
  for (const std::size_t pos : positions) {
    const std::uint64_t word = (keys[pos] & ~position_mask) | pos;
    packed.push_back(word);
    lo = std::min(lo, word);
    hi = std::max(hi, word);
  }
  // Bucket b holds the words w with (w >> shift) - (lo >> shift) == b; a shift
  // of at least position_bits keeps words with equal kept bits together.
  constexpr unsigned kBucketBits = 8;
  const unsigned range_bits = static_cast<unsigned>(std::bit_width(hi - lo));
  const unsigned shift = std::min(63u, std::max(position_bits, range_bits > kBucketBits ? range_bits - kBucketBits : 0u));
  const std::uint64_t first = lo >> shift;
  const std::size_t buckets = static_cast<std::size_t>((hi >> shift) - first) + 1;  // at most 2**kBucketBits + 1
  std::array<std::uint32_t, (1u << kBucketBits) + 2> start{};
  for (const std::uint64_t word : packed) ++start[((word >> shift) - first) + 1];
  for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<std::uint64_t> sorted(packed.size());
  {
    auto next = start;
    for (const std::uint64_t word : packed) sorted[next[(word >> shift) - first]++] = word;
  }
  const auto whole_key_then_position = [&](std::uint64_t a, std::uint64_t b) {
    const std::uint64_t ka = keys[a & position_mask], kb = keys[b & position_mask];
    return ka != kb ? ka < kb : (a & position_mask) < (b & position_mask);
  };
  for (std::size_t b = 0; b < buckets; ++b) {
    const auto begin = sorted.begin() + start[b], end = sorted.begin() + start[b + 1];
    std::sort(begin, end);
    for (auto i = begin; i != end;) {
      auto j = i + 1;
      while (j != end && ((*j ^ *i) & ~position_mask) == 0) ++j;
      if (j - i > 1) std::sort(i, j, whole_key_then_position);
      for (; i != j; ++i) {
        if (!visit(static_cast<std::size_t>(*i & position_mask))) return;
      }
    }
  }
}

// Keeps, in descending score order (ties in input order, NaN last), each slot
// not kept yet that still fits into `remaining`; a slot that does not fit is
// skipped and the walk goes on until no slot could fit any more.
void fill_by_score(const Gathered& g, std::uint64_t remaining, std::vector<char>& kept) {
  std::vector<std::size_t> candidates;
  candidates.reserve(kept.size());
  std::uint64_t fewest_tokens = kMaxU64;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) {
      candidates.push_back(i);
      fewest_tokens = std::min(fewest_tokens, g.tokens[i]);
    }
  }
  Filler fill{remaining};
  visit_in_key_order(g.keys, candidates, kept.size(), [&](std::size_t pos) {
    fill.offer(g.tokens[pos], kept[pos]);
    return fill.remaining - fill.used >= fewest_tokens;
  });
}

// Fifo and priority: system slots forced when asked, the rest filled newest
// first or by score.
void fill_fifo_or_priority(const Gathered& g, std::uint64_t budget, bool by_priority, bool preserve_system,
                           std::vector<char>& kept) {
  std::uint64_t forced = 0;
  if (preserve_system) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (g.is_system[i]) {
        kept[i] = 1;
        forced = add_saturating(forced, g.tokens[i]);
      }
    }
  }
  const std::uint64_t remaining = forced > budget ? 0 : budget - forced;
  if (by_priority) {
    fill_by_score(g, remaining, kept);
    return;
  }
  Filler fill{remaining};
  for (std::size_t i = kept.size(); i-- > 0;) {
    if (!kept[i]) fill.offer(g.tokens[i], kept[i]);
  }
}

// Smart: protection is by label, so every slot carrying a protected label is
// protected (marked 2, out of the fill), whatever its position; the kept list
// holds each protected label once. Returns those labels, ascending.
std::vector<std::uint64_t> fill_smart(const Gathered& g, std::uint64_t budget, std::vector<char>& kept) {
  const std::size_t n = kept.size();
  std::vector<std::uint64_t> labels;
  for (std::size_t i = 0; i < n; ++i) {
    if (g.is_system[i] || i == g.first_user) labels.push_back(g.labels[i]);
  }
  labels.push_back(g.labels[n - 1]);
  if (n >= 2) labels.push_back(g.labels[n - 2]);
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

  std::uint64_t protected_tokens = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (contains(labels, g.labels[i])) {
      kept[i] = 2;
      protected_tokens = add_saturating(protected_tokens, g.tokens[i]);
    }
  }
  if (protected_tokens < budget) fill_by_score(g, budget - protected_tokens, kept);
  return labels;
}

// The sum, over sorted `kept` labels, of the tokens of the first slot carrying
// each label (a repeated kept label counts that slot again), saturating.
std::uint64_t tokens_of_labels(const Gathered& g, std::span<const std::uint64_t> kept) {
  // The slots in ascending label order, the earliest first among equal
  // labels: the input order itself when labels never fall.
  std::vector<Composite> by_label;
  if (!g.labels_never_fall) {
    by_label.resize(g.labels.size());
    for (std::size_t i = 0; i < by_label.size(); ++i) by_label[i] = (Composite{g.labels[i]} << 64) | i;
    std::sort(by_label.begin(), by_label.end());
  }
  const auto label_at = [&](std::size_t k) {
    return g.labels_never_fall ? g.labels[k] : static_cast<std::uint64_t>(by_label[k] >> 64);
  };
  std::uint64_t total = 0;
  std::size_t at = 0;
  for (const std::uint64_t label : kept) {
    // Every kept label is some slot's; the first entry of its run is the
    // earliest slot carrying it.
    while (label_at(at) < label) ++at;
    total = add_saturating(total, g.tokens[g.labels_never_fall ? at : position_of(by_label[at])]);
  }
  return total;
}

}  // namespace

Strategy parse_strategy(std::string_view name) {
  if (name == "fifo") return Strategy::Fifo;
  if (name == "priority") return Strategy::Priority;
  if (name == "smart") return Strategy::Smart;
  throw ValueError("unknown fit strategy '" + std::string(name) + "' (expected 'fifo', 'priority', or 'smart')");
}

namespace {
// priority / 100 for every priority, so scoring divides nothing.
constexpr auto kPriorityHundredths = [] {
  std::array<double, 256> t{};
  for (std::size_t p = 0; p < t.size(); ++p) t[p] = static_cast<double>(p) / 100.0;
  return t;
}();
}  // namespace

double message_score(const MessageSlot& slot) {
  return static_cast<double>(slot.recency) * 0.6 + kPriorityHundredths[slot.priority] * 0.4;
}

FitResult fit_context(Slots messages, std::uint64_t budget, Strategy strategy,
                      bool preserve_system) {
  FitResult result;
  if (messages.empty()) return result;

  const Gathered g = gather(messages, strategy != Strategy::Fifo);
  if (budget >= g.all_tokens) {
    result.kept_indices = g.labels;
    result.total_tokens = g.all_tokens;
    return result;
  }

  std::vector<char> kept(messages.size(), 0);  // per position: 1 kept, 2 protected by label
  std::vector<std::uint64_t> protected_labels;
  switch (strategy) {
    case Strategy::Fifo:
      fill_fifo_or_priority(g, budget, false, preserve_system, kept);
      break;
    case Strategy::Priority:
      fill_fifo_or_priority(g, budget, true, preserve_system, kept);
      break;
    case Strategy::Smart:
      protected_labels = fill_smart(g, budget, kept);
      break;
  }

  // Which slots are kept follows no pattern, so the split is written without
  // branches.
  const std::size_t n = messages.size();
  std::vector<std::uint64_t> by_slot(n);
  std::size_t kept_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    by_slot[kept_count] = g.labels[i];
    kept_count += kept[i] == 1;
  }
  by_slot.resize(kept_count);
  // Labels usually ascend with the position already.
  if (!std::is_sorted(by_slot.begin(), by_slot.end())) std::sort(by_slot.begin(), by_slot.end());
  if (protected_labels.empty()) {
    result.kept_indices = std::move(by_slot);
  } else {
    result.kept_indices.resize(by_slot.size() + protected_labels.size());
    std::merge(by_slot.begin(), by_slot.end(), protected_labels.begin(), protected_labels.end(),
               result.kept_indices.begin());
  }
  result.dropped_count = n - result.kept_indices.size();

  if (g.labels_ascend) {
    // Each kept label is one slot's own: the kept slots' tokens, which cannot
    // wrap when the sum of all did not saturate.
    if (g.all_tokens != kMaxU64) {
      for (std::size_t i = 0; i < n; ++i) result.total_tokens += kept[i] ? g.tokens[i] : 0;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        if (kept[i]) result.total_tokens = add_saturating(result.total_tokens, g.tokens[i]);
      }
    }
  } else {
    result.total_tokens = tokens_of_labels(g, result.kept_indices);
  }
  // A repeated label can make the kept total exceed the sum of all slots.
  result.freed_tokens = g.all_tokens > result.total_tokens ? g.all_tokens - result.total_tokens : 0;
  return result;
}

// ---- truncate_message ------------------------------------------------------------

namespace {

// floor(words * 13 / 10) without overflow.
std::uint64_t estimate_tokens(std::uint64_t words) { return words / 10 * 13 + words % 10 * 13 / 10; }

// floor(tokens * 10 / 13) without overflow.
std::uint64_t words_for_tokens(std::uint64_t tokens) { return tokens / 13 * 10 + tokens % 13 * 10 / 13; }

constexpr std::uint64_t kMarkerWords = 3;  // "[...truncated", "N", "lines...]"

struct Line {
  std::string_view text;  // without its line feed (and a carriage return before it)
  std::uint64_t words;
};

// Lines split at line feeds, a carriage return directly before a line feed
// removed with it, no empty line after a final line feed.
std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t lf = content.find('\n', start);
    const bool last = lf == std::string_view::npos;
    if (last) lf = content.size();
    std::string_view line = content.substr(start, lf - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, unicode::count_words(line)});
    start = lf + 1;
  }
  return lines;
}

void append_joined(std::string& out, std::span<const Line> lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i].text;
  }
}

}  // namespace

std::string truncate_message(std::string_view content, std::uint64_t max_tokens, std::uint64_t preserve_lines) {
  const std::vector<Line> lines = split_lines(content);
  // Line feeds and carriage returns are White_Space, so the lines' words are
  // exactly the content's words.
  std::uint64_t words = 0;
  for (const Line& line : lines) words += line.words;
  if (max_tokens >= estimate_tokens(words)) return std::string(content);

  const std::uint64_t count = lines.size();
  std::uint64_t keep = preserve_lines;
  if (count >= 2 && keep <= (count - 2) / 2) {  // count > 2 * keep + 1, without overflow
    // Words of the result for `keep` lines each side: head + marker + tail
    // (the line feeds around the marker separate its words from theirs).
    std::vector<std::uint64_t> prefix(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) prefix[i + 1] = prefix[i] + lines[i].words;
    auto result_words = [&](std::uint64_t k) { return prefix[k] + kMarkerWords + (prefix[count] - prefix[count - k]); };
    while (keep >= 2 && max_tokens < estimate_tokens(result_words(keep))) --keep;

    const std::span<const Line> all(lines);
    std::string out;
    append_joined(out, all.first(keep));
    out += "\n[...truncated ";
    out += std::to_string(count - 2 * keep);
    out += " lines...]\n";
    append_joined(out, all.last(keep));
    return out;
  }

  const std::uint64_t keep_words = words_for_tokens(max_tokens);
  if (keep_words >= words) return std::string(content);
  std::string out;
  std::uint64_t taken = 0;
  unicode::for_each_word(content, [&](std::string_view word) {
    if (taken >= keep_words) return;
    if (taken++) out += ' ';
    out += word;
  });
  out += "\n[...truncated...]";
  return out;
}

// ---- batch_score_messages ------------------------------------------------------------

std::vector<ScoredPosition> batch_score_messages(std::span<const std::uint8_t> priorities,
                                                 std::span<const double> timestamps) {
  const std::size_t n = std::min(priorities.size(), timestamps.size());
  std::vector<ScoredPosition> out;
  if (n == 0) return out;

  double max_ts = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    if (timestamps[i] > max_ts) max_ts = timestamps[i];  // false for NaN
  }
  double max_age = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double age = max_ts - timestamps[i];
    if (age > max_age) max_age = age;
  }
  const float divisor = static_cast<float>(max_age > 1e-9 ? max_age : 1e-9);

  std::vector<float> scores(n);
  std::vector<Composite> ranked(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float age = static_cast<float>(max_ts - timestamps[i]);
    const float recency = 1.0f - age / divisor;
    scores[i] = recency * 0.6f + (static_cast<float>(priorities[i]) / 100.0f) * 0.4f;
    ranked[i] = composite(scores[i], i);  // widening keeps the order
  }
  std::sort(ranked.begin(), ranked.end());
  out.reserve(n);
  for (const Composite c : ranked) out.push_back({position_of(c), scores[position_of(c)]});
  return out;
}

namespace {
constexpr std::uint16_t kSlotLayout = 1;
constexpr std::uint16_t kFitLayout = 1;
}  // namespace

std::string save_message_slot(const MessageSlot& s) {
  return wire::save(kSlotLayout, s.index, s.token_count, s.priority, s.role, s.recency);
}

MessageSlot restore_message_slot(std::string_view state) {
  MessageSlot s;
  wire::load(state, "MessageSlot", kSlotLayout, s.index, s.token_count, s.priority, s.role, s.recency);
  return s;
}

std::string save_fit_result(const FitResult& r) {
  return wire::save(kFitLayout, r.kept_indices, r.total_tokens, r.dropped_count, r.freed_tokens);
}

FitResult restore_fit_result(std::string_view state) {
  FitResult r;
  wire::load(state, "FitResult", kFitLayout, r.kept_indices, r.total_tokens, r.dropped_count, r.freed_tokens);
  return r;
}

}  // namespace thalren::context_fitter
