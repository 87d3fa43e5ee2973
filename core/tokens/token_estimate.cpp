// The fast token estimate, one text or a batch.
//
// A text is scanned in segments of 64 KB that never cut a White_Space
// character; a word may run on from one segment into the next. Within a
// segment the vector kernels classify 64 bytes at a time into bit masks
// (White_Space bytes, ASCII punctuation, lead bytes of non-ASCII characters)
// and read the words off the masks with bit arithmetic, a few operations per
// word. The rule's additions are the one part that cannot go wide: each one
// rounds, so they are made one after another in text order. The kernels queue
// them a block of text (1 KB) at a time, leaving out exactly the zero
// surcharges the rule skips, and add one block's queue while reading the
// next block's words. Texts under 64 bytes take the byte loop.
#include "tokens/token_estimate.hpp"

#include "base/interrupt.hpp"
#include "base/pool.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#define THALREN_ESTIMATE_X86 1
#include <immintrin.h>
#endif

namespace thalren::tokenizer {
namespace {

constexpr std::size_t kSegmentBytes = std::size_t{64} << 10;

// The running estimate of one text, carried from segment to segment.
struct Tally {
  double score = 0.0;
  bool any_word = false;
  // The word the last segment ended in, if any: its bytes, ASCII
  // punctuation and non-ASCII characters so far.
  bool in_word = false;
  std::uint64_t length = 0, punct = 0, non_ascii = 0;
};

// The rule's additions for one word, in the rule's order.
inline void add_word(double& score, std::uint64_t length, std::uint64_t punct, std::uint64_t non_ascii) {
  score += 1.0;
  if (length > 10) {
    score += static_cast<double>(length - 10) * 0.25;
  } else if (length > 6) {
    score += 0.3;
  }
  if (punct > 0) score += static_cast<double>(punct) * 0.8;
  if (non_ascii > 0) score += static_cast<double>(non_ascii) * 0.5;
}

// The end of the segment starting at `from`: about `segment` bytes on, moved
// past at most two UTF-8 continuation bytes. A White_Space character is a lead
// byte and one or two continuation bytes, so none is cut.
std::size_t segment_end(std::string_view text, std::size_t from, std::size_t segment) {
  std::size_t to = from + std::max<std::size_t>(segment, 1);
  if (to >= text.size()) return text.size();
  for (int i = 0; i < 2 && to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80; ++i) ++to;
  return to;
}

// ---- The byte-at-a-time kernel ---------------------------------------------

constexpr std::uint8_t kPunct = 1;     // ASCII punctuation
constexpr std::uint8_t kNonAscii = 2;  // lead byte: one character above U+007F
constexpr std::uint8_t kStop = 4;      // ASCII whitespace, or (with kNonAscii) a lead
                                       // byte 0xC2, 0xE1, 0xE2 or 0xE3 that may start White_Space

constexpr std::array<std::uint8_t, 256> make_flags() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t f = 0;
    if ((b >= 0x09 && b <= 0x0D) || b == 0x20) {
      f = kStop;
    } else if ((b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 96) || (b >= 123 && b <= 126)) {
      f = kPunct;
    } else if (b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3) {
      f = kStop | kNonAscii;
    } else if (b >= 0xC0) {
      f = kNonAscii;
    }
    t[static_cast<std::size_t>(b)] = f;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kFlags = make_flags();

// Inside a word only kStop needs a branch; punctuation and non-ASCII
// characters are counted branch-free.
void scan_scalar(std::string_view text, std::size_t from, std::size_t to, Tally& t) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin + from;
  const auto* const end = begin + to;
  auto white_space_at = [&](const unsigned char* at) {
    return unicode::white_space_length(text, static_cast<std::size_t>(at - begin));
  };
  // Kept in locals: the text's bytes may alias anything the tally holds.
  double score = t.score;
  bool any_word = t.any_word;
  std::uint64_t length = t.length, punct = t.punct, non_ascii = t.non_ascii;
  // Reads on to the end of the word at p; false when the segment ends first.
  auto read_word = [&] {
    const unsigned char* start = p;
    for (;;) {
      while (p < end) {
        const std::uint8_t f = kFlags[*p];
        if (f & kStop) break;
        punct += f & kPunct;
        non_ascii += f >> 1;
        ++p;
      }
      // ASCII whitespace ends the word; a possible White_Space lead byte ends
      // it only when it does start White_Space.
      if (p == end || !(kFlags[*p] & kNonAscii) || white_space_at(p) != 0) break;
      ++non_ascii;
      ++p;
    }
    length += static_cast<std::uint64_t>(p - start);
    return p != end;
  };
  bool in_word = t.in_word;
  if (!in_word || read_word()) {
    if (in_word) add_word(score, length, punct, non_ascii);
    in_word = false;
    while (p < end) {
      while (p < end && (kFlags[*p] & kStop)) {
        if (!(kFlags[*p] & kNonAscii)) {
          ++p;
        } else if (std::size_t n = white_space_at(p)) {
          p += n;
        } else {
          break;
        }
      }
      if (p == end) break;
      any_word = true;
      length = punct = non_ascii = 0;
      if (!read_word()) {
        in_word = true;  // it may go on in the next segment
        break;
      }
      add_word(score, length, punct, non_ascii);
    }
  }
  t = {score, any_word, in_word, length, punct, non_ascii};
}

// ---- The mask kernels ------------------------------------------------------

// Bit i of each mask describes byte i of a run of 64.
struct Masks {
  std::uint64_t space;  // a byte of a White_Space character
  std::uint64_t punct;  // ASCII punctuation
  std::uint64_t lead;   // the first byte of a non-ASCII character (0xC0 and above) outside White_Space
};

// Classifies `chunks` runs of 64 bytes from p into masks[0, chunks). Reads
// p[0, 64 chunks + 2). `spill` carries the bytes of a White_Space character
// that run on past a run: bit j marks byte j of the next one.
using Classify = void (*)(const unsigned char* p, std::size_t chunks, Masks* masks, std::uint64_t& spill);

// The White_Space bytes of one run from the masks of where its multi-byte
// characters start (two bytes: U+0085, U+00A0; three bytes: the rest).
[[gnu::always_inline]] inline std::uint64_t spread_spaces(std::uint64_t ascii, std::uint64_t two, std::uint64_t three,
                                                         std::uint64_t& spill) {
  const std::uint64_t bytes = ascii | two | (two << 1) | three | (three << 1) | (three << 2) | spill;
  spill = (two >> 63) | (three >> 63) | (three >> 62);
  return bytes;
}

// A block: the runs classified at once, whose additions share one queue.
constexpr std::size_t kBlockChunks = 16;
// At most 32 words end in a run, each with up to four additions; four more
// entries take the stores made past the end.
constexpr std::size_t kQueueSize = kBlockChunks * 32 * 4 + 4;
// The last bytes of a segment (up to 128) and the two after them, zero-padded
// to whole runs.
constexpr std::size_t kTailCopy = 2 * 64 + 2;
constexpr std::size_t kTailBytes = 3 * 64;

// Where the word walk stands. The counts (word bytes, punctuation, non-ASCII
// characters) run from the start of the current run to the last word end: zero
// or below, minus those of the word under way.
struct Walk {
  std::int64_t length, punct, non_ascii;
  std::uint64_t in_word;  // 1 when the byte before the run is part of a word
};

// A 0 or 1 the compiler cannot see through, so that it stays arithmetic:
// turned back into a branch, it would be mispredicted on every other word.
[[gnu::always_inline]] inline std::size_t opaque(bool b) {
  std::size_t v = b;
  asm("" : "+r"(v));
  return v;
}

// The non-zero additions of one word, queued at q[k...]: q has room for four
// more than it holds. Branch-free: word lengths and punctuation come in no
// pattern a branch predictor could follow, so the length surcharge is chosen
// by masking bit patterns.
template <bool kNonAscii>
[[gnu::always_inline]] inline void queue_word(double* q, std::size_t& k, std::int64_t length, std::int64_t punct,
                                              std::int64_t non_ascii) {
  constexpr std::uint64_t kFlat = std::bit_cast<std::uint64_t>(0.3);
  q[k] = 1.0;
  const std::uint64_t over = std::bit_cast<std::uint64_t>(static_cast<double>(length - 10) * 0.25);
  const std::uint64_t is_long = 0 - static_cast<std::uint64_t>(length > 10);
  const std::uint64_t is_mid = 0 - static_cast<std::uint64_t>(static_cast<std::uint64_t>(length - 7) < 4);
  q[k + 1] = std::bit_cast<double>((over & is_long) | (kFlat & is_mid));
  k += 1 + opaque(length > 6);
  q[k] = static_cast<double>(punct) * 0.8;
  k += opaque(punct != 0);
  if constexpr (kNonAscii) {
    q[k] = static_cast<double>(non_ascii) * 0.5;
    k += opaque(non_ascii != 0);
  }
}

// The queue of the block before, added to the score two entries for each
// word of the current block, so that the latency of the additions hides
// behind the word scan; what is left is added once the block is read. Two
// zeros follow the last entry: adding zero leaves the score (never -0) as it is.
struct Drain {
  const double* q;
  std::size_t next, size;
  double score;
  [[gnu::always_inline]] void step() {
    score += q[next];
    score += q[next + 1];
    next = std::min(next + 2, size);
  }
  void finish() {
    for (; next < size; ++next) score += q[next];
  }
};

// The words ending in one run, queued. `valid` marks the bytes of the run
// that belong to the segment (all but in the last run of a segment). Without
// kNonAscii, the run and the word under way hold no non-ASCII character.
template <bool kNonAscii>
[[gnu::always_inline]] inline void walk_run(const Masks& m, std::uint64_t valid, Walk& w, double* q,
                                            std::size_t& k, Drain& d) {
  const std::uint64_t word = ~m.space & valid;
  const std::uint64_t punct = m.punct & valid;
  const std::uint64_t lead = kNonAscii ? m.lead & valid : 0;
  // A word ends at a White_Space byte right after a word byte.
  std::uint64_t ends = ~word & valid & ((word << 1) | w.in_word);
  while (ends != 0) {
    const std::uint64_t upto = ends ^ (ends - 1);  // bits up to the end, which is no word byte
    const std::int64_t length = __builtin_popcountll(word & upto);
    const std::int64_t puncts = __builtin_popcountll(punct & upto);
    const std::int64_t leads = __builtin_popcountll(lead & upto);
    queue_word<kNonAscii>(q, k, length - w.length, puncts - w.punct, leads - w.non_ascii);
    d.step();
    w.length = length;
    w.punct = puncts;
    w.non_ascii = leads;
    ends &= ends - 1;
  }
  w.length -= __builtin_popcountll(word);
  w.punct -= __builtin_popcountll(punct);
  w.non_ascii -= __builtin_popcountll(lead);
  w.in_word = (word & (valid ^ (valid >> 1))) != 0;  // the last byte of the run
}

template <Classify classify>
[[gnu::always_inline]] inline void scan_masks(std::string_view text, std::size_t from, std::size_t to, Tally& t) {
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  Masks masks[kBlockChunks];
  double queues[2][kQueueSize];
  Walk w{-static_cast<std::int64_t>(t.length), -static_cast<std::int64_t>(t.punct),
         -static_cast<std::int64_t>(t.non_ascii), t.in_word ? 1u : 0u};
  std::uint64_t spill = 0;  // no White_Space character crosses a segment's start
  queues[1][0] = queues[1][1] = 0.0;
  Drain d{queues[1], 0, 0, t.score};
  bool any_word = t.any_word;
  std::size_t block = 0;
  // Walks `chunks` runs of masks whose last one has `last_valid` bytes.
  auto walk = [&](std::size_t chunks, std::uint64_t last_valid) __attribute__((always_inline)) {
    double* const q = queues[block++ & 1];
    std::size_t k = 0;
    std::uint64_t leads = static_cast<std::uint64_t>(w.non_ascii);
    for (std::size_t i = 0; i < chunks; ++i) leads |= masks[i].lead;
    if (leads != 0) {
      for (std::size_t i = 0; i + 1 < chunks; ++i) walk_run<true>(masks[i], ~std::uint64_t{0}, w, q, k, d);
      walk_run<true>(masks[chunks - 1], last_valid, w, q, k, d);
    } else {
      for (std::size_t i = 0; i + 1 < chunks; ++i) walk_run<false>(masks[i], ~std::uint64_t{0}, w, q, k, d);
      walk_run<false>(masks[chunks - 1], last_valid, w, q, k, d);
    }
    d.finish();
    q[k] = q[k + 1] = 0.0;
    d = {q, 0, k, d.score};
    any_word |= k != 0;
  };
  // Whole blocks while more than two runs are left, keeping at least 65
  // bytes: the two bytes read past a block are then the segment's own.
  std::size_t pos = from;
  while (to - pos > 128) {
    const std::size_t chunks = std::min(kBlockChunks, (to - pos - 65) / 64);
    classify(base + pos, chunks, masks, spill);
    walk(chunks, ~std::uint64_t{0});
    pos += 64 * chunks;
  }
  if (pos < to) {
    // The last bytes, copied with the two after them that White_Space needs.
    alignas(64) unsigned char tail[kTailBytes] = {};
    std::memcpy(tail, base + pos, std::min(size - pos, kTailCopy));
    const std::size_t left = to - pos;  // at most 128
    const std::size_t chunks = (left + 63) / 64;
    const std::size_t last = left - 64 * (chunks - 1);
    classify(tail, chunks, masks, spill);
    walk(chunks, last == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << last) - 1);
  }
  d.finish();
  t.score = d.score;
  t.any_word = any_word;
  t.in_word = w.in_word != 0;
  t.length = static_cast<std::uint64_t>(-w.length);
  t.punct = static_cast<std::uint64_t>(-w.punct);
  t.non_ascii = static_cast<std::uint64_t>(-w.non_ascii);
}

