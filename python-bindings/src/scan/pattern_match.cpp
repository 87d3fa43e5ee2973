// Literal multi-pattern matching: PatternMatcher, PatternMatch and the
// stateless functions over the process-wide automaton cache.

#include "scan/pattern_match.hpp"

#include "families.hpp"

#include "data/wire.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pm = thalren::pattern_match;

namespace {

// One match, with its own copy of the matched text.
struct PatternMatch {
  std::uint32_t pattern_idx;
  // start and end are offsets into the searched text, and restore_match requires end - start to
  // equal the size of matched_text.
  std::uint64_t start;
  std::uint64_t end;
  std::string matched_text;
  std::string repr() const { return pm::match_repr(pattern_idx, matched_text, start, end); }
};

// The matches of one text, turned into PatternMatch objects only when the
// result is converted: the walk collects them first and keeps the transition
// table in cache instead of sharing it with a stream of fresh allocations,
// which matters for large pattern sets.
struct MatchList {
  std::vector<pm::Match> matches;
  // This is a view of the searched text, not a copy, and the matches are offsets into it. The list
  // must therefore be converted while that text still exists, which is why the Caster copies each
  // slice out.
  std::string_view text;
};

// Pickling (data/wire.hpp).
constexpr std::uint16_t kMatchLayout = 1;
// The four fields are written after the layout tag in the order pattern_idx, start, end,
// matched_text; restore_match reads them back in exactly that order, so the two functions must
// change together.
std::string save_match(const PatternMatch& m) {
  return thalren::wire::save(kMatchLayout, m.pattern_idx, m.start, m.end, m.matched_text);
}
PatternMatch restore_match(std::string_view state) {
  thalren::wire::Reader r(state, "PatternMatch", kMatchLayout);
  PatternMatch m{};
  thalren::wire::get(r, m.pattern_idx, m.start, m.end, m.matched_text);
  r.finish();
  // start is checked against end first because the subtraction is unsigned: with start 7 and end
  // 3, end - start would wrap to a huge number. With start 4 and end 9 the span is 5, so
  // matched_text must be exactly five bytes long.
  if (m.start > m.end || m.end - m.start != m.matched_text.size()) r.fail("the span disagrees with the text");
  return m;
}

// The automaton belongs to the matcher; the text is stored beside its matches so that the Caster
// can slice out the matched pieces.
MatchList matcher_find_all(const pm::PatternMatcher& m, std::string_view text) {
  return {m.automaton().find_all(text), text};
}

// Leftmost-longest, from the cache; no automaton (limits exceeded): no matches.
MatchList find_all_patterns(std::string_view text, std::span<const std::string_view> patterns,
                            bool case_insensitive) {
  // Leftmost-longest matching is fixed for this function. A pattern set over the limits therefore
  // gives an empty list rather than an error, which looks the same as a text with no match.
  const auto automaton = pm::cached_automaton(patterns, case_insensitive, /*leftmost_longest=*/true);
  if (automaton == nullptr) return {{}, text};
  return {automaton->find_all(text), text};
}

// A dict, keys in order of first match.
bind::OrderedDict<std::uint64_t, std::uint32_t> matcher_count_by_pattern(const pm::PatternMatcher& m,
                                                                        std::string_view text) {
  // The braces wrap the per-pattern counts in an OrderedDict, so the entries reach Python as a
  // dict in the order count_by_pattern produced them.
  return {m.count_by_pattern(text)};
}

}  // namespace

BIND_CLASS(PatternMatch);
BIND_CLASS(pm::PatternMatcher);

// A list of PatternMatch, each with its own copy of the matched text.
template <>
struct bind::Caster<MatchList> {
  static constexpr auto name = "list[" + class_name<PatternMatch>() + "]";
  static PyObject* cast(const MatchList& list) {
    // The list is created at full size with empty slots and held in a Ref until the release at the
    // end, so a conversion that throws partway does not leave the partly filled list owned by no
    // one.
    Ref out = check_ref(PyList_New(static_cast<Py_ssize_t>(list.matches.size())));
    for (std::size_t i = 0; i < list.matches.size(); ++i) {
      const pm::Match& m = list.matches[i];
      // PyList_SET_ITEM steals the new reference and does no bounds or error checks; that is sound
      // here only because the list is fresh and i stays below its size.
      PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i),
                      bind::cast(PatternMatch{m.pattern, m.start, m.end,
                                              std::string(list.text.substr(m.start, m.length()))}));
    }
    return out.release();
  }
};

