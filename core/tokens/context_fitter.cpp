// Context fitting: keeping messages under a token budget, truncation, scoring.
#include "tokens/context_fitter.hpp"

#include "base/errors.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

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

// Walks `order` (positions into `messages`), keeping each slot that still
// fits into `remaining`; a slot that does not fit is skipped and the walk goes on.
template <class Positions>
void greedy_fill(Slots messages, const Positions& order, std::uint64_t remaining,
                 std::vector<char>& kept) {
  std::uint64_t used = 0;  // invariant: used <= remaining, so the test below cannot wrap
  for (std::size_t pos : order) {
    const std::uint64_t tokens = messages[pos]->token_count;
    if (tokens <= remaining - used) {
      used += tokens;
      kept[pos] = 1;
    }
  }
}

// Positions not yet kept, in descending score order.
std::vector<std::size_t> by_score(Slots messages, const std::vector<char>& kept) {
  std::vector<Composite> ranked;
  ranked.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!kept[i]) ranked.push_back(composite(message_score(*messages[i]), i));
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::size_t> order;
  order.reserve(ranked.size());
  for (const Composite c : ranked) order.push_back(position_of(c));
  return order;
}

bool is_role(const MessageSlot& slot, std::string_view role) { return slot.role == role; }

// Fifo and priority: system slots forced when asked, the rest filled newest
// first or by score.
void fill_fifo_or_priority(Slots messages, std::uint64_t budget, bool by_priority,
                           bool preserve_system, std::vector<char>& kept) {
  std::uint64_t forced = 0;
  if (preserve_system) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (is_role(*messages[i], "system")) {
        kept[i] = 1;
        forced = add_saturating(forced, messages[i]->token_count);
      }
    }
  }
  const std::uint64_t remaining = forced > budget ? 0 : budget - forced;
  if (by_priority) {
    greedy_fill(messages, by_score(messages, kept), remaining, kept);
    return;
  }
  std::vector<std::size_t> newest_first;
  newest_first.reserve(messages.size());
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (!kept[i]) newest_first.push_back(i);
  }
  greedy_fill(messages, newest_first, remaining, kept);
}

// Smart: protection is by label, so every slot carrying a protected label is
// protected, whatever its position.
void fill_smart(Slots messages, std::uint64_t budget, std::vector<char>& kept) {
  const std::size_t n = messages.size();
  std::vector<std::uint64_t> labels;
  bool seen_user = false;
  for (const MessageSlot* slot_ptr : messages) {
    const MessageSlot& slot = *slot_ptr;
    if (is_role(slot, "system")) {
      labels.push_back(slot.index);
    } else if (!seen_user && is_role(slot, "user")) {
      labels.push_back(slot.index);
      seen_user = true;
    }
  }
  labels.push_back(messages[n - 1]->index);
  if (n >= 2) labels.push_back(messages[n - 2]->index);
  std::sort(labels.begin(), labels.end());

  std::uint64_t protected_tokens = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::binary_search(labels.begin(), labels.end(), messages[i]->index)) {
      kept[i] = 1;
      protected_tokens = add_saturating(protected_tokens, messages[i]->token_count);
    }
  }
  if (protected_tokens >= budget) return;
  greedy_fill(messages, by_score(messages, kept), budget - protected_tokens, kept);
}

}  // namespace

Strategy parse_strategy(std::string_view name) {
  if (name == "fifo") return Strategy::Fifo;
  if (name == "priority") return Strategy::Priority;
  if (name == "smart") return Strategy::Smart;
  throw ValueError("unknown fit strategy '" + std::string(name) + "' (expected 'fifo', 'priority', or 'smart')");
}

double message_score(const MessageSlot& slot) {
  return static_cast<double>(slot.recency) * 0.6 + (static_cast<double>(slot.priority) / 100.0) * 0.4;
}

FitResult fit_context(Slots messages, std::uint64_t budget, Strategy strategy,
                      bool preserve_system) {
  FitResult result;
  if (messages.empty()) return result;

  std::uint64_t all_tokens = 0;
  for (const MessageSlot* slot : messages) all_tokens = add_saturating(all_tokens, slot->token_count);
  if (budget >= all_tokens) {
    result.kept_indices.reserve(messages.size());
    for (const MessageSlot* slot : messages) result.kept_indices.push_back(slot->index);
    result.total_tokens = all_tokens;
    return result;
  }

  std::vector<char> kept(messages.size(), 0);  // per position
  switch (strategy) {
    case Strategy::Fifo:
      fill_fifo_or_priority(messages, budget, false, preserve_system, kept);
      break;
    case Strategy::Priority:
      fill_fifo_or_priority(messages, budget, true, preserve_system, kept);
      break;
    case Strategy::Smart:
      fill_smart(messages, budget, kept);
      break;
  }

  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (kept[i]) {
      result.kept_indices.push_back(messages[i]->index);
      result.total_tokens = add_saturating(result.total_tokens, messages[i]->token_count);
    } else {
      ++result.dropped_count;
      result.freed_tokens = add_saturating(result.freed_tokens, messages[i]->token_count);
    }
  }
  // Labels usually ascend with the position already.
  if (!std::is_sorted(result.kept_indices.begin(), result.kept_indices.end())) {
    std::sort(result.kept_indices.begin(), result.kept_indices.end());
  }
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

}  // namespace thalren::context_fitter
