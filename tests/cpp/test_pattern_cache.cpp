// The process-wide automaton cache keeps within its byte budget: large
// pattern lists past the budget are built for their call only and still
// match correctly. (Own executable: the cache starts empty here.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/pattern_match.hpp"

namespace {

namespace pm = thalren::pattern_match;

// `count` distinct 16-letter words; `seed` makes each list distinct.
std::vector<std::string> words(std::size_t count, std::uint64_t seed) {
  std::vector<std::string> out;
  out.reserve(count);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  for (std::size_t i = 0; i < count; ++i) {
    std::string w(16, 'a');
    for (char& c : w) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      c = static_cast<char>('a' + (state >> 33) % 26);
    }
    out.push_back(std::move(w));
  }
  return out;
}

TEST(AutomatonCache, StaysWithinItsByteBudget) {
  std::size_t offered = 0;
  std::size_t kept = 0;
  bool refused = false;
  for (std::uint64_t seed = 1; offered <= pm::kCacheBudgetBytes + pm::kCacheBudgetBytes / 2; ++seed) {
    const std::vector<std::string> list = words(10000, seed);
    const std::vector<std::string_view> views(list.begin(), list.end());
    const auto first = pm::cached_automaton(views, false, false);
    ASSERT_NE(first, nullptr);
    offered += first->memory_usage();
    const auto again = pm::cached_automaton(views, false, false);
    if (again == first) {
      kept += first->memory_usage();
    } else {
      refused = true;
      // Built for the call only, and still right.
      const std::string text = "xx " + list[7] + " yy " + list[9999];
      EXPECT_EQ(again->count(text), 2u);
      EXPECT_EQ(first->count(text), 2u);
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_LE(kept, pm::kCacheBudgetBytes);
  EXPECT_LE(pm::cache_bytes(), pm::kCacheBudgetBytes);
  EXPECT_GE(pm::cache_bytes(), kept);
}

}  // namespace
