// Quantised embeddings, matrix products, random projection and neighbour graphs.
#include "vectors/embeddings.hpp"

#include "data/wire.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/pool.hpp"
#include "numeric/kernels.hpp"


namespace thalren::embeddings {

using vec::floor_norm;
using vec::NORM_FLOOR;

namespace {

// Rows handed to one pool task in a pooled matrix-vector product: a few
// microseconds of work, so that scheduling costs stay small.
constexpr std::size_t kRowGrain = 64;

// Cache blocking of the all-pairs scans: a block of rows of about this many
// bytes stays in the second-level cache while every row of the other block is
// scored against it.
constexpr std::size_t kBlockBytes = 256 * 1024;

// Projection rows are generated in blocks of at most this many floats (or one
// row, if a row is longer), so that a large target dimension never
// materialises a matrix bigger than the input itself.
constexpr std::size_t kProjectionBlockFloats = std::size_t{1} << 20;

std::string matrix_row_error(std::size_t row, std::size_t len, std::size_t expected) {
  return "Matrix row " + std::to_string(row) + " has " + std::to_string(len) + " cols, expected " +
         std::to_string(expected);
}

std::string vector_dims_error(std::size_t len, std::size_t expected) {
  return "Vector has " + std::to_string(len) + " dims, expected " + std::to_string(expected);
}

using vec::Int8Sums;
using vec::int8_sums;

// The cosine of two 8-bit vectors of equal, non-zero length, given the
// wrapped sums S = a.b, A = a.a and B = b.b.
float int8_cosine(std::uint32_t s, std::uint32_t a, std::uint32_t b) noexcept {
  const float na = std::sqrt(static_cast<float>(static_cast<std::int32_t>(a)));
  if (na < NORM_FLOOR) return 0.0f;
  const float nb = std::sqrt(static_cast<float>(static_cast<std::int32_t>(b)));
  if (nb < NORM_FLOOR) return 0.0f;
  return static_cast<float>(static_cast<std::int32_t>(s)) / (na * nb);
}

// ---------------------------------------------------------------------------
// Products of row blocks.

// out[r] = dot_product(row r, v) for `count` rows of `dim` floats at `rows`
// with the given stride; split over the pool when there are more than
// PARALLEL_THRESHOLD rows.
void rows_times_vector(const float* rows, std::size_t count, std::size_t dim, std::size_t stride,
                       const float* v, float* out) {
  if (parallel::kVectorBatch.pooled(count)) {
    parallel::parallel_for_ranges(
        count,
        [&](std::size_t begin, std::size_t end) {
          vec::dot_rows(rows + begin * stride, end - begin, dim, stride, v, out + begin);
        },
        kRowGrain);
  } else {
    vec::dot_rows(rows, count, dim, stride, v, out);
  }
}

// Rows per cache block for rows of `cols` floats.
std::size_t block_rows_for(std::size_t cols) noexcept {
  const std::size_t bytes = std::max<std::size_t>(cols, 1) * sizeof(float);
  return std::max<std::size_t>(16, kBlockBytes / bytes);
}

// The rows normalised by normalize_sequential, on the pool when `rule` pools
// a batch of that many rows.
FloatMatrix normalized_matrix(FloatRows&& embeddings, parallel::PoolRule rule) {
  FloatMatrix m = dense_matrix(std::move(embeddings));
  if (m.cols == 0) return m;
  parallel::for_ranges(
      rule, m.rows,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) normalize_sequential({m.values.data() + i * m.cols, m.cols});
      },
      kRowGrain);
  return m;
}

// The projection matrix's generator. Each draw advances a 64-bit LCG
// (multiplier 6364136223846793005, increment 1, modulo 2^64) and takes the
// top 24 bits of the new state as the fraction f = (state >> 40) / 2^24.
// Twenty-four bits are exactly what a binary32 significand holds, so f is
// exact, uniform over the 2^24 multiples of 2^-24 in [0, 1), and never rounds
// up to 1; the high bits are used because the low bits of a power-of-two LCG
// have short periods. (f + f) - 1 is then also exact, uniform in [-1, 1).
struct ProjectionGenerator {
  std::uint64_t state;
  float scale;  // sqrt(1 / target_dim), all in binary32