#ifdef THALREN_ESTIMATE_X86

// SSE2, 16 bytes at a time. Byte ranges are tested as unsigned differences.
inline __m128i in_range_sse2(__m128i v, unsigned char lo, unsigned char hi) {
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
}

inline __m128i eq_sse2(__m128i v, unsigned char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); }

inline std::uint64_t bits_sse2(__m128i v) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v)));
}

void classify_sse2(const unsigned char* p, std::size_t chunks, Masks* masks, std::uint64_t& spill) {
  for (std::size_t c = 0; c < chunks; ++c, p += 64) {
    std::uint64_t ascii = 0, punct = 0, lead = 0, candidates = 0;
    for (int j = 0; j < 4; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
      const __m128i space = _mm_or_si128(eq_sse2(v, 0x20), in_range_sse2(v, 0x09, 0x0D));
      const __m128i alnum =
          _mm_or_si128(in_range_sse2(v, '0', '9'), in_range_sse2(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'));
      const __m128i printable = in_range_sse2(v, 0x21, 0x7E);
      ascii |= bits_sse2(space) << (16 * j);
      punct |= bits_sse2(_mm_andnot_si128(alnum, printable)) << (16 * j);
      lead |= bits_sse2(_mm_and_si128(v, _mm_add_epi8(v, v))) << (16 * j);
      candidates |= bits_sse2(_mm_or_si128(eq_sse2(v, 0xC2), in_range_sse2(v, 0xE1, 0xE3))) << (16 * j);
    }
    std::uint64_t two = 0, three = 0;
    if (candidates != 0) {
      for (int j = 0; j < 4; ++j) {
        const unsigned char* q = p + 16 * j;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
        const __m128i b1_80 = eq_sse2(v1, 0x80);
        const __m128i b2_80 = eq_sse2(v2, 0x80);
        const __m128i e2 = eq_sse2(v, 0xE2);
        const __m128i general = _mm_or_si128(_mm_or_si128(in_range_sse2(v2, 0x80, 0x8A), in_range_sse2(v2, 0xA8, 0xA9)),
                                             eq_sse2(v2, 0xAF));
        const __m128i m2 = _mm_and_si128(eq_sse2(v, 0xC2), _mm_or_si128(eq_sse2(v1, 0x85), eq_sse2(v1, 0xA0)));
        __m128i m3 = _mm_and_si128(eq_sse2(v, 0xE1), _mm_and_si128(eq_sse2(v1, 0x9A), b2_80));
        m3 = _mm_or_si128(m3, _mm_and_si128(e2, _mm_and_si128(b1_80, general)));
        m3 = _mm_or_si128(m3, _mm_and_si128(e2, _mm_and_si128(eq_sse2(v1, 0x81), eq_sse2(v2, 0x9F))));
        m3 = _mm_or_si128(m3, _mm_and_si128(eq_sse2(v, 0xE3), _mm_and_si128(b1_80, b2_80)));
        two |= bits_sse2(m2) << (16 * j);
        three |= bits_sse2(m3) << (16 * j);
      }
    }
    const std::uint64_t space = spread_spaces(ascii, two, three, spill);
    masks[c] = {space, punct, lead & ~space};
  }
}

// AVX2, 32 bytes at a time.
__attribute__((target("avx2"))) inline __m256i in_range_avx2(__m256i v, unsigned char lo, unsigned char hi) {
  const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(lo)));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(static_cast<char>(hi - lo))), d);
}

