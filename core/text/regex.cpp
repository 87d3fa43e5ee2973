// Regular expressions on RE2, with the shorthand classes translated to Unicode.
#include "text/regex.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "base/errors.hpp"
#include "text/unicode.hpp"

namespace thalren::regex {

namespace {

// ---- Shorthand classes ----------------------------------------------------

// The body of a bracket class (without the brackets) listing `ranges`.
std::string class_body(const std::vector<unicode::CodePointRange>& ranges) {
  std::string body;
  char buf[32];
  for (const unicode::CodePointRange& r : ranges) {
    if (r.first == r.last) {
      std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(r.first));
    } else {
      std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", static_cast<unsigned>(r.first),
                    static_cast<unsigned>(r.last));
    }
    body += buf;
  }
  return body;
}

struct ShorthandBodies {
  // Index: 0 = s, 1 = d, 2 = w; [0] positive body, [1] complement body.
  std::string body[3][2];
};

const ShorthandBodies& shorthand_bodies() {
  static const ShorthandBodies& bodies = *new ShorthandBodies([] {
    ShorthandBodies b;
    bool (*const members[3])(char32_t) = {&unicode::is_white_space, &unicode::is_decimal_digit,
                                          &unicode::is_word_char};
    for (int i = 0; i < 3; ++i) {
      b.body[i][0] = class_body(unicode::code_point_ranges(members[i], true));
      b.body[i][1] = class_body(unicode::code_point_ranges(members[i], false));
    }
    return b;
  }());
  return bodies;
}

int shorthand_index(char c) {
  switch (c) {
    case 's': case 'S': return 0;
    case 'd': case 'D': return 1;
    case 'w': case 'W': return 2;
    default: return -1;
  }
}

inline bool is_negated_shorthand(char c) { return c == 'S' || c == 'D' || c == 'W'; }

// ---- Engine options -------------------------------------------------------

RE2::Options engine_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  options.set_longest_match(false);
  // The Unicode classes make programs larger than RE2's defaults expect;
  // give the program and its lazily built DFA room so searches stay on the
  // fast path. Memory is only used as states are actually built.
  options.set_max_mem(int64_t{64} << 20);
  return options;
}

// RE2 cannot tell an empty group from a missing one when the text pointer is
// null; searching a non-null empty string avoids that.
inline re2::StringPiece piece(std::string_view text) {
  static const char kEmpty[1] = {0};
  return text.data() ? re2::StringPiece(text.data(), text.size()) : re2::StringPiece(kEmpty, 0);
}

}  // namespace

std::string translate_shorthands(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  const std::size_t n = pattern.size();
  std::size_t i = 0;
  bool in_class = false;
  while (i < n) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      char e = pattern[i + 1];
      int idx = shorthand_index(e);
      if (idx >= 0) {
        const ShorthandBodies& b = shorthand_bodies();
        bool neg = is_negated_shorthand(e);
        if (in_class) {
          out += b.body[idx][neg ? 1 : 0];
          // A '-' after a class is a literal; after the spelled-out body,
          // whose last item may be a single character, it would open a range.
          if (i + 2 < n && pattern[i + 2] == '-') {
            out += "\\-";
            ++i;
          }
        } else {
          out += neg ? "[^" : "[";
          out += b.body[idx][0];
          out += ']';
        }
        i += 2;
        continue;
      }
      if (e == 'Q' && !in_class) {
        // Literal run up to \E (or the end): copied untouched.
        std::size_t stop = pattern.find("\\E", i + 2);
        std::size_t upto = stop == std::string_view::npos ? n : stop + 2;
        out.append(pattern.substr(i, upto - i));
        i = upto;
        continue;
      }
      out += c;
      out += e;
      i += 2;
      continue;
    }
    if (!in_class) {
      if (c == '[') {
        in_class = true;
        out += c;
        ++i;
        if (i < n && pattern[i] == '^') out += pattern[i++];
        // A ']' right after the opening bracket (or its '^') is a literal.
        if (i < n && pattern[i] == ']') out += pattern[i++];
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    // Inside a bracket class.
    if (c == '[' && i + 1 < n && pattern[i + 1] == ':') {
      std::size_t stop = pattern.find(":]", i + 2);
      if (stop != std::string_view::npos) {
        out.append(pattern.substr(i, stop + 2 - i));
        i = stop + 2;
        continue;
      }
    }
    if (c == ']') in_class = false;
    out += c;
    ++i;
  }
  return out;
}

// ---- Line analysis ----------------------------------------------------------

