// The byte-pair-encoding tokenizer: pre-tokenising, merging and batch counts.
#include "tokens/bpe.hpp"

// Keys are short: inlining XXH3 beats a call into the shared library.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "base/errors.hpp"
#include "base/interrupt.hpp"
#include "base/pool.hpp"
#include "data/wire.hpp"
#include "text/aho_corasick.hpp"
#include "tokens/word_split.hpp"

namespace thalren::tokenizer {

namespace {

// Above every 32-bit rank: "no such token".
constexpr std::uint64_t kNoRank = std::uint64_t{1} << 32;

// Pieces up to this many bytes merge by rescanning a small array of pair
// ranks (quadratic, but cache-resident and branch-light); longer ones use
// the heap.
constexpr std::size_t kShortPiece = 64;

// p[0, n) (n <= 8) as a little-endian word, zero padded. A byte loop: the
// length varies, and a memcpy of variable length is a library call.
inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
  return word;
}

// Byte strings to ranks: open addressing (linear probing, load <= 1/2) with
// 16-byte slots. Keys of up to 8 bytes live in their slot, so most lookups
// touch one cache line; longer keys live in an arena. A key may be marked
// whole: merging its bytes gives the key itself (see BpeModel).
class RankTable {
 public:
  // Entries with `bytes` (a string or view) and `rank`.
  template <class Entry>
  explicit RankTable(std::span<const Entry> entries) {
    std::size_t capacity = 16;
    while (capacity < entries.size() * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (const Entry& e : entries) insert(e.bytes, e.rank);
  }

  // The rank of p[0, n), or kNoRank. `readable` (>= n) bytes may be read
  // from p: with eight of them a short key is one load. With `whole`, only
  // a key marked whole is found.
  std::uint64_t find(const unsigned char* p, std::size_t n, std::size_t readable, bool whole = false) const {
    if (n > max_length_) return kNoRank;
    const std::uint32_t mask = whole ? ~std::uint32_t{0} : ~kWhole;
    const std::uint32_t want = size_field(n) | (whole ? kWhole : 0);
    if (n <= 8) {
      std::uint64_t word;
      if (readable >= 8) {
        std::memcpy(&word, p, 8);
        word &= ~std::uint64_t{0} >> (64 - 8 * n);  // n >= 1: keys are never empty
      } else {
        word = load(p, n);
      }
      for (std::size_t i = short_hash(word, n) & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if ((s.size & mask) == want && s.word == word) return s.rank;
        if (s.size == kEmpty) return kNoRank;
      }
    }
    for (std::size_t i = XXH3_64bits(p, n) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.size == kEmpty) return kNoRank;
      if ((s.size & mask) == want && long_key(s) == std::string_view(reinterpret_cast<const char*>(p), n)) {
        return s.rank;
      }
    }
  }

