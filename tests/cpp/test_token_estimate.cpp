// Every scanning kernel of the fast token estimate (AVX-512, AVX2, SSE2,
// byte at a time: whichever this CPU runs) against a plain model of the rule,
// score bit for bit, over texts full of near-White_Space byte sequences,
// invalid UTF-8 and words across every seam (64-byte runs, 1 KB blocks,
// segments). Each text sits in a buffer of exactly its size, so that the
// sanitizer build catches a read past its end.
#include "tokens/token_estimate.hpp"

#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::tokenizer {
namespace {

bool is_punct(unsigned char b) {
  return (b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 96) || (b >= 123 && b <= 126);
}

// The rule read literally: words between White_Space characters, four
// additions per word in order, the zero ones skipped.
double model_score(std::string_view text) {
  double score = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::size_t n = unicode::white_space_length(text, pos)) {
      pos += n;
      continue;
    }
    std::uint64_t length = 0, punct = 0, non_ascii = 0;
    while (pos < text.size() && unicode::white_space_length(text, pos) == 0) {
      const auto b = static_cast<unsigned char>(text[pos++]);
      ++length;
      punct += is_punct(b);
      non_ascii += b >= 0xC0;
    }
    score += 1.0;
    if (length > 10) {
      score += static_cast<double>(length - 10) * 0.25;
    } else if (length > 6) {
      score += 0.3;
    }
    if (punct > 0) score += static_cast<double>(punct) * 0.8;
    if (non_ascii > 0) score += static_cast<double>(non_ascii) * 0.5;
  }
  return score;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Pieces a text is made of: every White_Space character, sequences one byte
// away from one, truncated and stray UTF-8, punctuation, letters and digits.
const std::vector<std::string> kPieces = {
    " ", "\t", "\n", "\x0b", "\x0c", "\r", "  ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
    // not White_Space
    "\xC2\x84", "\xC2\x86", "\xC2\x9F", "\xC2\xA1", "\xC2\xA9", "\xE1\x9A\x81", "\xE1\x9B\x80", "\xE2\x80\x8B",
    "\xE2\x80\x9C", "\xE2\x80\x94", "\xE2\x80\xA7", "\xE2\x80\xAA", "\xE2\x80\xAE", "\xE2\x81\x9E",
    "\xE2\x81\xA0", "\xE2\x82\xAC", "\xE3\x80\x81", "\xE3\x81\x80", "\xE3\x82\x80", "\xE4\xB8\x80",
    "\xC3\xA9", "\xF0\x9F\x98\x80", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "\x1c", "\x1f", "\x7f",
    // invalid or cut short
    "\xC2", "\xE2", "\xE2\x80", "\xE3\x80", "\xE1\x9A", "\x80", "\x85", "\xA0", "\xC0", "\xC1", "\xF5", "\xFF",
    std::string(1, '\0'),
    // ASCII words and punctuation
    "a", "Z", "0", "9", "@", "[", "`", "{", "~", "/", ":", "!", ".", "word", "x=1;", "internationalization",
    "(args)", "_", "foo.bar()", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};

std::string random_text(std::mt19937& rng, std::size_t pieces) {
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string s;
  for (std::size_t i = 0; i < pieces; ++i) s += kPieces[pick(rng)];
  return s;
}

// Random bytes, biased to the ones that matter.
std::string random_bytes(std::mt19937& rng, std::size_t n) {
  static const unsigned char common[] = {' ', '\n', 'a', '.', 0xC2, 0xE1, 0xE2, 0xE3, 0x80, 0x81,
                                         0x85, 0x8A, 0x9A, 0x9F, 0xA0, 0xA8, 0xA9, 0xAF};
  std::uniform_int_distribution<int> any(0, 255), coin(0, 1), which(0, sizeof(common) - 1);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(coin(rng) ? common[which(rng)] : any(rng));
  return s;
}

// Scores `text` with every kernel and segment size against the model, the
// text in a buffer of exactly its size.
void expect_all_kernels(const std::string& text, const std::vector<std::size_t>& segments) {
  auto exact = std::make_unique<char[]>(text.size() + (text.empty() ? 1 : 0));
  std::memcpy(exact.get(), text.data(), text.size());
  const std::string_view view(exact.get(), text.size());
  const double want = model_score(view);
  const auto kernels = detail::estimate_kernels();
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    for (std::size_t segment : segments) {
      const double got = detail::estimate_score(view, k, segment);
      ASSERT_EQ(bits(got), bits(want)) << kernels[k] << " segment " << segment << " size " << text.size()
                                       << " got " << got << " want " << want;
    }
  }
}

