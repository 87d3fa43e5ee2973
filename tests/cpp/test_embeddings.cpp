// The embeddings engine against straightforward one-pair-at-a-time
// implementations built on vec::dot_product, compared bit for bit, plus the
// worked numbers of the quantisation and matrix functions.
#include "vectors/embeddings.hpp"
#include "vectors/similarity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <new>
#include <random>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "numeric/kernels.hpp"

namespace thalren::embeddings {
namespace {

// Compares floats by bit pattern, so tests demand the kernels' exact rounding, tell -0.0 from
// +0.0, and can match NaN results, which float equality would always call unequal.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Builds a FloatRows from nested vectors, row by row in order; rows may differ in length, which
// the error tests rely on.
FloatRows rows_of(const std::vector<std::vector<float>>& rows) {
  FloatRows r;
  for (const auto& row : rows) r.push_row(row);
  return r;
}

// Fills n rows of dim standard-normal floats from the given engine; the fixed seed in each test
// makes the data, and so every bit-exact expectation, reproducible.
FloatRows random_rows(std::mt19937& rng, std::size_t n, std::size_t dim) {
  std::normal_distribution<float> dist(0.0f, 1.0f);
  FloatRows r;
  std::vector<float> row(dim);
  for (std::size_t i = 0; i < n; ++i) {
    for (float& x : row) x = dist(rng);
    r.push_row(row);
  }
  return r;
}

// Runs fn and returns the message of the ValueError it throws, or "<no error>" if it returns
// normally; any other exception type passes through to the test.
template <class Fn>
std::string value_error(Fn&& fn) {
  try {
    fn();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "<no error>";
}

// Reference normaliser: squares summed left to right in float, square root, vec::floor_norm, then
// each element divided, so comparing against it requires the engine to round identically.
std::vector<float> ref_normalized(std::span<const float> r) {
  float s = -0.0f;
  for (float x : r) s = s + x * x;
  const float n = vec::floor_norm(std::sqrt(s));
  std::vector<float> out(r.begin(), r.end());
  for (float& x : out) x = x / n;
  return out;
}

// ---------------------------------------------------------------------------

TEST(DenseMatrix, TakesRowsOfEqualLength) {
  FloatMatrix empty = dense_matrix(FloatRows{});
  EXPECT_EQ(empty.rows, 0u);
  EXPECT_EQ(empty.cols, 0u);

  // The first row fixes the width: an empty first row yields 3 rows of 0 columns with no values
  // and no error, though later rows are longer.
  FloatMatrix zero = dense_matrix(rows_of({{}, {1, 2}, {3}}));
  EXPECT_EQ(zero.rows, 3u);
  EXPECT_EQ(zero.cols, 0u);
  EXPECT_TRUE(zero.values.empty());

  // Values are row-major, so row 1 is {3, 4} at offsets 2 and 3.
  FloatMatrix m = dense_matrix(rows_of({{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(m.rows, 3u);
  EXPECT_EQ(m.cols, 2u);
  EXPECT_EQ(std::vector<float>(m.values.begin(), m.values.end()), (std::vector<float>{1, 2, 3, 4, 5, 6}));

  // The row index in the message counts from 0, so row 2 is the third.
  EXPECT_EQ(value_error([] { dense_matrix(rows_of({{1, 2}, {3, 4}, {5}})); }),
            "Matrix row 2 has 1 cols, expected 2");
}

TEST(Quantize, WorkedExamples) {
  // The expected numbers fit a scale of largest magnitude over 127: 1/127 ≈ 0.0078740, so 1.0 maps
  // to 127, -0.5 to -63.5 rounded to -64, 0.25 to 31.75 rounded to 32; dequantising -64 gives
  // -64/127 ≈ -0.50394.
  QuantizedEmbedding q = quantize_embedding_slice(std::vector<float>{1.0f, -0.5f, 0.25f});
  EXPECT_EQ(q.data, (std::vector<std::int8_t>{127, -64, 32}));
  EXPECT_EQ(static_cast<double>(q.scale), 0.007874015718698502);
  EXPECT_EQ(q.zero_point, 0);
  std::vector<float> d = dequantize(q);
  EXPECT_EQ(static_cast<double>(d[1]), -0.5039370059967041);

  // Largest magnitude 4 gives scale 4/127, and 3 becomes 95.25, rounded to 95.
  q = quantize_embedding_slice(std::vector<float>{3.0f, 4.0f});
  EXPECT_EQ(q.data, (std::vector<std::int8_t>{95, 127}));
  EXPECT_EQ(static_cast<double>(q.scale), 0.031496062874794006);

  // An all-zero input keeps zero codes but takes vec::NORM_FLOOR as its scale rather than zero.
  q = quantize_embedding_slice(std::vector<float>{0.0f, 0.0f});
  EXPECT_EQ(q.data, (std::vector<std::int8_t>{0, 0}));
  EXPECT_EQ(bits(q.scale), bits(vec::NORM_FLOOR));

  q = quantize_embedding_slice(std::vector<float>{});
  EXPECT_TRUE(q.data.empty());
  EXPECT_EQ(q.scale, 1.0f);
}

TEST(Quantize, NanAndInfinity) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN is left out of the scale, which comes from 2 alone, and its own code is 0; -1 gives -63.5,
  // rounded to -64.
  QuantizedEmbedding q = quantize_embedding_slice(std::vector<float>{nan, 2.0f, -1.0f});
  EXPECT_EQ(q.data, (std::vector<std::int8_t>{0, 127, -64}));
  // An infinite magnitude makes the scale infinite, so every code, finite inputs included, ends as
  // 0.
  q = quantize_embedding_slice(std::vector<float>{inf, 5.0f, -inf});
  EXPECT_EQ(q.data, (std::vector<std::int8_t>{0, 0, 0}));
  EXPECT_TRUE(std::isinf(q.scale));
}

TEST(Quantize, DotHonoursZeroPoints) {
  // With zero point 1 the codes count as 0 and 1: (0·0 + 1·1) times 0.5·0.5 gives 0.25.
  QuantizedEmbedding a{{1, 2}, 0.5f, 1};
  EXPECT_EQ(quantized_dot(a, a), 0.25f);
  QuantizedEmbedding b{{1, 2, 3}, 1.0f, 0};
  // Dot and cosine reject a length mismatch with the same ValueError message.
  EXPECT_EQ(value_error([&] { quantized_dot(a, b); }), "Embeddings must have same dimension");
  EXPECT_EQ(value_error([&] { quantized_cosine_similarity(a, b); }),
            "Embeddings must have same dimension");
}

// Integer sums wrap at 32 bits; lengths past 2^17 make that observable.
TEST(Quantize, CosineMatchesScalarReferenceIncludingWrap) {
  // Lengths 1 to 70 step through every small size; the five longer ones add large inputs.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(-128, 127);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 70; ++n) lengths.push_back(n);
  for (std::size_t n : {384u, 1000u, 4099u, 140000u, 300000u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    QuantizedEmbedding a, b;
    for (std::size_t i = 0; i < n; ++i) {
      // For the two longest lengths every code is -128, so each product is 16384 and a sum of n of
      // them passes 2^31 once n exceeds 131072.
      a.data.push_back(static_cast<std::int8_t>(n > 100000 ? -128 : byte(rng)));
      b.data.push_back(static_cast<std::int8_t>(n > 100000 ? -128 : byte(rng)));
    }
    // The reference sums in uint32 and reads the result as int32, reproducing 32-bit wrap without
    // signed overflow: 140000 terms give 2293760000, read as -2001207296, while 300000 terms wrap
    // a full cycle to 620232704.
    std::uint32_t s = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
      s += static_cast<std::uint32_t>(a.data[i] * b.data[i]);
      aa += static_cast<std::uint32_t>(a.data[i] * a.data[i]);
      bb += static_cast<std::uint32_t>(b.data[i] * b.data[i]);
    }
    // A wrapped negative sum makes the square root NaN, and the expectation then carries that NaN.
    const float na = std::sqrt(static_cast<float>(static_cast<std::int32_t>(aa)));
    const float nb = std::sqrt(static_cast<float>(static_cast<std::int32_t>(bb)));
    float expected = 0.0f;
    // A norm under vec::NORM_FLOOR makes the expected cosine 0; the negated comparisons let a NaN
    // norm through to the division.
    if (!(na < vec::NORM_FLOOR) && !(nb < vec::NORM_FLOOR))
      expected = static_cast<float>(static_cast<std::int32_t>(s)) / (na * nb);
    const float got = quantized_cosine_similarity(a, b);
    EXPECT_EQ(bits(got), bits(expected)) << n;
    // The batch path gets 150 copies of b and must return the single-pair result for each.
    std::vector<std::span<const std::int8_t>> corpus(150, b.data);
    for (float x : batch_quantized_cosine_similarity(a.data, corpus))
      EXPECT_EQ(bits(x), bits(expected)) << n;
  }
}

TEST(MatrixProducts, MatchDotProductPooledOrNot) {
  std::mt19937 rng(11);
  // Row and dimension counts include odd sizes, so any tail handling is exercised.
  for (std::size_t rows : {1u, 5u, 100u, 101u, 333u}) {
    for (std::size_t dim : {1u, 8u, 13u, 384u}) {
      FloatRows m = random_rows(rng, rows, dim);
      // Twelve vectors and the first three of them run the batch call at two batch sizes, both
      // checked against the same expected values.
      FloatRows v = random_rows(rng, 12, dim);
      FloatRows few;
      for (std::size_t i = 0; i < 3; ++i) few.push_row(v.row(i));
      // Only copies of m are passed in, so m itself stays available for the reference dot
      // products.
      FloatRows copy = m;
      FloatMatrix pooled = batch_matmul_vector(FloatRows(m), v);
      FloatMatrix seq = batch_matmul_vector(FloatRows(m), few);
      std::vector<float> single = matmul_vector(std::move(copy), v.row(0));
      for (std::size_t i = 0; i < v.rows(); ++i)
        for (std::size_t r = 0; r < rows; ++r) {
          const float expected = vec::dot_product(m.row(r), v.row(i));
          // Batch results are vector-major: vector i's products with all rows sit at i*rows
          // through i*rows+rows-1.
          ASSERT_EQ(bits(pooled.values[i * rows + r]), bits(expected));
          if (i < 3) {
            ASSERT_EQ(bits(seq.values[i * rows + r]), bits(expected));
          }
          if (i == 0) {
            ASSERT_EQ(bits(single[r]), bits(expected));
          }
        }
    }
  }
}

TEST(MatrixProducts, Errors) {
  // A ragged matrix is rejected with the index of the first short row.
  EXPECT_EQ(value_error([] { matmul_vector(rows_of({{1, 2}, {3}}), std::vector<float>{1, 1}); }),
            "Matrix row 1 has 1 cols, expected 2");
  // Each vector must match the matrix width; vector 1 here has one value.
  EXPECT_EQ(value_error([] { batch_matmul_vector(rows_of({{1, 0}, {0, 1}}), rows_of({{2, 3}, {4}})); }),
            "Vector has 1 dims, expected 2");
  // Pooled batches report the first failing vector too.
  FloatRows many;
  // Vectors 17 and 30 have three values instead of two.
  for (int i = 0; i < 40; ++i) many.push_row(std::vector<float>(i == 17 || i == 30 ? 3 : 2, 1.0f));
  EXPECT_EQ(value_error([&] { batch_matmul_vector(rows_of({{1, 0}}), many); }),
            "Vector has 3 dims, expected 2");
  // Row-wise dot products with {1, 1}: 1+2 = 3 and 3+4 = 7.
  EXPECT_EQ(matmul_vector(rows_of({{1, 2}, {3, 4}}), std::vector<float>{1, 1}),
            (std::vector<float>{3, 7}));
}

TEST(RandomProjection, IsTheSeededMatrixTimesEachEmbedding) {
  std::mt19937 rng(3);
  for (std::size_t n : {1u, 10u, 11u, 40u}) {
    const std::size_t d = 37, t = 9;
    FloatRows e = random_rows(rng, n, d);
    FloatMatrix p = random_projection(e, t, 1234);
    std::vector<float> r(t * d);
    // The t by d projection matrix holds projection_entry(t, seed, i) at flat row-major index i;
    // output v*t + j is matrix row j dotted with embedding v.
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = projection_entry(t, 1234, i);
    for (std::size_t v = 0; v < n; ++v)
      for (std::size_t j = 0; j < t; ++j)
        ASSERT_EQ(bits(p.values[v * t + j]),
                  bits(vec::dot_product(std::span<const float>(r.data() + j * d, d), e.row(v))));
  }
}

TEST(RandomProjection, EntriesAreSymmetricAndBounded) {
  // Every entry must lie in [-sqrt(1/t), sqrt(1/t)) for t = 5, and over 5000 draws each sign must
  // appear more than 2000 times.
  const float x = std::sqrt(1.0f / 5.0f);
  int negative = 0, positive = 0;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    const float e = projection_entry(5, 42, i);
    ASSERT_GE(e, -x);
    ASSERT_LT(e, x);
    negative += e < 0;
    positive += e > 0;
  }
  EXPECT_GT(negative, 2000);
  EXPECT_GT(positive, 2000);
  // Blocks of generated rows line up with the single-stream definition, also
  // when a block holds several rows and when a row is longer than a block.
  for (std::size_t d : {std::size_t{100000}, std::size_t{(1u << 20) + 3}}) {
    const std::size_t t = d == 100000 ? 25 : 2;
    FloatRows e;
    // A unit vector with its one in the last position picks out, for output r, the entry at flat
    // index r*d + d - 1, the last column of matrix row r; d = 100000 gives 25 such rows, d = 2^20
    // + 3 two very long ones.
    std::vector<float> unit(d, 0.0f);
    unit[d - 1] = 1.0f;
    e.push_row(unit);
    FloatMatrix p = random_projection(e, t, 9);
    for (std::size_t r = 0; r < t; r += 3)
      EXPECT_EQ(bits(p.values[r]), bits(projection_entry(t, 9, r * d + d - 1))) << d << " " << r;
  }
}

TEST(RandomProjection, Errors) {
  // The target dimension may not exceed the input width.
  EXPECT_EQ(value_error([] { random_projection(rows_of({{1, 2}}), 3, 42); }),
            "Target dimension must be <= input dimension");
  EXPECT_EQ(value_error([] { random_projection(rows_of({{1, 2}, {1}}), 1, 42); }),
            "Vector has 1 dims, expected 2");
}

TEST(Pairwise, WorkedExampleAndReference) {
  // Distances come as the upper triangle in row order, pairs (0,1), (0,2), (1,2): orthogonal rows
  // give 1, and {1,0} with {1,1} gives 1 - 1/sqrt(2) ≈ 0.29289.
  std::vector<float> d = pairwise_distances(rows_of({{1, 0}, {0, 1}, {1, 1}}));
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], 1.0f);
  EXPECT_EQ(static_cast<double>(d[1]), 0.2928932309150696);
  EXPECT_EQ(static_cast<double>(d[2]), 0.2928932309150696);
  // An empty row paired with any row gives distance 1.
  EXPECT_EQ(pairwise_distances(rows_of({{}, {1, 2}})), std::vector<float>{1.0f});

  std::mt19937 rng(5);
  for (std::size_t dim : {3u, 8u, 13u, 384u, 1000u, 1001u}) {
    const std::size_t n = dim >= 1000 ? 300 : 151;
    FloatRows e = random_rows(rng, n, dim);
    std::vector<std::vector<float>> norm;
    for (std::size_t i = 0; i < n; ++i) norm.push_back(ref_normalized(e.row(i)));
    // Reference rows are normalised before e is moved into the call.
    std::vector<float> got = pairwise_distances(std::move(e));
    std::size_t p = 0;
    // p walks the same triangle order and must end at the result's length, n(n-1)/2.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j, ++p)
        ASSERT_EQ(bits(got[p]), bits(1.0f - vec::dot_product(norm[i], norm[j]))) << i << "," << j;
    EXPECT_EQ(p, got.size());
  }
}

// The streamed form hands out consecutive runs that make up the whole result,
// on the calling thread, in order; above the pool's size the pool computes
// ahead of the caller.
TEST(Pairwise, RunsInOrderMakeUpTheResult) {
  std::mt19937 rng(11);
  const std::thread::id caller = std::this_thread::get_id();
  std::size_t runs = 0;
  // One row has no pairs, so the consumer is never called.
  pairwise_distances(random_rows(rng, 1, 4), [&](std::span<const float>) { ++runs; });
  EXPECT_EQ(runs, 0u);
  for (std::size_t n : {2u, 3u, 4u, 8u, 16u, 17u, 18u, 101u, 333u}) {
    // Dimension 0 makes every distance exactly 1.
    for (std::size_t dim : {0u, 1u, 9u, 384u}) {
      FloatRows rows = random_rows(rng, n, dim);
      std::vector<std::vector<float>> norm;
      for (std::size_t i = 0; i < n; ++i) norm.push_back(ref_normalized(rows.row(i)));
      std::vector<float> joined;
      pairwise_distances(std::move(rows), [&](std::span<const float> run) {
        // Runs must arrive on the caller's thread, be non-empty, and, joined in order, give
        // exactly the full triangle.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_FALSE(run.empty());
        joined.insert(joined.end(), run.begin(), run.end());
      });
      // The runs together hold n(n-1)/2 values, 6 for n = 4, none missing or repeated.
      ASSERT_EQ(joined.size(), n * (n - 1) / 2) << n << " x " << dim;
      std::size_t p = 0;
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j, ++p) {
          const float expected = dim == 0 ? 1.0f : 1.0f - vec::dot_product(norm[i], norm[j]);
          ASSERT_EQ(bits(joined[p]), bits(expected)) << n << " x " << dim << ": " << i << "," << j;
        }
    }
  }
}

// A consumer that fails part-way: the failure reaches the caller after the
// pool's work on the rows is finished (no worker outlives the call's data).
TEST(Pairwise, AConsumerThatThrowsStopsTheCall) {
  std::mt19937 rng(12);
  // 700 rows give 244650 distances, enough for several runs; the consumer throws on the second,
  // and twenty rounds repeat it.
  for (int round = 0; round < 20; ++round) {
    std::size_t runs = 0;
    EXPECT_THROW(pairwise_distances(random_rows(rng, 700, 64),
                                    [&](std::span<const float>) {
                                      if (++runs == 2) throw std::bad_alloc();
                                    }),
                 std::bad_alloc);
    // No run is delivered after the one that threw.
    EXPECT_EQ(runs, 2u);
  }
}

// The similarity matrix in bands: whole rows, in order, on the calling
// thread, adding up to the matrix; a consumer that throws stops the call.
TEST(SimilarityMatrix, BandsOfRowsInOrder) {
  std::mt19937 rng(13);
  const std::thread::id caller = std::this_thread::get_id();
  // Shapes include single rows, more corpus rows than queries, and the reverse.
  for (const auto& [nq, nc, dim] : {std::array<std::size_t, 3>{1, 1, 3}, {5, 3, 8}, {17, 300, 384},
                                    {33, 7, 1}, {200, 150, 64}}) {
    for (bool normalize : {true, false}) {
      const FloatRows queries = random_rows(rng, nq, dim);
      const FloatRows corpus = random_rows(rng, nc, dim);
      const FloatMatrix whole = similarity::similarity_matrix_impl(queries, corpus, normalize);
      std::vector<float> joined;
      similarity::similarity_matrix_impl(queries, corpus, normalize,
                                         [&](std::size_t first_row, std::span<const float> cells) {
                                           EXPECT_EQ(std::this_thread::get_id(), caller);
                                           // Each band starts where the previous one ended:
                                           // first_row times nc equals the cells received so far.
                                           EXPECT_EQ(first_row * nc, joined.size());
                                           // A band is one or more whole rows of nc cells.
                                           EXPECT_TRUE(!cells.empty() && cells.size() % nc == 0);
                                           joined.insert(joined.end(), cells.begin(), cells.end());
                                         });
      ASSERT_EQ(joined.size(), nq * nc);
      ASSERT_EQ(whole.rows * whole.cols, joined.size());
      for (std::size_t c = 0; c < joined.size(); ++c) ASSERT_EQ(bits(joined[c]), bits(whole.values[c])) << c;
      // Spot cells against the kernels directly.
      const std::size_t i = nq / 2, j = nc - 1;
      // With normalize set, a cell is the dot product of the normalised rows; without it, the raw
      // dot product divided by the product of the two floored norms.
      const float expected =
          normalize ? vec::dot_product(vec::normalize_or_copy(queries.row(i)), vec::normalize_or_copy(corpus.row(j)))
                    : vec::dot_product(queries.row(i), corpus.row(j)) /
                          (vec::floor_norm(vec::l2_norm(corpus.row(j))) * vec::floor_norm(vec::l2_norm(queries.row(i))));
      EXPECT_EQ(bits(joined[i * nc + j]), bits(expected)) << nq << " x " << nc << " x " << dim;
    }
  }
  const FloatRows queries = random_rows(rng, 300, 32), corpus = random_rows(rng, 500, 32);
  std::size_t bands = 0;
  // The consumer throws on the third band, and no later band reaches it.
  EXPECT_THROW(similarity::similarity_matrix_impl(queries, corpus, true,
                                                  [&](std::size_t, std::span<const float>) {
                                                    if (++bands == 3) throw std::bad_alloc();
                                                  }),
               std::bad_alloc);
  EXPECT_EQ(bands, 3u);
}

TEST(Knn, WorkedExampleTiesAndReference) {
  // Rows {1,0} and {0,1} each find {1,1} most similar; for row 2, rows 0 and 1 tie at 0.7071, the
  // lower index 0 wins, at distance 0.29289.
  KnnGraph g = knn_graph(rows_of({{1, 0}, {0, 1}, {1, 1}}), 1);
  EXPECT_EQ(g.indices, (std::vector<std::uint64_t>{2, 2, 0}));
  EXPECT_EQ(static_cast<double>(g.distances[2]), 0.2928932309150696);

  std::mt19937 rng(9);
  // Coordinates from -2 to 2 make many rows equal up to scale, so exact similarity ties are
  // common.
  std::uniform_int_distribution<int> small(-2, 2);  // many exact ties
  struct Shape {
    std::size_t n, dim, k;
  };
  // Several cache blocks (rows are scored tile by tile), ties everywhere.
  for (Shape shape : {Shape{60, 4, 0}, Shape{60, 4, 3}, Shape{60, 4, 40}, Shape{60, 4, 1000},
                      Shape{600, 4, 1}, Shape{600, 4, 7}, Shape{600, 4, 599}, Shape{300, 384, 5}, Shape{301, 13, 9}}) {
    const std::size_t n = shape.n, dim = shape.dim, k = shape.k;
    FloatRows e;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<float> row(dim);
      for (float& x : row) x = static_cast<float>(small(rng));
      e.push_row(row);
    }
    std::vector<std::vector<float>> norm;
    for (std::size_t i = 0; i < n; ++i) norm.push_back(ref_normalized(e.row(i)));
    KnnGraph got = knn_graph(std::move(e), k);
    // m = min(k, n-1): k = 0 gives no neighbours, k = 1000 with 60 rows gives 59.
    const std::size_t m = std::min<std::size_t>(k, n - 1);
    ASSERT_EQ(got.m, m);
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::pair<std::size_t, float>> cand;
      for (std::size_t j = 0; j < n; ++j)
        if (j != i) cand.emplace_back(j, vec::dot_product(norm[i], norm[j]));
      // A stable sort by descending similarity leaves equal similarities in index order, the tie
      // rule the graph must match.
      std::stable_sort(cand.begin(), cand.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      for (std::size_t r = 0; r < m; ++r) {
        // Row i's neighbours sit at i*m through i*m+m-1, nearest first, each distance being 1
        // minus the similarity.
        ASSERT_EQ(got.indices[i * m + r], cand[r].first);
        ASSERT_EQ(bits(got.distances[i * m + r]), bits(1.0f - cand[r].second));
      }
    }
  }
}

TEST(Knn, NanSimilaritiesGoLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  KnnGraph g = knn_graph(rows_of({{1, 0}, {nan, 1}, {0, 1}, {1, 1}}), 3);
  // Row 0: similarities to 1 (NaN), 2 (0), 3 (0.707).
  EXPECT_EQ(std::vector<std::uint64_t>(g.indices.begin(), g.indices.begin() + 3),
            (std::vector<std::uint64_t>{3, 2, 1}));
  // The NaN neighbour ranks after every real similarity and keeps a NaN distance.
  EXPECT_TRUE(std::isnan(g.distances[2]));
  // Row 1 is all NaN: plain index order.
  EXPECT_EQ(std::vector<std::uint64_t>(g.indices.begin() + 3, g.indices.begin() + 6),
            (std::vector<std::uint64_t>{0, 2, 3}));
}

TEST(Knn, DegenerateSizes) {
  // A single row has no neighbours, whatever k is.
  KnnGraph one = knn_graph(rows_of({{1, 2}}), 5);
  EXPECT_EQ(one.n, 1u);
  EXPECT_EQ(one.m, 0u);
  // A k as large as uint64 allows is clamped to n - 1 = 2.
  KnnGraph huge_k = knn_graph(rows_of({{1, 2}, {2, 1}, {0, 1}}), ~std::uint64_t{0});
  EXPECT_EQ(huge_k.m, 2u);
  // Every distance here is 1, so neighbours fall in plain index order: row 0 gets 1, 2; row 1 gets
  // 0, 2; row 2 gets 0, 1.
  KnnGraph empty_rows = knn_graph(rows_of({{}, {1}, {2, 3}}), 2);
  EXPECT_EQ(empty_rows.indices, (std::vector<std::uint64_t>{1, 2, 0, 2, 0, 1}));
  for (float d : empty_rows.distances) EXPECT_EQ(d, 1.0f);
  // No rows gives a graph of zero nodes.
  EXPECT_EQ(knn_graph(FloatRows{}, 3).n, 0u);
}

}  // namespace
}  // namespace thalren::embeddings