  // Calls fn(bytes, rank) for every key, in slot order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const Slot& s : slots_) {
      if (s.size != kEmpty) visit(s, fn);
    }
  }

  // The same; a true answer marks the key whole.
  template <class Fn>
  void mark_each(Fn&& fn) {
    for (Slot& s : slots_) {
      if (s.size != kEmpty && visit(s, fn)) s.size |= kWhole;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kWhole = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kHuge = kWhole - 1;
  struct Slot {
    std::uint64_t word = 0;  // the key's bytes (<= 8), else its offset in arena_
    // Key length + 1, or kHuge: the length precedes the key in arena_; or'ed
    // with kWhole for a key marked whole.
    std::uint32_t size = kEmpty;
    std::uint32_t rank = 0;
  };

  static std::uint32_t size_field(std::size_t n) {
    return n + 1 < kHuge ? static_cast<std::uint32_t>(n + 1) : kHuge;
  }
  static std::uint64_t load(const unsigned char* p, std::size_t n) { return load_le(p, n); }
  static std::uint64_t short_hash(std::uint64_t word, std::size_t n) {
    std::uint64_t h = (word ^ (std::uint64_t{n} << 59)) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  }
  // fn(bytes, rank) for one occupied slot.
  template <class Fn>
  decltype(auto) visit(const Slot& s, Fn& fn) const {
    const std::uint32_t size = s.size & ~kWhole;
    if (size > 9) return fn(long_key(s), s.rank);
    char bytes[8];
    for (std::size_t k = 0; k + 1 < size; ++k) bytes[k] = static_cast<char>(s.word >> (8 * k));
    return fn(std::string_view(bytes, size - 1u), s.rank);
  }
  std::string_view long_key(const Slot& s) const {  // s.size > 9
    std::uint64_t length = (s.size & ~kWhole) - 1u;
    std::size_t at = s.word;
    if ((s.size & ~kWhole) == kHuge) {
      std::memcpy(&length, arena_.data() + at, sizeof length);
      at += sizeof length;
    }
    return {arena_.data() + at, length};
  }

  void insert(std::string_view key, std::uint32_t rank) {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const std::size_t n = key.size();
    const std::uint64_t word = n <= 8 ? load(p, n) : 0;
    const std::uint64_t h = n <= 8 ? short_hash(word, n) : XXH3_64bits(p, n);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.size == kEmpty) {
        s.size = size_field(n);
        s.rank = rank;
        if (n <= 8) {
          s.word = word;
        } else {
          s.word = arena_.size();
          if (s.size == kHuge) {
            const std::uint64_t length = n;
            arena_.append(reinterpret_cast<const char*>(&length), sizeof length);
          }
          arena_.append(key);
        }
        max_length_ = std::max(max_length_, n);
        return;
      }
      if (s.size == size_field(n) && (n <= 8 ? s.word == word : long_key(s) == key)) {
        s.rank = rank;  // a repeated key keeps the later rank
        return;
      }
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::string arena_;
  std::size_t max_length_ = 0;
};

// Pieces of 3 to this many bytes are remembered within a call.
constexpr std::size_t kMemoPiece = 16;

// The ids of recently seen short pieces, for one call: text repeats its
// words, and a remembered piece costs one probe instead of a merge. Direct
// mapped; a colliding piece replaces the older one. An entry fills half a
// cache line and holds up to three ids itself, so a hit reads one line.
class PieceMemo {
 public:
  explicit PieceMemo(std::size_t text_size) {
    std::size_t capacity = 256;
    while (capacity < text_size / 16 && capacity < (std::size_t{1} << 14)) capacity *= 2;
    entries_.resize(capacity);
    mask_ = capacity - 1;
  }

  struct Key {
    std::uint64_t lo = 0, hi = 0;
    std::uint32_t length = 0;
  };
  // p[0, n) with 0 < n <= kMemoPiece; `readable` (>= n) bytes may be read
  // from p: with sixteen of them the key is two loads.
  static Key key_of(const unsigned char* p, std::size_t n, std::size_t readable) {
    Key k;
    k.length = static_cast<std::uint32_t>(n);
    if (readable >= 16) {
      std::memcpy(&k.lo, p, 8);
      std::memcpy(&k.hi, p + 8, 8);
      if (n <= 8) {
        k.lo &= ~std::uint64_t{0} >> (64 - 8 * n);
        k.hi = 0;
      } else {
        k.hi &= ~std::uint64_t{0} >> (128 - 8 * n);
      }
    } else {
      k.lo = load_le(p, std::min<std::size_t>(n, 8));
      k.hi = n > 8 ? load_le(p + 8, n - 8) : 0;
    }
    return k;
  }

  // Emits the remembered ids of `k` and returns true, or returns false.
  template <class Emit>
  bool emit_known(const Key& k, Emit& emit) const {
    const Entry& e = entries_[slot(k)];
    if (e.length != k.length || e.lo != k.lo || e.hi != k.hi) return false;
    const std::uint32_t* ids = e.count <= kInline ? e.ids : overflow_.data() + e.ids[0];
    for (std::size_t i = 0; i < e.count; ++i) emit(ids[i]);
    return true;
  }
  void insert(const Key& k, std::span<const std::uint32_t> ids) {  // ids.size() <= kMemoPiece
    Entry& e = entries_[slot(k)];
    e.lo = k.lo;
    e.hi = k.hi;
    e.length = static_cast<std::uint8_t>(k.length);
    e.count = static_cast<std::uint8_t>(ids.size());
    if (ids.size() <= kInline) {
      std::copy(ids.begin(), ids.end(), e.ids);
      return;
    }
    if (overflow_.size() + ids.size() > kMaxOverflow) {  // forget those rather than grow with the text
      for (Entry& old : entries_) {
        if (old.count > kInline) old.length = 0;
      }
      overflow_.clear();
    }
    e.ids[0] = static_cast<std::uint32_t>(overflow_.size());
    overflow_.insert(overflow_.end(), ids.begin(), ids.end());
  }

 private:
  static constexpr std::size_t kInline = 3;
  static constexpr std::size_t kMaxOverflow = std::size_t{1} << 20;
  struct alignas(32) Entry {
    std::uint64_t lo = 0, hi = 0;
    std::uint8_t length = 0;  // 0: empty (pieces are never empty)
    std::uint8_t count = 0;
    std::uint32_t ids[kInline] = {};  // the ids, or (count > kInline) where they start in overflow_
  };
  static_assert(sizeof(Entry) == 32);
  std::size_t slot(const Key& k) const {
    const std::uint64_t h = (k.lo ^ (k.hi * 0x9E3779B97F4A7C15ull) ^ k.length) * 0xD6E8FEB86659FD93ull;
    return static_cast<std::size_t>(h >> 32) & mask_;
  }
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> overflow_;
  std::size_t mask_ = 0;
};

// A min-heap with four children per node: half the levels of a binary heap,
// and a node's children are adjacent, so a pop touches fewer cache lines and
// picks each level's smallest child without a chain of hard-to-predict
// branches.
template <class Key>
class QuadHeap {
 public:
  void clear() { keys_.clear(); }
  bool empty() const { return keys_.empty(); }
  void push(Key key) {
    std::size_t i = keys_.size();
    keys_.push_back(key);
    while (i > 0) {
      const std::size_t parent = (i - 1) / 4;
      if (!(key < keys_[parent])) break;
      keys_[i] = keys_[parent];
      i = parent;
    }
    keys_[i] = key;
  }
  Key top() const { return keys_.front(); }
  void pop() {
    const Key last = keys_.back();
    keys_.pop_back();
    if (!keys_.empty()) sift_down(0, last);
  }

 private:
  // Moves the hole at i down to where `key` belongs, and puts it there.
  void sift_down(std::size_t i, Key key) {
    const std::size_t n = keys_.size();
    Key* const k = keys_.data();
    for (;;) {
      const std::size_t first = 4 * i + 1;
      if (first >= n) break;
      std::size_t best = first;
      if (first + 4 <= n) {
        const std::size_t a = k[first + 1] < k[first] ? first + 1 : first;
        const std::size_t b = k[first + 3] < k[first + 2] ? first + 3 : first + 2;
        best = k[b] < k[a] ? b : a;
      } else {
        for (std::size_t c = first + 1; c < n; ++c) best = k[c] < k[best] ? c : best;
      }
      if (!(k[best] < key)) break;
      k[i] = k[best];
      i = best;
    }
    k[i] = key;
  }

  std::vector<Key> keys_;
};

// Working memory of the long-piece merge. Parts are a linked list over their
// start offsets (Index); keys (Key, twice as wide) hold a pair's rank in the
// high half and its left start in the low half, so the smallest key is the
// smallest rank and, among equal ranks, the leftmost pair.
template <class Index, class Key>
struct LongMerge {
  std::vector<Index> next;          // start of the following part
  std::vector<Index> prev;          // start of the preceding part
  std::vector<std::uint32_t> id;    // id of the part starting here
  std::vector<std::uint64_t> rank;  // rank of the pair starting here, or kNoRank
  std::vector<Key> initial;         // the keys of the pairs of bytes, sorted
  std::vector<Key> spare;           // room for sorting
  // The keys of pairs made by merges: those made in ascending order queue
  // up in `made`, the others go through the heap.
  std::vector<Key> made;
  QuadHeap<Key> heap;
};

// Sorts keys made in ascending order of their low half by their high half
// (a rank below 2^32): stable radix passes over the rank's bytes, skipping
// bytes every key shares. Linear, where a heap of all the pairs of a long
// piece would pay a sift for each.
template <class Key>
void sort_by_rank(std::vector<Key>& keys, std::vector<Key>& spare, unsigned shift) {
  spare.resize(keys.size());
  for (unsigned digit = 0; digit < 4; ++digit) {
    const unsigned at = shift + 8 * digit;
    std::size_t count[256] = {};
    for (const Key k : keys) ++count[static_cast<std::uint8_t>(k >> at)];
    if (count[static_cast<std::uint8_t>(keys.front() >> at)] == keys.size()) continue;
    std::size_t start = 0;
    for (std::size_t& c : count) start += std::exchange(c, start);
    for (const Key k : keys) spare[count[static_cast<std::uint8_t>(k >> at)]++] = k;
    keys.swap(spare);
  }
}

// Per-call working memory, reused across pieces.
struct Scratch {
  explicit Scratch(std::size_t text_size) : memo(text_size) {}
  const unsigned char* text_end = nullptr;  // of the text being encoded: bytes up to it may be read
  PieceMemo memo;
  LongMerge<std::uint32_t, std::uint64_t> long_merge;
  interrupt::Poller poller;  // counts bytes encoded
};

}  // namespace

