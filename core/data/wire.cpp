/*
 * Writes and reads a binary state format: the magic bytes, a 16-bit layout version, then fields in
 * the order the caller writes them. Sizes are stored as 7-bit groups, and the Reader checks each
 * field as it reads it, throwing ValueError through fail() with the state's name.
 */
#include "data/wire.hpp"

#include "text/unicode.hpp"

namespace thalren::wire {

Writer::Writer(std::uint16_t version) {
  out_.append(kMagic, sizeof kMagic);
  u16(version);
}

// Low seven bits first, with the high bit set on every byte except the last; for example, 300 is
// written as 0xAC then 0x02.
void Writer::size(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<char>(0x80 | (v & 0x7F)));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

Reader::Reader(std::string_view data, std::string_view what, std::uint16_t version) : data_(data), what_(what) {
  if (data.size() < sizeof kMagic + 2) fail("truncated");
  if (std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) fail("not a thalren_native state");
  pos_ = sizeof kMagic;
  const std::uint16_t found = u16();
  if (found != version) {
    fail("layout version " + std::to_string(found) + " is not supported (this build reads version " +
         std::to_string(version) + ")");
  }
}

bool Reader::boolean() {
  const std::uint8_t v = u8();
  if (v > 1) fail("a flag is neither 0 nor 1");
  return v == 1;
}

std::uint64_t Reader::size() {
  std::uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const std::uint8_t b = u8();
    // At shift 63 only one bit is left, so a larger byte, or one with the continuation bit set, is
    // refused; a size takes at most ten bytes.
    if (shift == 63 && b > 1) fail("a size is out of range");
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

std::size_t Reader::count(std::size_t min_item_bytes) {
  const std::uint64_t n = size();
  // Refuses counts whose items could not fit in the bytes left; for example, with 10 bytes left
  // and 4 bytes per item, the most allowed is 2. A min_item_bytes of 0 skips the check.
  if (min_item_bytes > 0 && n > remaining() / min_item_bytes) fail("a count exceeds the state's size");
  return static_cast<std::size_t>(n);
}

std::string_view Reader::bytes() {
  const std::uint64_t n = size();
  if (n > remaining()) fail("truncated");
  return raw(static_cast<std::size_t>(n));
}

std::string_view Reader::text() {
  const std::string_view t = bytes();
  if (!unicode::is_valid_utf8(t)) fail("a text is not valid UTF-8");
  return t;
}

std::uint8_t Reader::choice(std::uint8_t max, std::string_view field) {
  const std::uint8_t v = u8();
  if (v > max) fail(std::string(field) + " is out of range");
  return v;
}

void Reader::finish() const {
  if (remaining() != 0) fail(std::to_string(remaining()) + " unexpected trailing bytes");
}

void Reader::fail(std::string_view why) const {
  throw ValueError("invalid " + std::string(what_) + " state: " + std::string(why));
}

}  // namespace thalren::wire
