// Secret scanning and masking over the fixed table of detection rows.
#include "scan/secrets.hpp"

#include "data/wire.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/builtin_table.hpp"
#include "base/errors.hpp"
#include "base/interrupt.hpp"
#include "text/aho_corasick.hpp"
#include "text/lines.hpp"
#include "text/replace.hpp"
#include "text/unicode.hpp"

namespace thalren::secrets {

namespace {

struct RowDefinition {
  const char* name;
  const char* severity;
  const char* expression;
  // Literals separated by '|', at least one of which occurs in every match
  // (ASCII letters compared without case when the expression is
  // case-insensitive). They send the row to the lines where it can match.
  const char* anchors;
  // Every match begins with one of the anchors: rows whose matches can run
  // over several lines are then tried at each anchor instead of over the
  // whole text.
  bool anchors_start_matches = false;
  // Instead of anchors: every match holds a '.' right after at least this
  // many bytes that are ASCII letters or digits or part of a non-ASCII
  // character.
  unsigned dot_after_run = 0;
};

// The detection rows, in order. Service prefixes are the ones each provider
// documents for that kind of credential.
constexpr RowDefinition kRows[] = {
    {"aws_access_key", "high", R"((?i)AKIA[0-9A-Z]{16})", "akia"},
    {"aws_secret_key", "critical", R"((?i)(?:aws|amazon).{0,20}['"][0-9a-zA-Z/+]{40}['"])", "aws|amazon"},
    // Legacy secret keys carry "T3BlbkFJ" (Base64 of the provider's name).
    {"openai_api_key", "high", R"(sk-[a-zA-Z0-9]{20,}T3BlbkFJ[a-zA-Z0-9]{20,})", "T3BlbkFJ"},
    {"openai_api_key_v2", "high", R"(sk-proj-[a-zA-Z0-9_-]{80,})", "sk-proj-"},
    {"anthropic_api_key", "high", R"(sk-ant-[a-zA-Z0-9_-]{20,})", "sk-ant-"},
    {"google_api_key", "high", R"(AIza[0-9A-Za-z_-]{35})", "AIza"},
    // p personal, o OAuth, u user-to-server, s server-to-server, r refresh.
    {"github_token", "high", R"(gh[pousr]_[A-Za-z0-9_]{36,})", "ghp_|gho_|ghu_|ghs_|ghr_"},
    {"github_oauth", "high", R"(gho_[A-Za-z0-9]{36})", "gho_"},
    // b bot, a app, p user, r refresh, s session.
    {"slack_token", "high", R"(xox[baprs]-[0-9]{10,13}-[0-9]{10,13}[a-zA-Z0-9-]*)", "xoxb-|xoxa-|xoxp-|xoxr-|xoxs-"},
    {"slack_webhook", "medium",
     R"(https://hooks\.slack\.com/services/T[A-Z0-9]+/B[A-Z0-9]+/[a-zA-Z0-9]+)", "hooks.slack.com/services/T"},
    {"discord_token", "high", R"([MN][A-Za-z\d]{23,}\.[\w-]{6}\.[\w-]{27})", "", false, 24},
    {"private_key", "critical", R"(-----BEGIN (?:(?:RSA|EC|DSA|OPENSSH) )?PRIVATE KEY-----)", "-----BEGIN "},
    {"database_url", "critical",
     R"((?i)(?:postgres|mysql|mongodb|redis)://[^\s'"]+:[^\s'"]+@[^\s'"]+)",
     "postgres://|mysql://|mongodb://|redis://"},
    {"generic_api_key", "medium",
     R"((?i)(?:api[_-]?key|apikey|api[_-]?secret)['":\s=]+['"]?([a-zA-Z0-9_-]{20,})['"]?)",
     "api_|api-|apik|apis", true},
    {"generic_password", "medium",
     R"((?i)(?:password|passwd|pwd|secret)['":\s=]+['"]?([^\s'"]{8,})['"]?)", "passw|pwd|secret", true},
    {"jwt_token", "medium", R"(eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)", "eyJ"},
    {"stripe_key", "high", R"((?:sk|pk)_(?:live|test)_[a-zA-Z0-9]{24,})", "_live_|_test_"},
    {"twilio_sid", "medium", R"(AC[a-f0-9]{32})",
     "AC0|AC1|AC2|AC3|AC4|AC5|AC6|AC7|AC8|AC9|ACa|ACb|ACc|ACd|ACe|ACf"},
    {"sendgrid_key", "high", R"(SG\.[a-zA-Z0-9_-]{22}\.[a-zA-Z0-9_-]{43})", "SG."},
    {"heroku_api_key", "high",
     R"((?i)heroku.{0,20}['"][0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}['"])", "heroku"},
};

constexpr std::size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kRowCount == 20);

// The expressions are fixed; failing to compile one is a broken build, not a
// user error, so it surfaces as an internal fault.
std::vector<SecretPattern> build_table() {
  std::vector<SecretPattern> rows;
  rows.reserve(kRowCount);
  for (const RowDefinition& r : kRows) rows.push_back(SecretPattern{r.name, regex::Regex(r.expression), r.severity});
  return rows;
}

// ---- where rows can match -------------------------------------------------------

// Case-insensitive expressions also match the two non-ASCII characters that
// fold onto ASCII letters: KELVIN SIGN onto "k" and LATIN SMALL LETTER LONG S
// onto "s". ASCII anchors cannot see them, so a text holding either is
// searched whole by the rows whose anchors have those letters.
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kLongS = "\xC5\xBF";

bool has_folding_outsiders(std::string_view text) {
  return text.find(kKelvinSign) != std::string_view::npos || text.find(kLongS) != std::string_view::npos;
}

inline unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

// How each row is searched.
enum class Reach : std::uint8_t {
  kLines,       // only the lines holding one of its anchors
  kAnchors,     // anchored at each of its anchors, which start every match
  kWholeText,   // the whole text, as one search
};

struct RowPlan {
  Reach reach = Reach::kWholeText;
  bool folds_outsiders = false;  // anchors blind to KELVIN SIGN or LONG S
};

#if defined(__x86_64__) || defined(__i386__)
#define THALREN_SECRETS_X86 1

// For `blocks` runs of 32 positions from p: bit j of masks[b] is set when the
// three bytes at p[32 b + j] (bit 0x20 set in each) fit one bucket in all
// three nibble tables. Reads p[0, 32 blocks + 2).
__attribute__((target("avx2"))) void candidate_masks_avx2(const unsigned char* p, std::size_t blocks,
                                                          const std::array<std::array<std::uint8_t, 16>, 6>& nibbles,
                                                          std::uint32_t* masks) {
  __m256i table[6];
  for (int t = 0; t < 6; ++t) {
    table[t] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles[t].data())));
  }
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i low = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t b = 0; b < blocks; ++b) {
    __m256i fit = _mm256_set1_epi8(-1);
    for (int t = 0; t < 3; ++t) {
      const __m256i v =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * b + t)), fold);
      const __m256i lo = _mm256_shuffle_epi8(table[2 * t], _mm256_and_si256(v, low));
      const __m256i hi = _mm256_shuffle_epi8(table[2 * t + 1], _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
      fit = _mm256_and_si256(fit, _mm256_and_si256(lo, hi));
    }
    masks[b] = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(fit, zero)));
  }
}
#endif

