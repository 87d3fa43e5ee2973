// Repeated-block detection in generated content.
#include "structured/dedup.hpp"

#include "text/unicode.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <xxhash.h>

namespace thalren::dedup {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::uint64_t kLow48 = (std::uint64_t{1} << 48) - 1;

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t w = unicode::white_space_length(text, i);
    if (w == 0) return false;
    i += w;
  }
  return true;
}

// ASCII lower-casing of A-Z; every other byte maps to itself.
constexpr std::array<char, 256> make_lower() {
  std::array<char, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
  return t;
}
constexpr std::array<char, 256> kLower = make_lower();

void normalize_into(std::string_view block, std::string& out) {
  const std::string_view t = unicode::trim(block);
  if (out.size() < t.size()) out.resize(t.size());  // the result is never longer than t
  char* const begin = out.data();
  char* w = begin;
  bool space = false;  // a White_Space run is pending
  for (std::size_t i = 0; i < t.size();) {
    if (const std::size_t ws = unicode::white_space_length(t, i)) {
      space = true;
      i += ws;
      continue;
    }
    if (space) *w++ = ' ';
    space = false;
    *w++ = kLower[static_cast<unsigned char>(t[i++])];
  }
  while (w != begin && (w[-1] == '.' || w[-1] == ',' || w[-1] == ';' || w[-1] == ':')) --w;
  out.resize(static_cast<std::size_t>(w - begin));
}

std::uint64_t hash_normalized(std::string_view normalized) {
  return XXH3_64bits(normalized.data(), normalized.size()) & kLow48;
}

std::string format_hash(std::uint64_t hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(12, '0');  // fits the short-string buffer: no allocation
  for (int i = 11, shift = 0; i >= 0; --i, shift += 4) out[i] = kHex[(hash >> shift) & 15];
  return out;
}

// Calls fn(block, index) for every block, hashing (with a reused buffer) only
// blocks whose trimmed length reaches the minimum.
template <class Fn>
void walk_blocks(std::string_view content, std::size_t min_block_length, Fn&& fn) {
  std::unordered_set<std::uint64_t> seen;
  std::string normalized;
  const std::vector<std::string_view> blocks = split_into_blocks(content);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (unicode::trim(blocks[i]).size() < min_block_length) {
      fn(i, blocks[i], false, 0, false);
      continue;
    }
    normalize_into(blocks[i], normalized);
    const std::uint64_t h = hash_normalized(normalized);
    fn(i, blocks[i], true, h, !seen.insert(h).second);
  }
}

}  // namespace

std::string normalize_block(std::string_view block) {
  std::string out;
  normalize_into(block, out);
  return out;
}

std::vector<std::string_view> split_into_blocks(std::string_view content) {
  std::vector<std::string_view> blocks;
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t n = content.size();
  // The next paragraph break and fence at or after p, each searched again
  // only once p has passed it, so that an absent one is searched for once.
  std::size_t next_break = content.find("\n\n"), next_fence = content.find(kFence);
  std::size_t p = 0;
  while (p < n) {
    if (next_fence != npos && next_fence < p) next_fence = content.find(kFence, p);
    if (next_fence == p) {
      const std::size_t close = content.find(kFence, p + kFence.size());
      // An unclosed fence opens a code block that runs to the end: there is
      // no later fence, and a paragraph break inside code does not end it.
      const std::size_t end = close == npos ? n : close + kFence.size();
      blocks.push_back(content.substr(p, end - p));
      p = end;
      continue;
    }
    if (next_break != npos && next_break < p) next_break = content.find("\n\n", p);
    const std::size_t to_break = std::min(next_break, n) - p;
    const std::size_t to_fence = std::min(next_fence, n) - p;
    const std::size_t len = std::min(to_break, to_fence);
    if (len > 0 && !is_blank(content.substr(p, len))) blocks.push_back(content.substr(p, len));
    p += len;
    if (next_break != npos && to_break < to_fence) {
      while (p < n && content[p] == '\n') ++p;
    }
  }
  return blocks;
}

std::string hash_block(std::string_view block) {
  std::string normalized;
  normalize_into(block, normalized);
  return format_hash(hash_normalized(normalized));
}

std::vector<BlockHash> rolling_hash_blocks(std::string_view content, std::size_t min_block_length) {
  std::vector<BlockHash> out;
  walk_blocks(content, min_block_length,
              [&](std::size_t, std::string_view block, bool hashed, std::uint64_t h, bool duplicate) {
                out.push_back({hashed ? format_hash(h) : std::string(), block, duplicate});
              });
  return out;
}

std::vector<Duplicate> find_duplicate_blocks(std::string_view content, std::size_t min_block_length) {
  std::vector<Duplicate> out;
  walk_blocks(content, min_block_length,
              [&](std::size_t index, std::string_view, bool, std::uint64_t h, bool duplicate) {
                if (duplicate) out.push_back({index, format_hash(h)});
              });
  return out;
}

}  // namespace thalren::dedup
