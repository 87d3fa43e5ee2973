// Context fitting: choosing which chat messages to keep under a token budget,
// shortening one long message, and ranking messages by priority and recency.
//
// Messages are described by slots; token counts come from the caller. A
// slot's `index` is the caller's label for the message: labels need not be
// unique, dense or in range of anything. kept_indices holds one entry per kept
// slot, except that smart holds each protected label once; total_tokens is the
// sum, over kept_indices, of the tokens of the first slot carrying that label
// (so a repeated label counts that slot again), dropped_count the number of
// slots less the number of kept entries, and freed_tokens the sum of all
// tokens less total_tokens, 0 where that would go below zero. Token sums
// saturate at 2**64 - 1 instead of wrapping.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::context_fitter {

struct MessageSlot {
  std::uint64_t index = 0;
  std::uint64_t token_count = 0;
  std::uint8_t priority = 0;  // 0 = lowest, 255 = highest
  std::string role;           // only "system" and "user" mean anything here
  float recency = 0;          // 0.0 = oldest, 1.0 = newest
};

struct FitResult {
  std::vector<std::uint64_t> kept_indices;
  std::uint64_t total_tokens = 0;
  std::uint64_t dropped_count = 0;
  std::uint64_t freed_tokens = 0;
};

// Pickling: every field as one blob (data/wire.hpp), and back; restoring
// throws ValueError on a bad blob.
std::string save_message_slot(const MessageSlot& slot);
MessageSlot restore_message_slot(std::string_view state);
std::string save_fit_result(const FitResult& result);
FitResult restore_fit_result(std::string_view state);

enum class Strategy { Fifo, Priority, Smart };

// "fifo", "priority" or "smart", compared exactly; anything else throws
// ValueError "unknown fit strategy '<name>' (expected 'fifo', 'priority', or 'smart')".
Strategy parse_strategy(std::string_view name);

// recency * 0.6 + (priority / 100) * 0.4 in binary64 (recency widened exactly).
double message_score(const MessageSlot& slot);

// Keeps every slot when the budget covers them all (kept_indices then in input
// order). Otherwise:
//   fifo      forced system slots (if preserve_system), then the others newest
//             first, each kept when it still fits;
//   priority  forced system slots (if preserve_system), then the others by
//             score, highest first (ties in input order, NaN scores last);
//   smart     protects the labels of every system slot, of the first user slot
//             and of the last two slots (all slots carrying a protected label
//             count against the budget and stay out of the fill; each such
//             label is kept once, even above the budget), then fills by score.
// kept_indices is then sorted ascending. Slots are read where they live (the
// caller's objects), hence the pointers; none may be null.
FitResult fit_context(std::span<const MessageSlot* const> messages, std::uint64_t budget, Strategy strategy,
                      bool preserve_system);

// Shortens `content` to about `max_tokens` estimated tokens (words * 13 / 10,
// words split at White_Space) by keeping the first and last `preserve_lines`
// lines around a "[...truncated N lines...]" marker, retrying with fewer kept
// lines while the result is still too long (down to one line each side). A
// text of at most 2 * preserve_lines + 1 lines keeps its first words instead,
// followed by "\n[...truncated...]". A text that already fits is returned
// unchanged. Runs in time linear in the text for every `preserve_lines`.
std::string truncate_message(std::string_view content, std::uint64_t max_tokens, std::uint64_t preserve_lines);

struct ScoredPosition {
  std::uint64_t position;
  float score;
};

// Scores the first min(len) positions in binary32: recency 1 - age / max_age
// (ages from the newest timestamp, NaN timestamps ignored for the maxima,
// max_age floored at 1e-9), score recency * 0.6 + (priority / 100) * 0.4.
// Sorted by score descending; equal scores keep ascending positions and NaN
// scores come after every number.
std::vector<ScoredPosition> batch_score_messages(std::span<const std::uint8_t> priorities,
                                                 std::span<const double> timestamps);

}  // namespace thalren::context_fitter