// One pass over the text reports, in text order, every occurrence of every
// row's anchors (and every '.' after a long enough run, for rows that ask
// for one). Anchors are found through their first three bytes, with ASCII
// case folded in: positions whose three bytes may start an anchor (nibble
// tables, 32 positions at a time where the processor allows), then a 64 Kbit
// filter on the bytes' hash, then the anchors sharing that hash, compared in
// full.
class Prefilter {
 public:
  Prefilter() {
    head_.assign(std::size_t{1} << kHashBits, kNone);
    for (unsigned c = 0; c < 256; ++c) run_mask_[c] = is_run_byte(static_cast<unsigned char>(c)) ? ~0u : 0u;
    for (std::size_t row = 0; row < kRowCount; ++row) {
      const RowDefinition& def = kRows[row];
      const bool folded = std::string_view(def.expression).starts_with("(?i)");
      RowPlan& plan = plans_[row];
      std::string_view list = def.anchors;
      bool anchored = false;
      while (!list.empty()) {
        const std::size_t bar = std::min(list.find('|'), list.size());
        const std::string_view literal = list.substr(0, bar);
        list.remove_prefix(std::min(bar + 1, list.size()));
        if (literal.size() < 3) throw std::logic_error("secret anchor shorter than three bytes");
        Anchor a;
        a.text = literal;
        a.row = static_cast<std::uint8_t>(row);
        a.folded = folded;
        a.key = window_key(literal.data());
        a.prepare();
        a.next = head_[hash(a.key)];
        head_[hash(a.key)] = static_cast<std::uint32_t>(anchors_.size());
        bits_[hash(a.key) >> 6] |= std::uint64_t{1} << (hash(a.key) & 63);
        for (char c : literal) {
          const unsigned char l = ascii_lower(static_cast<unsigned char>(c));
          if (folded && (l == 'k' || l == 's')) plan.folds_outsiders = true;
        }
        anchors_.push_back(a);
        anchored = true;
      }
      if (def.dot_after_run > 0) {
        dot_row_ = static_cast<std::uint8_t>(row);
        dot_run_ = def.dot_after_run;
        anchored = true;
      }
      const bool spans_lines = secret_patterns()[row].pattern.can_span_lines();
      if (!anchored) {
        plan.reach = Reach::kWholeText;
      } else if (!spans_lines) {
        plan.reach = Reach::kLines;
      } else if (def.anchors_start_matches && def.dot_after_run == 0) {
        plan.reach = Reach::kAnchors;
      } else {
        plan.reach = Reach::kWholeText;
      }
    }
    build_nibbles();
  }

  const RowPlan& plan(std::size_t row) const { return plans_[row]; }

 private:
  // Anchors go to seven buckets in order of their three-byte key, so that
  // anchors alike share a bucket and each bucket's nibble sets stay narrow.
  void build_nibbles() {
    std::vector<std::uint32_t> by_first(anchors_.size());
    for (std::uint32_t k = 0; k < by_first.size(); ++k) by_first[k] = k;
    std::sort(by_first.begin(), by_first.end(), [&](std::uint32_t a, std::uint32_t b) {
      return anchors_[a].key < anchors_[b].key;
    });
    for (std::size_t j = 0; j < by_first.size(); ++j) {
      const std::uint8_t bucket = static_cast<std::uint8_t>(1u << (j * 7 / by_first.size()));
      const std::uint32_t key = anchors_[by_first[j]].key;
      for (int t = 0; t < 3; ++t) {
        const std::uint8_t byte = static_cast<std::uint8_t>(key >> (8 * t));
        nibbles_[2 * t][byte & 15] |= bucket;
        nibbles_[2 * t + 1][byte >> 4] |= bucket;
      }
    }
    if (dot_run_ != 0) {
      nibbles_[0]['.' & 15] |= 0x80;
      nibbles_[1]['.' >> 4] |= 0x80;
      for (int t = 2; t < 6; ++t) {
        for (auto& entry : nibbles_[t]) entry |= 0x80;
      }
    }
#ifdef THALREN_SECRETS_X86
    __builtin_cpu_init();
    avx2_ = __builtin_cpu_supports("avx2");
#endif
  }

 public:

  // Calls fn(row, offset) for each hit in text order: an anchor's first byte,
  // or the '.' closing a run. fn returns false to stop.
  template <class Fn>
  void scan(std::string_view text, Fn&& fn) const {
    scan_spans(text, [&](std::uint8_t row, std::size_t at, std::size_t, std::size_t) { return fn(row, at); });
  }

  // The same with the bytes each hit rests on: fn(row, offset, begin, end),
  // [begin, end) being the anchor, or the run and its '.'.
  template <class Fn>
  void scan_spans(std::string_view text, Fn&& fn) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    interrupt::Poller poller;
#ifdef THALREN_SECRETS_X86
    // Candidates 32 positions at a time, a block of them per call; a block
    // reads kBlock + 2 bytes.
    if (avx2_) {
      constexpr std::size_t kMasks = 64, kBlock = kMasks * 32;
      std::uint32_t masks[kMasks];
      for (; i + kBlock + 2 <= n; i += kBlock) {
        poller.tick(kBlock);
        candidate_masks_avx2(p + i, kMasks, nibbles_, masks);
        for (std::size_t b = 0; b < kMasks; ++b) {
          for (std::uint32_t m = masks[b]; m != 0; m &= m - 1) {
            if (!visit(text, i + 32 * b + static_cast<std::size_t>(__builtin_ctz(m)), fn)) return;
          }
        }
      }
    }
#endif
    for (; i < n; ++i) {
      poller.tick();
      if (!visit(text, i, fn)) return;
    }
  }

 private:
  static constexpr unsigned kHashBits = 16;
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  // The hits at byte `at`: a '.' after a long enough run, anchors starting
  // there. False when fn asked to stop.
  template <class Fn>
  bool visit(std::string_view text, std::size_t at, Fn& fn) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (p[at] == '.' && dot_run_ != 0 && at >= dot_run_) {
      std::size_t run = 0;
      while (run < dot_run_ && run_mask_[p[at - 1 - run]] != 0) ++run;
      if (run == dot_run_ && !fn(dot_row_, at, at - dot_run_, at + 1)) return false;
    }
    if (text.size() - at < 3) return true;
    const std::uint32_t key = window_key(text.data() + at);
    const std::uint32_t h = hash(key);
    if (!((bits_[h >> 6] >> (h & 63)) & 1)) return true;
    // The eight bytes from `at` once, for every anchor sharing the hash.
    const bool whole_word = text.size() - at >= 8;
    std::uint64_t w = 0;
    if (whole_word) {
      std::memcpy(&w, text.data() + at, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);  // first byte lowest
    }
    for (std::uint32_t k = head_[h]; k != kNone; k = anchors_[k].next) {
      const Anchor& a = anchors_[k];
      if (a.key != key) continue;
      const bool found = whole_word ? ((w | a.fold) & a.care) == a.word && a.rest_occurs_at(text, at, 8)
                                    : a.rest_occurs_at(text, at, 0);
      if (found && !fn(a.row, at, at, at + a.text.size())) return false;
    }
    return true;
  }

  struct Anchor {
    std::string_view text;
    std::uint32_t key = 0;
    std::uint32_t next = kNone;  // the next anchor with the same hash
    std::uint8_t row = 0;
    bool folded = false;

    // The first eight bytes (fewer for a shorter anchor) as one word: `care`
    // keeps the anchor's bytes, `fold` sets bit 0x20 where a letter may come
    // in either case, and `word` is what the text must then show.
    std::uint64_t word = 0, fold = 0, care = 0;

    void prepare() {
      for (std::size_t j = 0; j < text.size() && j < 8; ++j) {
        const auto c = static_cast<unsigned char>(text[j]);
        const bool letter = folded && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z';
        word |= std::uint64_t{letter ? ascii_lower(c) : c} << (8 * j);
        fold |= std::uint64_t{letter ? 0x20u : 0u} << (8 * j);
        care |= std::uint64_t{0xFF} << (8 * j);
      }
    }

    // Whether the anchor's bytes from `from` on occur at `at` + `from`.
    bool rest_occurs_at(std::string_view haystack, std::size_t at, std::size_t from) const {
      if (haystack.size() - at < text.size()) return false;
      for (std::size_t j = from; j < text.size(); ++j) {
        const auto h = static_cast<unsigned char>(haystack[at + j]), t = static_cast<unsigned char>(text[j]);
        if (folded ? ascii_lower(h) != ascii_lower(t) : h != t) return false;
      }
      return true;
    }
  };

  // Three bytes, each with bit 0x20 set (ASCII letters lose their case),
  // first byte lowest: the same value the rolling window holds.
  static std::uint32_t window_key(const char* s) {
    std::uint32_t key = 0;
    for (int j = 2; j >= 0; --j) key = (key << 8) | (static_cast<unsigned char>(s[j]) | 0x20);
    return key;
  }
  static std::uint32_t hash(std::uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kHashBits); }
  static bool is_run_byte(unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  }

  std::vector<Anchor> anchors_;
  std::vector<std::uint32_t> head_;  // hash -> first anchor
  std::array<std::uint64_t, (std::size_t{1} << kHashBits) / 64> bits_{};
  std::array<RowPlan, kRowCount> plans_{};
  std::array<unsigned, 256> run_mask_{};  // all ones for the bytes a run is made of
  // For the vector search: per window byte (0-2), the buckets whose anchors
  // may have a byte with that low nibble there, then with that high nibble,
  // each bytes as ASCII case folding leaves them (bit 0x20 set). Bucket 7 is
  // the '.' of runs.
  std::array<std::array<std::uint8_t, 16>, 6> nibbles_{};
  bool avx2_ = false;
  std::uint8_t dot_row_ = 0;
  unsigned dot_run_ = 0;
};

