// Repair of Python-style JSON and extraction of JSON values from prose.
#include "structured/json_repair.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace thalren::json_repair {
namespace {

// Bytes that end a plain run in normal mode: quotes and the first letters of
// the literals. Every other byte is copied as it is.
constexpr std::array<bool, 256> make_normal_stops() {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\'', '"', 'T', 'F', 'N'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kNormalStop = make_normal_stops();

// True when repairing `s` might change one of its first `prefix` bytes: an
// apostrophe, or True, False or None starting there. (Inside double-quoted
// strings these are copied, so a hit there only costs a rebuild that yields
// the same text.)
bool needs_repair(std::string_view s, std::size_t prefix = std::string_view::npos) {
  prefix = std::min(prefix, s.size());
  for (std::size_t i = 0; i < prefix; ++i) {
    if (!kNormalStop[static_cast<unsigned char>(s[i])]) continue;
    const std::string_view rest = s.substr(i);
    if (s[i] == '\'' || rest.starts_with("True") || rest.starts_with("False") || rest.starts_with("None")) {
      return true;
    }
  }
  return false;
}

}  // namespace

RepairSource::RepairSource(std::string_view input) : in_(input) {}

// Repairs input bytes up to at least `until` (a character straddling it is
// finished). Every input byte yields at least one output byte except the
// backslash of "\'", which yields the apostrophe for both.
void RepairSource::run(std::size_t until) {
  const std::string_view s = in_;
  until = std::min(until, s.size());
  std::size_t i = pos_;
  while (i < until) {
    const char c = s[i];
    switch (mode_) {
      case Mode::kNormal: {
        if (!kNormalStop[static_cast<unsigned char>(c)]) {
          std::size_t j = i + 1;
          while (j < until && !kNormalStop[static_cast<unsigned char>(s[j])]) ++j;
          out_.append(s.data() + i, j - i);
          i = j;
          break;
        }
        const std::string_view rest = s.substr(i);
        if (c == '\'') {
          out_ += '"';
          mode_ = Mode::kSingle;
          ++i;
        } else if (c == '"') {
          out_ += '"';
          mode_ = Mode::kDouble;
          ++i;
        } else if (rest.starts_with("True")) {
          out_ += "true";
          i += 4;
        } else if (rest.starts_with("False")) {
          out_ += "false";
          i += 5;
        } else if (rest.starts_with("None")) {
          out_ += "null";
          i += 4;
        } else {
          out_ += c;
          ++i;
        }
        break;
      }
      case Mode::kSingle:
        if (c == '\'') {
          out_ += '"';
          mode_ = Mode::kNormal;
          ++i;
        } else if (c == '"') {
          out_ += "\\\"";
          ++i;
        } else if (c == '\\') {
          if (i + 1 == s.size()) {  // a trailing backslash is written and ends the text
            out_ += '\\';
            ++i;
          } else if (s[i + 1] == '\'') {
            out_ += '\'';
            i += 2;
          } else {
            out_ += '\\';
            out_ += s[i + 1];
            i += 2;
          }
        } else {
          std::size_t j = i + 1;
          while (j < until && s[j] != '\'' && s[j] != '"' && s[j] != '\\') ++j;
          out_.append(s.data() + i, j - i);
          i = j;
        }
        break;
      case Mode::kDouble:
        if (c == '"') {
          out_ += '"';
          mode_ = Mode::kNormal;
          ++i;
        } else if (c == '\\') {  // the escaped byte cannot close the string
          const std::size_t len = std::min<std::size_t>(2, s.size() - i);
          out_.append(s.data() + i, len);
          i += len;
        } else {
          std::size_t j = i + 1;
          while (j < until && s[j] != '"' && s[j] != '\\') ++j;
          out_.append(s.data() + i, j - i);
          i = j;
        }
        break;
    }
  }
  pos_ = std::max(pos_, i);
}

std::string_view RepairSource::next() {
  const std::size_t before = out_.size();
  while (out_.size() == before && pos_ < in_.size()) {
    run(pos_ + chunk_);
    if (chunk_ < (std::size_t{1} << 20)) chunk_ *= 2;
  }
  return std::string_view(out_).substr(before);
}

std::string_view repair_json_internal(std::string_view s, std::string& storage) {
  if (!needs_repair(s)) return s;
  RepairSource source(s);
  source.out_.reserve(s.size() + s.size() / 10);
  source.run(s.size());
  storage = std::move(source.out_);
  return storage;
}

std::string repair_json(std::string_view input) {
  std::string storage;
  const std::string_view repaired = repair_json_internal(input, storage);
  return repaired.data() == storage.data() ? std::move(storage) : std::string(repaired);
}

namespace {

// The first byte at or after `i` that equals one of `Cs`, or text.size().
// Sixteen bytes per step: prose between brackets is long.
template <char... Cs>
std::size_t find_any(std::string_view text, std::size_t i) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  const char* p = text.data();
  const std::size_t n = text.size();
  if (i < n && ((p[i] == Cs) || ...)) return i;  // runs of stops are common in hostile text
  for (; i + 16 <= n; i += 16) {
    Bytes v;
    std::memcpy(&v, p + i, 16);
    const auto hits = ((v == static_cast<unsigned char>(Cs)) | ...);
    std::uint64_t lo, hi;
    std::memcpy(&lo, &hits, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&hits) + 8, 8);
    if ((lo | hi) == 0) continue;
    // The byte at the lowest address comes first in memory order.
    const auto first = [](std::uint64_t w) {
      return static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(w)
                                                                                 : std::countl_zero(w)) / 8;
    };
    return lo != 0 ? i + first(lo) : i + 8 + first(hi);
  }
  for (; i < n; ++i) {
    if (((p[i] == Cs) || ...)) return i;
  }
  return n;
}