  ProjectionGenerator(std::uint64_t target_dim, std::uint64_t seed)
      : state(seed), scale(std::sqrt(1.0f / static_cast<float>(target_dim))) {}

  float next() noexcept {
    state = state * 6364136223846793005ULL + 1ULL;
    const float f = static_cast<float>(state >> 40) * 0x1p-24f;
    const float e = (f + f) - 1.0f;
    return e * scale;
  }
};

}  // namespace

// ---------------------------------------------------------------------------

FloatMatrix dense_matrix(FloatRows&& nested) {
  FloatMatrix m;
  const std::size_t rows = nested.rows();
  if (rows == 0) return m;
  const std::size_t cols = nested.row_size(0);
  m.rows = rows;
  if (cols == 0) return m;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t len = nested.row_size(i);
    if (len != cols) throw ValueError(matrix_row_error(i, len, cols));
  }
  m.cols = cols;
  // All rows have `cols` elements and are stored back to back: the buffer is
  // already the row-major matrix.
  m.values = nested.take_values();
  return m;
}

void normalize_sequential(std::span<float> row) noexcept {
  if (row.empty()) return;
  float s = -0.0f;
  for (float x : row) s += x * x;
  const float n = floor_norm(std::sqrt(s));
  for (float& x : row) x = x / n;
}

// ---------------------------------------------------------------------------
// Quantisation.

QuantizedEmbedding quantize_embedding_slice(std::span<const float> v) {
  QuantizedEmbedding q;
  if (v.empty()) return q;  // scale 1, zero point 0
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  for (float x : v) {
    if (x < lo) lo = x;  // comparisons with NaN are false: NaN is skipped
    if (x > hi) hi = x;
  }
  const float m = std::max(std::fabs(lo), std::fabs(hi));
  const float s = m / 127.0f;
  q.data.resize(v.size());
  if (!(s < NORM_FLOOR)) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const float r = std::round(v[i] / s);  // halves away from zero
      std::int8_t b = 0;                     // NaN stays 0
      if (r >= 127.0f) {
        b = 127;
      } else if (r <= -128.0f) {
        b = -128;
      } else if (r == r) {
        b = static_cast<std::int8_t>(r);
      }
      q.data[i] = b;
    }
  }
  q.scale = floor_norm(s);
  q.zero_point = 0;
  return q;
}

std::vector<QuantizedEmbedding> batch_quantize_embeddings(const FloatRows& embeddings) {
  const std::size_t n = embeddings.rows();
  if (parallel::kVectorBatch.pooled(n)) {
    return parallel::parallel_map<QuantizedEmbedding>(
        n, [&](std::size_t i) { return quantize_embedding_slice(embeddings.row(i)); }, 8);
  }
  std::vector<QuantizedEmbedding> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(quantize_embedding_slice(embeddings.row(i)));
  return out;
}

std::vector<float> dequantize(const QuantizedEmbedding& q) {
  std::vector<float> out(q.data.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(q.data[i]) * q.scale;
  return out;
}

float quantized_dot(const QuantizedEmbedding& a, const QuantizedEmbedding& b) {
  if (a.data.size() != b.data.size()) throw ValueError("Embeddings must have same dimension");
  const std::size_t n = a.data.size();
  const std::uint32_t s = int8_sums(a.data, b.data).dot;
  // Float sums in index order from -0.0, as the formula is defined (exact for
  // any length below 2^17, where the integer sums would be too).
  float sa = -0.0f, sb = -0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    sa += static_cast<float>(a.data[i]);
    sb += static_cast<float>(b.data[i]);
  }
  const float za = static_cast<float>(a.zero_point);
  const float zb = static_cast<float>(b.zero_point);
  const float nf = static_cast<float>(n);
  const float sf = static_cast<float>(static_cast<std::int32_t>(s));
  const float offset = (nf * za) * zb;
  const float centred = (sf - sb * za) - sa * zb;
  const float total = offset + centred;
  return (total * a.scale) * b.scale;
}