const Prefilter& prefilter() {
  static const Prefilter& filter = *new Prefilter(build_builtin_table("Failed to compile secret patterns", [] { return Prefilter(); }));
  return filter;
}

// The line around byte `at`: [start, end), without its "\n". `floor` is a
// line start at or before `at`, so the backward search stays short.
std::pair<std::size_t, std::size_t> line_around(std::string_view text, std::size_t at, std::size_t floor) {
  std::size_t start = at;
  while (start > floor && text[start - 1] != '\n') --start;
  const std::size_t nl = text.find('\n', at);
  return {start, nl == std::string_view::npos ? text.size() : nl};
}

// Positions grouped by key (a counting sort), each key's in the order given:
// key k holds positions[first[k], first[k + 1]).
struct GroupedPositions {
  std::vector<std::size_t> positions;
  std::vector<std::size_t> first;

  std::span<const std::size_t> of(std::size_t key) const {
    return std::span<const std::size_t>(positions).subspan(first[key], first[key + 1] - first[key]);
  }
};

template <class Key>
GroupedPositions group_positions(const std::vector<std::pair<Key, std::size_t>>& hits, std::size_t keys) {
  GroupedPositions out;
  out.first.assign(keys + 1, 0);
  for (const auto& hit : hits) ++out.first[hit.first + 1];
  for (std::size_t k = 0; k < keys; ++k) out.first[k + 1] += out.first[k];
  out.positions.resize(hits.size());
  std::vector<std::size_t> fill(out.first.begin(), out.first.end() - 1);
  for (const auto& [key, at] : hits) out.positions[fill[key]++] = at;
  return out;
}

// Anchor hits grouped by row, each row's in text order.
using HitsByRow = GroupedPositions;

HitsByRow collect_hits(std::string_view text) {
  std::vector<std::pair<std::uint8_t, std::size_t>> hits;
  prefilter().scan(text, [&](std::uint8_t row, std::size_t at) {
    hits.emplace_back(row, at);
    return true;
  });
  return group_positions(hits, kRowCount);
}

// Every match of every row: fn(row, start, end), row by row in table order,
// each row's matches left to right, exactly as searching each row over the
// whole text yields them.
template <class Fn>
void for_each_secret(std::string_view text, const HitsByRow& hits, Fn&& fn) {
  if (text.empty()) return;
  const auto& rows = secret_patterns();
  const Prefilter& filter = prefilter();
  const bool outsiders = has_folding_outsiders(text);
  interrupt::Poller poller;
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const SecretPattern& row = rows[r];
    const RowPlan& plan = filter.plan(r);
    auto report = [&](const regex::Match& m) { fn(row, m.start(), m.end()); };
    if (plan.reach == Reach::kWholeText || (outsiders && plan.folds_outsiders)) {
      poller.tick(text.size());
      row.pattern.for_each_match(text, report);
    } else if (plan.reach == Reach::kLines) {
      // A match never holds "\n", so the whole-text search resumes at each
      // line start as if the line were searched alone.
      std::size_t searched_to = 0;  // a line start: everything before is done
      for (std::size_t at : hits.of(r)) {
        if (at < searched_to) continue;
        const auto [start, end] = line_around(text, at, searched_to);
        poller.tick(end - start);
        row.pattern.for_each_match(text, start, end, report);
        searched_to = end + 1;
      }
    } else {
      // Every match starts at an anchor: the leftmost match from `resume` is
      // the one at the first anchor from there that matches.
      std::size_t resume = 0;
      for (std::size_t at : hits.of(r)) {
        std::size_t end = 0;
        poller.tick(64);
        if (at < resume || !row.pattern.match_at(text, at, end)) continue;
        fn(row, at, end);
        resume = end;
      }
    }
  }
}

template <class Fn>
void for_each_secret(std::string_view text, Fn&& fn) {
  if (!text.empty()) for_each_secret(text, collect_hits(text), fn);
}

enum class HitCheck : std::uint8_t { kMatch, kNoMatch, kOverBudget };

// Whether row `r` matches on the line around hit `at` or at the anchor
// `at`; `searched_to` keeps lines already tried. Lines are searched while
// their bytes fit in `line_budget`, which they use up.
HitCheck check_hit(std::string_view text, std::size_t r, std::size_t at, std::size_t& searched_to,
                   std::size_t& line_budget) {
  const SecretPattern& row = secret_patterns()[r];
  if (prefilter().plan(r).reach == Reach::kAnchors) {
    std::size_t end = 0;
    return row.pattern.match_at(text, at, end) ? HitCheck::kMatch : HitCheck::kNoMatch;
  }
  if (at < searched_to) return HitCheck::kNoMatch;
  const auto [start, end] = line_around(text, at, searched_to);
  if (end - start > line_budget) return HitCheck::kOverBudget;
  line_budget -= end - start;
  searched_to = end + 1;
  return row.pattern.is_match(text, start, end) ? HitCheck::kMatch : HitCheck::kNoMatch;
}

// All rows at once, in one pass over the text: for rows whose lines with
// anchors add up to much of the text (long lines full of near misses).
const regex::RegexSet& row_set() {
  static const regex::RegexSet& set = *new regex::RegexSet(build_builtin_table("Failed to compile secret patterns", [] {
    std::vector<std::string_view> expressions;
    for (const RowDefinition& r : kRows) expressions.emplace_back(r.expression);
    return regex::RegexSet(expressions);
  }));
  return set;
}

