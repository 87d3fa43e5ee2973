// The event reader accepts exactly what the JSON reader accepts, and reports
// the same strings.
#include "data/json.hpp"
#include "data/json_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using thalren::json::EventHandler;
using thalren::json::EventReader;

// Records every string, key and number, gathered from their parts, with the
// structure events.
struct Collect : EventHandler {
  std::vector<std::string> seen;
  bool open = false;  // a part of the last entry was seen, more are coming

  bool part(char tag, std::string_view s, bool last) {
    if (!open) seen.emplace_back(1, tag);
    seen.back().append(s);
    open = !last;
    return true;
  }
  bool string(std::string_view s, bool last) override { return part('s', s, last); }
  bool key(std::string_view s, bool last) override { return part('k', s, last); }
  bool number(std::string_view s, bool last) override { return part('n', s, last); }
  bool null() override { return part('-', "null", true); }
  bool boolean(bool b) override { return part('-', b ? "true" : "false", true); }
  bool start_object() override { return part('-', "{", true); }
  bool end_object() override { return part('-', "}", true); }
  bool start_array() override { return part('-', "[", true); }
  bool end_array() override { return part('-', "]", true); }
};

// The same, but asks the reader to skip the value of every key of odd
// length: those values are still checked, but give no events.
struct CollectSome : Collect {
  bool key(std::string_view s, bool last) override {
    part('k', s, last);
    if (last) skip_value = seen.back().size() % 2 == 0;  // the tag, then an odd number of bytes
    return true;
  }
};

struct Outcome {
  bool ok;
  std::vector<std::string> seen;
  bool operator==(const Outcome&) const = default;
};

Outcome read_whole(EventReader& reader, std::string_view text, bool skip = false) {
  Collect all;
  CollectSome some;
  Collect& c = skip ? some : all;
  const bool ok = reader.read(text, c);
  return {ok, ok ? c.seen : std::vector<std::string>{}};
}

// The text fed in pieces cut at `cuts` (ascending offsets).
Outcome read_pieces(EventReader& reader, std::string_view text, const std::vector<std::size_t>& cuts,
                    bool skip = false) {
  Collect all;
  CollectSome some;
  Collect& c = skip ? some : all;
  reader.begin(c);
  std::size_t at = 0;
  bool fed = true;
  for (std::size_t cut : cuts) {
    fed = reader.feed(text.substr(at, cut - at)) && fed;
    at = cut;
  }
  fed = reader.feed(text.substr(at)) && fed;
  const bool ok = reader.finish();
  EXPECT_TRUE(fed || !ok) << text;  // a refused piece is never undone
  return {ok, ok ? c.seen : std::vector<std::string>{}};
}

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
    CollectSome some;
    ASSERT_EQ(reader.read(t, some), parses(t)) << t << " skipping";
  }
}

// Texts whose tokens all get cut somewhere: strings with multi-byte UTF-8,
// escapes and surrogate pairs (valid and not), numbers, literals, nesting.
const std::vector<std::string> kPieceTexts = {
    "{\"session_id\":\"s-\\u00e9\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\",\"n\":[-0.5e+10,12,0,1E-3],\"t\":true,"
    "\"f\":false,\"z\":null,\"d\":{\"k\\\"\\n\\/\":\"\\ud83d\\ude00x\\u0041\"}}  ",
    "\"\\ud83d\\u0041\"", "\"\\ud83d\\\"", "\"\\udc00\"", "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
    "\"\xf0\x9f\x98\"", "\"\xc3\"", "[1.]", "[1e+]", "-", "-0", "0 ", "12e5", "[tru]", "nul", "{\"a\":1} x",
    "{\"a\":1}\r\n\t ", "[\"a\\u00\"]", "[\"\\u00e9\\u00e9\\u00e9\\u00e9\"]", std::string(128, '[') + std::string(128, ']'),
    std::string(129, '[') + std::string(129, ']'), "{\"a\" : [ ] , \"b\" : { } }",
};