namespace {

// Whether a match of `pattern` may contain "\n", read from the expression as
// written (before translation, so the shorthands mean what this module makes
// them mean). Conservative: anything not understood counts as "may".
bool pattern_can_span_lines(std::string_view pattern) {
  const std::size_t n = pattern.size();
  // Any (?s) anywhere lets `.` match "\n"; scoping is not tracked.
  bool dot_nl = false;
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (pattern[i] != '(' || pattern[i + 1] != '?') continue;
    for (std::size_t j = i + 2; j < n && pattern[j] != ')' && pattern[j] != ':'; ++j) {
      if (pattern[j] == 's') dot_nl = true;
    }
  }
  // Whether an escape (the character after the backslash) stands for a set
  // holding "\n": 1 yes, 0 no, -1 not understood.
  auto escape_has_nl = [](char e) -> int {
    switch (e) {
      case 's': case 'S': case 'D': case 'W': return e != 'S';
      case 'd': case 'w': case 't': case 'r': case 'f': case 'v': case 'a': return 0;
      case 'n': return 1;
      default: break;
    }
    const unsigned char u = static_cast<unsigned char>(e);
    // Escaped punctuation is that character.
    return u < 0x80 && std::ispunct(u) ? 0 : -1;
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 >= n) return true;
      const char e = pattern[i + 1];
      if (e != 'b' && e != 'B' && escape_has_nl(e) != 0) return true;
      i += 2;
      continue;
    }
    if (c == '\n' || (c == '.' && dot_nl)) return true;
    if (c != '[') {
      ++i;
      continue;
    }
    // A bracket class: holds "\n" when a positive one lists it, or a negated
    // one does not.
    ++i;
    const bool negated = i < n && pattern[i] == '^';
    if (negated) ++i;
    bool lists_nl = false;
    bool first = true;
    for (;; first = false) {
      if (i >= n) return true;
      char lo = pattern[i];
      if (lo == ']' && !first) break;
      if (lo == '[') return true;  // [:class:] and the like
      if (lo == '\\') {
        if (i + 1 >= n) return true;
        const int has = escape_has_nl(pattern[i + 1]);
        if (has < 0) return true;
        lists_nl = lists_nl || has == 1;
        i += 2;
        if (i < n && pattern[i] == '-' && i + 1 < n && pattern[i + 1] != ']') return true;
        continue;
      }
      char hi = lo;
      if (i + 2 < n && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
        hi = pattern[i + 2];
        if (hi == '\\' || hi == '[') return true;
        i += 3;
      } else {
        ++i;
      }
      const unsigned char ulo = static_cast<unsigned char>(lo), uhi = static_cast<unsigned char>(hi);
      if (ulo <= '\n' && '\n' <= uhi) lists_nl = true;
    }
    ++i;  // the closing bracket
    if (lists_nl != negated) return true;
  }
  return false;
}

}  // namespace

// ---- Regex ----------------------------------------------------------------

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
  std::string translated = translate_shorthands(pattern);
  re_ = std::make_unique<re2::RE2>(translated, engine_options());
  if (!re_->ok()) {
    std::string message = "invalid regular expression: " + re_->error();
    if (re_->error_code() == re2::RE2::ErrorPatternTooLarge) {
      message = "regular expression too large";
    }
    throw ValueError(message);
  }
  can_span_lines_ = pattern_can_span_lines(pattern);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

int Regex::capture_count() const { return re_->NumberOfCapturingGroups(); }

