// Every kernel path (AVX2, SSE2, scalar: whichever this CPU runs) against an
// independent one-element-at-a-time implementation of the eight-lane order,
// compared bit for bit; the 8-bit integer sums of every path against exact
// 64-bit sums.
#include "numeric/kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace thalren::vec {
namespace {

// Comparing raw bit patterns makes every check exact: unlike ==, it tells +0 from -0, and it
// treats two NaNs with the same pattern as equal.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Reference for the eight-lane order. Elements in full blocks of eight go to lane j = index mod 8.
// The lanes are reduced as two left-to-right groups of four, and those two sums are added.
// Leftover elements (fewer than eight) are then added one at a time to that total. Example, n =
// 10: products 0..7 each land in their own lane, the lanes are reduced, then products 8 and 9 are
// added in turn. For n < 8 every lane stays 0, so the result is a plain left-to-right sum.
float ref_dot(const float* a, const float* b, std::size_t n) {
  float acc[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) {
      // Each product and each addition is a separate rounded float step. A kernel must round at
      // exactly the same points for the bit comparisons to hold.
      const float p = a[i + j] * b[i + j];
      acc[j] = acc[j] + p;
    }
  // This grouping of the lanes is part of the definition. Regrouping the eight lanes changes low
  // bits, and the tests notice.
  const float left = ((acc[0] + acc[1]) + acc[2]) + acc[3];
  const float right = ((acc[4] + acc[5]) + acc[6]) + acc[7];
  float total = left + right;
  // Tail products are added after the lanes are reduced, not into lanes.
  for (; i < n; ++i) {
    const float p = a[i] * b[i];
    total = total + p;
  }
  return total;
}

// For NaN, x > NORM_FLOOR is false, so NaN maps to the floor, as do zero and every negative value.
// This mirrors what the first test expects of floor_norm.
float ref_floor(float x) { return x > NORM_FLOOR ? x : NORM_FLOOR; }

// Values spread over many binades with random signs, so that any change of
// summation order shows up in the low bits.
std::vector<float> random_vector(std::mt19937& rng, std::size_t n) {
  // Mantissas in [1, 2) scaled by 2^-12 to 2^12 give magnitudes from 2^-12 up to just under 2^13.
  // Every element is therefore at least 2^-12 in size, and any non-empty vector has a norm far
  // above NORM_FLOOR.
  std::uniform_real_distribution<float> mant(1.0f, 2.0f);
  std::uniform_int_distribution<int> expo(-12, 12);
  std::bernoulli_distribution sign(0.5);
  std::vector<float> v(n);
  // ldexp only shifts the exponent and the sign flip is exact, so each value is exactly mantissa
  // times a power of two.
  for (float& x : v) x = std::ldexp(mant(rng), expo(rng)) * (sign(rng) ? -1.0f : 1.0f);
  return v;
}

// Every length from 0 to 70 covers each remainder mod 8 many times, plus the short lengths below
// one block. The larger lengths sit on and next to multiples of eight, and some leave tails at
// sizes in the thousands.
std::vector<std::size_t> test_lengths() {
  std::vector<std::size_t> n;
  for (std::size_t i = 0; i <= 70; ++i) n.push_back(i);
  for (std::size_t i : {127u, 128u, 129u, 384u, 385u, 1000u, 4099u, 65536u, 100003u}) n.push_back(i);
  return n;
}

// NORM_FLOOR is pinned by its exact bit pattern and as 1e-9 rounded to float. floor_norm keeps
// values above the floor and maps 0, the floor itself and NaN to the floor.
TEST(VectorKernels, NormFloorIsNearestFloatToOneBillionth) {
  EXPECT_EQ(bits(NORM_FLOOR), 0x3089705Fu);
  EXPECT_EQ(NORM_FLOOR, static_cast<float>(1e-9));
  EXPECT_EQ(floor_norm(0.0f), NORM_FLOOR);
  EXPECT_EQ(floor_norm(NORM_FLOOR), NORM_FLOOR);
  EXPECT_EQ(floor_norm(std::numeric_limits<float>::quiet_NaN()), NORM_FLOOR);
  EXPECT_EQ(floor_norm(2.5f), 2.5f);
}

TEST(VectorKernels, EveryKernelSetMatchesReferenceBitForBit) {
  std::mt19937 rng(12345);
  // Without this assertion the loops below would pass vacuously if no kernel set were available.
  ASSERT_FALSE(detail::available_kernel_sets().empty());
  for (const detail::KernelSet& ks : detail::available_kernel_sets()) {
    // Each failure message names the instruction-set path that produced it.
    SCOPED_TRACE(ks.isa);
    for (std::size_t n : test_lengths()) {
      SCOPED_TRACE("n=" + std::to_string(n));
      // Short lengths get 20 random trials each; the long ones get 2, to keep run time down.
      for (int rep = 0; rep < (n <= 70 ? 20 : 2); ++rep) {
        const auto a = random_vector(rng, n);
        const auto b = random_vector(rng, n);
        ASSERT_EQ(bits(ks.dot(a.data(), b.data(), n)), bits(ref_dot(a.data(), b.data(), n)));
        // Presetting the outputs makes a dot2 that never writes one of them fail, unless the
        // reference happens to be exactly -1.
        float d = -1.0f, s = -1.0f;
        // dot2 must return a·b in d and a·a in s, each in the same eight-lane order as a separate
        // dot.
        ks.dot2(a.data(), b.data(), n, &d, &s);
        ASSERT_EQ(bits(d), bits(ref_dot(a.data(), b.data(), n)));
        ASSERT_EQ(bits(s), bits(ref_dot(a.data(), a.data(), n)));
        // Filler values make a skipped element visible.
        std::vector<float> out(n, -7.0f);
        ks.divide(a.data(), 3.3f, out.data(), n);
        // Division must match true per-element division by 3.3f. Multiplying by a rounded
        // reciprocal rounds differently for some inputs and would fail here.
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bits(out[i]), bits(a[i] / 3.3f));
      }
    }
  }
}

