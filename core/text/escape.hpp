// Text written as a double-quoted literal inside a repr.
//
// Backslash, double quote, tab, carriage return, newline and NUL become
// two-character escapes; other non-printable characters (controls, format
// characters, separators other than the space, surrogates, unassigned and
// private-use code points) become \u{hex} with lower-case digits; everything
// else is copied unchanged. `Marks::Escape` also escapes the marks that
// extend a grapheme, which would otherwise combine with the quote or escape
// before them; `Marks::Keep` copies them.
#pragma once

#include <string>
#include <string_view>

namespace thalren::escape {

enum class Marks { Keep, Escape };

// Appends the escaped text, without quotes.
void append_escaped(std::string& out, std::string_view text, Marks marks);

// "\"" + escaped text + "\"".
std::string quote(std::string_view text, Marks marks);

}  // namespace thalren::escape
