// The word split in front of the byte-pair merge: a scanner written for one
// fixed expression (WORD_SPLIT_RE),
//
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}|
//    ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+$|\s+
//
// read with the regex layer's semantics (text/regex.hpp): leftmost-first
// alternation, greedy quantifiers, `\s` the White_Space set, `$` the very end
// of the text, and (?i) matching each letter's simple case-folding partners
// (the long s U+017F folds to "s"). The expression matches at every position
// with a non-empty match, so successive matches tile a text; the scanner
// finds the same matches without running a regular-expression engine. At a
// position, the first rule that applies gives the piece:
//   1. an apostrophe and a contraction ('s 't 're 've 'm 'll 'd, any case);
//   2. a run of letters, with at most one character before it that is not a
//      letter, a number, "\r" or "\n";
//   3. one to three numbers;
//   4. a run of characters that are not White_Space, letters or numbers,
//      with at most one " " before it, and the "\r"/"\n" right after it;
//   5. a White_Space run: up to and including its last "\r" or "\n", else
//      all of it (`\s+$` and `\s+` end at the same place).
// Letters are the general categories L*, numbers N*, White_Space the
// property, all from text/unicode.
#pragma once

#include <cstddef>
#include <string_view>

namespace thalren::regex {
class Regex;
}

namespace thalren::word_split {

// WORD_SPLIT_RE as written for the regex layer.
inline constexpr std::string_view kExpression =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+$|\s+)";

// kExpression compiled on the regex layer, on first use: the reference the
// scanner is held to. Never destroyed.
const regex::Regex& reference();

// The end of the piece that starts at byte `pos` (< text.size()) of `text`:
// the end of the expression's match anchored there, `$` being the end of
// `text`. Always > pos. `text` is valid UTF-8 (any str from Python); a
// malformed byte counts as one character that is neither a letter, a number
// nor White_Space.
std::size_t piece_end(std::string_view text, std::size_t pos);

}  // namespace thalren::word_split
