// Compiled regular expressions on a linear-time engine (RE2).
//
// Untrusted model output is searched with these expressions, so the engine
// must never backtrack: every search is linear in the text length.
//
// Expressions are written with Perl-style syntax and the following semantics,
// which differ from RE2's own defaults and are provided by a translation step
// applied before compiling:
//   - `\s` is the Unicode White_Space set, `\d` the decimal digits (Nd), `\w`
//     the Unicode word characters (Alphabetic, marks, Nd, connector
//     punctuation, Join_Control). Their negations `\S`, `\D`, `\W` are the
//     complements. All six work inside and outside brackets ([^\s'"], [\w-]).
//   - `$` without (?m) matches only at the very end of the text; `^` without
//     (?m) only at its start. `.` never matches "\n" unless (?s) is set.
//   - Alternation is leftmost-first (Perl order), not leftmost-longest.
// `\b` and `\B` keep RE2's ASCII word-boundary meaning.
//
// All offsets are UTF-8 byte offsets into the searched text, end exclusive.
// The text is expected to be valid UTF-8 (every str from Python is).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace re2 {
class RE2;
}

namespace thalren::regex {

// Rewrites the shorthand classes \s \d \w \S \D \W of `pattern` into explicit
// Unicode classes, leaving everything else untouched (including escaped
// backslashes and \Q...\E literal runs). Exposed for testing.
std::string translate_shorthands(std::string_view pattern);

// A span of the searched text; `matched` is false for a capture group that
// did not take part in the match (its offsets are then 0).
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool matched = false;
  std::size_t size() const { return end - start; }
};

class Regex;

// One match: group 0 is the whole match, groups 1..n the capture groups that
// were requested when iterating. Views refer to the searched text.
class Match {
 public:
  std::size_t start() const { return groups_[0].start; }
  std::size_t end() const { return groups_[0].end; }
  std::string_view text() const { return subject_.substr(start(), end() - start()); }
  // Number of groups held, including group 0.
  std::size_t group_count() const { return groups_.size(); }
  const Span& span(std::size_t group) const { return groups_[group]; }
  // The text of a group; empty when the group did not participate.
  std::string_view group(std::size_t group) const {
    const Span& s = groups_[group];
    return s.matched ? subject_.substr(s.start, s.end - s.start) : std::string_view();
  }

 private:
  friend class Regex;
  friend class MatchIterator;
  std::string_view subject_;
  std::vector<Span> groups_;
};

// An immutable compiled expression; safe to share between threads (the
// engine keeps its per-search scratch space in a thread-safe pool).
class Regex {
 public:
  // Compiles `pattern` after translating its shorthand classes. An invalid
  // pattern throws thalren::ValueError with the engine's description.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The pattern as written by the caller (before translation).
  const std::string& pattern() const { return pattern_; }
  // Number of capture groups (not counting group 0).
  int capture_count() const;

  // False when no match can contain "\n", decided from the expression when
  // it is compiled; true when that cannot be shown. Then every match lies
  // inside one line, and searching a line (with the rest of the text as
  // context) finds exactly the matches a search of the whole text finds there.
  bool can_span_lines() const { return can_span_lines_; }

  // True if the expression matches anywhere in `text`. Computes no positions.
  bool is_match(std::string_view text) const;
  // True if a match lies inside text[from, to); the text around that range is
  // context only (for ^, $ and \b), as it is for a search of the whole text.
  bool is_match(std::string_view text, std::size_t from, std::size_t to) const;

  // The leftmost-first match starting the search at byte `from` (the text
  // before `from` still serves as context for ^ and \b). `groups` is how many
  // capture groups to report besides group 0 (clamped to capture_count();
  // -1 = all). Returns false when there is no match.
  bool find(std::string_view text, std::size_t from, Match& out, int groups = -1) const;
  // The same limited to matches that end by `to` (<= text.size()); the text
  // from `to` on is context only.
  bool find(std::string_view text, std::size_t from, std::size_t to, Match& out, int groups = -1) const;

  // The end of the leftmost-first match that starts exactly at byte `at` (the
  // text before `at` still serves as context), or std::string_view::npos
  // when none starts there. One forward pass and no match object: for
  // callers that walk a text match by match, such as tokenisers whose
  // expression matches at every position.
  std::size_t match_end_at(std::string_view text, std::size_t at) const;

  // Calls `fn(const Match&)` for each successive non-overlapping match, left
  // to right; `fn` may return void, or bool (false stops the iteration).
  template <class Fn>
  void for_each_match(std::string_view text, Fn&& fn, int groups = 0) const;
  // The same over the matches inside text[from, to), which are the whole
  // text's matches there when no match can cross `from` or `to`.
  template <class Fn>
  void for_each_match(std::string_view text, std::size_t from, std::size_t to, Fn&& fn, int groups = 0) const;

  // All matches (whole-match spans only).
  std::vector<Span> find_all(std::string_view text) const;

  // The leftmost-first match that starts exactly at byte `at` (the text
  // before `at` still serves as context); returns whether there is one and
  // sets `end` to its end.
  bool match_at(std::string_view text, std::size_t at, std::size_t& end) const;

  // Replaces every match (iteration as above) with `replacement`, inserted
  // literally (no group references).
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // The same in place; leaves `text` untouched (no copy) and returns false
  // when nothing matches.
  bool replace_all_in_place(std::string& text, std::string_view replacement) const;

 private:
  std::string pattern_;
  std::unique_ptr<re2::RE2> re_;
  bool can_span_lines_ = true;
};

// Successive non-overlapping matches, left to right. After an empty match the
// search resumes one whole character later, and an empty match is never
// reported at the offset where the previous match ended.
//
//   MatchIterator it(re, text);
//   while (it.next()) use(it.match());
class MatchIterator {
 public:
  MatchIterator(const Regex& re, std::string_view text, int groups = 0);
  // Only the matches inside text[from, to), with the text around as context;
  // `to` is clamped to the text and plays the part of the end.
  MatchIterator(const Regex& re, std::string_view text, std::size_t from, std::size_t to, int groups = 0);
  bool next();
  const Match& match() const { return match_; }

 private:
  const Regex* re_;
  std::string_view text_;
  int groups_;
  std::size_t pos_ = 0;
  std::size_t to_ = 0;
  std::size_t last_end_ = static_cast<std::size_t>(-1);
  bool done_ = false;
  Match match_;
};

// Tests many expressions against one text in a single pass (RE2::Set): the
// answer is the set of expression indices that match somewhere.
class RegexSet {
 public:
  // Each pattern is translated like Regex's; invalid -> ValueError.
  explicit RegexSet(const std::vector<std::string_view>& patterns);
  ~RegexSet();
  RegexSet(const RegexSet&) = delete;
  RegexSet& operator=(const RegexSet&) = delete;

  std::size_t size() const { return size_; }
  // True if any expression matches.
  bool any_match(std::string_view text) const;
  // Indices (ascending) of every expression that matches somewhere in `text`.
  std::vector<int> matching(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t size_ = 0;
};

template <class Fn>
void Regex::for_each_match(std::string_view text, Fn&& fn, int groups) const {
  for_each_match(text, 0, text.size(), fn, groups);
}

template <class Fn>
void Regex::for_each_match(std::string_view text, std::size_t from, std::size_t to, Fn&& fn, int groups) const {
  MatchIterator it(*this, text, from, to, groups);
  while (it.next()) {
    if constexpr (std::is_same_v<decltype(fn(it.match())), bool>) {
      if (!fn(it.match())) return;
    } else {
      fn(it.match());
    }
  }
}

}  // namespace thalren::regex
