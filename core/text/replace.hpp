// Plain substring replacement.
#pragma once

#include <string>
#include <string_view>

namespace thalren::text {

// Replaces every occurrence of `needle` (non-empty) in `s`, left to right and
// non-overlapping, by `replacement`, inserted literally. Returns whether
// anything was replaced; when nothing was, `s` is untouched (no copy). A
// replacement of the same length overwrites in place. The search is memmem:
// linear in the text whatever the needle, so repetitive text cannot make it
// quadratic.
bool replace_all(std::string& s, std::string_view needle, std::string_view replacement);

}  // namespace thalren::text
