// The event reader accepts exactly what the JSON reader accepts, and reports
// the same strings.
#include "data/json.hpp"
#include "data/json_events.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using thalren::json::EventHandler;
using thalren::json::EventReader;

// Records every string and key, to compare with the built value.
struct Collect : EventHandler {
  std::vector<std::string> seen;
  bool string(std::string_view s) override {
    seen.emplace_back(s);
    return true;
  }
  bool key(std::string_view s) override {
    seen.emplace_back(s);
    return true;
  }
};

bool parses(std::string_view text) {
  try {
    thalren::json::parse(text);
    return true;
  } catch (const thalren::ValueError&) {
    return false;
  }
}

TEST(JsonEvents, AgreesWithTheReaderOnTable) {
  const std::vector<std::string> texts = {
      "{}", "[]", " {\"a\" : [1, -0, 2.5e-3, true, false, null]} ", "{\"a\":1,}", "[1,]", "[01]", "[1.]", "[.5]",
      "[-]", "[1e]", "[1e+]", "\"\\ud83d\\ude00\"", "\"\\ud800\"", "\"\\ud800\\u0041\"",
      "\"\\x\"", "\"\\u12G4\"", "\"a\tb\"", "\"\xff\"", "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
      "\"é日😀\"", "{\"a\"}", "{1:2}", "[1 2]", "{} {}", "{}\n", std::string("{}\0", 3), std::string("[\"a\0\"]", 6),
      "tru", "nul", "[true,false,null]", "NaN", "[Infinity]", "", " ", "{\"a\":{\"b\":{}}}", "\"abc", "[\"a\\\"b\"]",
      std::string(128, '[') + std::string(128, ']'), std::string(129, '[') + std::string(129, ']'),
  };
  EventReader reader;
  for (const std::string& t : texts) {
    Collect c;
    EXPECT_EQ(reader.read(t, c), parses(t)) << t;
  }
}

TEST(JsonEvents, AgreesWithTheReaderOnMutations) {
  const std::string base =
      "{\"session_id\":\"s-1\\u00e9\",\"event_type\":\"tool_call\",\"data\":{\"success\":false,\"n\":[1,2.5e3,-0],"
      "\"t\":\"a\\\\b\\n\\\"\"},\"x\":null}";
  const std::string alphabet = "{}[]\":,\\ -+.eE0159tfnul\x01\x7f\xc3\xa9\xff\xed";
  std::mt19937 rng(5);
  EventReader reader;
  for (int i = 0; i < 20000; ++i) {
    std::string t = base;
    for (int k = static_cast<int>(rng() % 3); k >= 0; --k) {
      std::size_t at = rng() % t.size();
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: t[at] = c; break;
        case 1: t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: t.erase(at, 1);
      }
    }
    Collect c;
    ASSERT_EQ(reader.read(t, c), parses(t)) << t;
  }
}

TEST(JsonEvents, RefusesEveryLoneSurrogate) {
  // Strings must stay valid UTF-8: a low surrogate escape without its high
  // half is refused like a lone high one.
  EventReader reader;
  Collect c;
  EXPECT_FALSE(reader.read("\"\\udc00\"", c));
  EXPECT_FALSE(reader.read("\"\\ud800\"", c));
  EXPECT_FALSE(reader.read("\"\\ud800\\ud800\"", c));
}

TEST(JsonEvents, DecodesEscapes) {
  EventReader reader;
  Collect c;
  ASSERT_TRUE(reader.read("{\"k\\u0041\":[\"plain\",\"a\\nb\\u00e9\\ud83d\\ude00\\/\"]}", c));
  EXPECT_EQ(c.seen, (std::vector<std::string>{"kA", "plain", "a\nb\xc3\xa9\xf0\x9f\x98\x80/"}));
}

}  // namespace
