// Response sanitising: cleanup, markup stripping, garbage and leakage checks.
#include "scan/sanitizer.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/builtin_table.hpp"
#include "text/lines.hpp"
#include "text/regex.hpp"
#include "text/replace.hpp"
#include "text/unicode.hpp"

namespace thalren::sanitizer {
namespace {

struct CompiledLeakage {
  regex::Regex re;
  std::string_view name;
};

template <class Rows, class Project>
std::vector<std::string_view> pattern_list(const Rows& rows, Project project) {
  std::vector<std::string_view> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(project(row));
  return out;
}

// The process-wide expression tables, compiled on first use. Besides the
// per-row expressions, the leakage table has a one-pass set over all of its
// rows: when it finds nothing, no row needs a pass. (The cleanup rows are read
// by the scanners below.)
struct Tables {
  regex::Regex valid_tool_name{VALID_TOOL_NAME};
  regex::RegexSet garbage_any{pattern_list(GARBAGE_PATTERNS, [](std::string_view p) { return p; })};
  std::vector<CompiledLeakage> leakage;
  regex::RegexSet leakage_any{
      pattern_list(LEAKAGE_PATTERNS, [](const LeakageRule& r) { return r.pattern; })};

  Tables() {
    leakage.reserve(LEAKAGE_PATTERNS.size());
    for (const LeakageRule& rule : LEAKAGE_PATTERNS)
      leakage.push_back({regex::Regex(rule.pattern), rule.name});
  }
};

// The expressions are fixed: one that fails to compile is a broken build.
const Tables& tables() {
  static const Tables& t =
      *new Tables(build_builtin_table("Failed to compile sanitizer patterns", [] { return Tables(); }));
  return t;
}

// Splits into lines (a "\r" before "\n" belongs to the line end; a final line
// end opens no extra line), keeps the lines for which `keep(trimmed_start)`
// holds, and joins them with "\n".
template <class Keep>
std::string filter_lines(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  lines::for_each_line(text, [&](std::string_view line) {
    // The prefixes tested end in no whitespace, so trimming the start is
    // enough to decide "the trimmed line starts with". ASCII whitespace is
    // skipped inline; the decoder is needed only at a non-ASCII byte.
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || (line[lead] >= '\t' && line[lead] <= '\r'))) ++lead;
    std::string_view rest = line.substr(lead);
    if (!rest.empty() && static_cast<unsigned char>(rest.front()) >= 0x80) rest = unicode::trim_start(rest);
    if (!keep(rest)) return;
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  });
  return out;
}

// Appends the words of `text` (maximal runs of non-White_Space characters) to
// `out`, separated by single spaces.
class WordJoiner {
 public:
  explicit WordJoiner(std::string& out) : out_(out) {}

  void append(std::string_view text) {
    std::size_t pos = 0;
    std::size_t word = std::string_view::npos;  // start of the current word
    while (pos < text.size()) {
      if (const std::size_t space = unicode::white_space_length(text, pos)) {
        if (word != std::string_view::npos) emit(text.substr(word, pos - word));
        word = std::string_view::npos;
        separate();
        pos += space;
      } else {
        if (word == std::string_view::npos) word = pos;
        ++pos;
      }
    }
    if (word != std::string_view::npos) emit(text.substr(word));
  }

  // A word boundary (whitespace, or a removed tag).
  void separate() { pending_space_ = true; }

 private:
  void emit(std::string_view word) {
    if (pending_space_ && !out_.empty()) out_.push_back(' ');
    pending_space_ = false;
    out_.append(word);
  }

  std::string& out_;
  bool pending_space_ = false;
};

// ---- The cleanup rows, read directly ---------------------------------------
//
// Each row is a fixed expression; these scanners give the engine's leftmost,
// non-overlapping matches of it (tests check them against the expressions).
// Every match begins with a byte that is rare in prose ("<", "{", "\n"), so
// the search is a byte search (memchr), where the engine would run its
// automaton over every byte.

constexpr std::size_t kNone = std::string_view::npos;

