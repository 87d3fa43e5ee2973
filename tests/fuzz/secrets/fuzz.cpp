// Secret scanning and masking on fuzzed text. The scan's results are those of
// searching each row's expression over the whole text (whatever the literal
// prefilter skips), the other entry points agree with the scan, and masking
// keeps text without secrets unchanged and well-formed text well-formed.
//
// Input: the text; the mask character and the visible count come from the end.
#include "fuzz_check.hpp"
#include "scan/secrets.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

namespace secrets = thalren::secrets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  static constexpr char32_t kMasks[] = {U'*', U'x', U'\u2022', U'\U0001F512', U'\0', U'\\'};
  const char32_t mask = kMasks[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kMasks) - 1)];
  const std::uint64_t visible = in.ConsumeBool() ? in.ConsumeIntegral<std::uint64_t>() : in.ConsumeIntegralInRange(0, 12);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const auto& rows = secrets::secret_patterns();
  const std::vector<secrets::SecretMatch> found = secrets::scan_secrets(text);
  std::size_t next = 0;
  std::vector<std::string> types;
  for (const auto& row : rows) {
    for (const thalren::regex::Span& s : row.pattern.find_all(text)) {
      FUZZ_CHECK(next < found.size());
      const secrets::SecretMatch& m = found[next++];
      FUZZ_CHECK(m.secret_type == row.name && m.severity == row.severity);
      FUZZ_CHECK(m.start == s.start && m.end == s.end);
      FUZZ_CHECK(m.matched_text == text.substr(s.start, s.end - s.start));
      FUZZ_CHECK(m.line_number == 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + s.start, '\n')));
      if (types.empty() || types.back() != row.name) types.emplace_back(row.name);
    }
  }
  FUZZ_CHECK(next == found.size());
  FUZZ_CHECK(secrets::has_secrets(text) == !found.empty());
  FUZZ_CHECK(secrets::get_secret_types(text) == types);
  const secrets::SecretSummary summary = secrets::scan_secrets_summary(text);
  FUZZ_CHECK(summary.total_matches == found.size() && summary.has_secrets == !found.empty());

  const std::string masked = secrets::mask_secrets(text, mask, visible);
  if (found.empty()) FUZZ_CHECK(masked == text);
  if (fuzz::valid_utf8(text)) FUZZ_CHECK(fuzz::valid_utf8(masked));
  return 0;
}
