// Cosine similarity: pairs, batches, matrices and top-k retrieval.
#include "vectors/similarity.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/pool.hpp"
#include "numeric/kernels.hpp"

namespace thalren::similarity {
namespace {

using vec::floor_norm;
using vec::NORM_FLOOR;
using numeric::FloatBuffer;

std::string num(std::uint64_t x) { return std::to_string(x); }

// Rows per pool task: about 64K floats of work each, so that small batches
// stay in one piece and large ones spread across the workers.
std::size_t grain_for(std::size_t dim) {
  return std::max<std::size_t>(16, (std::size_t{1} << 16) / std::max<std::size_t>(dim, 1));
}

template <class Fn>
void run_ranges(std::size_t n, parallel::PoolRule rule, std::size_t grain, Fn&& fn) {
  parallel::for_ranges(rule, n, fn, grain);
}

// Ranks scores for selection: higher first, NaN below every number (NaNs are
// equivalent to each other). A strict weak order, so the standard selection
// and sorting algorithms stay well defined whatever the input holds.
inline bool ranks_higher(float a, float b) noexcept {
  return a > b || (std::isnan(b) && !std::isnan(a));
}

struct HigherScore {
  bool operator()(const ScoredIndex& a, const ScoredIndex& b) const noexcept {
    return ranks_higher(a.score, b.score);
  }
};

// The score order with equal scores (NaN with NaN too) broken by corpus
// position, a total order: selection keeps the earliest of equal scores and
// lists them in corpus order, like a stable sort of every entry would.
struct HigherScoreThenEarlier {
  bool operator()(const ScoredIndex& a, const ScoredIndex& b) const noexcept {
    if (ranks_higher(a.score, b.score)) return true;
    if (ranks_higher(b.score, a.score)) return false;
    return a.index < b.index;
  }
};

void check_corpus_dims(std::size_t dim, const FloatRows& corpus) {
  for (std::size_t i = 0; i < corpus.rows(); ++i) {
    if (corpus.row_size(i) != dim) {
      throw ValueError("Dimension mismatch: query has " + num(dim) + " dims, corpus[" + num(i) +
                       "] has " + num(corpus.row_size(i)) + " dims");
    }
  }
}

// The min(k, size) best entries, best first, ties in corpus order.
std::vector<ScoredIndex> select_top_k(std::vector<ScoredIndex> entries, std::uint64_t k) {
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(k, entries.size()));
  if (m == 0) return {};
  const HigherScoreThenEarlier before;
  if (m < entries.size()) {
    // Introselect: only the m best are kept, and only they get sorted.
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(m),
                     entries.end(), before);
    entries.resize(m);
  }
  std::sort(entries.begin(), entries.end(), before);
  return entries;
}

}  // namespace

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) {
    throw ValueError("Vectors must have same length: " + num(a.size()) + " vs " + num(b.size()));
  }
  if (a.empty()) return 0.0f;
  return vec::cosine_pair(a, b);
}

std::vector<float> batch_cosine_similarity_impl(std::span<const float> query,
                                                const FloatRows& corpus) {
  if (corpus.empty()) return {};
  const std::size_t dim = query.size();
  check_corpus_dims(dim, corpus);
  const float qn = floor_norm(vec::l2_norm(query));
  std::vector<float> out(corpus.rows());
  // Every corpus vector has the query's length, so the corpus buffer is a
  // row-major matrix with stride `dim`.
  const float* rows = corpus.data();
  run_ranges(corpus.rows(), parallel::kVectorBatch, grain_for(dim),
             [&](std::size_t begin, std::size_t end) {
               for (std::size_t i = begin; i < end; ++i) {
                 float dot, sumsq;
                 vec::dot_and_sumsq({rows + i * dim, dim}, query, &dot, &sumsq);
                 out[i] = dot / (floor_norm(std::sqrt(sumsq)) * qn);
               }
             });
  return out;
}