// Replaces every span that `next(text, from)` reports (as {start, end}, start
// == kNone for none left), left to right, by `replacement`. The text is copied
// only when something matched.
template <class Next>
void replace_spans(std::string& text, std::string_view replacement, Next next) {
  std::pair<std::size_t, std::size_t> m = next(std::string_view(text), 0);
  if (m.first == kNone) return;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  do {
    out.append(text, copied, m.first - copied);
    out.append(replacement);
    copied = m.second;
    m = next(std::string_view(text), copied);
  } while (m.first != kNone);
  out.append(text, copied, kNone);
  text = std::move(out);
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const std::size_t n = unicode::white_space_length(text, pos);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

// Row 0, `(</\w+>\s*){3,}`: at a "</", the greedy repetition takes every whole
// "</" word ">" whitespace group in a row (a group begins with "<", which no
// whitespace run swallows), and matches when there are three or more. A
// start inside a shorter run finds fewer groups still, so the search goes on
// from the next "</".
std::size_t closing_tag_group(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || text[at] != '<' || text[at + 1] != '/') return kNone;
  std::size_t p = at + 2;
  const std::size_t word = p;
  while (p < text.size()) {
    const unicode::Decoded d = unicode::decode_at(text, p);
    if (!unicode::is_word_char(d.code_point)) break;
    p += d.length;
  }
  if (p == word || p >= text.size() || text[p] != '>') return kNone;
  return skip_white_space(text, p + 1);
}

std::pair<std::size_t, std::size_t> next_closing_tag_run(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find("</", from); at != kNone; at = text.find("</", at + 1)) {
    std::size_t end = at;
    int groups = 0;
    for (std::size_t next; (next = closing_tag_group(text, end)) != kNone; end = next) ++groups;
    if (groups >= 3) return {at, end};
  }
  return {kNone, kNone};
}

// Rows 1-4, `</?WORD[^>]*>`: a match starts at a "<" followed by WORD or by
// "/" and WORD, and the greedy class (anything but ">", newlines included)
// runs to the first ">" after WORD. Without one, no later "<" has one either.
std::pair<std::size_t, std::size_t> next_tag(std::string_view text, std::size_t from, std::string_view word) {
  for (std::size_t lt = text.find('<', from); lt != kNone; lt = text.find('<', lt + 1)) {
    const std::size_t at = lt + 1 < text.size() && text[lt + 1] == '/' ? lt + 2 : lt + 1;
    if (text.substr(at, word.size()) != word) continue;
    const std::size_t gt = text.find('>', at + word.size());
    if (gt == kNone) break;
    return {lt, gt + 1};
  }
  return {kNone, kNone};
}

// Row 5, `\{"name":\s*"[^"]+",\s*"arguments":\s*\{[^}]*\}\}`: each part is
// decided without giving anything back (a whitespace run is followed by a
// quote or brace, the quoted name runs to the next quote, the arguments to
// the first "}", which must be followed by another).
std::size_t inline_call_end(std::string_view text, std::size_t at) {
  constexpr std::string_view kName = R"({"name":)";
  constexpr std::string_view kArguments = R"("arguments":)";
  std::size_t p = skip_white_space(text, at + kName.size());
  if (p >= text.size() || text[p] != '"') return kNone;
  const std::size_t close = text.find('"', p + 1);
  if (close == kNone || close == p + 1) return kNone;
  p = close + 1;
  if (p >= text.size() || text[p] != ',') return kNone;
  p = skip_white_space(text, p + 1);
  if (text.substr(p, kArguments.size()) != kArguments) return kNone;
  p = skip_white_space(text, p + kArguments.size());
  if (p >= text.size() || text[p] != '{') return kNone;
  const std::size_t brace = text.find('}', p + 1);
  if (brace == kNone || brace + 1 >= text.size() || text[brace + 1] != '}') return kNone;
  return brace + 2;
}

std::pair<std::size_t, std::size_t> next_inline_call(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find(R"({"name":)", from); at != kNone; at = text.find(R"({"name":)", at + 1)) {
    const std::size_t end = inline_call_end(text, at);
    if (end != kNone) return {at, end};
  }
  return {kNone, kNone};
}