// A rank entry viewed in a restored state.
struct RankView {
  std::string_view bytes;
  std::uint32_t rank = 0;
};

class BpeModel {
 public:
  template <class Entry>
  BpeModel(std::string name, std::span<const Entry> ranks, std::span<const SpecialToken> special_tokens);

  // Writes the ranks and special tokens (after duplicates were resolved).
  void save(wire::Writer& w) const;

  const std::string& name() const { return name_; }

  // Calls emit(id) for every id of `text`, in order.
  template <class Emit>
  void encode(std::string_view text, Emit& emit) const {
    Scratch scratch(text.size());
    encode(text, scratch, emit);
  }
  template <class Emit>
  void encode(std::string_view text, Scratch& scratch, Emit& emit) const;

 private:
  // The rank of p[0, n), with `readable` (>= n) bytes readable from p.
  std::uint64_t rank_of(const unsigned char* p, std::size_t n, std::size_t readable) const {
    if (n == 2) {
      const std::uint32_t r = pair_ranks_[std::size_t{p[0]} << 8 | p[1]];
      if (r != kAbsentPair) return r;
      if (!pairs_at_max_rank_) return kNoRank;
    }
    return encoder_.find(p, n, readable);
  }

  template <class Emit>
  void encode_stretch(std::string_view stretch, Scratch& scratch, Emit& emit) const;
  template <class Emit>
  void encode_piece(std::string_view piece, Scratch& scratch, Emit& emit) const;
  // Writes the ids of p[0, n) to out[0, n); returns how many.
  std::size_t merge_short(const unsigned char* p, std::size_t n, std::uint32_t* out) const;
  template <class Index, class Key, class Emit>
  void merge_long(const unsigned char* p, std::size_t n, LongMerge<Index, Key>& s, Emit& emit) const;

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
  std::vector<std::string> special_texts_;            // by automaton pattern index
};