TEST(TokenEstimate, KernelsListEndsWithTheByteLoop) {
  const auto kernels = detail::estimate_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.back(), "scalar");
}

TEST(TokenEstimate, EveryKernelMatchesTheModelOnShortTexts) {
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    expect_all_kernels(random_text(rng, rng() % 60), {1, 2, 3, 5, 64, 1 << 16});
    expect_all_kernels(random_bytes(rng, rng() % 200), {1, 2, 3, 7, 65, 1 << 16});
  }
}

TEST(TokenEstimate, EveryKernelMatchesTheModelOnLongTexts) {
  std::mt19937 rng(12);
  for (int i = 0; i < 40; ++i) {
    expect_all_kernels(random_text(rng, 1000 + rng() % 20000), {63, 64, 1000, 1024, 4099, 1 << 16});
    expect_all_kernels(random_bytes(rng, 1000 + rng() % 100000), {64, 1025, 1 << 16});
  }
}

// Words and White_Space characters placed across each seam: the end of a
// 64-byte run, of a 1 KB block and of a segment, and the end of the text.
TEST(TokenEstimate, EveryKernelMatchesTheModelAcrossSeams) {
  const std::vector<std::string> around = {"\xE3\x80\x80", "\xE2\x80\xAF", "\xC2\xA0", "\xC2\x85", " ",
                                           "\xE2\x80\x9C", "\xC3\xA9", "ab.", "\xF0\x9F\x98\x80"};
  for (std::size_t seam : {64u, 128u, 1024u, 2048u, 65536u}) {
    for (std::size_t shift = 0; shift < 5; ++shift) {
      for (const std::string& piece : around) {
        for (const char* fill : {"a", " ", ","}) {
          std::string text;
          while (text.size() + piece.size() + shift < seam) text += fill;
          text += piece;
          for (std::size_t i = 0; i < shift; ++i) text += "b";
          expect_all_kernels(text, {seam, 1 << 16});
          text += "cd" + piece;
          expect_all_kernels(text, {seam - 1, seam, seam + 1, 1 << 16});
        }
      }
    }
  }
}

// Kernels take a shorter way through ASCII-only stretches; a word that began
// with non-ASCII characters may run on into one.
TEST(TokenEstimate, EveryKernelMatchesTheModelOnAsciiStretches) {
  std::mt19937 rng(14);
  std::vector<std::string> ascii;
  for (const std::string& piece : kPieces) {
    if (std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      ascii.push_back(piece);
  }
  std::uniform_int_distribution<std::size_t> pick(0, ascii.size() - 1);
  for (int i = 0; i < 20; ++i) {
    std::string text;
    for (std::size_t n = 5000 + rng() % 5000; n > 0; --n) text += ascii[pick(rng)];
    expect_all_kernels(text, {1000, 1 << 16});
  }
  for (std::size_t run : {1u, 60u, 64u, 1000u, 1030u, 3000u}) {
    for (const char* head : {"\xC3\xA9", "\xE2\x80\x9C", "\xF0\x9F\x98\x80x"}) {
      std::string text = std::string(run % 70, ' ') + head + std::string(run, 'a') + " " + std::string(2500, 'b');
      expect_all_kernels(text, {64, 1024, 1 << 16});
    }
  }
}

TEST(TokenEstimate, PublicResultIsTheRoundedScore) {
  std::mt19937 rng(13);
  for (int i = 0; i < 200; ++i) {
    const std::string text = random_text(rng, rng() % 3000);
    const double score = model_score(text);
    const std::uint64_t want = text.empty() ? 0 : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(score)));
    EXPECT_EQ(count_tokens_fast(text), want);
  }
  EXPECT_EQ(count_tokens_fast(""), 0u);
  EXPECT_EQ(count_tokens_fast("\xE3\x80\x80 \xC2\xA0"), 1u);
  EXPECT_EQ(count_tokens_fast("Hello, world!"), 4u);
}

}  // namespace
}  // namespace thalren::tokenizer
