// Duplicate block detection in generated content.

#include "structured/dedup.hpp"

#include "families.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

namespace dd = thalren::dedup;

std::vector<std::tuple<std::string, std::string_view, bool>> rolling_hash_blocks(std::string_view content,
                                                                                 std::uint64_t min_block_length) {
  std::vector<std::tuple<std::string, std::string_view, bool>> out;
  for (const dd::BlockHash& b : dd::rolling_hash_blocks(content, min_block_length)) {
    out.emplace_back(b.hashed ? dd::format_block_hash(b.hash) : std::string(), b.block, b.is_duplicate);
  }
  return out;
}

std::vector<std::tuple<std::uint64_t, std::string>> find_duplicate_blocks(std::string_view content,
                                                                          std::uint64_t min_block_length) {
  std::vector<std::tuple<std::uint64_t, std::string>> out;
  for (const dd::Duplicate& d : dd::find_duplicate_blocks(content, min_block_length)) {
    out.emplace_back(d.index, dd::format_block_hash(d.hash));
  }
  return out;
}

constexpr const char kRollingHashBlocksDoc[] =
    "Split content into paragraph and fenced-code blocks and hash each one.\n"
    "\n"
    "Returns a list of (hash, block, is_duplicate) tuples in content order; blocks whose\n"
    "trimmed length is below min_block_length get an empty hash and are never duplicates.";

constexpr const char kNormalizeBlockDoc[] =
    "Normalise a block for hashing: trim, collapse whitespace, lower-case ASCII letters\n"
    "and strip trailing punctuation (. , ; :).";

constexpr const char kFindDuplicateBlocksDoc[] =
    "Find blocks whose normalised text repeats an earlier block.\n"
    "\n"
    "Returns a list of (block_index, hash) tuples, where block_index counts all blocks,\n"
    "short ones included.";

}  // namespace

const bind::Family& dedup_family() {
  static const bind::Family family{
      bind::def<"rolling_hash_blocks(content, min_block_length=50)", &rolling_hash_blocks>(kRollingHashBlocksDoc),
      bind::def<"normalize_block(block)", &dd::normalize_block>(kNormalizeBlockDoc),
      bind::def<"find_duplicate_blocks(content, min_block_length=50)", &find_duplicate_blocks>(
          kFindDuplicateBlocksDoc),
  };
  return family;
}
