#include "tokens/bpe.hpp"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "base/errors.hpp"
#include "base/pool.hpp"
#include "text/aho_corasick.hpp"

namespace thalren::tokenizer {

namespace {

// Above every 32-bit rank: "no such token".
constexpr std::uint64_t kNoRank = std::uint64_t{1} << 32;

// Pieces up to this many bytes merge by rescanning a small array of pair
// ranks (quadratic, but cache-resident and branch-light); longer ones use
// the heap.
constexpr std::size_t kShortPiece = 64;

// Byte strings to ranks: open addressing (linear probing, load <= 1/2) over
// one arena holding every key's bytes.
class RankTable {
 public:
  explicit RankTable(std::span<const RankEntry> entries) {
    std::size_t capacity = 16;
    while (capacity < entries.size() * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    std::size_t total = 0;
    for (const RankEntry& e : entries) total += e.bytes.size();
    keys_.reserve(total);
    for (const RankEntry& e : entries) insert(e.bytes, e.rank);
  }

  // The rank of p[0, n), or kNoRank.
  std::uint64_t find(const unsigned char* p, std::size_t n) const {
    if (n > max_length_) return kNoRank;
    const std::uint64_t h = XXH3_64bits(p, n);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.offset == kEmpty) return kNoRank;
      if (s.tag == tag(h) && s.length == n && std::memcmp(keys_.data() + s.offset, p, n) == 0) return s.rank;
    }
  }

  // Calls fn(bytes, rank) for every key.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const Slot& s : slots_) {
      if (s.offset != kEmpty) fn(std::string_view(keys_.data() + s.offset, s.length), s.rank);
    }
  }

 private:
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
  struct Slot {
    std::uint64_t offset = kEmpty;  // into keys_
    std::uint64_t length = 0;
    std::uint32_t rank = 0;
    std::uint32_t tag = 0;  // high hash bits: most mismatches skip the key bytes
  };
  static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

  void insert(std::string_view key, std::uint32_t rank) {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const std::uint64_t h = XXH3_64bits(p, key.size());
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.offset == kEmpty) {
        s = Slot{keys_.size(), key.size(), rank, tag(h)};
        keys_.append(key);
        max_length_ = std::max<std::size_t>(max_length_, key.size());
        return;
      }
      if (s.tag == tag(h) && s.length == key.size() && std::memcmp(keys_.data() + s.offset, p, key.size()) == 0) {
        s.rank = rank;  // a repeated key keeps the later rank
        return;
      }
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::string keys_;
  std::size_t max_length_ = 0;
};

struct HeapEntry {
  std::uint64_t rank;
  std::size_t left;  // start of the left part
  std::size_t end;   // end of the right part
};
// Orders a min-heap by rank, then leftmost.
struct HeapAfter {
  bool operator()(const HeapEntry& a, const HeapEntry& b) const {
    return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
  }
};

// Per-call working memory for long pieces, reused across pieces.
struct Scratch {
  std::vector<std::size_t> next;  // start of the following part; kDead inside merged parts
  std::vector<std::size_t> prev;
  std::vector<std::uint32_t> id;  // id of the part starting here
  std::vector<HeapEntry> heap;
};
constexpr std::size_t kDead = std::numeric_limits<std::size_t>::max();

}  // namespace

class BpeModel {
 public:
  BpeModel(std::string name, std::span<const RankEntry> ranks, std::span<const SpecialToken> special_tokens);

  const std::string& name() const { return name_; }

  // Calls emit(id) for every id of `text`, in order.
  template <class Emit>
  void encode(std::string_view text, Emit& emit) const;

 private:
  std::uint64_t rank_of(const unsigned char* p, std::size_t n) const {
    if (n == 2) {
      const std::uint32_t r = pair_ranks_[std::size_t{p[0]} << 8 | p[1]];
      if (r != kAbsentPair) return r;
      if (!pairs_at_max_rank_) return kNoRank;
    }
    return encoder_.find(p, n);
  }

  template <class Emit>
  void encode_stretch(std::string_view stretch, Scratch& scratch, Emit& emit) const;
  template <class Emit>
  void encode_piece(std::string_view piece, Scratch& scratch, Emit& emit) const;
  template <class Emit>
  void merge_short(const unsigned char* p, std::size_t n, Emit& emit) const;
  template <class Emit>
  void merge_long(const unsigned char* p, std::size_t n, Scratch& scratch, Emit& emit) const;

  // A two-byte key absent from the table (or, when pairs_at_max_rank_, one
  // that has the largest rank: then the table decides).
  static constexpr std::uint32_t kAbsentPair = std::numeric_limits<std::uint32_t>::max();

  std::string name_;
  RankTable encoder_;
  std::array<std::uint32_t, 256> byte_ids_{};  // rank of each byte, or the byte value
  std::vector<std::uint32_t> pair_ranks_;      // 65,536 two-byte keys
  bool pairs_at_max_rank_ = false;
  std::optional<aho_corasick::Automaton> specials_;  // none without special texts
  std::vector<std::uint32_t> special_ids_;            // by automaton pattern index
};