// rows must write, for each of count rows spaced stride floats apart, the dot product of its first
// dim floats with q. Padding of 5 makes stride differ from dim, so reading the padding changes
// results. The dims straddle 8 and 16, and the counts include 0.
TEST(VectorKernels, RowScanMatchesPerRowReference) {
  std::mt19937 rng(777);
  for (const detail::KernelSet& ks : detail::available_kernel_sets()) {
    SCOPED_TRACE(ks.isa);
    for (std::size_t dim : {1u, 7u, 8u, 9u, 16u, 23u, 384u}) {
      for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 13u}) {
        for (std::size_t pad : {0u, 5u}) {
          const std::size_t stride = dim + pad;
          const auto m = random_vector(rng, count * stride);
          const auto q = random_vector(rng, dim);
          // One extra slot past count is preset. With count 0, out[0] must stay -3.0, so nothing
          // at all may be written.
          std::vector<float> out(count + 1, -3.0f);
          ks.rows(m.data(), count, dim, stride, q.data(), out.data());
          for (std::size_t r = 0; r < count; ++r)
            ASSERT_EQ(bits(out[r]), bits(ref_dot(m.data() + r * stride, q.data(), dim)))
                << "dim=" << dim << " count=" << count << " row=" << r;
          ASSERT_EQ(out[count], -3.0f);  // nothing written past the end
        }
      }
    }
  }
}

// pairs must write out[i * stride + j] = dot of row i of a with row j of b, both packed dim floats
// apart. Cases with dim, na or nb equal to 0 pass empty inputs. A dim of 0 must still yield 0 for
// every pair, since ref_dot returns 0 then.
TEST(VectorKernels, PairKernelMatchesPerPairReference) {
  std::mt19937 rng(31337);
  for (const detail::KernelSet& ks : detail::available_kernel_sets()) {
    SCOPED_TRACE(ks.isa);
    // 130 x 384 floats exceed one b-tile, so tiles are crossed too.
    for (std::size_t dim : {0u, 1u, 5u, 8u, 13u, 64u, 384u}) {
      for (std::size_t na : {0u, 1u, 2u, 3u, 5u}) {
        for (std::size_t nb : {0u, 1u, 4u, 7u, 130u}) {
          const auto a = random_vector(rng, na * dim);
          const auto b = random_vector(rng, nb * dim);
          // A stride of nb + 2 leaves two unused slots after each output row, and out has one more
          // spare at its end. Only the first slot after each row is checked.
          const std::size_t stride = nb + 2;
          std::vector<float> out(na * stride + 1, -5.0f);
          ks.pairs(a.data(), na, b.data(), nb, dim, out.data(), stride);
          for (std::size_t i = 0; i < na; ++i) {
            for (std::size_t j = 0; j < nb; ++j)
              ASSERT_EQ(bits(out[i * stride + j]), bits(ref_dot(a.data() + i * dim, b.data() + j * dim, dim)))
                  << "dim=" << dim << " na=" << na << " nb=" << nb << " i=" << i << " j=" << j;
            ASSERT_EQ(out[i * stride + nb], -5.0f);  // padding untouched
          }
        }
      }
    }
  }
}

