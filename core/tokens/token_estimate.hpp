// Token counting.
//
// `count_tokens_fast` is a cheap estimate of the number of model tokens in a
// text, for budget decisions where a real byte-pair-encoding model would cost
// too much: every whitespace-separated word (Unicode White_Space) counts one,
// plus surcharges for long words, ASCII punctuation and non-ASCII characters,
// summed in 64-bit floating point, word after word in text order, and rounded
// once (halves away from zero). The empty text counts 0; any other text at
// least 1. Any bytes are accepted: a byte 0xC0 or above counts as one
// non-ASCII character, White_Space is recognised by its exact UTF-8 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace thalren::tokenizer {

std::uint64_t count_tokens_fast(std::string_view text);

// Element i is count_tokens_fast(texts[i]); computed in the worker pool.
std::vector<std::uint64_t> count_tokens_fast_batch(std::span<const std::string_view> texts);

namespace detail {

// The scanning kernels this CPU can run, fastest first, the byte-at-a-time
// one ("scalar") last. count_tokens_fast uses the first, and the last on
// texts under 64 bytes. Every kernel gives the same result on every text.
std::span<const char* const> estimate_kernels() noexcept;

// The unrounded score count_tokens_fast rounds (0 for a text without a word),
// computed by kernel `kernel` (an index into estimate_kernels()) with the text
// scanned in segments of about `segment` bytes (at least 1) instead of the
// usual 64 KB, so that tests reach every seam cheaply.
double estimate_score(std::string_view text, std::size_t kernel, std::size_t segment);

}  // namespace detail
}  // namespace thalren::tokenizer