__attribute__((target("avx2"))) inline __m256i eq_avx2(__m256i v, unsigned char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(c)));
}

__attribute__((target("avx2"))) inline std::uint64_t bits_avx2(__m256i v) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v)));
}

__attribute__((target("avx2"))) void classify_avx2(const unsigned char* p, std::size_t chunks, Masks* masks,
                                                   std::uint64_t& spill) {
  for (std::size_t c = 0; c < chunks; ++c, p += 64) {
    std::uint64_t ascii = 0, punct = 0, lead = 0, candidates = 0;
    for (int j = 0; j < 2; ++j) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
      const __m256i space = _mm256_or_si256(eq_avx2(v, 0x20), in_range_avx2(v, 0x09, 0x0D));
      const __m256i alnum = _mm256_or_si256(in_range_avx2(v, '0', '9'),
                                            in_range_avx2(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), 'a', 'z'));
      const __m256i printable = in_range_avx2(v, 0x21, 0x7E);
      ascii |= bits_avx2(space) << (32 * j);
      punct |= bits_avx2(_mm256_andnot_si256(alnum, printable)) << (32 * j);
      lead |= bits_avx2(_mm256_and_si256(v, _mm256_add_epi8(v, v))) << (32 * j);
      candidates |= bits_avx2(_mm256_or_si256(eq_avx2(v, 0xC2), in_range_avx2(v, 0xE1, 0xE3))) << (32 * j);
    }
    std::uint64_t two = 0, three = 0;
    if (candidates != 0) {
      for (int j = 0; j < 2; ++j) {
        const unsigned char* q = p + 32 * j;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
        const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
        const __m256i b1_80 = eq_avx2(v1, 0x80);
        const __m256i b2_80 = eq_avx2(v2, 0x80);
        const __m256i e2 = eq_avx2(v, 0xE2);
        const __m256i general = _mm256_or_si256(
            _mm256_or_si256(in_range_avx2(v2, 0x80, 0x8A), in_range_avx2(v2, 0xA8, 0xA9)), eq_avx2(v2, 0xAF));
        const __m256i m2 = _mm256_and_si256(eq_avx2(v, 0xC2), _mm256_or_si256(eq_avx2(v1, 0x85), eq_avx2(v1, 0xA0)));
        __m256i m3 = _mm256_and_si256(eq_avx2(v, 0xE1), _mm256_and_si256(eq_avx2(v1, 0x9A), b2_80));
        m3 = _mm256_or_si256(m3, _mm256_and_si256(e2, _mm256_and_si256(b1_80, general)));
        m3 = _mm256_or_si256(m3, _mm256_and_si256(e2, _mm256_and_si256(eq_avx2(v1, 0x81), eq_avx2(v2, 0x9F))));
        m3 = _mm256_or_si256(m3, _mm256_and_si256(eq_avx2(v, 0xE3), _mm256_and_si256(b1_80, b2_80)));
        two |= bits_avx2(m2) << (32 * j);
        three |= bits_avx2(m3) << (32 * j);
      }
    }
    const std::uint64_t space = spread_spaces(ascii, two, three, spill);
    masks[c] = {space, punct, lead & ~space};
  }
}

