// Repr escaping of UTF-8 text (see escape.hpp).
#include "text/escape.hpp"

#include <cstdint>

#include "text/unicode.hpp"

namespace thalren::escape {
namespace {

bool is_printable(char32_t c, Marks marks) {
  // The space is in Zs, which the switch rejects, so it is admitted first.
  if (c == ' ') return true;
  using unicode::Category;
  switch (unicode::general_category(c)) {
    case Category::Cc:
    case Category::Cf:
    case Category::Cs:
    case Category::Co:
    case Category::Cn:
    case Category::Zl:
    case Category::Zp:
    case Category::Zs:
      return false;
    default:
      return marks == Marks::Keep || !unicode::is_grapheme_extend(c);
  }
}

void append_code_point(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  std::uint32_t v = static_cast<std::uint32_t>(c);
  do {
    digits[n++] = kHex[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out += "\\u{";
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, Marks marks) {
  unicode::for_each_char(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    switch (c) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case '\0': out += "\\0"; return;
      default: break;
    }
    // Printable ASCII is copied as is; DEL (0x7F) goes on to is_printable, which rejects it as Cc.
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (is_printable(c, marks) && !(c == unicode::kReplacementChar && length != 3)) {
      // (A malformed byte decodes as U+FFFD of length 1: it is escaped, so the
      // repr stays valid UTF-8.)
      out.append(text.substr(offset, length));
    } else {
      append_code_point(out, c);
    }
  });
}

std::string quote(std::string_view text, Marks marks) {
  std::string out;
  // The two extra bytes are for the quotes; escapes may still grow the string past this.
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, marks);
  out.push_back('"');
  return out;
}

}  // namespace thalren::escape
