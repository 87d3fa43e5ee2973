// Lines of a text: splitting at "\n" without allocating, and a line index
// that turns byte offsets into line numbers.
//
// Only "\n" ends a line; what a caller does with a "\r" before it is said at
// each function.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace thalren::lines {

// Calls fn(line) for every piece of `text` between "\n"s, like Python's
// str.split("\n"): n newlines give n + 1 lines (the last one empty when the
// text ends with "\n"; an empty text is one empty line). The "\n" is not part
// of the line; a "\r" is kept. Each line views `text`, so its offset is
// line.data() - text.data().
template <class Fn>
void for_each_split_line(std::string_view text, Fn&& fn) {
  // One call site, so that `fn` is inlined.
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    fn(text.substr(pos, end - pos));
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

// Calls fn(line) for every line of `text` where a line end is "\n" or
// "\r\n" (the "\r" belongs to the line end) and a final line end opens no
// extra line: "a\r\nb\n" has the lines "a" and "b"; an empty text has none.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::size_t end = text.size(), next = text.size();
    if (nl != std::string_view::npos) {
      end = nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
      next = nl + 1;
    }
    fn(text.substr(pos, end - pos));
    pos = next;
  }
}

// The first line of `text`: up to the first "\n" (or all of it), without a
// "\r" that ends it just before that "\n".
inline std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// 1-based line numbers of byte offsets; only "\n" ends a line.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : starts_{0} {
    const char* base = text.data();
    std::size_t pos = 0;
    while (pos < text.size()) {
      const void* nl = std::memchr(base + pos, '\n', text.size() - pos);
      if (nl == nullptr) break;
      pos = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
      starts_.push_back(pos);
    }
  }

  // The line holding byte `offset` (an offset just past a "\n" starts the
  // next line).
  std::size_t line_number(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                    starts_.begin());
  }

 private:
  std::vector<std::size_t> starts_;  // offsets at which lines start
};

}  // namespace thalren::lines