// AVX-512BW, 64 bytes at a time, compared straight into masks.
#define THALREN_AVX512BW __attribute__((target("avx2,avx512f,avx512bw")))

THALREN_AVX512BW inline std::uint64_t in_range_512(__m512i v, unsigned char lo, unsigned char hi) {
  return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(lo))),
                                _mm512_set1_epi8(static_cast<char>(hi - lo)));
}

THALREN_AVX512BW inline std::uint64_t eq_512(__m512i v, unsigned char c) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(c)));
}

THALREN_AVX512BW void classify_avx512(const unsigned char* p, std::size_t chunks, Masks* masks,
                                      std::uint64_t& spill) {
  for (std::size_t c = 0; c < chunks; ++c, p += 64) {
    const __m512i v = _mm512_loadu_si512(p);
    const std::uint64_t ascii = eq_512(v, 0x20) | in_range_512(v, 0x09, 0x0D);
    const std::uint64_t alnum =
        in_range_512(v, '0', '9') | in_range_512(_mm512_or_si512(v, _mm512_set1_epi8(0x20)), 'a', 'z');
    const std::uint64_t punct = in_range_512(v, 0x21, 0x7E) & ~alnum;
    const std::uint64_t lead = _mm512_movepi8_mask(_mm512_and_si512(v, _mm512_add_epi8(v, v)));
    std::uint64_t two = 0, three = 0;
    const std::uint64_t c2 = eq_512(v, 0xC2);
    if ((c2 | in_range_512(v, 0xE1, 0xE3)) != 0) {
      const __m512i v1 = _mm512_loadu_si512(p + 1);
      const __m512i v2 = _mm512_loadu_si512(p + 2);
      const std::uint64_t b1_80 = eq_512(v1, 0x80);
      const std::uint64_t b2_80 = eq_512(v2, 0x80);
      const std::uint64_t e2 = eq_512(v, 0xE2);
      const std::uint64_t general = in_range_512(v2, 0x80, 0x8A) | in_range_512(v2, 0xA8, 0xA9) | eq_512(v2, 0xAF);
      two = c2 & (eq_512(v1, 0x85) | eq_512(v1, 0xA0));
      three = (eq_512(v, 0xE1) & eq_512(v1, 0x9A) & b2_80) | (e2 & b1_80 & general) |
              (e2 & eq_512(v1, 0x81) & eq_512(v2, 0x9F)) | (eq_512(v, 0xE3) & b1_80 & b2_80);
    }
    const std::uint64_t space = spread_spaces(ascii, two, three, spill);
    masks[c] = {space, punct, lead & ~space};
  }
}