bool is_opener(char c) { return c == '{' || c == '['; }

// Bytes that matter to a candidate scan: brackets, quotes, backslashes.
std::size_t next_scan_stop(std::string_view text, std::size_t i) {
  return find_any<'{', '[', '}', ']', '"', '\\'>(text, i);
}
std::size_t next_opener(std::string_view text, std::size_t i) { return find_any<'{', '['>(text, i); }

// Where each candidate ends.
//
// A candidate's scan starts outside any string at its opener, so the string
// state at a byte depends on where the scan started. Still, only two scans
// are ever distinct at one position. Let `main` be the scan from byte 0. A
// scan from an opener where `main` is outside strings is identical to `main`
// from there on. Any other scan starts outside while `main` is inside; from
// then on the two are exactly complementary (one outside, the other inside)
// until an escape makes them agree -- inside a string "\"" does not toggle
// while outside it does -- and after that they are the same scan. So a second
// scan `side` is started at the first opener inside a `main` string and lives
// until it merges into `main`; every opener belongs to one of the two.
//
// On each scan, openers of one kind are matched by a stack: a closer outside
// strings closes the innermost open opener of its kind. When `side` merges,
// its open openers continue on `main`: the t-th closer-net-of-openers from
// here closes both main's t-th open level from the top and side's t-th, so
// side's openers join main's levels from the top (and become new bottom
// levels where side has more). A level is a list of openers that share
// their closer. Every opener is pushed, joined and closed once, and a merge
// walks no further than side's stack: linear time.
//
// Openers are numbered in text order; `Index` is 32-bit for texts below
// 4 GiB. The stacks are threaded through the result array: while an opener
// is open its slot links to the opener below it, and once closed it holds
// the closer's offset. Level lists (`next`, `tail`) exist only after a merge,
// so the common case needs 4 bytes per opener and nothing else.
enum class Scan : std::uint8_t { kOut, kIn, kEscape, kDead };

Scan step(Scan s, char c) {
  switch (s) {
    case Scan::kOut: return c == '"' ? Scan::kIn : Scan::kOut;
    case Scan::kIn: return c == '"' ? Scan::kOut : c == '\\' ? Scan::kEscape : Scan::kIn;
    case Scan::kEscape: return Scan::kIn;
    case Scan::kDead: return Scan::kDead;
  }
  return s;
}

template <class Index>
class CandidateMatcher {
 public:
  static constexpr Index kNone = std::numeric_limits<Index>::max();

  // Returns slot[k]: the byte offset of the k-th opener's matching closer,
  // or kNone.
  static std::vector<Index> run(std::string_view text) {
    CandidateMatcher m;
    m.scan(text);
    return std::move(m.slot_);
  }

 private:
  // A stack of one kind on one scan. On `main` each entry is a level, named
  // by its first opener.
  struct Stack {
    Index top = kNone, bottom = kNone;
  };

  // Numbers the next opener and pushes it.
  void push(Stack& s) {
    const Index o = static_cast<Index>(slot_.size());
    slot_.push_back(s.top);
    if (s.top == kNone) s.bottom = o;
    s.top = o;
  }
  Index pop(Stack& s) {
    const Index o = s.top;
    s.top = slot_[o];
    if (s.top == kNone) s.bottom = kNone;
    return o;
  }
  // Sets every opener of the level named `head` to `value`.
  void settle(Index head, Index value) {
    slot_[head] = value;
    if (head >= next_.size()) return;  // numbered after the last merge: alone in its level
    for (Index o = next_[head]; o != kNone; o = next_[o]) slot_[o] = value;
  }