// Blocks of four rows of a against four rows of b, with every remainder of
// rows and columns, an odd tail in the dot products and more than one b-tile.
TEST(VectorKernels, PairKernelBlocksMatchPerPairReference) {
  // Each test seeds its own generator, so the cases here do not depend on which tests ran before.
  std::mt19937 rng(4242);
  for (const detail::KernelSet& ks : detail::available_kernel_sets()) {
    SCOPED_TRACE(ks.isa);
    for (std::size_t dim : {3u, 17u, 385u}) {
      for (std::size_t na : {4u, 6u, 7u, 8u, 9u}) {
        for (std::size_t nb : {3u, 5u, 8u, 9u, 131u}) {
          const auto a = random_vector(rng, na * dim);
          const auto b = random_vector(rng, nb * dim);
          // With stride nb + 1, the final padding slot is the last element of out, so a write just
          // past the last row is caught too.
          const std::size_t stride = nb + 1;
          std::vector<float> out(na * stride, -5.0f);
          ks.pairs(a.data(), na, b.data(), nb, dim, out.data(), stride);
          for (std::size_t i = 0; i < na; ++i) {
            for (std::size_t j = 0; j < nb; ++j)
              ASSERT_EQ(bits(out[i * stride + j]), bits(ref_dot(a.data() + i * dim, b.data() + j * dim, dim)))
                  << "dim=" << dim << " na=" << na << " nb=" << nb << " i=" << i << " j=" << j;
            ASSERT_EQ(out[i * stride + nb], -5.0f);  // padding untouched
          }
        }
      }
    }
  }
}

TEST(VectorKernels, OrderIsObservable) {
  // A left-to-right sum of these differs from the eight-lane order, so the
  // comparisons above really do pin the order.
  std::mt19937 rng(99);
  // Counts the random pairs whose naive sum differs bit-wise from dot_product. At least 11 of 50
  // must differ, which shows that random_vector spreads values widely enough to expose order
  // changes.
  int differs = 0;
  for (int rep = 0; rep < 50; ++rep) {
    const auto a = random_vector(rng, 64);
    const auto b = random_vector(rng, 64);
    float naive = 0.0f;
    // Accumulates in float, one product at a time, in index order.
    for (std::size_t i = 0; i < 64; ++i) naive += a[i] * b[i];
    differs += bits(naive) != bits(dot_product(a, b));
  }
  EXPECT_GT(differs, 10);
}

TEST(VectorKernels, PublicFunctionsFollowTheDefinitions) {
  std::mt19937 rng(4242);
  for (std::size_t n : test_lengths()) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const auto a = random_vector(rng, n);
    // b is three elements longer than a. The expectations use ref_dot over n in both argument
    // orders, so the functions must stop at the common length.
    auto b = random_vector(rng, n + 3);  // dot products use the common length
    const float d = ref_dot(a.data(), b.data(), n);
    EXPECT_EQ(bits(dot_product(a, b)), bits(d));
    EXPECT_EQ(bits(dot_product(b, a)), bits(d));
    const float na = std::sqrt(ref_dot(a.data(), a.data(), n));
    EXPECT_EQ(bits(l2_norm(a)), bits(na));
    // A view of b's first n elements gives the remaining two-vector functions equal lengths.
    const std::span<const float> bn(b.data(), n);
    const float nb = std::sqrt(ref_dot(b.data(), b.data(), n));
    // Expected cosine: each norm is floored separately, the floored norms are multiplied in float,
    // then the dot is divided by that product. Example, n = 0: d is 0 and both norms floor to
    // NORM_FLOOR, so the result is 0.
    EXPECT_EQ(bits(cosine_pair(a, bn)), bits(d / (ref_floor(na) * ref_floor(nb))));
    float dd, ss;
    dot_and_sumsq(a, bn, &dd, &ss);
    EXPECT_EQ(bits(dd), bits(d));
    EXPECT_EQ(bits(ss), bits(ref_dot(a.data(), a.data(), n)));

    // Both forms divide each element by the floored norm. They can only differ when the norm is
    // below the floor, which random vectors here never reach.
    const auto nf = normalize_floored(a);
    const auto nc = normalize_or_copy(a);
    ASSERT_EQ(nf.size(), n);
    ASSERT_EQ(nc.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(bits(nf[i]), bits(a[i] / ref_floor(na)));
      ASSERT_EQ(bits(nc[i]), bits(a[i] / ref_floor(na)));
    }
    // The output aliases the input, so the norm has to be taken before any element is overwritten
    // for the result to equal the out-of-place one.
    std::vector<float> inplace = a;
    normalize_floored_into(inplace, inplace.data());
    EXPECT_EQ(inplace, nf);
  }
}