// Calls found(row) for each row that matches somewhere, in text order of
// the anchors that show it, then the rows that need the whole text; found
// returns false to stop. A hit that matches is a match whatever the text
// holds, so the text is checked for characters the anchors are blind to only
// when the hits have not settled everything.
template <class Fn>
void for_each_matching_row(std::string_view text, Fn&& found) {
  if (text.empty()) return;
  const auto& rows = secret_patterns();
  const Prefilter& filter = prefilter();
  std::array<bool, kRowCount> reported{};
  std::array<bool, kRowCount> deferred{};  // a line too long for the budget: searched whole later
  std::array<std::size_t, kRowCount> searched_to{};
  std::size_t line_budget = text.size() / 2;
  bool stopped = false;
  filter.scan(text, [&](std::uint8_t r, std::size_t at) {
    if (reported[r] || deferred[r] || filter.plan(r).reach == Reach::kWholeText) return true;
    const HitCheck check = check_hit(text, r, at, searched_to[r], line_budget);
    if (check == HitCheck::kOverBudget) deferred[r] = true;
    if (check != HitCheck::kMatch) return true;
    reported[r] = true;
    stopped = !found(r);
    return !stopped;
  });
  if (stopped) return;
  const bool outsiders = has_folding_outsiders(text);
  std::array<bool, kRowCount> whole{};
  std::size_t whole_count = 0;
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const RowPlan& plan = filter.plan(r);
    whole[r] = !reported[r] && (deferred[r] || plan.reach == Reach::kWholeText || (outsiders && plan.folds_outsiders));
    whole_count += whole[r];
  }
  if (whole_count > 1) {
    for (int r : row_set().matching(text)) {
      if (whole[static_cast<std::size_t>(r)] && !found(static_cast<std::size_t>(r))) return;
    }
    return;
  }
  for (std::size_t r = 0; r < kRowCount; ++r) {
    if (whole[r] && rows[r].pattern.is_match(text) && !found(r)) return;
  }
}

// True if `needle` has a proper border (a non-empty proper prefix that is
// also a suffix), i.e. two of its occurrences can overlap.
bool has_border(std::string_view needle) {
  const std::size_t n = needle.size();
  if (n < 2) return false;
  std::vector<std::size_t> pi(n, 0);
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t k = pi[i - 1];
    while (k > 0 && needle[i] != needle[k]) k = pi[k - 1];
    if (needle[i] == needle[k]) ++k;
    pi[i] = k;
  }
  return pi[n - 1] > 0;
}

// ---- masking ------------------------------------------------------------------

// How one secret is masked: the kept head and tail, in bytes of the secret.
// A cut that would split a character moves to the boundary that hides more.
struct MaskRule {
  std::string_view mask;
  std::uint64_t visible;

  std::pair<std::size_t, std::size_t> cuts(std::string_view secret) const {
    const std::size_t length = secret.size();
    // L > 2V, written so that no product can overflow.
    if (length == 0 || visible > (length - 1) / 2) return {0, length};
    const std::size_t v = static_cast<std::size_t>(visible);
    return {unicode::floor_char_boundary(secret, v), unicode::ceil_char_boundary(secret, length - v)};
  }

  void append_replacement(std::string& out, std::string_view secret) const {
    auto [head, tail] = cuts(secret);
    out.append(secret.substr(0, head));
    for (std::size_t i = head; i < tail; ++i) out.append(mask);
    out.append(secret.substr(tail));
  }
};

// A private-key header is only the start of the secret: when the END line of
// the same kind follows ("-----END RSA PRIVATE KEY-----" after an RSA header),
// the key is masked from the header through that line, body included, so that
// the masked text does not show the key. Without an END line the header alone
// is masked.
constexpr std::string_view kPrivateKeyRow = "private_key";

class PemBlocks {
 public:
  explicit PemBlocks(std::string_view text) : text_(text) {}

  // The secret to mask for the header at [start, end).
  std::string_view extend(std::size_t start, std::size_t end) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    const std::string_view header = text_.substr(start, end - start);
    if (!header.starts_with(kBegin)) return header;
    const std::string end_line = "-----END " + std::string(header.substr(kBegin.size()));
    // Headers come in text order, so the END line found for an earlier
    // header of the same kind still answers while it lies beyond this one;
    // each kind's END lines are searched for once over the text.
    auto [it, fresh] = next_end_.try_emplace(end_line, std::string_view::npos, 0);
    auto& [found, searched_from] = it->second;
    if (fresh || (found != std::string_view::npos && found < end) ||
        (found == std::string_view::npos && searched_from > end)) {
      found = text_.find(end_line, end);
      searched_from = end;
    }
    if (found == std::string_view::npos) return header;
    return text_.substr(start, found + end_line.size() - start);
  }

 private:
  std::string_view text_;
  // END line -> (its first occurrence at or after `searched_from`, that position).
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> next_end_;
};

// The masking rule applied literally: for each secret in order, replace every
// occurrence in the current result (left to right, non-overlapping). Costs
// one pass over the result per secret, so repeats are skipped when they
// provably cannot occur any more.
std::string mask_by_substitution(std::string_view text, const std::vector<std::string_view>& secrets,
                                 const MaskRule& rule) {
  std::string result(text);
  std::string replacement;
  std::uint64_t version = 0;  // bumped whenever the result changes
  // A secret absent from the result at a given version (a pass found none).
  std::unordered_map<std::string_view, std::uint64_t> absent_at;
  // Secrets that can never reappear: a text without a border and without the
  // mask character cannot be re-formed by any later replacement (such an
  // occurrence would lie in a stretch of unmasked bytes copied unchanged from
  // the text before, where it was already replaced).
  std::unordered_set<std::string_view> gone;
  for (std::string_view secret : secrets) {
    if (gone.count(secret)) continue;
    auto it = absent_at.find(secret);
    if (it != absent_at.end() && it->second == version) continue;
    replacement.clear();
    rule.append_replacement(replacement, secret);
    if (text::replace_all(result, secret, replacement)) {
      ++version;
      if (!has_border(secret) && secret.find(rule.mask) == std::string_view::npos) gone.insert(secret);
    } else {
      absent_at[secret] = version;
    }
  }
  return result;
}

// Numbers distinct strings in order of first sight: open addressing over
// (hash, id) pairs, so a lookup touches one slot array instead of chained
// nodes. The strings are views; their bytes must outlive the interner.
class Interner {
 public:
  explicit Interner(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots_.assign(capacity, 0);
  }

  // The string's number, and whether it was new.
  std::pair<std::uint32_t, bool> intern(std::string_view s) {
    if (2 * (strings_.size() + 1) > slots_.size()) grow();
    const std::uint64_t h = std::hash<std::string_view>{}(s);
    const std::uint64_t tag = h >> 32;
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        const auto id = static_cast<std::uint32_t>(strings_.size());
        slots_[i] = (tag << 32) | (id + std::uint64_t{1});
        strings_.push_back(s);
        return {id, true};
      }
      const auto id = static_cast<std::uint32_t>((slot & 0xFFFFFFFFu) - 1);
      if ((slot >> 32) == tag && strings_[id] == s) return {id, false};
    }
  }

  // The string's number, or kAbsent.
  static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};
  std::uint32_t find(std::string_view s) const {
    const std::uint64_t h = std::hash<std::string_view>{}(s);
    const std::uint64_t tag = h >> 32;
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return kAbsent;
      const auto id = static_cast<std::uint32_t>((slot & 0xFFFFFFFFu) - 1);
      if ((slot >> 32) == tag && strings_[id] == s) return id;
    }
  }

  // Starts loading the slot where a lookup of `s` begins, so that a loop can
  // look a few strings ahead and its lookups do not wait on memory in turn.
  void prefetch(std::string_view s) const {
    __builtin_prefetch(&slots_[std::hash<std::string_view>{}(s) & (slots_.size() - 1)]);
  }

  const std::vector<std::string_view>& strings() const { return strings_; }

 private:
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (std::uint64_t slot : old) {
      if (slot == 0) continue;
      const std::uint64_t h = std::hash<std::string_view>{}(strings_[(slot & 0xFFFFFFFFu) - 1]);
      std::size_t i = h & (slots_.size() - 1);
      while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }

  std::vector<std::uint64_t> slots_;  // 0 empty, else (hash >> 32) << 32 | (id + 1)
  std::vector<std::string_view> strings_;
};