// The word walk runs in the same instruction set as its classifier (the
// popcounts above all): one entry point each.
__attribute__((target("popcnt"))) void scan_sse2(std::string_view text, std::size_t from, std::size_t to,
                                                 Tally& t) {
  scan_masks<classify_sse2>(text, from, to, t);
}

__attribute__((target("avx2,bmi,bmi2,popcnt"))) void scan_avx2(std::string_view text, std::size_t from,
                                                                std::size_t to, Tally& t) {
  scan_masks<classify_avx2>(text, from, to, t);
}

__attribute__((target("avx2,avx512f,avx512bw,bmi,bmi2,popcnt"))) void scan_avx512(std::string_view text,
                                                                                   std::size_t from,
                                                                                   std::size_t to, Tally& t) {
  scan_masks<classify_avx512>(text, from, to, t);
}

#endif  // THALREN_ESTIMATE_X86

// ---- Dispatch --------------------------------------------------------------

using Scan = void (*)(std::string_view text, std::size_t from, std::size_t to, Tally& t);

struct Kernels {
  std::array<const char*, 4> names{};
  std::array<Scan, 4> scans{};
  std::size_t size = 0;
  void add(const char* name, Scan scan) {
    names[size] = name;
    scans[size++] = scan;
  }
};

Kernels detect() noexcept {
  Kernels k;
#ifdef THALREN_ESTIMATE_X86
  __builtin_cpu_init();
  const bool bmi = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                   __builtin_cpu_supports("popcnt");
  if (bmi && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw"))
    k.add("avx512", scan_avx512);
  if (bmi && __builtin_cpu_supports("avx2")) k.add("avx2", scan_avx2);
  if (__builtin_cpu_supports("popcnt")) k.add("sse2", scan_sse2);
#endif
  k.add("scalar", scan_scalar);
  return k;
}

// Detected once, on first use; read-only afterwards.
const Kernels& kernels() noexcept {
  static const Kernels k = detect();
  return k;
}

// The whole text, a segment at a time: long texts come back here every 64 KB.
inline Tally scan_text(std::string_view text, Scan scan, std::size_t segment) {
  Tally t;
  interrupt::Poller poller;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t to = segment_end(text, from, segment);
    scan(text, from, to, t);
    poller.tick(to - from);
    from = to;
  }
  if (t.in_word) {
    add_word(t.score, t.length, t.punct, t.non_ascii);
    t.any_word = true;
    t.in_word = false;
  }
  return t;
}