// Row 6, `\n{4,}`: a run of four or more newlines, whole.
std::pair<std::size_t, std::size_t> next_blank_run(std::string_view text, std::size_t from) {
  const std::size_t at = text.find("\n\n\n\n", from);
  if (at == kNone) return {kNone, kNone};
  std::size_t end = at + 4;
  while (end < text.size() && text[end] == '\n') ++end;
  return {at, end};
}

// The word of a `</?WORD[^>]*>` row.
constexpr std::string_view tag_word(std::string_view pattern) {
  return pattern.substr(3, pattern.size() - 3 - 6);
}
constexpr bool is_tag_row(std::string_view pattern) {
  return pattern.starts_with("</?") && pattern.ends_with("[^>]*>");
}

static_assert(CLEANUP_PATTERNS[0].pattern == R"((</\w+>\s*){3,})" && CLEANUP_PATTERNS[0].replacement.empty());
static_assert(is_tag_row(CLEANUP_PATTERNS[1].pattern) && is_tag_row(CLEANUP_PATTERNS[2].pattern) &&
              is_tag_row(CLEANUP_PATTERNS[3].pattern) && is_tag_row(CLEANUP_PATTERNS[4].pattern));
static_assert(CLEANUP_PATTERNS[5].pattern == R"(\{"name":\s*"[^"]+",\s*"arguments":\s*\{[^}]*\}\})");
static_assert(CLEANUP_PATTERNS[6].pattern == R"(\n{4,})" && CLEANUP_PATTERNS[6].replacement == "\n\n\n");

void apply_cleanup_rows(std::string& out) {
  replace_spans(out, "", next_closing_tag_run);
  for (std::size_t row = 1; row <= 4; ++row) {
    const std::string_view word = tag_word(CLEANUP_PATTERNS[row].pattern);
    replace_spans(out, CLEANUP_PATTERNS[row].replacement,
                  [word](std::string_view text, std::size_t from) { return next_tag(text, from, word); });
  }
  replace_spans(out, "", next_inline_call);
  replace_spans(out, CLEANUP_PATTERNS[6].replacement, next_blank_run);
}

// ---- The leakage rows' prefilter --------------------------------------------
//
// Each leakage row is a case-insensitive phrase and `.*`. The engine folds
// case by Unicode rules, under which the only non-ASCII characters equal to an
// ASCII letter are U+017F (s) and U+212A (k); so a piece of the phrase without
// "s" and "k" occurs, ASCII letters in either case, wherever the row matches.
// A row whose piece is absent cannot match and is skipped. The piece is found
// from one of its rarer letters, by memchr for each case.
struct LeakagePiece {
  std::string_view piece;  // lower case, no "s" or "k"
  char rare;               // a letter of `piece`
};

constexpr std::array<LeakagePiece, 7> kLeakagePieces = {{
    {"do not invent any new ", 'v'},
    {"the parameter value ", 'v'},
    {"if you want to call multiple function", 'y'},
    {"urround the function call", 'f'},
    {"are required unle", 'q'},
    {"not allowed to directly acce", 'y'},
    {"begin by calling li", 'y'},
}};

constexpr bool is_folded_piece(std::string_view pattern, const LeakagePiece& p) {
  if (p.piece.find_first_of("skSK") != std::string_view::npos || p.piece.find(p.rare) == std::string_view::npos) {
    return false;
  }
  for (std::size_t at = 0; at + p.piece.size() <= pattern.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < p.piece.size() && same; ++i) {
      same = unicode::ascii_lower(pattern[at + i]) == p.piece[i];
    }
    if (same) return true;
  }
  return false;
}

constexpr bool pieces_fit_rows() {
  for (std::size_t row = 0; row < LEAKAGE_PATTERNS.size(); ++row) {
    if (!LEAKAGE_PATTERNS[row].pattern.starts_with("(?i)") || !LEAKAGE_PATTERNS[row].pattern.ends_with(".*") ||
        !is_folded_piece(LEAKAGE_PATTERNS[row].pattern, kLeakagePieces[row])) {
      return false;
    }
  }
  return true;
}
static_assert(pieces_fit_rows());