namespace {

std::optional<aho_corasick::Automaton> build_specials(std::span<const SpecialToken> special_tokens,
                                                      std::vector<std::uint32_t>& ids,
                                                      std::vector<std::string>& kept) {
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
  kept.assign(texts.begin(), texts.end());
  // Texts are distinct, so leftmost-longest leaves no tie to break.
  return aho_corasick::Automaton(std::span<const std::string_view>(texts),
                                 aho_corasick::Options{.semantics = aho_corasick::MatchSemantics::LeftmostLongest});
}

}  // namespace

template <class Entry>
BpeModel::BpeModel(std::string name, std::span<const Entry> ranks, std::span<const SpecialToken> special_tokens)
    : name_(std::move(name)), encoder_(ranks), pair_ranks_(std::size_t{1} << 16, kAbsentPair) {
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const std::uint64_t r = encoder_.find(&byte, 1, 1);
    byte_ids_[b] = r == kNoRank ? b : static_cast<std::uint32_t>(r);
  }
  encoder_.for_each([&](std::string_view key, std::uint32_t rank) {
    if (key.size() != 2) return false;
    pair_ranks_[std::size_t{static_cast<unsigned char>(key[0])} << 8 | static_cast<unsigned char>(key[1])] = rank;
    if (rank == kAbsentPair) pairs_at_max_rank_ = true;
    return false;
  });
  // A token that merging its own bytes rebuilds may be looked up whole: a
  // piece equal to it gives its id without a merge. (In a table learnt by
  // merging, nearly every token is such.)
  encoder_.mark_each([&](std::string_view key, std::uint32_t) {
    if (key.size() < 3 || key.size() > kShortPiece) return false;
    std::uint32_t out[kShortPiece];
    return merge_short(reinterpret_cast<const unsigned char*>(key.data()), key.size(), out) == 1;
  });
  specials_ = build_specials(special_tokens, special_ids_, special_texts_);
}