// The fastest kernel, but the byte loop below 64 bytes, where setting up the
// masks costs more than it saves.
std::uint64_t estimate(std::string_view text) {
  if (text.empty()) return 0;
  const Tally t = text.size() < 64 ? scan_text(text, scan_scalar, kSegmentBytes)
                                   : scan_text(text, kernels().scans[0], kSegmentBytes);
  if (!t.any_word) return 1;
  const double rounded = std::round(t.score);
  std::uint64_t count = rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(rounded);
  return count < 1 ? 1 : count;
}

}  // namespace

std::uint64_t count_tokens_fast(std::string_view text) { return estimate(text); }

std::vector<std::uint64_t> count_tokens_fast_batch(std::span<const std::string_view> texts) {
  return parallel::map<std::uint64_t>(parallel::kAlways, texts.size(),
                                     [&](std::size_t i) { return estimate(texts[i]); });
}

std::span<const char* const> detail::estimate_kernels() noexcept {
  const Kernels& k = kernels();
  return {k.names.data(), k.size};
}

double detail::estimate_score(std::string_view text, std::size_t kernel, std::size_t segment) {
  const Kernels& k = kernels();
  return scan_text(text, k.scans[std::min(kernel, k.size - 1)], segment).score;
}

}  // namespace thalren::tokenizer