  void scan(std::string_view text) {
    Stack main_stack[2], side_stack[2];  // by kind: 0 braces, 1 brackets
    Scan main = Scan::kOut, side = Scan::kDead;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (main != Scan::kEscape && side != Scan::kEscape) {
        i = next_scan_stop(text, i);  // other bytes change nothing
        if (i == text.size()) break;
      }
      const char c = text[i];
      if (is_opener(c)) {
        const int kind = c == '[';
        if (main == Scan::kOut) {
          push(main_stack[kind]);
        } else {
          if (side == Scan::kDead) side = Scan::kOut;
          push(side_stack[kind]);
        }
      } else if (c == '}' || c == ']') {
        const int kind = c == ']';
        if (main == Scan::kOut) {
          if (main_stack[kind].top != kNone) settle(pop(main_stack[kind]), static_cast<Index>(i));
        } else if (side == Scan::kOut && side_stack[kind].top != kNone) {
          slot_[pop(side_stack[kind])] = static_cast<Index>(i);
        }
      }
      main = step(main, c);
      if (side == Scan::kDead) continue;
      side = step(side, c);
      if (side != main) continue;
      for (int kind = 0; kind < 2; ++kind) merge(main_stack[kind], side_stack[kind]);
      side = Scan::kDead;
    }
    for (int kind = 0; kind < 2; ++kind) {
      while (main_stack[kind].top != kNone) settle(pop(main_stack[kind]), kNone);
      while (side_stack[kind].top != kNone) slot_[pop(side_stack[kind])] = kNone;
    }
  }

  // Side's t-th open opener from the top joins main's t-th level; the rest
  // of side's stack goes under main's bottom.
  void merge(Stack& main_stack, Stack& side_stack) {
    Index m = main_stack.top, s = side_stack.top;
    if (m != kNone && s != kNone) {  // openers numbered since the last merge get their entries
      next_.resize(slot_.size(), kNone);
      tail_.resize(slot_.size(), kNone);
    }
    while (m != kNone && s != kNone) {
      const Index below_m = slot_[m], below_s = slot_[s];
      const Index last = tail_[m] == kNone ? m : tail_[m];
      next_[last] = s;
      tail_[m] = s;
      m = below_m;
      s = below_s;
    }
    if (s != kNone) {
      if (main_stack.bottom != kNone) {
        slot_[main_stack.bottom] = s;
      } else {
        main_stack.top = s;
      }
      main_stack.bottom = side_stack.bottom;
    }
    side_stack = Stack{};
  }

  std::vector<Index> slot_;
  std::vector<Index> next_, tail_;
};

// Hands out a text in pieces of growing size and counts what it gave: a
// bound on how much of the text the reader examined.
class GrowingPieces : public json::TextSource {
 public:
  explicit GrowingPieces(std::string_view text) : text_(text) {}
  std::string_view next() override {
    const std::string_view piece = text_.substr(given_, size_);
    given_ += piece.size();
    if (size_ < (std::size_t{1} << 20)) size_ *= 2;
    return piece;
  }
  std::size_t given() const { return given_; }

 private:
  std::string_view text_;
  std::size_t given_ = 0;
  std::size_t size_ = 64;
};

template <class Index>
std::vector<FoundJson> extract_with(std::string_view text) {
  constexpr Index kNone = CandidateMatcher<Index>::kNone;
  const std::vector<Index> close = CandidateMatcher<Index>::run(text);
  std::vector<FoundJson> found;
  std::size_t k = 0;  // ordinal of the next opener
  for (std::size_t i = 0; (i = next_opener(text, i)) < text.size(); ++i) {
    const Index end = close[k++];
    if (end == kNone) continue;
    const std::string_view candidate = text.substr(i, end - i + 1);
    std::optional<std::string> json;
    GrowingPieces pieces(candidate);
    if (json::classify(pieces)) {
      json.emplace(candidate);
    } else if (needs_repair(candidate, pieces.given())) {
      // Otherwise the repair leaves every byte the reader refused the
      // candidate on unchanged, and the reader would refuse it again.
      RepairSource repaired(candidate);
      if (json::classify(repaired)) json.emplace(std::move(repaired.output()));
    }
    if (!json) continue;
    found.push_back({i, std::size_t{end} + 1, std::move(*json)});
    // Resume after the candidate; the openers inside it keep their numbers.
    k += static_cast<std::size_t>(std::count_if(text.begin() + i + 1, text.begin() + end, is_opener));
    i = end;
  }
  return found;
}

}  // namespace

std::vector<FoundJson> extract_json_objects(std::string_view text) {
  if (text.size() < std::numeric_limits<std::uint32_t>::max()) return extract_with<std::uint32_t>(text);
  return extract_with<std::size_t>(text);
}

}  // namespace thalren::json_repair