TEST(VectorKernels, WorkedNumbers) {
  const std::vector<float> v123{1, 2, 3};
  EXPECT_EQ(static_cast<double>(cosine_pair(v123, v123)), 0.9999999403953552);
  const std::vector<float> a{3, 4}, b{4, 3};
  EXPECT_EQ(static_cast<double>(cosine_pair(a, b)), 0.9599999785423279);
  const std::vector<float> e;
  EXPECT_EQ(cosine_pair(e, e), 0.0f);
  const auto n34 = normalize_floored(a);
  EXPECT_EQ(static_cast<double>(n34[0]), 0.6000000238418579);
  EXPECT_EQ(static_cast<double>(n34[1]), 0.800000011920929);
}

TEST(VectorKernels, TinyAndZeroVectors) {
  const std::vector<float> zero{0, 0};
  // Norm 0 floors to NORM_FLOOR, and 0 divided by it stays 0.
  const auto nz = normalize_floored(zero);
  EXPECT_EQ(nz, zero);
  EXPECT_EQ(normalize_or_copy(zero), zero);
  // Norm below the floor: the floored form scales up by the floor, the other
  // leaves the vector as it is.
  const std::vector<float> tiny{1e-10f, 0.0f};
  // The norm equals 1e-10, which is below the floor, so the element is divided by NORM_FLOOR and
  // lands near 0.1.
  EXPECT_EQ(normalize_floored(tiny)[0], 1e-10f / NORM_FLOOR);
  EXPECT_NEAR(normalize_floored(tiny)[0], 0.1f, 1e-6f);
  EXPECT_EQ(normalize_or_copy(tiny), tiny);
  const std::vector<float> one{1.0f, 0.0f};
  // 0 / (NORM_FLOOR · 1) = 0.
  EXPECT_EQ(cosine_pair(zero, one), 0.0f);
  EXPECT_TRUE(normalize_floored(std::vector<float>{}).empty());
}

TEST(VectorKernels, NonFiniteValuesPropagate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v(20, 1.0f), w(20, 1.0f);
  v[3] = nan;
  // One NaN element poisons the dot product and everything built on it.
  EXPECT_TRUE(std::isnan(dot_product(v, w)));
  EXPECT_TRUE(std::isnan(cosine_pair(v, w)));
  v[3] = inf;
  EXPECT_EQ(dot_product(v, w), inf);
  EXPECT_TRUE(std::isnan(cosine_pair(v, w)));  // inf / inf
  // A NaN norm falls back to the floor.
  std::vector<float> n1{nan};
  // Even with the norm floored, NaN divided by the floor is still NaN.
  EXPECT_TRUE(std::isnan(normalize_floored(n1)[0]));
}

// 8-bit sums: each path against 64-bit sums reduced modulo 2^32, over random
// values, all-extreme values (where 16-bit lanes would overflow) and every
// tail length.
std::pair<std::uint32_t, std::uint32_t> ref_int8(const std::vector<std::int8_t>& a,
                                                 const std::vector<std::int8_t>& b) {
  // Exact 64-bit sums of a·b and of b·b over the common length. The cast keeps the low 32 bits, so
  // the sums are reduced modulo 2^32, matching the unsigned fields of Int8Sums.
  std::int64_t dot = 0, sq = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    dot += std::int64_t{a[i]} * b[i];
    sq += std::int64_t{b[i]} * b[i];
  }
  return {static_cast<std::uint32_t>(dot), static_cast<std::uint32_t>(sq)};
}