float quantized_cosine_similarity(const QuantizedEmbedding& a, const QuantizedEmbedding& b) {
  if (a.data.size() != b.data.size()) throw ValueError("Embeddings must have same dimension");
  if (a.data.empty()) return 0.0f;
  const Int8Sums ab = int8_sums(a.data, b.data);
  const Int8Sums aa = int8_sums(a.data, a.data);
  return int8_cosine(ab.dot, aa.sumsq, ab.sumsq);
}

std::vector<float> batch_quantized_cosine_similarity(
    std::span<const std::int8_t> query, std::span<const std::span<const std::int8_t>> corpus) {
  std::vector<float> out(corpus.size(), 0.0f);
  if (query.empty()) return out;
  const std::uint32_t qq = int8_sums(query, query).sumsq;
  auto score = [&](std::size_t i) {
    const std::span<const std::int8_t> c = corpus[i];
    if (c.size() != query.size()) return 0.0f;
    const Int8Sums sums = int8_sums(query, c);
    return int8_cosine(sums.dot, qq, sums.sumsq);
  };
  if (parallel::kVectorBatch.pooled(corpus.size())) {
    parallel::parallel_for_ranges(
        corpus.size(),
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) out[i] = score(i);
        },
        256);
  } else {
    for (std::size_t i = 0; i < corpus.size(); ++i) out[i] = score(i);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Matrix products.

std::vector<float> matmul_vector_internal(const FloatMatrix& matrix,
                                          std::span<const float> vector) {
  std::vector<float> out(matrix.rows);
  const std::size_t dim = std::min<std::size_t>(matrix.cols, vector.size());
  rows_times_vector(matrix.values.data(), matrix.rows, dim, matrix.cols, vector.data(), out.data());
  return out;
}

std::vector<float> matmul_vector(FloatRows&& matrix, std::span<const float> vector) {
  const std::size_t rows = matrix.rows();
  if (rows == 0) return {};
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t len = matrix.row_size(i);
    if (len != vector.size()) throw ValueError(matrix_row_error(i, len, vector.size()));
  }
  return matmul_vector_internal(dense_matrix(std::move(matrix)), vector);
}

namespace {

// out row v (of `width` floats, starting at column `col0`) = the `count` rows
// at `rows` (row-major, `dim` floats each) times vectors.row(v). With more
// than 10 vectors (parallel::kVectorProducts) the vectors are spread over the pool;
// otherwise each product may split its rows over the pool itself.
void product_block(const float* rows, std::size_t count, std::size_t dim, const FloatRows& vectors,
                   float* out, std::size_t width, std::size_t col0) {
  const std::size_t n = vectors.rows();
  if (parallel::kVectorProducts.pooled(n)) {
    parallel::parallel_for(n, [&](std::size_t v) {
      vec::dot_rows(rows, count, dim, dim, vectors.row(v).data(), out + v * width + col0);
    });
  } else {
    for (std::size_t v = 0; v < n; ++v)
      rows_times_vector(rows, count, dim, dim, vectors.row(v).data(), out + v * width + col0);
  }
}

FloatMatrix result_table(std::size_t rows, std::size_t cols) {
  FloatMatrix out;
  out.rows = rows;
  out.cols = cols;
  out.values.assign(rows * cols, 0.0f);
  return out;
}

}  // namespace

FloatMatrix batch_matmul_vector(FloatRows&& matrix, const FloatRows& vectors) {
  if (matrix.rows() == 0 || vectors.rows() == 0) return {};
  const FloatMatrix m = dense_matrix(std::move(matrix));
  // Every vector is checked before any product is computed, so the error
  // names the first failing vector in input order, pooled or not.
  for (std::size_t v = 0; v < vectors.rows(); ++v) {
    if (vectors.row_size(v) != m.cols) throw ValueError(vector_dims_error(vectors.row_size(v), m.cols));
  }
  FloatMatrix out = result_table(vectors.rows(), m.rows);
  product_block(m.values.data(), m.rows, m.cols, vectors, out.values.data(), m.rows, 0);
  return out;
}

