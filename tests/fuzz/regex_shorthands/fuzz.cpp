// The shorthand translation on fuzzed expressions, and the compiled
// expression on a fuzzed text. The translation leaves text without escapes
// alone, is stable when applied again, and never turns an expression the
// engine accepts into one it refuses; an expression that is said never to
// match across lines finds, line by line, exactly the whole text's matches.
//
// Input: the expression (a backslash-terminated string), then the text.
#include "base/errors.hpp"
#include "fuzz_check.hpp"
#include "text/regex.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <re2/re2.h>

#include <optional>
#include <string>
#include <vector>

namespace rx = thalren::regex;

namespace {

std::vector<rx::Span> matches_per_line(const rx::Regex& re, std::string_view text) {
  std::vector<rx::Span> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    re.for_each_match(text, start, end, [&](const rx::Match& m) { out.push_back({m.start(), m.end(), true}); });
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool same_spans(const std::vector<rx::Span>& a, const std::vector<rx::Span>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].start != b[i].start || a[i].end != b[i].end) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string pattern = in.ConsumeRandomLengthString(96);
  std::string text = in.ConsumeRemainingBytesAsString();
  if (text.size() > 512) text.resize(512);

  const std::string translated = rx::translate_shorthands(pattern);
  if (pattern.find('\\') == std::string::npos) FUZZ_CHECK(translated == pattern);
  FUZZ_CHECK(rx::translate_shorthands(translated) == translated);

  std::optional<rx::Regex> re;
  try {
    re.emplace(pattern);
  } catch (const thalren::ValueError& e) {
    // Only what the engine itself refuses (or what grows too large once the
    // classes are spelled out) may be refused.
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    options.set_max_mem(std::int64_t{64} << 20);
    const RE2 plain(pattern, options);
    FUZZ_CHECK(!plain.ok() || std::string_view(e.what()) == "regular expression too large");
    return 0;
  }
  if (!fuzz::valid_utf8(text)) return 0;

  const std::vector<rx::Span> all = re->find_all(text);
  FUZZ_CHECK(re->is_match(text) == !all.empty());
  std::size_t previous_end = 0;
  for (const rx::Span& s : all) {
    FUZZ_CHECK(previous_end <= s.start && s.start <= s.end && s.end <= text.size());
    previous_end = s.end;
    std::size_t end = 0;
    FUZZ_CHECK(re->match_at(text, s.start, end) && end == s.end);
    FUZZ_CHECK(re->match_end_at(text, s.start) == s.end);
  }
  if (!re->can_span_lines()) {
    for (const rx::Span& s : all) FUZZ_CHECK(text.substr(s.start, s.end - s.start).find('\n') == std::string::npos);
    FUZZ_CHECK(same_spans(matches_per_line(*re, text), all));
  }
  return 0;
}
