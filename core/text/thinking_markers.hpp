// The thinking markers: the tokens reasoning models wrap their private
// reasoning in, shared by the stream filter and the response sanitiser.
//
// Three spellings, each a start and an end token. The first uses U+FF5C
// FULLWIDTH VERTICAL LINE and U+2581 LOWER ONE EIGHTH BLOCK (3 bytes each in
// UTF-8). Comparisons against them are byte-exact and case-sensitive.
#pragma once

#include <array>
#include <string_view>

namespace thalren::thinking_markers {

inline constexpr std::array<std::string_view, 3> START_PATTERNS = {
    "<\xEF\xBD\x9C" "begin\xE2\x96\x81of\xE2\x96\x81thinking\xEF\xBD\x9C>",  // 29 bytes
    "<|begin_of_thinking|>", "<think>"};
inline constexpr std::array<std::string_view, 3> END_PATTERNS = {
    "<\xEF\xBD\x9C" "end\xE2\x96\x81of\xE2\x96\x81thinking\xEF\xBD\x9C>",  // 27 bytes
    "<|end_of_thinking|>", "</think>"};
// All six, each start token followed by its end token: even indexes are
// start tokens, odd indexes end tokens.
inline constexpr std::array<std::string_view, 6> INLINE_PATTERNS = {
    START_PATTERNS[0], END_PATTERNS[0], START_PATTERNS[1],
    END_PATTERNS[1],   START_PATTERNS[2], END_PATTERNS[2]};

static_assert(START_PATTERNS[0].size() == 29 && START_PATTERNS[1].size() == 21 &&
              START_PATTERNS[2].size() == 7);
static_assert(END_PATTERNS[0].size() == 27 && END_PATTERNS[1].size() == 19 &&
              END_PATTERNS[2].size() == 8);

// Every marker begins with this byte.
inline constexpr char kMarkerLead = '<';

}  // namespace thalren::thinking_markers