// The secrets to mask: every match in processing order, as indexes into the
// distinct texts.
struct SecretList {
  Interner interner{0};
  std::vector<std::string_view> distinct;  // the interner's strings
  std::vector<std::uint8_t> row_of;    // for each distinct text, a row that matched it
  std::vector<std::uint32_t> order;
};

using Occurrences = std::vector<std::vector<std::size_t>>;  // per distinct secret, ascending starts

// Every occurrence in `text` of every distinct secret, from the prefilter's
// hits: a secret holds a hit of its row at some offset (the first one the
// prefilter sees in the secret alone), and so does each of its occurrences,
// the hit depending only on bytes inside the secret. Secrets sharing row,
// offset and length are looked up together at each of the row's hits. Empty
// when that would read much more than the text; the caller then searches.
std::optional<Occurrences> occurrences_from_hits(std::string_view text, const HitsByRow& hits,
                                                 const SecretList& list, const std::vector<bool>* only = nullptr,
                                                 std::optional<char> blank = std::nullopt) {
  struct Group {
    std::uint8_t row;
    std::size_t offset, length;
    std::vector<std::size_t> blanks;  // offsets of the blank byte in the group's secrets
  };
  std::vector<Group> groups;
  std::vector<std::uint32_t> group_of_id(list.distinct.size(), Interner::kAbsent);
  std::map<std::tuple<std::uint8_t, std::size_t, std::string>, std::uint32_t> group_of;
  std::string blank_layout;
  std::vector<std::size_t> blanks;
  std::uint32_t previous = 0;  // the last secret placed in a group
  for (std::uint32_t id = 0; id < list.distinct.size(); ++id) {
    if (only != nullptr && !(*only)[id]) continue;
    const std::string_view secret = list.distinct[id];
    const std::uint8_t row = list.row_of[id];
    // The first hit of the secret's row whose bytes hold no blank: every
    // occurrence has those bytes, so the hit, at the same offset.
    std::size_t offset = std::string_view::npos;
    prefilter().scan_spans(secret, [&](std::uint8_t r, std::size_t at, std::size_t begin, std::size_t end) {
      if (r != row || (blank && secret.substr(begin, end - begin).find(*blank) != std::string_view::npos)) {
        return true;
      }
      offset = at;
      return false;
    });
    if (offset == std::string_view::npos) return std::nullopt;
    blanks.clear();
    if (blank) {
      for (std::size_t j = secret.find(*blank); j != std::string_view::npos; j = secret.find(*blank, j + 1)) {
        blanks.push_back(j);
      }
    }
    // Secrets of one group tend to come together: try the last one first.
    if (!groups.empty()) {
      const Group& last = groups[group_of_id[previous]];
      if (last.row == row && last.offset == offset && last.length == secret.size() && last.blanks == blanks) {
        group_of_id[id] = group_of_id[previous];
        previous = id;
        continue;
      }
    }
    blank_layout.assign(secret.size(), '\0');
    for (std::size_t j : blanks) blank_layout[j] = 1;
    auto [it, fresh] = group_of.try_emplace({row, offset, blank_layout}, static_cast<std::uint32_t>(groups.size()));
    if (fresh) groups.push_back(Group{row, offset, secret.size(), blanks});
    group_of_id[id] = it->second;
    previous = id;
  }
  std::size_t reads = 0;
  for (const Group& g : groups) reads += hits.of(g.row).size() * g.length;
  if (reads > 4 * text.size() + (std::size_t{1} << 16)) return std::nullopt;

  // Each occurrence is recorded by its own secret's group (the one whose
  // row and offset put a hit inside it), so once and in text order. A
  // secret's blank bytes are taken as matching whatever the text has there.
  Occurrences live(list.distinct.size());
  constexpr std::size_t kAhead = 8;
  std::string patched, patched_ahead;
  for (std::uint32_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    const std::span<const std::size_t> at = hits.of(g.row);
    auto candidate = [&](std::size_t j, std::string& buffer) -> std::optional<std::string_view> {
      if (at[j] < g.offset || at[j] - g.offset > text.size() - g.length) return std::nullopt;
      const std::string_view here = text.substr(at[j] - g.offset, g.length);
      if (g.blanks.empty()) return here;
      buffer.assign(here);
      for (std::size_t b : g.blanks) buffer[b] = *blank;
      return std::string_view(buffer);
    };
    for (std::size_t j = 0; j < at.size(); ++j) {
      if (j + kAhead < at.size()) {
        if (auto ahead = candidate(j + kAhead, patched_ahead)) list.interner.prefetch(*ahead);
      }
      const auto here = candidate(j, patched);
      if (!here) continue;
      const std::uint32_t id = list.interner.find(*here);
      if (id == Interner::kAbsent || group_of_id[id] != gi) continue;
      const std::size_t start = at[j] - g.offset;
      auto& starts = live[id];
      if (starts.empty() || starts.back() != start) starts.push_back(start);
    }
  }
  return live;
}

Occurrences occurrences_by_search(std::string_view text, const SecretList& list) {
  Occurrences live(list.distinct.size());
  aho_corasick::Automaton(std::span<const std::string_view>(list.distinct))
      .for_each_overlapping(text, [&](const aho_corasick::Match& m) { live[m.pattern].push_back(m.start); });
  return live;
}

// The rule computed on positions of the original text, exact when no secret
// contains the mask character. Then the result is the text with some bytes
// masked, each masked byte shown as one mask character, and an occurrence of
// a secret in the current result is exactly an occurrence in the original
// text none of whose bytes is masked yet (the mask character is a whole
// character that the secret does not contain). So every occurrence is found
// once up front, and each replace-all walks that secret's live occurrences
// instead of the whole result.
std::string mask_by_position(std::string_view text, const SecretList& list, Occurrences live,
                             const MaskRule& rule) {
  std::vector<std::uint8_t> hidden(text.size(), 0);  // 1 for each masked byte
  auto overlaps_mask = [&](std::size_t a, std::size_t b) {
    return std::find(hidden.begin() + static_cast<std::ptrdiff_t>(a), hidden.begin() + static_cast<std::ptrdiff_t>(b),
                     std::uint8_t{1}) != hidden.begin() + static_cast<std::ptrdiff_t>(b);
  };

  std::size_t masked_bytes = 0;
  std::vector<bool> done(list.distinct.size(), false);
  for (std::uint32_t id : list.order) {
    if (done[id]) continue;
    const std::string_view secret = list.distinct[id];
    const std::size_t length = secret.size();
    const auto [head, tail] = rule.cuts(secret);
    std::vector<std::size_t>& occurrences = live[id];
    std::size_t kept = 0, resume = 0;
    bool replaced = false;
    for (std::size_t start : occurrences) {
      if (overlaps_mask(start, start + length)) continue;  // destroyed for good
      if (start < resume) {
        occurrences[kept++] = start;  // skipped by this pass, may match later
        continue;
      }
      std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(start + head),
                hidden.begin() + static_cast<std::ptrdiff_t>(start + tail), std::uint8_t{1});
      masked_bytes += tail - head;
      resume = start + length;
      replaced = true;
    }
    occurrences.resize(kept);
    // Masked bytes only accumulate, so a pass that replaces nothing means
    // the secret never occurs again.
    if (!replaced) done[id] = true;
  }

  std::string out;
  out.reserve(text.size() + masked_bytes * (rule.mask.size() - 1));
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    while (j < text.size() && !hidden[j]) ++j;
    out.append(text.substr(i, j - i));
    for (i = j; i < text.size() && hidden[i]; ++i) out.append(rule.mask);
  }
  return out;
}