// Each of the eight names bound here must appear in kRegistrationOrder, as exec_module checks.
const bind::Family& pattern_match_family() {
  // PatternMatcher's find_all and count_by_pattern go through the local wrappers above, so their
  // results convert as a list of PatternMatch and as an ordered dict; its other methods bind the
  // matcher's own member functions directly. PatternMatch has no init, so Python obtains one only
  // from match results or by unpickling through restore_match.
  static const bind::Family family{
      bind::Class<pm::PatternMatcher>("PatternMatcher", "Fast multi-pattern matcher using Aho-Corasick algorithm")
          .init<"PatternMatcher(patterns, case_insensitive=True)", std::span<const std::string_view>, bool>()
          .method<"find_all($self, text)", &matcher_find_all, bind::long_call>(
              "Find all matches in text (Python FFI version with owned strings)")
          .method<"get_pattern($self, idx)", &pm::PatternMatcher::get_pattern>("Get pattern at index")
          .method<"replace_all($self, text, replacement)", &pm::PatternMatcher::replace_all, bind::long_call>(
              "Replace all matches with a replacement string")
          .method<"contains_any($self, text)", &pm::PatternMatcher::contains_any, bind::long_call>("Check if text contains any pattern")
          .method<"count_matches($self, text)", &pm::PatternMatcher::count_matches, bind::long_call>("Count total number of matches")
          .method<"pattern_count($self)", &pm::PatternMatcher::pattern_count>("Get number of patterns")
          .method<"count_by_pattern($self, text)", &matcher_count_by_pattern, bind::long_call>("Count matches per pattern")
          .method<"matched_patterns($self, text)", &pm::PatternMatcher::matched_patterns, bind::long_call>(
              "Get unique pattern indices that matched")
          .method<"replace_all_with($self, text, replacements)", &pm::PatternMatcher::replace_all_with, bind::long_call>(
              "Replace matches with pattern-specific replacements")
          .method<"matched_pattern_strings($self, text)", &pm::PatternMatcher::matched_pattern_strings, bind::long_call>(
              "Get pattern strings that matched")
          .property<"case_insensitive", &pm::PatternMatcher::case_insensitive>("Whether matching is case-insensitive")
          .pickle<&pm::PatternMatcher::save_state, &pm::PatternMatcher::restore_state>(),

      bind::Class<PatternMatch>("PatternMatch",
                                  "A pattern match with owned data, copied out for the Python boundary (FFI).")
          .property<"pattern_idx", &PatternMatch::pattern_idx>("The pattern index that matched")
          .property<"matched_text", &PatternMatch::matched_text>("The matched text (owned for Python FFI)")
          .property<"start", &PatternMatch::start>("Start position in text")
          .property<"end", &PatternMatch::end>("End position in text")
          .repr<&PatternMatch::repr>()
          .pickle<&save_match, &restore_match>(),

      bind::def<"contains_any_pattern(text, patterns, case_insensitive=True)", &pm::contains_any_pattern, bind::long_call>(
          "Quick function to check if text contains any of the patterns"),
      bind::def<"find_all_patterns(text, patterns, case_insensitive=True)", &find_all_patterns, bind::long_call>(
          "Quick function to find all pattern matches in text (zero-copy internal)"),
      bind::def<"count_pattern_matches(text, patterns, case_insensitive=True)", &pm::count_pattern_matches, bind::long_call>(
          "Quick function to count pattern matches"),
      bind::def<"get_matched_pattern_indices(text, patterns, case_insensitive=True)",
                &pm::get_matched_pattern_indices, bind::long_call>("Quick function to get indices of matched patterns"),
      bind::def<"batch_contains_any(texts, patterns, case_insensitive=True)", &pm::batch_contains_any, bind::long_call>(
          "Batch check multiple texts against the same patterns"),
      bind::def<"weighted_pattern_score(text, patterns, weights, case_insensitive=True)",
                &pm::weighted_pattern_score, bind::long_call>(
          "Calculate a weighted score for pattern matches\n"
          "\n"
          "Each pattern can have a weight, and the function returns the sum of weights\n"
          "for all matched patterns (unique patterns only)."),
  };
  return family;
}
