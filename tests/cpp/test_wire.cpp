// Object states: the fixed layout, plain fields, and the checks of the reader.
#include "data/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace thalren::wire {
namespace {

// Loads state as an object called "Thing" at version 1 with one u64 field. Returns the ValueError
// message, or an empty string when loading succeeds. Any other exception propagates.
std::string error_of(std::string_view state) {
  try {
    std::uint64_t v = 0;
    load(state, "Thing", 1, v);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

TEST(Wire, LayoutIsMagicVersionThenLittleEndianFields) {
  Writer w(3);
  w.u32(0x01020304);
  w.size(300);
  w.text("ab");
  // The explicit length of 15 is needed because the expected bytes contain a zero byte, which
  // would otherwise end the literal early. The u32 appears with its lowest byte first.
  EXPECT_EQ(std::move(w).take(), std::string("TNS\x01\x03\x00\x04\x03\x02\x01\xac\x02\x02" "ab", 15));
}

TEST(Wire, PlainFieldsRoundTrip) {
  const std::optional<std::string> some = "caf\xc3\xa9", none;
  const std::vector<std::uint64_t> numbers = {0, 1, std::numeric_limits<std::uint64_t>::max()};
  // Version 7 is written here and must be passed again to load. Fields are read back in the same
  // order, each with the type of its target variable.
  const std::string state = save(7, true, std::int8_t{-128}, std::uint16_t{65535}, 1.5f, -0.0, some, none, numbers);
  bool b = false;
  std::int8_t i8 = 0;
  std::uint16_t u16 = 0;
  float f = 0;
  // d starts at 1 and only signbit is checked, since -0.0 == 0 would not show that the sign
  // survived.
  double d = 1;
  // c starts engaged, so reading a none field must reset it to nullopt.
  std::optional<std::string> a, c = "x";
  std::vector<std::uint64_t> v;
  load(state, "Thing", 7, b, i8, u16, f, d, a, c, v);
  EXPECT_TRUE(b);
  EXPECT_EQ(i8, -128);
  EXPECT_EQ(u16, 65535);
  EXPECT_EQ(f, 1.5f);
  EXPECT_TRUE(std::signbit(d));
  EXPECT_EQ(a, some);
  EXPECT_EQ(c, std::nullopt);
  EXPECT_EQ(v, numbers);
}

TEST(Wire, SizesUpToTheLargest) {
  // The sizes cover 127 and 128, a value above 32 bits and the maximum. finish() then checks that
  // reading the size consumed the whole state.
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{127}, std::uint64_t{128}, std::uint64_t{1} << 35,
                          std::numeric_limits<std::uint64_t>::max()}) {
    Writer w(1);
    w.size(n);
    const std::string state = std::move(w).take();
    Reader r(state, "Thing", 1);
    EXPECT_EQ(r.size(), n);
    r.finish();
  }
}

TEST(Wire, EveryFailureNamesTheObject) {
  const std::string good = save(1, std::uint64_t{5});
  EXPECT_EQ(error_of(good), "");
  // Both prefixes cut the state short, and both must report truncation rather than some other
  // error.
  EXPECT_EQ(error_of(good.substr(0, 5)), "invalid Thing state: truncated");
  EXPECT_EQ(error_of(good.substr(0, 9)), "invalid Thing state: truncated");
  EXPECT_EQ(error_of(good + "x"), "invalid Thing state: 1 unexpected trailing bytes");
  // Only the first byte is changed, so the reader rejects the magic before looking at anything
  // else.
  EXPECT_EQ(error_of("XNS\x01" + good.substr(4)), "invalid Thing state: not a thalren_native state");
  EXPECT_EQ(error_of(save(2, std::uint64_t{5})),
            "invalid Thing state: layout version 2 is not supported (this build reads version 1)");
}

TEST(Wire, ReaderRefusesValuesOutOfRange) {
  // Prefixes a fixed six-byte header that the reader accepts for version 1, so only the body under
  // test can fail.
  auto fails = [](std::string body, auto read) {
    const std::string state = std::string("TNS\x01\x01\x00", 6) + body;
    Reader r(state, "Thing", 1);
    try {
      read(r);
    } catch (const ValueError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(fails("\x02", [](Reader& r) { r.boolean(); }), "invalid Thing state: a flag is neither 0 nor 1");
  EXPECT_EQ(fails("\x05", [](Reader& r) { r.choice(4, "the kind"); }), "invalid Thing state: the kind is out of range");
  // A ten-byte size encoding is refused as out of range.
  EXPECT_EQ(fails(std::string(9, '\xff') + "\x02", [](Reader& r) { r.size(); }),
            "invalid Thing state: a size is out of range");
  // A count is checked against the size of the state.
  EXPECT_EQ(fails("\xff\xff\xff\xff\x0f", [](Reader& r) { r.count(1); }),
            "invalid Thing state: a count exceeds the state's size");
  // A declared length of 3 followed by only two bytes is truncated.
  EXPECT_EQ(fails("\x03" "ab", [](Reader& r) { r.bytes(); }), "invalid Thing state: truncated");
  // Rejects a lead byte followed by a non-continuation byte.
  EXPECT_EQ(fails("\x02\xc3\x28", [](Reader& r) { r.text(); }), "invalid Thing state: a text is not valid UTF-8");
  // Rejects an encoded surrogate, which is not valid UTF-8 even though it is well-formed in shape.
  EXPECT_EQ(fails("\x03\xed\xa0\x80", [](Reader& r) { r.text(); }), "invalid Thing state: a text is not valid UTF-8");
}

}  // namespace
}  // namespace thalren::wire
