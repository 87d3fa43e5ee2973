// Repeated blocks in generated content.
//
// Content is divided into blocks: a fenced code block (from a "```" to the
// next "```", both included, whatever lies between) or the text up to the next
// paragraph break ("\n\n") or fence. Blank pieces are not blocks; the newlines
// of a paragraph break are skipped when the break comes before the next fence.
// A fence that is never closed opens a code block that runs to the end of the
// content. Blocks are slices of the content, neither trimmed nor normalised.
//
// A block's hash is the low 48 bits of the XXH3-64 hash (seed 0) of its
// normalised text, as 12 zero-padded lower-case hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::dedup {

// Trims White_Space, collapses each inner White_Space run to one space,
// lower-cases ASCII A-Z only and removes trailing ".", ",", ";" and ":".
std::string normalize_block(std::string_view block);

std::vector<std::string_view> split_into_blocks(std::string_view content);

// The hash of normalize_block(block): 12 lower-case hex digits.
std::string hash_block(std::string_view block);

// One block of rolling_hash_blocks: `hash` is empty for blocks whose trimmed
// byte length is below the minimum (never duplicates).
struct BlockHash {
  std::string hash;
  std::string_view block;
  bool is_duplicate;  // the hash was seen on an earlier block
};
std::vector<BlockHash> rolling_hash_blocks(std::string_view content, std::size_t min_block_length);

// (index among all blocks, hash) of every duplicate, in content order.
struct Duplicate {
  std::size_t index;
  std::string hash;
};
std::vector<Duplicate> find_duplicate_blocks(std::string_view content, std::size_t min_block_length);

}  // namespace thalren::dedup
