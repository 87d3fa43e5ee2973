// The 8-bit sketch's interval must hold the exact float score of every row
// against every query, under every kernel path: rows and queries at the
// extremes of the scale (subnormal, huge, one spike among tiny values, all
// equal, on code rounding boundaries), cancelling sums whose float rounding
// error is large, and ordinary unit vectors, where it must also be narrow.
#include "vectors/row_sketch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/kernels.hpp"

namespace thalren::similarity::sketch {
namespace {

using Vec = std::vector<float>;

Vec gaussian(std::mt19937& rng, std::size_t dim, float scale = 1.0f) {
  std::normal_distribution<float> g(0.0f, 1.0f);
  Vec v(dim);
  for (float& x : v) x = g(rng) * scale;
  return v;
}

Vec unit(const Vec& v) { return vec::normalize_floored(v); }

// Rows and queries of one dimension that stress the bound.
std::vector<Vec> hostile_vectors(std::mt19937& rng, std::size_t dim) {
  std::vector<Vec> out;
  out.push_back(unit(gaussian(rng, dim)));
  out.push_back(unit(gaussian(rng, dim)));
  out.push_back(Vec(dim, 0.0f));
  Vec spike(dim, 1e-7f);
  spike[dim / 2] = 1.0f;
  for (std::size_t i = 0; i < dim; i += 3) spike[i] = -1e-7f;
  out.push_back(unit(spike));
  out.push_back(unit(Vec(dim, 1.0f)));
  // Subnormal values, and a subnormal row with one normal element.
  Vec sub(dim);
  for (std::size_t i = 0; i < dim; ++i) sub[i] = std::ldexp(static_cast<float>(i % 7) - 3.0f, -147);
  out.push_back(sub);
  Vec mixed = sub;
  mixed[1] = 0.75f;
  out.push_back(mixed);
  // Large rows (stored as given when an index is unpickled) up to the largest
  // norm that keeps a bound.
  out.push_back(gaussian(rng, dim, 1e25f));
  Vec wide(dim);
  for (std::size_t i = 0; i < dim; ++i) wide[i] = (i % 2 ? 1e15f : -1e-30f) * (i % 3 ? 1.0f : -1.0f);
  out.push_back(wide);
  // Cancelling terms: the exact sum is tiny, the float sum's error is not.
  Vec alt(dim);
  for (std::size_t i = 0; i < dim; ++i) alt[i] = (i % 2 ? 1.0f : -1.0f) * (1.0f + std::ldexp(static_cast<float>(i), -20));
  out.push_back(unit(alt));
  // Values halfway between codes: a = 1/127 puts v = (c + 0.5) / 127 there.
  Vec half(dim);
  for (std::size_t i = 0; i < dim; ++i) half[i] = (static_cast<float>(i % 254) - 126.5f) / 127.0f;
  half[0] = 1.0f;
  out.push_back(half);
  out.push_back(unit(half));
  // A near copy of the first row, one ulp apart in every element.
  Vec near = out[0];
  for (float& x : near) x = std::nextafter(x, 2.0f);
  out.push_back(near);
  return out;
}

TEST(RowSketch, IntervalHoldsEveryExactScore) {
  std::mt19937 rng(4242);
  for (std::size_t dim : {60u, 64u, 65u, 127u, 384u, 1536u, 4099u}) {
    SCOPED_TRACE("dim=" + std::to_string(dim));
    const std::vector<Vec> vs = hostile_vectors(rng, dim);
    std::vector<std::vector<std::int8_t>> codes(vs.size(), std::vector<std::int8_t>(dim));
    std::vector<RowBound> rb(vs.size());
    for (std::size_t r = 0; r < vs.size(); ++r) {
      rb[r] = sketch_row(vs[r], codes[r].data());
      ASSERT_FALSE(scored_exactly(rb[r])) << "row " << r;
      for (std::int8_t c : codes[r]) ASSERT_GE(c, -127);
    }
    std::size_t checked = 0;
    for (std::size_t qi = 0; qi < vs.size(); ++qi) {
      // Queries are normalised, as the index's are; the raw vector too.
      for (const Vec& u : {vs[qi], unit(vs[qi])}) {
        if (vec::l2_norm(u) > 2.0f) continue;
        const QuerySketch qs = sketch_query(u);
        ASSERT_TRUE(qs.usable);
        for (std::size_t r = 0; r < vs.size(); ++r) {
          std::int32_t dot = 0;
          vec::int8_rows(codes[r].data(), 1, dim, qs.codes.data(), &dot);
          const Interval iv = bounds(rb[r], qs, dot);
          for (const vec::detail::KernelSet& ks : vec::detail::available_kernel_sets()) {
            const double exact = ks.dot(vs[r].data(), u.data(), dim);
            ASSERT_LE(iv.low, exact) << ks.isa << " row " << r << " query " << qi;
            ASSERT_GE(iv.high, exact) << ks.isa << " row " << r << " query " << qi;
          }
          ++checked;
        }
      }
    }
    EXPECT_GT(checked, vs.size() * vs.size());
  }
}

TEST(RowSketch, IntervalIsNarrowForUnitVectors) {
  // Wide intervals would send most rows to the exact rescoring.
  std::mt19937 rng(99);
  for (std::size_t dim : {128u, 384u, 1536u}) {
    const Vec x = unit(gaussian(rng, dim));
    const Vec u = unit(gaussian(rng, dim));
    std::vector<std::int8_t> codes(dim);
    const RowBound rb = sketch_row(x, codes.data());
    const QuerySketch qs = sketch_query(u);
    std::int32_t dot = 0;
    vec::int8_rows(codes.data(), 1, dim, qs.codes.data(), &dot);
    const Interval iv = bounds(rb, qs, dot);
    EXPECT_LT(iv.high - iv.low, 0.06) << "dim=" << dim;
  }
}

TEST(RowSketch, NonFiniteOrHugeRowsAndQueriesHaveNoBound) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {inf, -inf, nan, 3e38f}) {
    Vec v(64, 0.5f);
    v[17] = bad;
    std::vector<std::int8_t> codes(64, 9);
    EXPECT_TRUE(scored_exactly(sketch_row(v, codes.data()))) << bad;
    if (!std::isfinite(bad)) {
      EXPECT_FALSE(sketch_query(v).usable) << bad;
    }
  }
  EXPECT_TRUE(worthwhile(60));
  EXPECT_FALSE(worthwhile(59));
  EXPECT_TRUE(worthwhile(vec::kInt8RowsMaxDim));
  EXPECT_FALSE(worthwhile(vec::kInt8RowsMaxDim + 1));
}

}  // namespace
}  // namespace thalren::similarity::sketch