std::vector<float> batch_cosine_similarity_normalized_impl(std::span<const float> query,
                                                           const FloatRows& normalized_corpus) {
  if (normalized_corpus.empty()) return {};
  const std::size_t dim = query.size();
  check_corpus_dims(dim, normalized_corpus);
  const std::vector<float> q = vec::normalize_floored(query);
  std::vector<float> out(normalized_corpus.rows());
  const float* rows = normalized_corpus.data();
  run_ranges(normalized_corpus.rows(), parallel::kVectorBatch,
             grain_for(dim), [&](std::size_t begin, std::size_t end) {
               vec::dot_rows(rows + begin * dim, end - begin, dim, dim, q.data(),
                             out.data() + begin);
             });
  return out;
}

void batch_normalize_vectors_impl(FloatRows& vectors) {
  const std::size_t n = vectors.rows();
  const std::size_t avg = n == 0 ? 1 : vectors.total_values() / n;
  float* data = vectors.mutable_data();
  run_ranges(n, parallel::kVectorBatch, grain_for(avg), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::span<const float> v = vectors[i];
      vec::normalize_floored_into(v, data + (v.data() - vectors.data()));
    }
  });
}

std::vector<ScoredIndex> top_k_similar(std::span<const float> query, const FloatRows& corpus,
                                       std::uint64_t k) {
  if (k == 0 || corpus.empty()) return {};
  const std::vector<float> scores = batch_cosine_similarity_impl(query, corpus);
  std::vector<ScoredIndex> entries(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) entries[i] = {i, scores[i]};
  return select_top_k(std::move(entries), k);
}

std::vector<ScoredIndex> top_k_similar_normalized(std::span<const float> query,
                                                  const FloatRows& normalized_corpus,
                                                  std::uint64_t k) {
  const std::vector<float> scores =
      batch_cosine_similarity_normalized_impl(query, normalized_corpus);
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(k, scores.size()));
  if (m == 0) return {};
  // Bounded heap with the lowest-ranked entry on top. An entry that does not
  // beat the current top when the heap is full would be pushed and popped
  // straight away, so it is skipped without touching the heap.
  std::vector<ScoredIndex> heap;
  heap.reserve(m + 1);
  const HigherScore higher;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const ScoredIndex e{i, scores[i]};
    if (heap.size() == m && !higher(e, heap.front())) continue;
    heap.push_back(e);
    std::push_heap(heap.begin(), heap.end(), higher);
    if (heap.size() > m) {
      std::pop_heap(heap.begin(), heap.end(), higher);
      heap.pop_back();
    }
  }
  std::stable_sort(heap.begin(), heap.end(), higher);
  return heap;
}