// The rule for a one-byte mask character when secrets contain it. The result
// keeps the text's length, each byte either the text's own or the mask. An
// occurrence of a secret in the current result shows the text's own bytes
// wherever the secret has a byte other than the mask, so the secret's longest
// stretch without the mask (its anchor) occurs at the same place in the text:
// the anchors' occurrences, found once up front, are the only candidates, and
// each replace-all walks its secret's candidates instead of the whole result.
// A candidate where a non-mask byte of the secret differs can never match
// again (bytes only ever turn into the mask) and is dropped.
std::string mask_in_place(std::string_view text, const HitsByRow& row_hits, const SecretList& list,
                          const MaskRule& rule) {
  const char mask = rule.mask[0];
  struct Secret {
    std::string_view text;
    std::size_t anchor_offset = 0;
    bool anchored = false;
    bool stays = false;     // its replacement still matches (no non-mask byte masked)
    std::size_t first = 0;  // its candidates: starts[first, first + live), ascending
    std::size_t live = 0;
  };
  std::vector<Secret> state(list.distinct.size());
  for (std::size_t id = 0; id < state.size(); ++id) state[id].text = list.distinct[id];
  const std::vector<std::uint32_t>& order = list.order;
  // Candidates from the prefilter's hits when that is cheap: the places where
  // every byte of the secret other than the mask is the text's own (those
  // bytes show unchanged in the result wherever the secret occurs).
  std::optional<Occurrences> from_hits = occurrences_from_hits(text, row_hits, list, nullptr, mask);
  std::vector<std::string_view> anchors;  // equal anchors of different secrets are separate patterns
  std::vector<std::uint32_t> anchor_owner;
  std::vector<std::pair<std::uint32_t, std::size_t>> hits;
  for (std::uint32_t id = 0; id < state.size(); ++id) {
    Secret& st = state[id];
    if (from_hits) {
      const auto [head, tail] = rule.cuts(st.text);
      st.stays = st.text.substr(head, tail - head).find_first_not_of(mask) == std::string_view::npos;
      st.anchored = true;
      for (std::size_t start : (*from_hits)[id]) hits.emplace_back(id, start);
      continue;
    }
    const std::string_view secret = st.text;
    std::size_t best = 0, best_length = 0;
    for (std::size_t i = 0; i < secret.size();) {
      const std::size_t stop = std::min(secret.find(mask, i), secret.size());
      if (stop - i > best_length) best = i, best_length = stop - i;
      i = stop + 1;
    }
    const auto [head, tail] = rule.cuts(secret);
    st.stays = secret.substr(head, tail - head).find_first_not_of(mask) == std::string_view::npos;
    if (best_length == 0) continue;  // all mask: searched in the result
    st.anchored = true;
    st.anchor_offset = best;
    anchors.push_back(secret.substr(best, best_length));
    anchor_owner.push_back(id);
  }
  from_hits.reset();
  // Candidates of all secrets in one array, grouped by secret, each group in
  // text order (the automaton reports in order of end, and anchors of one
  // secret have one length).
  if (!anchors.empty()) {
    aho_corasick::Automaton(std::span<const std::string_view>(anchors))
        .for_each_overlapping(text, [&](const aho_corasick::Match& m) {
          const std::uint32_t id = anchor_owner[m.pattern];
          const Secret& st = state[id];
          if (m.start < st.anchor_offset) return;
          const std::size_t start = m.start - st.anchor_offset;
          if (start + st.text.size() <= text.size()) hits.emplace_back(id, start);
        });
  }
  GroupedPositions grouped = group_positions(hits, state.size());
  hits = {};
  for (std::size_t id = 0; id < state.size(); ++id) {
    state[id].first = grouped.first[id];
    state[id].live = grouped.first[id + 1] - grouped.first[id];
  }
  std::vector<std::size_t> starts = std::move(grouped.positions);

  std::string result(text);
  for (std::uint32_t id : order) {
    Secret& st = state[id];
    const std::string_view secret = st.text;
    const std::size_t length = secret.size();
    // Named copies: clang before 16 cannot capture structured bindings.
    const auto cut = rule.cuts(secret);
    const std::size_t head = cut.first, tail = cut.second;
    auto mask_at = [&](std::size_t start) {
      for (std::size_t q = start + head; q < start + tail; ++q) result[q] = mask;
    };
    if (!st.anchored) {
      for (std::size_t at = result.find(secret); at != std::string::npos; at = result.find(secret, at + length)) {
        mask_at(at);
      }
      continue;
    }
    std::size_t* live = starts.data() + st.first;
    std::size_t kept = 0, resume = 0;
    for (std::size_t k = 0; k < st.live; ++k) {
      const std::size_t start = live[k];
      if (start < resume) {
        live[kept++] = start;  // skipped by this pass, may match later
        continue;
      }
      bool dead = false, pending = false;
      for (std::size_t j = 0; j < length && !dead; ++j) {
        const char r = result[start + j];
        if (r == secret[j]) continue;
        if (secret[j] != mask) dead = true;
        else pending = true;  // the text's byte may be masked later
      }
      if (dead) continue;
      if (pending) {
        live[kept++] = start;
        continue;
      }
      mask_at(start);
      resume = start + length;
      if (st.stays) live[kept++] = start;
    }
    st.live = kept;
  }
  return result;
}

// Length of the character at `x`: inline for ASCII, the bulk of most text.
inline std::size_t char_length(std::string_view s, std::size_t x) {
  return static_cast<unsigned char>(s[x]) < 0x80 ? 1 : unicode::char_length_at(s, x);
}

// How each character of the text is shown: at its first byte 0 for its own
// bytes, else its number of mask characters; 0 at every other byte. One byte
// per text byte, counts from 255 up kept aside (they need a mask character
// masked over and over): at eight bytes per text byte the array was most of
// the call's memory (32 MB for a 4 MB text), faulted in afresh on every call
// and read far outside the caches.
class ShownCounts {
 public:
  explicit ShownCounts(std::size_t n) : small_(n, 0) {}

  std::uint64_t operator[](std::size_t x) const { return small_[x] != kSpilled ? small_[x] : spilled_.at(x); }

  void set(std::size_t x, std::uint64_t count) {
    if (count < kSpilled) {
      small_[x] = static_cast<std::uint8_t>(count);
    } else {
      small_[x] = kSpilled;
      spilled_[x] = count;
    }
  }

  // True if every character starting in [from, to) shows its own bytes.
  bool literal(std::size_t from, std::size_t to) const {
    std::uint8_t any = 0;
    for (std::size_t x = from; x < to; ++x) any |= small_[x];
    return any == 0;
  }