TEST(JsonEvents, PiecesGiveTheWholeTextsResult) {
  EventReader reader;
  for (const bool skip : {false, true}) {
    for (const std::string& t : kPieceTexts) {
      const Outcome whole = read_whole(reader, t, skip);
      EXPECT_EQ(whole.ok, parses(t)) << t;
      for (std::size_t cut = 0; cut <= t.size(); ++cut) {
        ASSERT_EQ(read_pieces(reader, t, {cut}, skip), whole) << t << " cut at " << cut << " skip " << skip;
      }
      std::vector<std::size_t> every;
      for (std::size_t i = 1; i < t.size(); ++i) every.push_back(i);
      ASSERT_EQ(read_pieces(reader, t, every, skip), whole) << t << " byte by byte, skip " << skip;
    }
  }
}

TEST(JsonEvents, PiecesAgreeOnMutations) {
  const std::string base = kPieceTexts[0];
  const std::string alphabet = "{}[]\":,\\ -+.eE0159tfnul\x01\x7f\xc3\xa9\xff\xed\xf0\x9f";
  std::mt19937 rng(7);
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
    std::vector<std::size_t> cuts;
    for (std::size_t at = rng() % 4; at < t.size(); at += 1 + rng() % 5) cuts.push_back(at);
    ASSERT_EQ(read_pieces(reader, t, cuts), read_whole(reader, t)) << t;
    const Outcome skipped = read_pieces(reader, t, cuts, true);
    ASSERT_EQ(skipped, read_whole(reader, t, true)) << t << " skipping";
    ASSERT_EQ(skipped.ok, read_whole(reader, t).ok) << t << " skipping";
  }
}

TEST(JsonEvents, PartsNeverOutgrowTheirPiece) {
  // A long string, escaped or not, is handed over piece by piece: nothing
  // holds it whole.
  struct Longest : EventHandler {
    std::size_t longest = 0, total = 0;
    bool string(std::string_view s, bool) override {
      longest = std::max(longest, s.size());
      total += s.size();
      return true;
    }
  };
  for (const std::string unit : {"ab", "\\n", "\xc3\xa9", "\\u00e9"}) {
    std::string text = "[\"";
    for (int i = 0; i < 200000; ++i) text += unit;
    text += "\"]";
    EventReader reader;
    Longest h;
    reader.begin(h);
    for (std::size_t at = 0; at < text.size(); at += 4096) ASSERT_TRUE(reader.feed(text.substr(at, 4096)));
    ASSERT_TRUE(reader.finish());
    EXPECT_LE(h.longest, 4096u) << unit;
    EXPECT_EQ(h.total, 200000u * (unit[0] == '\\' ? unit.size() == 2 ? 1 : 2 : 2)) << unit;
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

TEST(JsonEvents, SkippedValuesGiveNoEvents) {
  // Keys of odd length ("a", "ccc") have their values skipped, nested ones
  // included; the key itself and the members around are reported.
  EventReader reader;
  CollectSome c;
  ASSERT_TRUE(reader.read("{\"a\":{\"bb\":[1,\"x\\n\"]},\"bb\":[2,{\"a\":3,\"bb\":4}],\"ccc\":\"\\u00e9\",\"dd\":[]}", c));
  EXPECT_EQ(c.seen, (std::vector<std::string>{"-{", "ka", "kbb", "-[", "n2", "-{", "ka", "kbb", "n4", "-}", "-]",
                                              "kccc", "kdd", "-[", "-]", "-}"}));
  // Skipped values are checked all the same.
  for (const char* bad : {"{\"a\":[1,]}", "{\"a\":\"\\x\"}", "{\"a\":\"\xc3\"}", "{\"a\":tru}", "{\"a\":{\"b\"}}",
                          "{\"a\":01}", "{\"a\":\"\\udc00\"}", "{\"a\":\"\x01\"}"}) {
    EXPECT_FALSE(reader.read(bad, c)) << bad;
  }
}

TEST(JsonEvents, DecodesEscapes) {
  EventReader reader;
  Collect c;
  ASSERT_TRUE(reader.read("{\"k\\u0041\":[\"plain\",\"a\\nb\\u00e9\\ud83d\\ude00\\/\"]}", c));
  EXPECT_EQ(c.seen, (std::vector<std::string>{"-{", "kkA", "-[", "splain", "sa\nb\xc3\xa9\xf0\x9f\x98\x80/", "-]",
                                              "-}"}));
}

}  // namespace