void similarity_matrix_impl(const FloatRows& queries, const FloatRows& corpus, bool normalize,
                            const MatrixRowsSink& take) {
  if (queries.empty() || corpus.empty()) return;
  const std::size_t dim = queries.row_size(0);
  for (std::size_t i = 0; i < queries.rows(); ++i) {
    if (queries.row_size(i) != dim) {
      throw ValueError("Query dimension mismatch: queries[0] has " + num(dim) + " dims, queries[" +
                       num(i) + "] has " + num(queries.row_size(i)));
    }
  }
  for (std::size_t i = 0; i < corpus.rows(); ++i) {
    if (corpus.row_size(i) != dim) {
      throw ValueError("Dimension mismatch: query has " + num(dim) + " dims, corpus[" + num(i) +
                       "] has " + num(corpus.row_size(i)));
    }
  }
  const std::size_t nq = queries.rows();
  const std::size_t nc = corpus.rows();
  // Every cell is also a float object once handed out; every row a list.
  memory::check_fits(
      memory::saturating_size(nq, memory::saturating_size(nc, sizeof(float) + memory::kFloatObjectBytes, 56 + 8)),
      "the result of similarity_matrix");
  const std::size_t cells = nq * nc;  // fits: the check above would have failed
  // Every cell is written by exactly one tile below.
  FloatBuffer values(cells);
  float* const out = values.data();
  const std::size_t grain = grain_for(dim);

  // The matrix is cut into tiles of query rows by corpus rows, small enough
  // for both blocks to stay in the second-level cache while the pair kernel
  // runs over them. A band of query rows meets the corpus a block at a time.
  const std::size_t row_bytes = sizeof(float) * std::max<std::size_t>(dim, 1);
  // Multiples of four rows, the pair kernel's widest block. Bands are kept
  // small, so that the caller can take the first one soon.
  const std::size_t query_block =
      std::clamp<std::size_t>(((std::size_t{48} << 10) / row_bytes) & ~std::size_t{3}, 4, 16);
  const std::size_t corpus_block = std::max<std::size_t>(4, ((std::size_t{128} << 10) / row_bytes) & ~std::size_t{3});

  FloatBuffer unit_corpus(normalize ? nc * dim : 0);
  FloatBuffer unit_queries(normalize ? nq * dim : 0);
  std::vector<float> corpus_norm(normalize ? 0 : nc);
  std::vector<float> query_norm(normalize ? 0 : nq);
  if (normalize) {
    run_ranges(nc, parallel::kAlways, grain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        vec::normalize_or_copy_into(corpus[i], unit_corpus.data() + i * dim);
    });
    run_ranges(nq, parallel::kAlways, grain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        vec::normalize_or_copy_into(queries[i], unit_queries.data() + i * dim);
    });
  } else {
    // The norms do not depend on the other side: each is computed once.
    run_ranges(nc, parallel::kAlways, grain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) corpus_norm[i] = floor_norm(vec::l2_norm(corpus[i]));
    });
    run_ranges(nq, parallel::kAlways, grain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) query_norm[i] = floor_norm(vec::l2_norm(queries[i]));
    });
  }
  const float* const query_rows = normalize ? unit_queries.data() : queries.data();
  const float* const corpus_rows = normalize ? unit_corpus.data() : corpus.data();
  auto band_rows = [&](std::size_t b) {
    return std::pair{b * query_block, std::min(nq, (b + 1) * query_block)};
  };
  auto compute = [&](std::size_t b) {
    const auto [q0, q1] = band_rows(b);
    for (std::size_t c0 = 0; c0 < nc; c0 += corpus_block) {
      const std::size_t c1 = std::min(nc, c0 + corpus_block);
      vec::dot_pairs(query_rows + q0 * dim, q1 - q0, corpus_rows + c0 * dim, c1 - c0, dim, out + q0 * nc + c0, nc);
      if (normalize) continue;
      for (std::size_t i = q0; i < q1; ++i) {
        const float qn = query_norm[i];
        float* row = out + i * nc;
        for (std::size_t j = c0; j < c1; ++j) row[j] = row[j] / (corpus_norm[j] * qn);
      }
    }
  };
  // The workers compute bands ahead of the caller, who takes each band in
  // order as soon as it is complete.
  parallel::BandQueue queue((nq + query_block - 1) / query_block);
  parallel::Helpers helpers(parallel::worker_count(), [&]() noexcept { queue.help(compute); });
  for (std::size_t b = 0; b < queue.count(); ++b) {
    queue.finish(b, compute);
    const auto [q0, q1] = band_rows(b);
    take(q0, std::span<const float>(out + q0 * nc, (q1 - q0) * nc));
  }
}

FloatMatrix similarity_matrix_impl(const FloatRows& queries, const FloatRows& corpus, bool normalize) {
  FloatMatrix result;
  similarity_matrix_impl(queries, corpus, normalize, [&](std::size_t first_row, std::span<const float> cells) {
    if (first_row == 0) {
      result.rows = queries.rows();
      result.cols = corpus.rows();
      result.values.reserve(result.rows * result.cols);
    }
    result.values.insert(result.values.end(), cells.begin(), cells.end());
  });
  return result;
}

}  // namespace thalren::similarity