  // The first byte from `from` on that starts a masked character, or the size.
  std::size_t next_masked(std::size_t from) const {
    const std::uint8_t* p = small_.data();
    const std::size_t n = small_.size();
    while (from + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + from, 8);
      if (word != 0) return from + static_cast<std::size_t>(std::countr_zero(word)) / 8;
      from += 8;
    }
    while (from < n && p[from] == 0) ++from;
    return from;
  }

 private:
  static constexpr std::uint8_t kSpilled = 255;
  std::vector<std::uint8_t> small_;
  std::unordered_map<std::size_t, std::uint64_t> spilled_;
};

// The rule for a mask character of several bytes when secrets contain it,
// none starting or ending with it. The result is the text's characters, each
// either its own (a literal) or shown as a number of mask characters: the
// text's own mask characters count one each, a masked literal one per byte,
// and masking a mask character inside a secret's middle turns it into one per
// byte, so counts grow. Only the length of each run of mask characters
// between literals is visible. An occurrence of a secret in the current
// result shows its longest stretch without the mask (its anchor) as literals
// at one place in the text, so the anchors' occurrences, found once up front,
// are the only candidates; a candidate is checked by walking the secret out
// from its anchor, each stretch of literals in the secret having to meet the
// same bytes shown as literals, and each run of mask characters a run of
// exactly that length (the secret's runs all lie between literals). Literals
// only ever turn into runs and runs only grow, so a candidate whose anchor was
// masked, or that was replaced, never matches again.
std::string mask_multibyte_in_place(std::string_view text, const SecretList& list, const MaskRule& rule) {
  const std::string_view mask = rule.mask;
  const std::size_t k = mask.size();
  const std::size_t n = text.size();
  ShownCounts shown(n);
  for (std::size_t at = text.find(mask); at != std::string_view::npos; at = text.find(mask, at + k)) shown.set(at, 1);
  std::size_t out_size = n;  // bytes of the result as shown

  struct Secret {
    std::size_t anchor = 0, anchor_length = 0;
    std::size_t first = 0, live = 0;  // candidates: starts[first, first + live), anchor offsets in text order
  };
  std::vector<Secret> state(list.distinct.size());
  std::vector<std::string_view> anchors;
  anchors.reserve(list.distinct.size());
  for (std::size_t id = 0; id < list.distinct.size(); ++id) {
    const std::string_view secret = list.distinct[id];
    std::size_t best = 0, best_length = 0;
    for (std::size_t i = 0; i < secret.size();) {
      const std::size_t stop = std::min(secret.find(mask, i), secret.size());
      if (stop - i > best_length) best = i, best_length = stop - i;
      i = stop + k;
    }
    state[id].anchor = best;
    state[id].anchor_length = best_length;
    anchors.push_back(secret.substr(best, best_length));  // not empty: the secret starts with a literal
  }
  // Equal anchors of different secrets are separate patterns, each reported.
  std::vector<std::pair<std::uint32_t, std::size_t>> hits;
  aho_corasick::Automaton(std::span<const std::string_view>(anchors))
      .for_each_overlapping(text, [&](const aho_corasick::Match& m) { hits.emplace_back(m.pattern, m.start); });
  GroupedPositions grouped = group_positions(hits, state.size());
  hits = {};
  for (std::size_t id = 0; id < state.size(); ++id) {
    state[id].first = grouped.first[id];
    state[id].live = grouped.first[id + 1] - grouped.first[id];
  }
  std::vector<std::size_t> starts = std::move(grouped.positions);

  auto is_mask_at = [&](std::string_view s, std::size_t q) { return s.compare(q, k, mask) == 0; };
  auto char_start_before = [&](std::size_t x) {  // the character ending at text byte x
    do --x;
    while (x > 0 && (static_cast<unsigned char>(text[x]) & 0xC0) == 0x80);
    return x;
  };
  // Where the occurrence around the anchor at `at` (shown as literals) starts
  // and ends in the text, if the secret occurs there in the current result.
  auto occurrence = [&](std::string_view secret, const Secret& st, std::size_t at, std::size_t& begin,
                        std::size_t& end) {
    // Forward from the anchor.
    std::size_t x = at + st.anchor_length, q = st.anchor + st.anchor_length;
    while (q < secret.size()) {
      if (is_mask_at(secret, q)) {
        std::uint64_t run = 0;
        while (q < secret.size() && is_mask_at(secret, q)) ++run, q += k;
        std::uint64_t seen = 0;
        for (std::uint64_t c = 0; seen < run && x < n && (c = shown[x]) != 0;) seen += c, x += char_length(text, x);
        if (seen != run) return false;
        continue;
      }
      const std::size_t stop = std::min(secret.find(mask, q), secret.size());
      const std::size_t length = stop - q;
      if (length > n - x || !shown.literal(x, x + length) || text.compare(x, length, secret.substr(q, length)) != 0) {
        return false;
      }
      x += length, q = stop;
    }
    end = x;
    // Backward from the anchor.
    x = at, q = st.anchor;
    while (q > 0) {
      if (q >= k && is_mask_at(secret, q - k)) {
        std::uint64_t run = 0;
        while (q >= k && is_mask_at(secret, q - k)) ++run, q -= k;
        std::uint64_t seen = 0;
        while (seen < run && x > 0) {
          const std::size_t c = char_start_before(x);
          const std::uint64_t count = shown[c];
          if (count == 0) break;
          seen += count, x = c;
        }
        if (seen != run) return false;
        continue;
      }
      const std::size_t found = q >= k ? secret.rfind(mask, q - k) : std::string_view::npos;
      const std::size_t from = found == std::string_view::npos ? 0 : found + k;
      const std::size_t length = q - from;
      if (x < length || !shown.literal(x - length, x) || text.compare(x - length, length, secret.substr(from, length)) != 0) {
        return false;
      }
      x -= length, q = from;
    }
    begin = x;
    return true;
  };

  for (std::uint32_t id : list.order) {
    Secret& st = state[id];
    const std::string_view secret = list.distinct[id];
    const auto [head, tail] = rule.cuts(secret);
    if (head == tail) continue;  // the replacement is the secret itself
    std::size_t* live = starts.data() + st.first;
    std::size_t kept = 0, resume = 0;
    for (std::size_t j = 0; j < st.live; ++j) {
      const std::size_t at = live[j];
      if (!shown.literal(at, at + st.anchor_length)) continue;  // the anchor is masked for good
      std::size_t begin = 0, end = 0;
      if (!occurrence(secret, st, at, begin, end)) {
        live[kept++] = at;  // may match once runs change
        continue;
      }
      if (begin < resume) {
        live[kept++] = at;  // skipped by this pass, may match later
        continue;
      }
      // Mask the middle: literals there show one mask per byte, and each mask
      // character there one per byte of it.
      for (std::size_t x = begin, q = 0; x < end;) {
        const std::size_t length = char_length(text, x);
        const std::uint64_t c = shown[x];
        if (c == 0) {
          if (q >= head && q + length <= tail) {
            shown.set(x, length);
            out_size += length * k - length;
          }
          q += length;
        } else {
          // Its c mask characters fill [q, q + c * k) of the secret; those
          // wholly inside [head, tail) are in the middle.
          const std::uint64_t lo = head > q ? (head - q + k - 1) / k : 0;
          const std::uint64_t hi = std::min<std::uint64_t>(c, tail >= q ? (tail - q) / k : 0);
          const std::uint64_t grown = (hi > lo ? hi - lo : 0) * (k - 1);
          shown.set(x, c + grown);
          out_size += grown * k;
          q += c * k;
        }
        x += length;
      }
      resume = end;
    }
    st.live = kept;
  }

  // Runs of masked characters are written in blocks of mask characters.
  constexpr std::uint64_t kBlock = 64;
  std::string block;
  for (std::uint64_t j = 0; j < kBlock; ++j) block.append(mask);
  std::string out;
  out.reserve(out_size);
  for (std::size_t x = 0; x < n;) {
    const std::size_t masked = shown.next_masked(x);
    out.append(text.substr(x, masked - x));
    std::uint64_t count = 0;
    for (x = masked; x < n;) {
      const std::uint64_t c = shown[x];
      if (c == 0) break;
      count += c;
      x += char_length(text, x);
    }
    for (; count >= kBlock; count -= kBlock) out.append(block);
    out.append(block, 0, count * k);
  }
  return out;
}

}  // namespace

