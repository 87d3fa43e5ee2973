// The BPE merge with fuzzed rank tables. A text of letters is one piece of
// the word split, so its ids must be those of the merge rule applied
// literally (below, quadratic); other texts, with special tokens, must give
// consistent ids and counts.
//
// Input: rank entries (bytes, rank), special tokens, then the text; a flag
// byte and the counts come from the end.
#include "fuzz_check.hpp"
#include "tokens/bpe.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tk = thalren::tokenizer;

namespace {

// Parts start as single bytes; the adjacent pair with the smallest rank (the
// leftmost on ties) merges until no pair is in the table.
std::vector<std::uint32_t> merge_by_rule(std::string_view piece, const std::map<std::string, std::uint32_t>& ranks) {
  std::vector<std::string> parts;
  for (char c : piece) parts.emplace_back(1, c);
  for (;;) {
    std::size_t best = parts.size();
    std::uint32_t best_rank = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const auto it = ranks.find(parts[i] + parts[i + 1]);
      if (it != ranks.end() && (best == parts.size() || it->second < best_rank)) {
        best = i;
        best_rank = it->second;
      }
    }
    if (best == parts.size()) break;
    parts[best] += parts[best + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  std::vector<std::uint32_t> ids;
  for (const std::string& p : parts) {
    const auto it = ranks.find(p);
    FUZZ_CHECK(it != ranks.end() || p.size() == 1);
    ids.push_back(it != ranks.end() ? it->second : static_cast<unsigned char>(p[0]));
  }
  return ids;
}

std::string letters(std::string s, std::size_t alphabet) {
  for (char& c : s) c = static_cast<char>('a' + static_cast<unsigned char>(c) % alphabet);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
  const bool letters_only = flags & 1;
  const std::size_t alphabet = 2 + (flags >> 1) % 4;
  std::vector<tk::RankEntry> ranks(in.ConsumeIntegralInRange<std::size_t>(0, 96));
  std::vector<tk::SpecialToken> specials(letters_only ? 0 : in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (tk::RankEntry& r : ranks) {
    r.rank = flags & 0x80 ? in.ConsumeIntegral<std::uint32_t>() : in.ConsumeIntegralInRange<std::uint32_t>(0, 300);
    r.bytes = in.ConsumeRandomLengthString(12);
    if (letters_only) r.bytes = letters(std::move(r.bytes), alphabet);
  }
  for (tk::SpecialToken& s : specials) {
    s.id = in.ConsumeIntegral<std::uint32_t>();
    s.text = in.ConsumeRandomLengthString(8);
  }
  std::string text = in.ConsumeRemainingBytesAsString();
  if (text.size() > 4096) text.resize(4096);
  if (letters_only) text = letters(std::move(text), alphabet).substr(0, 300);

  const tk::BpeTokenizer tokenizer("fuzz", ranks, specials);
  const std::vector<std::uint32_t> ids = tokenizer.encode(text);
  FUZZ_CHECK(tokenizer.count_tokens(text) == ids.size());
  const std::string_view texts[2] = {text, std::string_view(text).substr(text.size() / 2)};
  const std::vector<std::uint64_t> counts = tokenizer.count_tokens_batch(texts);
  FUZZ_CHECK(counts.size() == 2 && counts[0] == ids.size() && counts[1] == tokenizer.count_tokens(texts[1]));

  std::map<std::string, std::uint32_t> table;
  for (const tk::RankEntry& r : ranks) table[r.bytes] = r.rank;
  if (letters_only) {
    FUZZ_CHECK(ids == merge_by_rule(text, table));
    return 0;
  }
  std::set<std::uint32_t> known;
  for (const auto& [bytes, rank] : table) known.insert(rank);
  for (const tk::SpecialToken& s : specials) known.insert(s.id);
  for (const std::uint32_t id : ids) FUZZ_CHECK(id < 256 || known.count(id));
  FUZZ_CHECK(ids.size() <= text.size());
  return 0;
}