void BpeModel::save(wire::Writer& w) const {
  std::size_t count = 0, bytes = 0;
  encoder_.for_each([&](std::string_view key, std::uint32_t) {
    ++count;
    bytes += key.size();
  });
  w.reserve(name_.size() + bytes + 6 * count + 32);
  w.text(name_);
  w.size(count);
  encoder_.for_each([&](std::string_view key, std::uint32_t rank) {
    w.bytes(key);
    w.u32(rank);
  });
  w.size(special_texts_.size());
  for (std::size_t i = 0; i < special_texts_.size(); ++i) {
    w.text(special_texts_[i]);
    w.u32(special_ids_[i]);
  }
}

template <class Emit>
void BpeModel::encode(std::string_view text, Scratch& scratch, Emit& emit) const {
  scratch.text_end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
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

// Pieces tile the stretch: each starts where the previous one ended.
template <class Emit>
void BpeModel::encode_stretch(std::string_view stretch, Scratch& scratch, Emit& emit) const {
  std::size_t pos = 0;
  while (pos < stretch.size()) {
    const std::size_t end = word_split::piece_end(stretch, pos);
    encode_piece(stretch.substr(pos, end - pos), scratch, emit);
    scratch.poller.tick(end - pos);
    pos = end;
  }
}

template <class Emit>
void BpeModel::encode_piece(std::string_view piece, Scratch& scratch, Emit& emit) const {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  if (n == 1) {
    emit(byte_ids_[p[0]]);
  } else if (n == 2) {
    const std::uint64_t r = rank_of(p, 2, 2);
    if (r != kNoRank) {
      emit(static_cast<std::uint32_t>(r));
    } else {
      emit(byte_ids_[p[0]]);
      emit(byte_ids_[p[1]]);
    }
  } else if (n <= kMemoPiece) {
    const std::size_t readable = static_cast<std::size_t>(scratch.text_end - p);
    const PieceMemo::Key key = PieceMemo::key_of(p, n, readable);
    if (scratch.memo.emit_known(key, emit)) return;
    std::uint32_t out[kMemoPiece];
    std::size_t m = 1;
    if (const std::uint64_t whole = encoder_.find(p, n, readable, true); whole != kNoRank) {
      out[0] = static_cast<std::uint32_t>(whole);
    } else {
      m = merge_short(p, n, out);
    }
    scratch.memo.insert(key, {out, m});
    for (std::size_t i = 0; i < m; ++i) emit(out[i]);
  } else if (n <= kShortPiece) {
    const std::uint64_t whole = encoder_.find(p, n, static_cast<std::size_t>(scratch.text_end - p), true);
    if (whole != kNoRank) {
      emit(static_cast<std::uint32_t>(whole));
      return;
    }
    std::uint32_t out[kShortPiece];
    const std::size_t m = merge_short(p, n, out);
    for (std::size_t i = 0; i < m; ++i) emit(out[i]);
  } else if (n < std::numeric_limits<std::uint32_t>::max()) {
    merge_long(p, n, scratch.long_merge, emit);
  } else {
    LongMerge<std::uint64_t, unsigned __int128> huge;
    merge_long(p, n, huge, emit);
  }
}

// Short pieces merge like long ones (below) but without the heap: each round
// scans the pair ranks for the first smallest. For a few dozen bytes the scan
// is cheaper than keeping a heap in order.
std::size_t BpeModel::merge_short(const unsigned char* p, std::size_t n, std::uint32_t* out) const {
  static_assert(kShortPiece < 256, "offsets are bytes");
  std::uint8_t next[kShortPiece];
  std::uint8_t prev[kShortPiece];
  std::uint64_t rank[kShortPiece];  // of the pair starting here, or kNoRank
  std::uint32_t id[kShortPiece];
  for (std::size_t i = 0; i < n; ++i) {
    next[i] = static_cast<std::uint8_t>(i + 1);
    prev[i] = static_cast<std::uint8_t>(i - 1);  // unused for i == 0
    id[i] = byte_ids_[p[i]];
    rank[i] = i + 1 < n ? rank_of(p + i, 2, 2) : kNoRank;
  }
  for (;;) {
    std::uint64_t best = kNoRank;
    std::size_t left = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const bool smaller = rank[i] < best;  // selects, not branches: the outcome is data
      best = smaller ? rank[i] : best;
      left = smaller ? i : left;
    }
    if (best == kNoRank) break;
    const std::size_t mid = next[left];
    const std::size_t end = next[mid];  // mid < n: a pair starts at `left`
    id[left] = static_cast<std::uint32_t>(best);
    next[left] = static_cast<std::uint8_t>(end);
    rank[mid] = kNoRank;
    if (end < n) prev[end] = static_cast<std::uint8_t>(left);
    rank[left] = end < n ? rank_of(p + left, next[end] - left, n - left) : kNoRank;
    if (left > 0) {
      const std::size_t before = prev[left];
      rank[before] = rank_of(p + before, end - before, n - before);
    }
  }
  std::size_t m = 0;
  for (std::size_t i = 0; i < n; i = next[i]) out[m++] = id[i];
  return m;
}