TEST(VectorKernels, EveryInt8PathMatchesReference) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> byte(-128, 127);
  for (const detail::KernelSet& ks : detail::available_kernel_sets()) {
    SCOPED_TRACE(ks.isa);
    std::vector<std::size_t> lengths = test_lengths();
    // (-128)·(-128) = 16384 = 2^14. Then 2^18 such products sum to exactly 2^32, which wraps to 0
    // in 32 bits.
    lengths.push_back(std::size_t{1} << 18);  // enough -128 * -128 products to wrap
    for (std::size_t n : lengths) {
      SCOPED_TRACE("n=" + std::to_string(n));
      std::vector<std::int8_t> a(n), b(n);
      for (std::size_t i = 0; i < n; ++i) {
        a[i] = static_cast<std::int8_t>(byte(rng));
        b[i] = static_cast<std::int8_t>(byte(rng));
      }
      // The passes run cumulatively on the same vectors. Pass 0 is random. Pass 1 sets a to all
      // -128, pushing the dot to its extremes while b stays random. Pass 2 also sets b to -128,
      // giving the largest sum of squares.
      for (int pass = 0; pass < 3; ++pass) {
        if (pass == 1) std::fill(a.begin(), a.end(), std::int8_t{-128});
        if (pass == 2) std::fill(b.begin(), b.end(), std::int8_t{-128});
        const Int8Sums got = ks.int8(a.data(), b.data(), n);
        const auto [dot, sq] = ref_int8(a, b);
        ASSERT_EQ(got.dot, dot);
        ASSERT_EQ(got.sumsq, sq);
      }
    }
  }
}

// Code rows: every path against 64-bit sums, over random codes and codes at
// both ends of the allowed range (the largest sums), for every tail length and
// the largest dimension.
TEST(VectorKernels, EveryInt8RowPathMatchesReference) {
  std::mt19937 rng(778);
  // Codes stay within -127..127, the range the row kernel is given.
  std::uniform_int_distribution<int> code(-127, 127);
  std::vector<std::size_t> lengths = test_lengths();
  // kInt8RowsMaxDim is the largest dimension the row kernel accepts, so the most extreme sums of
  // the test are reached there.
  lengths.push_back(kInt8RowsMaxDim);
  for (const detail::KernelSet& ks : detail::available_kernel_sets()) {
    SCOPED_TRACE(ks.isa);
    for (std::size_t dim : lengths) {
      SCOPED_TRACE("dim=" + std::to_string(dim));
      // Large dimensions use only two rows to bound run time. Rows 0 and 1, which the fills below
      // overwrite, always exist.
      const std::size_t count = dim > 5000 ? 2 : 5;
      std::vector<std::int8_t> rows(count * dim), q(dim);
      for (auto& c : rows) c = static_cast<std::int8_t>(code(rng));
      for (auto& c : q) c = static_cast<std::int8_t>(code(rng));
      // Row 0 all +127 and row 1 all -127 against a query of -127: the
      // extreme sums of either sign.
      std::fill(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(dim), std::int8_t{127});
      std::fill(rows.begin() + static_cast<std::ptrdiff_t>(dim),
                rows.begin() + static_cast<std::ptrdiff_t>(2 * dim), std::int8_t{-127});
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) std::fill(q.begin(), q.end(), std::int8_t{-127});
        // A filler value shows up if a row result is never written.
        std::vector<std::int32_t> got(count, 12345);
        ks.int8_rows(rows.data(), count, dim, q.data(), got.data());
        for (std::size_t r = 0; r < count; ++r) {
          std::int64_t want = 0;
          for (std::size_t i = 0; i < dim; ++i) want += std::int64_t{rows[r * dim + i]} * q[i];
          // got is int32 and want is exact. At the largest dimension, the all-127 row against the
          // all -127 query only passes if 127·127·dim fits in an int32.
          ASSERT_EQ(got[r], want) << "row " << r;
        }
      }
    }
  }
}

TEST(VectorKernels, Int8SumsUseTheCommonLength) {
  const std::vector<std::int8_t> a = {1, 2, 3, 4, 5};
  const std::vector<std::int8_t> b = {-1, 2, -3};
  const Int8Sums s = int8_sums(a, b);
  // The common length is 3, so the dot is -6, stored as its 32-bit unsigned wraparound. An empty
  // first argument gives a dot of 0.
  EXPECT_EQ(s.dot, static_cast<std::uint32_t>(-1 + 4 - 9));
  EXPECT_EQ(s.sumsq, 14u);
  EXPECT_EQ(int8_sums({}, b).dot, 0u);
}

}  // namespace
}  // namespace thalren::vec