float projection_entry(std::uint64_t target_dim, std::uint64_t seed, std::uint64_t index) {
  ProjectionGenerator gen(target_dim, seed);
  float e = 0.0f;
  for (std::uint64_t i = 0; i <= index; ++i) e = gen.next();
  return e;
}

FloatMatrix random_projection(const FloatRows& embeddings, std::uint64_t target_dim,
                             std::uint64_t seed) {
  if (embeddings.rows() == 0) return {};
  const std::size_t d = embeddings.row_size(0);
  if (d < target_dim) throw ValueError("Target dimension must be <= input dimension");
  for (std::size_t v = 0; v < embeddings.rows(); ++v) {
    if (embeddings.row_size(v) != d) throw ValueError(vector_dims_error(embeddings.row_size(v), d));
  }
  const std::size_t t = static_cast<std::size_t>(target_dim);
  FloatMatrix out = result_table(embeddings.rows(), t);
  if (t == 0) return out;
  // R is drawn in storage order, one block of whole rows at a time; every
  // block is applied to all embeddings before the next is drawn.
  ProjectionGenerator gen(target_dim, seed);
  const std::size_t block_rows = std::max<std::size_t>(1, kProjectionBlockFloats / std::max<std::size_t>(d, 1));
  std::vector<float> block(std::min(block_rows, t) * d);
  for (std::size_t r0 = 0; r0 < t; r0 += block_rows) {
    const std::size_t count = std::min(block_rows, t - r0);
    for (std::size_t i = 0; i < count * d; ++i) block[i] = gen.next();
    product_block(block.data(), count, d, embeddings, out.values.data(), t, r0);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Pairwise distances and neighbour graphs.

namespace {

// Rows per band of pairwise_distances: a band is the contiguous run of the
// output holding rows [i0, i1) against every later row. Small bands let the
// caller take the first one soon, while the pool computes the rest (the first
// bands hold 1, 2, 4 and 8 rows, so that the caller starts at once); each band
// still meets a j block many times its size.
constexpr std::size_t kBandRows = 16;
constexpr std::size_t kGrowingBands = 4;  // of 1, 2, 4 and 8 rows, then kBandRows each

// Computes bands of the upper triangle of the Gram matrix of `m`'s unit rows,
// as distances, into `out`.
class PairwiseBands {
 public:
  PairwiseBands(const FloatMatrix& m, std::span<float> out)
      : n_(m.rows), cols_(m.cols), data_(m.values.data()), out_(out), block_(block_rows_for(m.cols)) {}

  std::size_t count() const {
    const std::size_t rows = n_ - 1;  // the last row has no later row
    const std::size_t growing = (std::size_t{1} << kGrowingBands) - 1;
    if (rows <= growing) return static_cast<std::size_t>(std::bit_width(rows));
    return kGrowingBands + (rows - growing + kBandRows - 1) / kBandRows;
  }

  // The band's run of the output.
  std::span<const float> band(std::size_t b) const {
    const auto [i0, i1] = rows_of(b);
    return out_.subspan(offset(i0), offset(i1) - offset(i0));
  }

  // Computes band b with `rect` (rect_floats() long) as scratch.
  void compute(std::size_t b, std::span<float> rect) const {
    const auto [i0, i1] = rows_of(b);
    // The band meets the later rows a block at a time, so that the block is
    // re-read from cache for every row of the band.
    for (std::size_t j0 = i0 + 1; j0 < n_; j0 += block_) tile(i0, i1, j0, std::min(n_, j0 + block_), rect);
  }

  std::size_t rect_floats() const { return kBandRows * block_; }

 private:
  // The band's rows [i0, i1).
  std::pair<std::size_t, std::size_t> rows_of(std::size_t b) const {
    const std::size_t i0 = b < kGrowingBands ? (std::size_t{1} << b) - 1
                                             : (std::size_t{1} << kGrowingBands) - 1 + (b - kGrowingBands) * kBandRows;
    const std::size_t size = b < kGrowingBands ? std::size_t{1} << b : kBandRows;
    return {i0, std::min(n_ - 1, i0 + size)};
  }

  // Pair (i, j), i < j, lives at offset(i) + (j - i - 1).
  std::size_t offset(std::size_t i) const { return i * (2 * n_ - i - 1) / 2; }
  const float* row(std::size_t i) const { return data_ + i * cols_; }

  void tile(std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1, std::span<float> rect) const {
    float* const out = out_.data();
    if (j0 >= i1) {
      // Every j of the tile is past every i: a full rectangle, computed by
      // the pair kernel with a plain stride and then laid out row by row.
      const std::size_t width = j1 - j0;
      vec::dot_pairs(row(i0), i1 - i0, row(j0), width, cols_, rect.data(), width);
      for (std::size_t i = i0; i < i1; ++i) {
        const float* sim = rect.data() + (i - i0) * width;
        float* d = out + offset(i) + (j0 - i - 1);
        for (std::size_t j = 0; j < width; ++j) d[j] = 1.0f - sim[j];
      }
      return;
    }
    // The tile that meets the diagonal: rows i go two at a time (two
    // adjacent rows' runs of the output are a constant stride apart; more
    // rows are not).
    std::size_t i = i0;
    for (; i + 2 <= i1; i += 2) {
      // Row i takes j from max(j0, i + 1), row i + 1 from max(j0, i + 2).
      if (i + 1 >= j0 && i + 1 < j1) out[offset(i)] = vec::dot_product({row(i), cols_}, {row(i + 1), cols_});
      const std::size_t js = std::max(j0, i + 2);
      if (js >= j1) continue;
      // offset(i + 1) + (js - i - 2) is n - i - 2 past offset(i) + (js - i - 1).
      vec::dot_pairs(row(i), 2, row(js), j1 - js, cols_, out + offset(i) + (js - i - 1), n_ - i - 2);
    }
    for (; i < i1; ++i) {
      const std::size_t js = std::max(j0, i + 1);
      if (js >= j1) continue;
      vec::dot_rows(row(js), j1 - js, cols_, cols_, row(i), out + offset(i) + (js - i - 1));
    }
    // Similarities become distances while the tile's output is in cache.
    for (i = i0; i < i1; ++i) {
      const std::size_t js = std::max(j0, i + 1);
      if (js >= j1) continue;
      float* d = out + offset(i) + (js - i - 1);
      for (std::size_t j = js; j < j1; ++j, ++d) *d = 1.0f - *d;
    }
  }

  const std::size_t n_, cols_;
  const float* const data_;
  const std::span<float> out_;
  const std::size_t block_;
};

}  // namespace

void pairwise_distances(FloatRows&& embeddings, const std::function<void(std::span<const float>)>& take) {
  const std::size_t n = embeddings.rows();
  if (n < 2) return;
  const FloatMatrix m = normalized_matrix(std::move(embeddings), parallel::kPairwise);
  // n (n - 1) / 2 values, each also a float object once handed out.
  const std::uint64_t values = n % 2 == 0 ? memory::saturating_size(n / 2, n - 1) : memory::saturating_size(n, (n - 1) / 2);
  memory::check_fits(memory::saturating_size(values, sizeof(float) + memory::kFloatObjectBytes),
                     "the result of pairwise_distances");
  numeric::FloatBuffer out(values);  // every value is written below
  if (m.cols == 0) {
    std::fill(out.begin(), out.end(), 1.0f);
    take(out);
    return;
  }
  const PairwiseBands bands(m, out);
  parallel::BandQueue queue(bands.count());
  std::vector<float> rect(bands.rect_floats());
  // Above the pool rule's size, the workers compute bands ahead of the
  // caller, who takes each band in order as soon as it is complete. With two
  // workers, one of them and the caller share the machine: the pool's arena
  // keeps a slot for the caller.
  const std::size_t copies = parallel::kPairwise.pooled(n) ? parallel::worker_count() : 0;
  parallel::Helpers helpers(copies, [&bands, &queue]() noexcept {
    try {
      // Allocated before any band is claimed, so a failure leaves none
      // claimed and unfinished: the caller computes the rest.
      std::vector<float> scratch(bands.rect_floats());
      queue.help([&](std::size_t b) { bands.compute(b, scratch); });
    } catch (...) {
    }
  });
  for (std::size_t b = 0; b < queue.count(); ++b) {
    queue.finish(b, [&](std::size_t c) { bands.compute(c, rect); });
    take(bands.band(b));
  }
}

std::vector<float> pairwise_distances(FloatRows&& embeddings) {
  std::vector<float> out;
  pairwise_distances(std::move(embeddings), [&out](std::span<const float> run) {
    out.insert(out.end(), run.begin(), run.end());
  });
  return out;
}

namespace {

// A neighbour candidate of one row.
struct Candidate {
  float sim;
  std::uint64_t index;
};

// The order of a neighbour list: higher similarity first, equal similarities
// by increasing index (what a stable sort of the candidates, taken in index
// order, gives). NaN has no place among numbers, so NaN similarities come
// after every number, by increasing index. This is a strict total order over
// distinct indices, so the m best of a row are the same whatever order the
// candidates arrive in.
inline bool ranks_before(const Candidate& a, const Candidate& b) noexcept {
  const bool a_nan = a.sim != a.sim, b_nan = b.sim != b.sim;
  if (a_nan || b_nan) return a_nan == b_nan ? a.index < b.index : b_nan;
  if (a.sim != b.sim) return a.sim > b.sim;
  return a.index < b.index;
}

// The m best candidates of one row seen so far, as a binary heap whose top is
// the worst of them.
class BoundedBest {
 public:
  BoundedBest(Candidate* slots, std::size_t capacity) : slots_(slots), capacity_(capacity) {}

  void offer(Candidate c) noexcept {
    // Most candidates of a long row lose to the worst kept one outright.
    if (size_ == capacity_ && c.sim < slots_[0].sim) return;
    offer_slow(c);
  }
  // Sorts the kept candidates best first.
  void finish() noexcept { std::sort_heap(slots_, slots_ + size_, ranks_before); }

 private:
  void offer_slow(Candidate c) noexcept {
    if (size_ < capacity_) {
      slots_[size_++] = c;
      std::push_heap(slots_, slots_ + size_, ranks_before);
    } else if (ranks_before(c, slots_[0])) {
      std::pop_heap(slots_, slots_ + size_, ranks_before);
      slots_[size_ - 1] = c;
      std::push_heap(slots_, slots_ + size_, ranks_before);
    }
  }

  Candidate* slots_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

}  // namespace

KnnGraph knn_graph(FloatRows&& embeddings, std::uint64_t k) {
  KnnGraph g;
  const std::size_t n = embeddings.rows();
  if (n == 0) return g;
  const FloatMatrix m = normalized_matrix(std::move(embeddings), parallel::kAlways);
  const std::size_t cols = m.cols;
  const std::size_t mm = static_cast<std::size_t>(std::min<std::uint64_t>(k, n - 1));
  g.n = n;
  g.m = mm;
  if (mm == 0) return g;
  // Per neighbour: its candidate slot, index and distance here, and an int
  // and a float object once handed out; per embedding, a tuple of two lists.
  constexpr std::uint64_t kPerNeighbour =
      sizeof(Candidate) + sizeof(std::uint64_t) + sizeof(float) + memory::kIntObjectBytes + memory::kFloatObjectBytes;
  constexpr std::uint64_t kPerEmbedding = sizeof(BoundedBest) + 56 + 2 * 56 + 8;
  memory::check_fits(memory::saturating_size(n, memory::saturating_size(mm, kPerNeighbour, kPerEmbedding)),
                     "the result of knn_graph");
  const float* data = m.values.data();

  // dot_product(a, b) and dot_product(b, a) are the same number bit for bit
  // (the products commute and the summation order depends only on the
  // position), so each pair is scored once: the rows are cut into blocks, and
  // every tile of blocks (I, J) with I <= J feeds its scores to the rows of I
  // and, transposed, to the rows of J. Each row keeps only its m best, so the
  // memory beyond the result is one tile per worker.
  const std::size_t block = std::min<std::size_t>(block_rows_for(cols), 256);
  const std::size_t blocks = (n + block - 1) / block;
  std::vector<std::pair<std::size_t, std::size_t>> tiles;
  tiles.reserve(blocks * (blocks + 1) / 2);
  for (std::size_t bi = 0; bi < blocks; ++bi)
    for (std::size_t bj = bi; bj < blocks; ++bj) tiles.emplace_back(bi, bj);

  std::vector<Candidate> slots(n * mm);
  std::vector<BoundedBest> best;
  best.reserve(n);
  for (std::size_t i = 0; i < n; ++i) best.emplace_back(slots.data() + i * mm, mm);
  std::vector<std::mutex> block_locks(blocks);

  parallel::parallel_for(tiles.size(), [&](std::size_t t) {
    const auto [bi, bj] = tiles[t];
    const std::size_t i0 = bi * block, i1 = std::min(n, i0 + block);
    const std::size_t j0 = bj * block, j1 = std::min(n, j0 + block);
    const std::size_t width = j1 - j0;
    std::vector<float> tile((i1 - i0) * width, 0.0f);
    if (cols > 0) {
      const float* j_rows = data + j0 * cols;
      vec::dot_pairs(data + i0 * cols, i1 - i0, j_rows, width, cols, tile.data(), width);
    }
    {
      std::lock_guard<std::mutex> lock(block_locks[bi]);
      for (std::size_t i = i0; i < i1; ++i)
        for (std::size_t j = j0; j < j1; ++j)
          if (j != i) best[i].offer({tile[(i - i0) * width + (j - j0)], j});
    }
    if (bi != bj) {
      std::lock_guard<std::mutex> lock(block_locks[bj]);
      for (std::size_t j = j0; j < j1; ++j)
        for (std::size_t i = i0; i < i1; ++i) best[j].offer({tile[(i - i0) * width + (j - j0)], i});
    }
  });

  g.indices.resize(n * mm);
  g.distances.resize(n * mm);
  parallel::parallel_for_ranges(
      n,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          best[i].finish();
          for (std::size_t r = 0; r < mm; ++r) {
            const Candidate& c = slots[i * mm + r];
            g.indices[i * mm + r] = c.index;
            g.distances[i * mm + r] = 1.0f - c.sim;
          }
        }
      },
      64);
  return g;
}

namespace {
constexpr std::uint16_t kQuantizedLayout = 1;
}  // namespace

std::string save_quantized_embedding(const QuantizedEmbedding& q) {
  wire::Writer w(kQuantizedLayout);
  w.bytes(std::string_view(reinterpret_cast<const char*>(q.data.data()), q.data.size()));
  w.f32(q.scale);
  w.i8(q.zero_point);
  return std::move(w).take();
}

QuantizedEmbedding restore_quantized_embedding(std::string_view state) {
  wire::Reader r(state, "QuantizedEmbedding", kQuantizedLayout);
  QuantizedEmbedding q;
  const std::string_view data = r.bytes();
  q.data.assign(reinterpret_cast<const std::int8_t*>(data.data()),
                reinterpret_cast<const std::int8_t*>(data.data()) + data.size());
  q.scale = r.f32();
  q.zero_point = r.i8();
  r.finish();
  return q;
}

}  // namespace thalren::embeddings
