// Plain substring replacement (see replace.hpp).
#include "text/replace.hpp"

#include <string.h>  // memmem

#include <algorithm>
#include <cstddef>

namespace thalren::text {

bool replace_all(std::string& s, std::string_view needle, std::string_view replacement) {
  const std::size_t n = needle.size();
  if (n == 0) return false;
  auto find_from = [&](std::size_t from) -> std::size_t {
    if (from > s.size() || s.size() - from < n) return std::string::npos;
    const void* hit = memmem(s.data() + from, s.size() - from, needle.data(), n);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data())
               : std::string::npos;
  };
  std::size_t pos = find_from(0);
  if (pos == std::string::npos) return false;
  if (replacement.size() == n) {
    // Same length: overwrite in place. Bytes after the cursor are untouched,
    // so later searches see the same text a fresh copy would.
    while (pos != std::string::npos) {
      std::copy(replacement.begin(), replacement.end(), s.begin() + static_cast<std::ptrdiff_t>(pos));
      pos = find_from(pos + n);
    }
    return true;
  }
  std::string out;
  out.reserve(s.size() + (replacement.size() > n ? (replacement.size() - n) * 4 : 0));
  std::size_t copied = 0;
  while (pos != std::string::npos) {
    out.append(s, copied, pos - copied);
    out.append(replacement);
    copied = pos + n;
    pos = find_from(copied);
  }
  out.append(s, copied, std::string::npos);
  s.swap(out);
  return true;
}

}  // namespace thalren::text