namespace {

std::optional<aho_corasick::Automaton> build_specials(std::span<const SpecialToken> special_tokens,
                                                      std::vector<std::uint32_t>& ids) {
  // A repeated text keeps the later id. An empty text is dropped: it would
  // match everywhere without consuming input.
  std::unordered_map<std::string_view, std::uint32_t> by_text;
  std::vector<std::string_view> texts;
  for (const SpecialToken& s : special_tokens) {
    if (s.text.empty()) continue;
    auto [it, inserted] = by_text.try_emplace(s.text, s.id);
    if (inserted) {
      texts.push_back(s.text);
    } else {
      it->second = s.id;
    }
  }
  if (texts.empty()) return std::nullopt;
  ids.reserve(texts.size());
  for (std::string_view t : texts) ids.push_back(by_text[t]);
  // Texts are distinct, so leftmost-longest leaves no tie to break.
  return aho_corasick::Automaton(std::span<const std::string_view>(texts),
                                 aho_corasick::Options{.semantics = aho_corasick::MatchSemantics::LeftmostLongest});
}

}  // namespace

BpeModel::BpeModel(std::string name, std::span<const RankEntry> ranks, std::span<const SpecialToken> special_tokens)
    : name_(std::move(name)), encoder_(ranks), pair_ranks_(std::size_t{1} << 16, kAbsentPair) {
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const std::uint64_t r = encoder_.find(&byte, 1);
    byte_ids_[b] = r == kNoRank ? b : static_cast<std::uint32_t>(r);
  }
  encoder_.for_each([&](std::string_view key, std::uint32_t rank) {
    if (key.size() != 2) return;
    pair_ranks_[std::size_t{static_cast<unsigned char>(key[0])} << 8 | static_cast<unsigned char>(key[1])] = rank;
    if (rank == kAbsentPair) pairs_at_max_rank_ = true;
  });
  specials_ = build_specials(special_tokens, special_ids_);
}

template <class Emit>
void BpeModel::encode(std::string_view text, Emit& emit) const {
  Scratch scratch;
  if (!specials_) {
    encode_stretch(text, scratch, emit);
    return;
  }
  std::size_t pos = 0;
  specials_->for_each_match(text, [&](const aho_corasick::Match& m) {
    encode_stretch(text.substr(pos, m.start - pos), scratch, emit);
    emit(special_ids_[m.pattern]);
    pos = m.end;
  });
  encode_stretch(text.substr(pos), scratch, emit);
}

template <class Emit>
void BpeModel::encode_stretch(std::string_view stretch, Scratch& scratch, Emit& emit) const {
  if (stretch.empty()) return;
  regex::MatchIterator it(word_split_regex(), stretch);
  while (it.next()) encode_piece(it.match().text(), scratch, emit);
}

template <class Emit>
void BpeModel::encode_piece(std::string_view piece, Scratch& scratch, Emit& emit) const {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  if (n == 1) {
    emit(byte_ids_[p[0]]);
  } else if (n <= kShortPiece) {
    merge_short(p, n, emit);
  } else {
    merge_long(p, n, scratch, emit);
  }
}

// Part i is p[start[i], start[i + 1]); rank[i] is the rank of parts i and
// i + 1 together. Each round merges the first smallest rank and closes the
// gap.
template <class Emit>
void BpeModel::merge_short(const unsigned char* p, std::size_t n, Emit& emit) const {
  std::uint32_t start[kShortPiece + 1];
  std::uint64_t rank[kShortPiece];
  std::uint32_t id[kShortPiece];
  for (std::size_t i = 0; i < n; ++i) {
    start[i] = static_cast<std::uint32_t>(i);
    id[i] = byte_ids_[p[i]];
  }
  start[n] = static_cast<std::uint32_t>(n);
  for (std::size_t i = 0; i + 1 < n; ++i) rank[i] = rank_of(p + i, 2);
  rank[n - 1] = kNoRank;

  std::size_t m = n;  // number of parts
  while (m > 1) {
    std::uint64_t best = kNoRank;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < m; ++i) {
      if (rank[i] < best) {
        best = rank[i];
        at = i;
      }
    }
    if (best == kNoRank) break;
    id[at] = static_cast<std::uint32_t>(best);
    std::memmove(&start[at + 1], &start[at + 2], (m - at - 1) * sizeof start[0]);
    std::memmove(&rank[at + 1], &rank[at + 2], (m - at - 2) * sizeof rank[0]);
    std::memmove(&id[at + 1], &id[at + 2], (m - at - 2) * sizeof id[0]);
    --m;
    rank[at] = at + 1 < m ? rank_of(p + start[at], start[at + 2] - start[at]) : kNoRank;
    if (at > 0) rank[at - 1] = rank_of(p + start[at - 1], start[at + 1] - start[at - 1]);
  }
  for (std::size_t i = 0; i < m; ++i) emit(id[i]);
}