bool contains_piece(std::string_view text, const LeakagePiece& p) {
  const std::size_t k = p.piece.find(p.rare);
  for (const char c : {p.rare, unicode::ascii_upper(p.rare)}) {
    for (std::size_t at = text.find(c, k); at != kNone; at = text.find(c, at + 1)) {
      const std::size_t start = at - k;
      if (start + p.piece.size() > text.size()) break;
      bool same = true;
      for (std::size_t i = 0; i < p.piece.size() && same; ++i) {
        same = unicode::ascii_lower(text[start + i]) == p.piece[i];
      }
      if (same) return true;
    }
  }
  return false;
}

}  // namespace

std::string sanitize_response(std::string_view text) {
  if (text.empty()) return std::string();
  const Tables& t = tables();
  std::string out(text);

  // Each cleanup step sees the previous step's result.
  apply_cleanup_rows(out);

  if (out.find(thinking_markers::kMarkerLead) != std::string::npos) {
    // A token rarely occurs: std::string::find (memchr for the first byte)
    // rules it out faster than the replacement's linear search would.
    for (std::string_view token : THINKING_TOKENS) {
      if (out.find(token) != std::string::npos) text::replace_all(out, token, "");
    }
  }

  // Only rows whose phrase may occur run through the engine.
  for (std::size_t row = 0; row < t.leakage.size(); ++row) {
    if (contains_piece(out, kLeakagePieces[row])) t.leakage[row].re.replace_all_in_place(out, "");
  }

  std::string kept = filter_lines(out, [](std::string_view line) {
    return !(line.starts_with(R"({"name":)") || line.starts_with("</"));
  });
  kept = filter_lines(kept, [](std::string_view line) {
    return !(line.starts_with("parameter=") || line.starts_with("<parameter"));
  });
  return std::string(unicode::trim(kept));
}

std::string strip_markup(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  out.reserve(text.size());
  WordJoiner words(out);
  // MARKUP_PATTERN, `<[^>]+>`, matched directly: the leftmost match starts at
  // the first "<" that is followed, after at least one other character, by a
  // ">", and ends at that first ">" (the class excludes it). "<" and ">" are
  // ASCII, so byte searches never split a character.
  std::size_t pos = 0;
  std::size_t lt = text.find('<');
  while (lt != std::string_view::npos) {
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) break;  // no later "<" can close either
    if (gt == lt + 1) {  // "<>" is not a tag; its "<" is plain text
      lt = text.find('<', lt + 1);
      continue;
    }
    words.append(text.substr(pos, lt - pos));
    words.separate();  // the tag becomes a space
    pos = gt + 1;
    lt = text.find('<', pos);
  }
  words.append(text.substr(pos));
  return out;
}

bool is_garbage_content(std::string_view content) {
  if (content.empty()) return false;
  return tables().garbage_any.any_match(content);
}

std::vector<LeakageMatch> detect_leakage_patterns(std::string_view text) {
  std::vector<LeakageMatch> found;
  const Tables& t = tables();
  if (text.empty() || !t.leakage_any.any_match(text)) return found;
  for (const CompiledLeakage& rule : t.leakage) {
    rule.re.for_each_match(text, [&](const regex::Match& m) {
      found.push_back({m.start(), m.end(), rule.name});
    });
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const LeakageMatch& a, const LeakageMatch& b) { return a.start < b.start; });
  return found;
}

ToolNameVerdict validate_tool_name(std::string_view name) {
  auto reject = [](std::string reason) { return ToolNameVerdict{false, std::move(reason)}; };
  if (name.empty()) return reject("empty_or_invalid_type");
  for (std::string_view prefix : INVALID_PREFIXES) {
    if (name.starts_with(prefix)) return reject("invalid_prefix:" + std::string(prefix));
  }
  // "/" and ">" are ASCII, so the last byte is the last character when it is
  // one of them (no UTF-8 continuation byte is ASCII).
  if (name.back() == '/' || name.back() == '>') return reject("invalid_suffix");
  if (name.front() == '<') return reject("starts_with_tag");
  if (name.find_first_of(" \t") != std::string_view::npos) return reject("contains_whitespace");
  if (name.front() >= '0' && name.front() <= '9') return reject("starts_with_number");
  if (!tables().valid_tool_name.is_match(name)) return reject("invalid_characters");
  return ToolNameVerdict{true, std::nullopt};
}

}  // namespace thalren::sanitizer