// Every adjacent pair with a rank has an entry: the pairs of bytes in a
// sorted array read front to back, the pairs that merges make in a queue
// (while they come in ascending order) or a heap; the next pair is the
// smallest of the three fronts. A taken entry is current when
// the pair starting at its left offset still has its rank; entries left
// behind by merges fail that test and are skipped. (Should a changed pair
// have the same rank as before, the entry stands for the current pair, which
// is then exactly the one the rule merges.)
template <class Index, class Key, class Emit>
void BpeModel::merge_long(const unsigned char* p, std::size_t n, LongMerge<Index, Key>& s, Emit& emit) const {
  constexpr unsigned kShift = sizeof(Index) * 8;
  const auto key = [](std::uint64_t rank, std::size_t left) { return static_cast<Key>(rank) << kShift | left; };
  s.next.resize(n);
  s.prev.resize(n);
  s.id.resize(n);
  s.rank.resize(n);
  s.initial.clear();
  s.heap.clear();
  for (std::size_t i = 0; i < n; ++i) {
    s.next[i] = static_cast<Index>(i + 1);
    s.prev[i] = static_cast<Index>(i - 1);  // unused for i == 0
    s.id[i] = byte_ids_[p[i]];
    s.rank[i] = i + 1 < n ? rank_of(p + i, 2, 2) : kNoRank;
    if (s.rank[i] != kNoRank) s.initial.push_back(key(s.rank[i], i));
  }
  if (!s.initial.empty()) sort_by_rank(s.initial, s.spare, kShift);

  s.made.clear();
  const auto add = [&](Key k) {
    if (s.made.empty() || !(k < s.made.back())) {
      s.made.push_back(k);
    } else {
      s.heap.push(k);
    }
  };
  std::size_t head = 0, made_head = 0;
  for (;;) {
    // The smallest of the three fronts; 0 = initial, 1 = made, 2 = heap.
    int from = -1;
    Key top{};
    if (head < s.initial.size()) from = 0, top = s.initial[head];
    if (made_head < s.made.size() && (from < 0 || s.made[made_head] < top)) from = 1, top = s.made[made_head];
    if (!s.heap.empty() && (from < 0 || s.heap.top() < top)) from = 2, top = s.heap.top();
    if (from < 0) break;
    if (from == 0) {
      ++head;
    } else if (from == 1) {
      ++made_head;
    } else {
      s.heap.pop();
    }
    const std::size_t left = static_cast<Index>(top);
    const auto rank = static_cast<std::uint64_t>(top >> kShift);
    if (s.rank[left] != rank) continue;

    const std::size_t mid = s.next[left];
    const std::size_t end = s.next[mid];  // mid < n: a pair starts at `left`
    s.id[left] = static_cast<std::uint32_t>(rank);
    s.next[left] = static_cast<Index>(end);
    s.rank[mid] = kNoRank;  // `mid` no longer starts a part
    if (end < n) s.prev[end] = static_cast<Index>(left);

    s.rank[left] = end < n ? rank_of(p + left, s.next[end] - left, n - left) : kNoRank;
    if (s.rank[left] != kNoRank) add(key(s.rank[left], left));
    if (left > 0) {
      const std::size_t before = s.prev[left];
      s.rank[before] = rank_of(p + before, end - before, n - before);
      if (s.rank[before] != kNoRank) add(key(s.rank[before], before));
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

BpeTokenizer::BpeTokenizer(std::string name, std::span<const RankEntry> ranks,
                           std::span<const SpecialToken> special_tokens)
    : model_(std::make_shared<const BpeModel>(std::move(name), ranks, special_tokens)) {
  register_state(model_);
}

BpeTokenizer::BpeTokenizer(std::shared_ptr<const BpeModel> model) : model_(std::move(model)) {
  register_state(model_);
}

namespace {
constexpr std::uint16_t kStateLayout = 1;
}  // namespace

std::string BpeTokenizer::save_state() const {
  wire::Writer w(kStateLayout);
  model_->save(w);
  return std::move(w).take();
}

BpeTokenizer BpeTokenizer::restore_state(std::string_view state) {
  wire::Reader r(state, "BpeTokenizer", kStateLayout);
  std::string name(r.text());
  std::vector<RankView> ranks(r.count(5));  // a length byte and a 4-byte rank at least
  for (RankView& e : ranks) {
    e.bytes = r.bytes();
    e.rank = r.u32();
  }
  std::vector<SpecialToken> specials(r.count(5));
  for (SpecialToken& s : specials) {
    s.text = r.text();
    s.id = r.u32();
  }
  r.finish();
  return BpeTokenizer(std::make_shared<const BpeModel>(std::move(name), std::span<const RankView>(ranks),
                                                       std::span<const SpecialToken>(specials)));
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
  std::vector<std::uint64_t> counts(texts.size());
  // A range of texts shares one memo: short texts repeat each other's words.
  parallel::for_ranges(parallel::kAlways, texts.size(), [&](std::size_t begin, std::size_t end) {
    std::size_t size = 0;
    for (std::size_t i = begin; i < end; ++i) size += texts[i].size();
    Scratch scratch(size);
    for (std::size_t i = begin; i < end; ++i) {
      CountSink sink;
      model.encode(texts[i], scratch, sink);
      counts[i] = sink.count;
    }
  });
  return counts;
}

}  // namespace thalren::tokenizer
