// Exact byte-pair-encoding tokenizer fed with caller-supplied merge ranks.
//
// A tokenizer is built once from (token bytes, rank) pairs and (text, id)
// special tokens and is immutable afterwards; copies share one state, so any
// number of objects and worker threads may use it at once.
//
// Encoding a text:
//   1. Special texts are found anywhere in the text, left to right without
//      overlap; where several start at one position the longest wins. Each
//      emits its id. An empty special text is ignored.
//   2. Every stretch between special texts is split into pieces by the
//      word-split expression (leftmost-first, successive matches), with `$`
//      meaning the end of the stretch; a scanner written for the expression
//      finds them (tokens/word_split.hpp).
//   3. Each piece starts as one part per byte; while some adjacent pair of
//      parts concatenates to a byte string in the rank table, the pair with
//      the smallest rank (the leftmost on ties) is merged. Every final part
//      emits its rank; a single byte without a rank emits its byte value.
// The merge is rank-ordered (sorted pairs and a heap over linked parts for
// long pieces), so a piece of n bytes costs O(n log n) work and O(n) rank
// lookups however long it is; a lookup hashes at most as many bytes as the
// longest token has. Building a tokenizer merges every token of up to 64
// bytes once: a piece equal to a token that its own merge rebuilds then
// takes that token's id in one lookup, as merging would give it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::tokenizer {

struct RankEntry {
  std::string bytes;
  std::uint32_t rank = 0;
};

struct SpecialToken {
  std::string text;
  std::uint32_t id = 0;
};

class BpeModel;

class BpeTokenizer {
 public:
  // Later entries win over earlier ones with the same bytes (or text). The
  // new state replaces whatever TOKENIZER_CACHE held under `name`.
  BpeTokenizer(std::string name, std::span<const RankEntry> ranks,
               std::span<const SpecialToken> special_tokens);

  const std::string& name() const;

  // The whole state (name, ranks, special tokens) as one blob
  // (data/wire.hpp): each rank as its byte length, bytes and 4-byte rank.
  std::string save_state() const;
  // A tokenizer rebuilt from save_state()'s blob; throws ValueError on a
  // truncated or tampered one. Restoring is a construction: the new state
  // replaces whatever TOKENIZER_CACHE held under its name.
  static BpeTokenizer restore_state(std::string_view state);

  std::vector<std::uint32_t> encode(std::string_view text) const;
  // The length of encode(text), without building the id list.
  std::uint64_t count_tokens(std::string_view text) const;
  // Element i is count_tokens(texts[i]); always computed in the worker pool.
  std::vector<std::uint64_t> count_tokens_batch(std::span<const std::string_view> texts) const;

 private:
  explicit BpeTokenizer(std::shared_ptr<const BpeModel> model);
  std::shared_ptr<const BpeModel> model_;
};

}  // namespace thalren::tokenizer