bool Regex::is_match(std::string_view text) const {
  re2::StringPiece t = piece(text);
  return re_->Match(t, 0, t.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

bool Regex::is_match(std::string_view text, std::size_t from, std::size_t to) const {
  re2::StringPiece t = piece(text);
  to = std::min(to, t.size());
  if (from > to) return false;
  return re_->Match(t, from, to, re2::RE2::UNANCHORED, nullptr, 0);
}

bool Regex::find(std::string_view text, std::size_t from, Match& out, int groups) const {
  return find(text, from, text.size(), out, groups);
}

bool Regex::find(std::string_view text, std::size_t from, std::size_t to, Match& out, int groups) const {
  const int available = capture_count();
  if (groups < 0 || groups > available) groups = available;
  const int nsub = groups + 1;
  re2::StringPiece t = piece(text);
  to = std::min(to, t.size());
  if (from > to) return false;

  // Up to 16 groups live on the stack; more is rare enough to allocate.
  re2::StringPiece stack_sub[17];
  std::vector<re2::StringPiece> heap_sub;
  re2::StringPiece* sub = stack_sub;
  if (nsub > 17) {
    heap_sub.resize(static_cast<std::size_t>(nsub));
    sub = heap_sub.data();
  }
  if (!re_->Match(t, from, to, re2::RE2::UNANCHORED, sub, nsub)) return false;

  out.subject_ = std::string_view(t.data(), t.size());
  out.groups_.resize(static_cast<std::size_t>(nsub));
  for (int g = 0; g < nsub; ++g) {
    Span& s = out.groups_[static_cast<std::size_t>(g)];
    if (sub[g].data() == nullptr) {
      s = Span{};
    } else {
      s.start = static_cast<std::size_t>(sub[g].data() - t.data());
      s.end = s.start + sub[g].size();
      s.matched = true;
    }
  }
  return true;
}

std::size_t Regex::match_end_at(std::string_view text, std::size_t at) const {
  re2::StringPiece t = piece(text);
  if (at > t.size()) return std::string_view::npos;
  re2::StringPiece whole;
  if (!re_->Match(t, at, t.size(), re2::RE2::ANCHOR_START, &whole, 1)) return std::string_view::npos;
  return static_cast<std::size_t>(whole.data() - t.data()) + whole.size();
}

std::vector<Span> Regex::find_all(std::string_view text) const {
  std::vector<Span> spans;
  MatchIterator it(*this, text, 0);
  while (it.next()) spans.push_back(it.match().span(0));
  return spans;
}

bool Regex::match_at(std::string_view text, std::size_t at, std::size_t& end) const {
  re2::StringPiece t = piece(text);
  if (at > t.size()) return false;
  re2::StringPiece m;
  if (!re_->Match(t, at, t.size(), re2::RE2::ANCHOR_START, &m, 1)) return false;
  end = static_cast<std::size_t>(m.data() - t.data()) + m.size();
  return true;
}

namespace {

// `text` with every match replaced, into `out`; false (and `out` untouched)
// when nothing matches.
bool replace_matches(const Regex& re, std::string_view text, std::string_view replacement,
                     std::string& out) {
  MatchIterator it(re, text, 0);
  if (!it.next()) return false;
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  do {
    const Match& m = it.match();
    result.append(text.substr(copied, m.start() - copied));
    result.append(replacement);
    copied = m.end();
  } while (it.next());
  result.append(text.substr(copied));
  out = std::move(result);
  return true;
}

}  // namespace

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  if (!replace_matches(*this, text, replacement, out)) return std::string(text);
  return out;
}

bool Regex::replace_all_in_place(std::string& text, std::string_view replacement) const {
  return replace_matches(*this, text, replacement, text);
}

// ---- MatchIterator --------------------------------------------------------

MatchIterator::MatchIterator(const Regex& re, std::string_view text, int groups)
    : MatchIterator(re, text, 0, text.size(), groups) {}

MatchIterator::MatchIterator(const Regex& re, std::string_view text, std::size_t from, std::size_t to,
                             int groups)
    : re_(&re), text_(text), groups_(groups), pos_(from), to_(std::min(to, text.size())) {}

bool MatchIterator::next() {
  while (!done_) {
    if (pos_ > to_ || !re_->find(text_, pos_, to_, match_, groups_)) {
      done_ = true;
      return false;
    }
    const std::size_t start = match_.start(), end = match_.end();
    if (start == end) {
      // Resume one whole character later; at the end of the range, stop.
      if (end >= to_) {
        done_ = true;
      } else {
        pos_ = end + unicode::char_length_at(text_, end);
      }
      if (start == last_end_) continue;  // adjacent to the previous match
    } else {
      pos_ = end;
    }
    last_end_ = end;
    return true;
  }
  return false;
}

// ---- RegexSet ---------------------------------------------------------------

struct RegexSet::Impl {
  Impl() : set(engine_options(), re2::RE2::UNANCHORED) {}
  re2::RE2::Set set;
  // Used when the set's automaton runs out of memory on some input.
  std::vector<Regex> fallback;
};

RegexSet::RegexSet(const std::vector<std::string_view>& patterns)
    : impl_(std::make_unique<Impl>()), size_(patterns.size()) {
  for (std::string_view p : patterns) {
    impl_->fallback.emplace_back(p);  // validates, ValueError on a bad pattern
    std::string error;
    if (impl_->set.Add(translate_shorthands(p), &error) < 0) {
      throw ValueError("invalid regular expression: " + error);
    }
  }
  if (!impl_->set.Compile()) throw ValueError("regular expression set too large");
}

RegexSet::~RegexSet() = default;

bool RegexSet::any_match(std::string_view text) const {
  re2::RE2::Set::ErrorInfo info{};
  std::vector<int> hits;
  if (impl_->set.Match(piece(text), nullptr, &info)) return true;
  if (info.kind == re2::RE2::Set::kNoError) return false;
  for (const Regex& re : impl_->fallback) {
    if (re.is_match(text)) return true;
  }
  return false;
}

std::vector<int> RegexSet::matching(std::string_view text) const {
  re2::RE2::Set::ErrorInfo info{};
  std::vector<int> hits;
  if (impl_->set.Match(piece(text), &hits, &info)) {
    std::sort(hits.begin(), hits.end());
    return hits;
  }
  hits.clear();
  if (info.kind == re2::RE2::Set::kNoError) return hits;
  for (std::size_t i = 0; i < impl_->fallback.size(); ++i) {
    if (impl_->fallback[i].is_match(text)) hits.push_back(static_cast<int>(i));
  }
  return hits;
}

}  // namespace thalren::regex
