// Every Unicode value the engines use, for every code point, and lower-casing
// of strings built around its special and context-dependent cases, against
// unicode_fixture.txt.gz: the values as they were recorded from the build
// that took them from ICU 72 (Unicode 15.0). Any change in a property, a
// category, an escape decision, a case mapping or a regex class shows here.
//
// The fixture is UCD-style text: "XXXX..YYYY gc flags" runs of code points
// with equal values, "XXXX > yyyy zzzz" for each single character that
// lower-cases to something else, "string <utf-8 hex> > <utf-8 hex>" for the
// lower-casing of the built strings, and "regex <pattern> <length> <hash>"
// for the translated shorthand classes. Setting THALREN_UNICODE_FIXTURE_OUT
// to a path writes the values of this build there (gzipped) instead of
// comparing: do that only on purpose, when moving to a new Unicode version.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text/escape.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace unicode = thalren::unicode;
namespace escape = thalren::escape;

namespace {

constexpr const char* kCategoryNames[] = {"Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd",
                                          "Nl", "No", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm",
                                          "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co"};

std::string hex_code_point(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
  return buf;
}

std::string hex_bytes(std::string_view s) {
  std::string out;
  char buf[4];
  for (unsigned char b : s) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

std::string code_points(std::string_view s) {
  std::string out;
  unicode::for_each_char(s, [&](char32_t c, std::size_t, std::size_t) {
    if (!out.empty()) out += ' ';
    out += hex_code_point(c);
  });
  return out;
}

const std::string kSigma = "\u03A3", kSmallSigma = "\u03C3", kFinalSigma = "\u03C2";

// "" when `got` is `expected_head` + (final ? ς : σ) + `expected_tail` for
// one of the two sigmas; "final" or "medial" says which.
std::string which_sigma(const std::string& got, const std::string& head, const std::string& tail) {
  if (got == head + kFinalSigma + tail) return "final";
  if (got == head + kSmallSigma + tail) return "medial";
  return "";
}

// The values of one code point: its category, then the names of the flags
// that hold. Strings that do not lower-case piecewise go to `strings`.
std::string values_of(char32_t c, std::vector<std::string>& strings) {
  std::string v = kCategoryNames[static_cast<int>(unicode::general_category(c))];
  auto flag = [&](bool on, const char* name) {
    if (on) (v += ' ') += name;
  };
  flag(unicode::is_white_space(c), "WSpace");
  flag(unicode::is_alphabetic(c), "Alpha");
  flag(unicode::is_uppercase(c), "Upper");
  flag(unicode::is_lowercase(c), "Lower");
  flag(unicode::is_decimal_digit(c), "Digit");
  flag(unicode::is_numeric(c), "Num");
  flag(unicode::is_word_char(c), "Word");
  flag(unicode::is_join_control(c), "JoinC");
  flag(unicode::is_grapheme_extend(c), "GrExt");
  if (c >= 0xD800 && c <= 0xDFFF) return v;  // never in UTF-8 text

  const std::string s = unicode::encode_utf8(c);
  const std::string plain = "\"" + s + "\"";
  flag(escape::quote(s, escape::Marks::Keep) != plain, "EscK");
  flag(escape::quote(s, escape::Marks::Escape) != plain, "EscE");

  // Final sigma: a capital sigma next to `c` in four contexts; the flag
  // names the context where it lower-cases to the final form.
  struct Context {
    const char* name;
    std::string before, after;
  };
  const Context contexts[] = {
      {"cS", s, ""}, {"AcS", "A" + s, ""}, {"ASc", "A", s}, {"AScB", "A", s + "B"}};
  for (const Context& k : contexts) {
    const std::string text = k.before + kSigma + k.after;
    const std::string got = unicode::to_lower(text);
    const std::string sigma = which_sigma(got, unicode::to_lower(k.before), unicode::to_lower(k.after));
    if (sigma.empty()) {
      strings.push_back("string " + hex_bytes(text) + " > " + hex_bytes(got));
    } else {
      flag(sigma == "final", k.name);
    }
  }
  return v;
}

// Strings around the special cases: the final-sigma contexts with cased,
// case-ignorable and other characters on either side (and runs of them),
// the characters of SpecialCasing.txt next to others, and malformed UTF-8
// among non-ASCII text.
std::vector<std::string> special_strings() {
  const std::vector<std::string> before = {
      "", "A", "a", "1", " ", "A ", "A'", "A.", "A:", "A\u00AD", "A\u0301", "A\u0301\u0301", "A\u200D", "A\u02B0",
      "\u02B0", "A\u0345", "\u0345", "\u00AA", "\u24D0", "\u01C5", "\u0130", "\U00010400", "\u03A3", "\u0391\u03A3",
      "A\u0301 ", "A\u00AD'\u0301", "A\u2019", "A\U000E0001", "A\u3099", "A\uFFFD", "\u2160", "A\U0001F3FB"};
  const std::vector<std::string> after = {
      "", "A", "a", " ", "'", "'A", "\u0301", "\u0301A", "\u00AD", "\u00ADb", ".", ".a", ":b", "\u03A3",
      "\u02B0", "\u0345", "1", "\u0130", "\u01C5", "\U00010428", ". b", "\u2019s", "\u0301\u00AD'x", "\u200D",
      "\U000E0001a", "\u2160", "\U0001F3FBa", "\uFFFD"};
  std::vector<std::string> out;
  for (const std::string& b : before) {
    for (const std::string& a : after) out.push_back(b + kSigma + a);
  }
  for (const char* word : {"\u039F\u0394\u039F\u03A3", "\u03A3\u0391\u03A3 \u03A3\u0391\u03A3.", "\u03A3\u03A3\u03A3",
                           "\u039C\u0391\u03A3\u03A3\u0391\u03A3\u0391\u03A3", "(\u0391\u03A3)",
                           "\u0391\u03A3\u0301\u03A3", "\u03A3\u0391\u03A3\u00AD\u00AD", "a\u03A3\u2028b",
                           "\u0130\u03A3", "\u0130stanbul", "I\u0130i\u0131", "\u0130\u0307", "\u00CC\u00CD\u0128",
                           "\u012E\u0307", "J\u0307", "\u1E9E\u00DF", "\u212A\u2126\u212B", "\u1C90\u13A0\uAB70",
                           "\u01C4\u01C5\u01C6\u01F1\u01F2", "\u1F88\u1F8F\u1FBC\u1FCC\u1FFC", "\U0001E900\U00016E40",
                           "\u0049\u0307\u0300", "\u0587\uFB00\uFB13"}) {
    out.push_back(word);
  }
  // Every character with an entry in SpecialCasing.txt, between others.
  const char32_t special[] = {0x00DF, 0x0130, 0xFB00, 0xFB01, 0xFB02, 0xFB03, 0xFB04, 0xFB05, 0xFB06, 0x0587,
                              0xFB13, 0xFB14, 0xFB15, 0xFB16, 0xFB17, 0x0149, 0x0390, 0x03B0, 0x01F0, 0x1E96,
                              0x1E97, 0x1E98, 0x1E99, 0x1E9A, 0x1F50, 0x1F52, 0x1F54, 0x1F56, 0x1FB6, 0x1FC6,
                              0x1FD2, 0x1FD3, 0x1FD6, 0x1FD7, 0x1FE2, 0x1FE3, 0x1FE4, 0x1FE6, 0x1FE7, 0x1FF6,
                              0x1F80, 0x1F88, 0x1F8F, 0x1FA7, 0x1FAF, 0x1FB3, 0x1FBC, 0x1FC3, 0x1FCC, 0x1FF3,
                              0x1FFC, 0x1FB2, 0x1FB4, 0x1FC2, 0x1FC4, 0x1FF2, 0x1FF4, 0x1FB7, 0x1FC7, 0x1FF7,
                              0x03A3, 0x0307, 0x0049, 0x004A, 0x012E, 0x00CC, 0x00CD, 0x0128, 0x0069, 0x0345};
  for (char32_t c : special) {
    const std::string s = unicode::encode_utf8(c);
    out.push_back("x" + s + "Y");
    out.push_back("\u00C9" + s + s + "\u03A3");
    out.push_back(s + "\u0307\u0301");
  }
  // Long runs of case-ignorable characters between the sigma and a letter.
  std::string marks, apostrophes;
  for (int i = 0; i < 300; ++i) marks += "\u0301", apostrophes += "'";
  out.push_back("A" + marks + kSigma);
  out.push_back("A" + kSigma + apostrophes + "b");
  out.push_back("A" + kSigma + apostrophes);
  out.push_back(marks + kSigma);
  // Malformed UTF-8 next to non-ASCII characters and sigmas.
  for (const char* bad : {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80", "\xC0\xAF", "\x80", "\xBF\xBF",
                          "\xF4\x90\x80\x80", "\xFF", "\xF8\x88\x80\x80\x80", "\xE0\x80\x80", "\xEF\xBF"}) {
    const std::string b = bad;
    out.push_back(b + kSigma);
    out.push_back("\u00C4" + b + kSigma);
    out.push_back("A" + kSigma + b + "B");
    out.push_back("\u00C9" + b + "\u0130" + b);
  }
  return out;
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : s) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

std::vector<std::string> current_lines() {
  std::vector<std::string> lines, strings, lowers;
  std::string run_values;
  char32_t run_start = 0;
  auto close_run = [&](char32_t end) {
    lines.push_back(hex_code_point(run_start) + ".." + hex_code_point(end) + " " + run_values);
  };
  for (char32_t c = 0; c <= unicode::kMaxCodePoint; ++c) {
    std::string v = values_of(c, strings);
    if (c == 0) {
      run_values = std::move(v);
    } else if (v != run_values) {
      close_run(c - 1);
      run_start = c;
      run_values = std::move(v);
    }
    if (c < 0xD800 || c > 0xDFFF) {
      const std::string s = unicode::encode_utf8(c);
      const std::string lower = unicode::to_lower(s);
      if (lower != s) lowers.push_back(hex_code_point(c) + " > " + code_points(lower));
    }
  }
  close_run(unicode::kMaxCodePoint);
  lines.insert(lines.end(), lowers.begin(), lowers.end());
  for (const std::string& s : special_strings()) {
    strings.push_back("string " + hex_bytes(s) + " > " + hex_bytes(unicode::to_lower(s)));
  }
  lines.insert(lines.end(), strings.begin(), strings.end());
  for (const char* pattern : {"\\s", "\\S", "\\d", "\\D", "\\w", "\\W", "[^\\s\\d]", "[\\W\\S]"}) {
    const std::string t = thalren::regex::translate_shorthands(pattern);
    char buf[64];
    std::snprintf(buf, sizeof buf, " %zu %016llx", t.size(), static_cast<unsigned long long>(fnv1a(t)));
    lines.push_back(std::string("regex ") + pattern + buf);
  }
  return lines;
}

const char* kFixture = THALREN_SOURCE_DIR "/tests/cpp/unicode_fixture.txt.gz";

std::vector<std::string> read_fixture(std::string& header) {
  std::vector<std::string> lines;
  gzFile f = gzopen(kFixture, "rb");
  if (!f) return lines;
  std::string text;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.starts_with("#")) {
      header += line + "\n";
    } else if (!line.empty()) {
      lines.push_back(std::move(line));
    }
    pos = end + 1;
  }
  return lines;
}