const std::vector<SecretPattern>& secret_patterns() {
  static const std::vector<SecretPattern>& table =
      *new std::vector<SecretPattern>(build_builtin_table("Failed to compile secret patterns", build_table));
  return table;
}

std::string secret_match_repr(const SecretMatch& m) {
  std::string out = "SecretMatch(type='";
  out += m.secret_type;
  out += "', severity='";
  out += m.severity;
  out += "', line=";
  out += std::to_string(m.line_number);
  out += ')';
  return out;
}

std::vector<SecretMatch> scan_secrets(std::string_view text) {
  std::vector<SecretMatch> out;
  std::optional<lines::LineIndex> line_index;
  for_each_secret(text, [&](const SecretPattern& row, std::size_t start, std::size_t end) {
    if (!line_index) line_index.emplace(text);
    SecretMatch s;
    s.secret_type = row.name;
    s.matched_text = std::string(text.substr(start, end - start));
    s.severity = row.severity;
    s.start = start;
    s.end = end;
    s.line_number = line_index->line_number(start);
    out.push_back(std::move(s));
  });
  return out;
}

bool has_secrets(std::string_view text) {
  // Rows are found in text order, so a secret early in the text ends the
  // search early, whatever its row.
  bool any = false;
  for_each_matching_row(text, [&](std::size_t) {
    any = true;
    return false;
  });
  return any;
}

std::vector<std::string> get_secret_types(std::string_view text) {
  std::array<bool, kRowCount> found{};
  std::size_t count = 0;
  for_each_matching_row(text, [&](std::size_t r) {
    found[r] = true;
    return ++count < kRowCount;
  });
  std::vector<std::string> out;
  const auto& rows = secret_patterns();
  for (std::size_t r = 0; r < kRowCount; ++r) {
    if (found[r]) out.emplace_back(rows[r].name);
  }
  return out;
}

std::vector<std::string> list_secret_patterns() {
  std::vector<std::string> out;
  out.reserve(kRowCount);
  for (const RowDefinition& r : kRows) out.emplace_back(r.name);
  return out;
}

std::string mask_secrets(std::string_view text, char32_t mask_char, std::uint64_t visible_chars) {
  if (text.empty()) return std::string();
  const HitsByRow hits = collect_hits(text);
  std::vector<std::pair<std::uint8_t, std::string_view>> matches;  // in processing order
  {
    PemBlocks pem_blocks(text);
    const SecretPattern* first_row = secret_patterns().data();
    for_each_secret(text, hits, [&](const SecretPattern& row, std::size_t start, std::size_t end) {
      if (start == end) return;
      matches.emplace_back(static_cast<std::uint8_t>(&row - first_row),
                           row.name == kPrivateKeyRow ? pem_blocks.extend(start, end)
                                                      : text.substr(start, end - start));
    });
  }
  if (matches.empty()) return std::string(text);
  const std::string mask = unicode::encode_utf8(mask_char);
  const MaskRule rule{mask, visible_chars};
  SecretList list;
  list.interner = Interner(matches.size());
  list.order.reserve(matches.size());
  // A text whose replacement contains it (a secret holding a multi-byte mask
  // character, masked longer than itself) is replaced at its first match
  // only: replacing it again would mask its own mask once more, lengthening
  // every occurrence once per repeat, so that a text repeating one such
  // secret n times grew to n * n masks.
  std::vector<bool> replaced_once;
  std::string replacement;
  constexpr std::size_t kAhead = 8;
  for (std::size_t j = 0; j < matches.size(); ++j) {
    if (j + kAhead < matches.size()) list.interner.prefetch(matches[j + kAhead].second);
    const auto [id, fresh] = list.interner.intern(matches[j].second);
    if (fresh) {
      list.row_of.push_back(matches[j].first);
      replacement.clear();
      if (mask.size() > 1) rule.append_replacement(replacement, matches[j].second);
      replaced_once.push_back(replacement.find(matches[j].second) != std::string::npos);
    } else if (replaced_once[id]) {
      continue;
    }
    list.order.push_back(id);
  }
  list.distinct = list.interner.strings();
  const bool mask_inside_a_secret = std::any_of(list.distinct.begin(), list.distinct.end(), [&](std::string_view s) {
    return s.find(mask) != std::string_view::npos;
  });
  if (mask_inside_a_secret && mask.size() == 1) return mask_in_place(text, hits, list, rule);
  if (mask_inside_a_secret) {
    const bool bounded_by_literals = std::none_of(list.distinct.begin(), list.distinct.end(), [&](std::string_view s) {
      return s.starts_with(mask) || s.ends_with(mask);
    });
    if (bounded_by_literals) return mask_multibyte_in_place(text, list, rule);
    std::vector<std::string_view> secrets;
    secrets.reserve(list.order.size());
    for (std::uint32_t id : list.order) secrets.push_back(list.distinct[id]);
    return mask_by_substitution(text, secrets, rule);
  }
  std::optional<Occurrences> live = occurrences_from_hits(text, hits, list);
  if (!live) live = occurrences_by_search(text, list);
  return mask_by_position(text, list, std::move(*live), rule);
}

SecretSummary scan_secrets_summary(std::string_view text) {
  SecretSummary summary;
  for_each_secret(text, [&](const SecretPattern& row, std::size_t, std::size_t) {
    ++summary.total_matches;
    ++summary.by_type[std::string(row.name)];
    ++summary.by_severity[std::string(row.severity)];
  });
  summary.has_secrets = summary.total_matches > 0;
  return summary;
}

namespace {
constexpr std::uint16_t kMatchLayout = 1;
}  // namespace

std::string save_secret_match(const SecretMatch& m) {
  return wire::save(kMatchLayout, m.secret_type, m.matched_text, m.severity, m.start, m.end, m.line_number);
}

SecretMatch restore_secret_match(std::string_view state) {
  wire::Reader r(state, "SecretMatch", kMatchLayout);
  SecretMatch m;
  wire::get(r, m.secret_type, m.matched_text, m.severity, m.start, m.end, m.line_number);
  r.finish();
  const auto& rows = secret_patterns();
  const bool known = std::any_of(rows.begin(), rows.end(), [&](const SecretPattern& row) {
    return row.name == m.secret_type && row.severity == m.severity;
  });
  if (!known) r.fail("no detection pattern has this type and severity");
  if (m.start > m.end || m.end - m.start != m.matched_text.size()) r.fail("the offsets disagree with the text");
  if (m.line_number == 0) r.fail("line numbers start at 1");
  return m;
}

}  // namespace thalren::secrets
