// Duplicate block detection in generated content.

#include "structured/dedup.hpp"

#include "families.hpp"

namespace dd = thalren::dedup;

// Binds three duplicate-block helpers to Python. BlockHash becomes a (hash, block, is_duplicate)
// tuple and Duplicate a (block_index, hash) tuple, in the member order listed. Both block
// functions take min_block_length, which defaults to 50.
template <>
struct bind::TupleOf<dd::BlockHash>
    : bind::Members<&dd::BlockHash::hash, &dd::BlockHash::block, &dd::BlockHash::is_duplicate> {};
template <>
struct bind::TupleOf<dd::Duplicate> : bind::Members<&dd::Duplicate::index, &dd::Duplicate::hash> {};

namespace {

constexpr const char kRollingHashBlocksDoc[] =
    "Split content into paragraph and fenced-code blocks and hash each one.\n"
    "\n"
    "Returns a list of (hash, block, is_duplicate) tuples in content order; blocks whose\n"
    "trimmed length is below min_block_length get an empty hash and are never duplicates.";

constexpr const char kNormalizeBlockDoc[] =
    "Normalise a block for hashing: trim, collapse whitespace, lower-case ASCII letters\n"
    "and strip trailing punctuation (. , ; :).";

// Short blocks still count toward the index. For blocks of trimmed lengths 10, 80 and 80, where
// the third repeats the second, the duplicate is reported at index 2.
constexpr const char kFindDuplicateBlocksDoc[] =
    "Find blocks whose normalised text repeats an earlier block.\n"
    "\n"
    "Returns a list of (block_index, hash) tuples, where block_index counts all blocks,\n"
    "short ones included.";

}  // namespace

const bind::Family& dedup_family() {
  // All three defs are marked bind::long_call.
  static const bind::Family family{
      bind::def<"rolling_hash_blocks(content, min_block_length=50)", &dd::rolling_hash_blocks, bind::long_call>(kRollingHashBlocksDoc),
      bind::def<"normalize_block(block)", &dd::normalize_block, bind::long_call>(kNormalizeBlockDoc),
      bind::def<"find_duplicate_blocks(content, min_block_length=50)", &dd::find_duplicate_blocks, bind::long_call>(
          kFindDuplicateBlocksDoc),
  };
  return family;
}