void write_fixture(const char* path, const std::vector<std::string>& lines) {
  gzFile f = gzopen(path, "wb9");
  ASSERT_NE(f, nullptr) << path;
  std::string text =
      "# Unicode values of the text engine for every code point, recorded from the build that\n"
      "# took them from ICU 72 (Unicode 15.0). See tests/cpp/test_unicode_fixture.cpp.\n";
  for (const std::string& line : lines) text += line + "\n";
  gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
}

}  // namespace

TEST(UnicodeFixture, EveryCodePointAndTheSpecialStringsAsRecorded) {
  const std::vector<std::string> got = current_lines();
  if (const char* out = std::getenv("THALREN_UNICODE_FIXTURE_OUT")) {
    write_fixture(out, got);
    GTEST_SKIP() << "wrote " << out;
  }
  std::string header;
  const std::vector<std::string> expected = read_fixture(header);
  ASSERT_FALSE(expected.empty()) << "cannot read " << kFixture;
  // What is only in one side, in order; a few lines each.
  const std::set<std::string> got_set(got.begin(), got.end()), expected_set(expected.begin(), expected.end());
  std::string missing, extra;
  int n_missing = 0, n_extra = 0;
  for (const std::string& line : expected) {
    if (!got_set.contains(line) && n_missing++ < 8) missing += "\n  " + line.substr(0, 200);
  }
  for (const std::string& line : got) {
    if (!expected_set.contains(line) && n_extra++ < 8) extra += "\n  " + line.substr(0, 200);
  }
  EXPECT_TRUE(n_missing == 0 && n_extra == 0)
      << n_missing << " recorded lines differ from this build's:" << missing << "\nthis build gives instead ("
      << n_extra << " lines):" << extra;
  EXPECT_EQ(got.size(), expected.size());
}