// Parts are a linked list over their start offsets; the heap holds every
// adjacent pair that has a rank, ordered by (rank, left start). Entries made
// stale by a merge are skipped when popped: a pair (left, end) is current
// while `left` still starts a part and the part after it ends at `end`
// (boundaries only ever disappear, so a changed neighbour changes that end).
template <class Emit>
void BpeModel::merge_long(const unsigned char* p, std::size_t n, Scratch& s, Emit& emit) const {
  s.next.resize(n);
  s.prev.resize(n);
  s.id.resize(n);
  s.heap.clear();
  for (std::size_t i = 0; i < n; ++i) {
    s.next[i] = i + 1;
    s.prev[i] = i - 1;  // unused for i == 0
    s.id[i] = byte_ids_[p[i]];
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint64_t r = rank_of(p + i, 2);
    if (r != kNoRank) s.heap.push_back({r, i, i + 2});
  }
  std::make_heap(s.heap.begin(), s.heap.end(), HeapAfter{});

  while (!s.heap.empty()) {
    std::pop_heap(s.heap.begin(), s.heap.end(), HeapAfter{});
    const HeapEntry e = s.heap.back();
    s.heap.pop_back();
    const std::size_t mid = s.next[e.left];
    if (mid >= n || s.next[mid] != e.end) continue;  // stale (mid == kDead when `left` was merged away)

    s.id[e.left] = static_cast<std::uint32_t>(e.rank);
    s.next[e.left] = e.end;
    s.next[mid] = kDead;
    if (e.end < n) s.prev[e.end] = e.left;

    if (e.left > 0) {
      const std::size_t before = s.prev[e.left];
      const std::uint64_t r = rank_of(p + before, e.end - before);
      if (r != kNoRank) {
        s.heap.push_back({r, before, e.end});
        std::push_heap(s.heap.begin(), s.heap.end(), HeapAfter{});
      }
    }
    if (e.end < n) {
      const std::size_t after = s.next[e.end];
      const std::uint64_t r = rank_of(p + e.left, after - e.left);
      if (r != kNoRank) {
        s.heap.push_back({r, e.left, after});
        std::push_heap(s.heap.begin(), s.heap.end(), HeapAfter{});
      }
    }
  }
  for (std::size_t i = 0; i < n; i = s.next[i]) emit(s.id[i]);
}

namespace {

// TOKENIZER_CACHE: the latest state built under each name. Never destroyed,
// like every process-wide table.
struct TokenizerCache {
  std::shared_mutex lock;
  std::unordered_map<std::string, std::shared_ptr<const BpeModel>> states;
};

TokenizerCache& tokenizer_cache() {
  static TokenizerCache* cache = new TokenizerCache;
  return *cache;
}

void register_state(const std::shared_ptr<const BpeModel>& model) {
  std::shared_ptr<const BpeModel> replaced;  // released after the lock
  TokenizerCache& cache = tokenizer_cache();
  std::unique_lock lock(cache.lock);
  std::shared_ptr<const BpeModel>& slot = cache.states[model->name()];
  replaced = std::exchange(slot, model);
  lock.unlock();
}

struct IdSink {
  std::vector<std::uint32_t>& ids;
  void operator()(std::uint32_t id) { ids.push_back(id); }
};
struct CountSink {
  std::uint64_t count = 0;
  void operator()(std::uint32_t) { ++count; }
};

}  // namespace

const regex::Regex& word_split_regex() {
  static const regex::Regex re = [] {
    try {
      return regex::Regex(
          R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+$|\s+)");
    } catch (const ValueError&) {
      throw std::logic_error("word-split regex must compile");
    }
  }();
  return re;
}

BpeTokenizer::BpeTokenizer(std::string name, std::span<const RankEntry> ranks,
                           std::span<const SpecialToken> special_tokens)
    : model_(std::make_shared<const BpeModel>(std::move(name), ranks, special_tokens)) {
  register_state(model_);
}

const std::string& BpeTokenizer::name() const { return model_->name(); }

std::vector<std::uint32_t> BpeTokenizer::encode(std::string_view text) const {
  std::vector<std::uint32_t> ids;
  ids.reserve(text.size() / 4 + 1);
  IdSink sink{ids};
  model_->encode(text, sink);
  return ids;
}

std::uint64_t BpeTokenizer::count_tokens(std::string_view text) const {
  CountSink sink;
  model_->encode(text, sink);
  return sink.count;
}

std::vector<std::uint64_t> BpeTokenizer::count_tokens_batch(std::span<const std::string_view> texts) const {
  const BpeModel& model = *model_;
  return parallel::parallel_map<std::uint64_t>(texts.size(), [&](std::size_t i) {
    CountSink sink;
    model.encode(texts[i], sink);
    return sink.count;
  });
}

}  // namespace thalren::tokenizer
