#include "structured/json_repair.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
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

// True when repairing `s` would change it: an apostrophe, or True, False or
// None somewhere. (Inside double-quoted strings these would be copied, so a
// hit there only costs a rebuild that yields the same text.)
bool needs_repair(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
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

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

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
// levels where side has more). A level is a list of openers that share their
// closer. Every opener is pushed, joined and closed once: linear time.
struct Matches {
  std::vector<std::size_t> pos;    // openers in text order
  std::vector<std::size_t> close;  // matching closer, or kNone
};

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

Matches match_candidates(std::string_view text) {
  Matches m;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' || text[i] == '[') m.pos.push_back(i);
  }
  m.close.assign(m.pos.size(), kNone);
  if (m.pos.empty()) return m;

  struct Level {
    std::size_t head, tail;  // a list of openers linked through `next`
  };
  std::vector<std::size_t> next(m.pos.size(), kNone);
  std::deque<Level> main_levels[2];       // by kind: 0 braces, 1 brackets
  std::vector<std::size_t> side_open[2];  // side's open openers, innermost last
  Scan main = Scan::kOut, side = Scan::kDead;
  std::size_t ordinal = 0;

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      const int kind = c == '[';
      const std::size_t o = ordinal++;
      if (main == Scan::kOut) {
        main_levels[kind].push_back({o, o});
      } else {
        if (side == Scan::kDead) side = Scan::kOut;
        side_open[kind].push_back(o);
      }
    } else if (c == '}' || c == ']') {
      const int kind = c == ']';
      if (main == Scan::kOut) {
        if (!main_levels[kind].empty()) {
          for (std::size_t o = main_levels[kind].back().head; o != kNone; o = next[o]) m.close[o] = i;
          main_levels[kind].pop_back();
        }
      } else if (side == Scan::kOut && !side_open[kind].empty()) {
        m.close[side_open[kind].back()] = i;
        side_open[kind].pop_back();
      }
    } else if (c != '"' && c != '\\' && main != Scan::kEscape && side != Scan::kEscape) {
      continue;  // no state changes
    }
    main = step(main, c);
    if (side == Scan::kDead) continue;
    side = step(side, c);
    if (side != main) continue;
    for (int kind = 0; kind < 2; ++kind) {
      std::deque<Level>& levels = main_levels[kind];
      std::vector<std::size_t>& open = side_open[kind];
      const std::size_t shared = std::min(levels.size(), open.size());
      for (std::size_t t = 1; t <= shared; ++t) {
        Level& level = levels[levels.size() - t];
        const std::size_t o = open[open.size() - t];
        next[level.tail] = o;
        level.tail = o;
      }
      for (std::size_t t = shared + 1; t <= open.size(); ++t) {
        const std::size_t o = open[open.size() - t];
        levels.push_front({o, o});
      }
      open.clear();
    }
    side = Scan::kDead;
  }
  return m;
}

}  // namespace

std::vector<FoundJson> extract_json_objects(std::string_view text) {
  std::vector<FoundJson> found;
  const Matches m = match_candidates(text);
  std::size_t resume = 0;
  for (std::size_t k = 0; k < m.pos.size(); ++k) {
    const std::size_t start = m.pos[k], close = m.close[k];
    if (start < resume || close == kNone) continue;
    const std::string_view candidate = text.substr(start, close - start + 1);
    if (json::classify(candidate)) {
      found.push_back({start, close + 1, std::string(candidate)});
      resume = close + 1;
      continue;
    }
    RepairSource repaired(candidate);
    if (json::classify(repaired)) {
      found.push_back({start, close + 1, std::move(repaired.output())});
      resume = close + 1;
    }
  }
  return found;
}

}  // namespace thalren::json_repair
