// Cosine similarity over embedding vectors: one pair, one query against a
// corpus, query-by-corpus matrices, top-k retrieval and bulk normalisation.
// The pre-normalised in-memory index is EmbeddingIndex (embedding_index.hpp).
//
// All arithmetic is binary32 through the kernels of core/numeric/kernels.hpp,
// so results are reproducible to the last bit. Errors are thrown as
// thalren::ValueError with the exact user-facing message.
//
// Threading: functions that take a corpus hand it to the worker pool when it
// holds more than parallel::PARALLEL_THRESHOLD vectors (similarity_matrix always);
// results are identical either way. Nothing here touches Python, so callers
// may run these with the interpreter lock released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "numeric/rows.hpp"

namespace thalren::similarity {

using numeric::FloatMatrix;
using numeric::FloatRows;

// A corpus position and its score.
struct ScoredIndex {
  std::uint64_t index;
  float score;
};

// Cosine of a and b (not clamped). Throws ValueError
// "Vectors must have same length: {} vs {}"; two empty vectors give 0.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

// One cosine per corpus vector, in corpus order. An empty corpus gives an
// empty result without looking at the query. Throws ValueError
// "Dimension mismatch: query has {} dims, corpus[{}] has {} dims" for the
// first corpus vector whose length differs from the query's.
std::vector<float> batch_cosine_similarity_impl(std::span<const float> query,
                                                const FloatRows& corpus);

// Like batch_cosine_similarity_impl for a corpus of unit vectors: the query is
// normalised (floored) and each score is one dot product. Corpus vectors are
// used as given.
std::vector<float> batch_cosine_similarity_normalized_impl(std::span<const float> query,
                                                           const FloatRows& normalized_corpus);

// Replaces every vector by its floored normalisation, in place. Lengths may
// differ.
void batch_normalize_vectors_impl(FloatRows& vectors);

// The min(k, corpus size) best (index, cosine) pairs, best first. k = 0 or an
// empty corpus returns nothing without checking lengths. Selection first, then
// a sort of the selected entries only. NaN scores never fail; they rank below
// every number. Equal scores keep corpus order, and the earliest of them are
// the ones kept.
std::vector<ScoredIndex> top_k_similar(std::span<const float> query, const FloatRows& corpus,
                                       std::uint64_t k);

// The same over a pre-normalised corpus, keeping a bounded heap of at most
// k + 1 entries. Lengths are checked even when k = 0.
std::vector<ScoredIndex> top_k_similar_normalized(std::span<const float> query,
                                                  const FloatRows& normalized_corpus,
                                                  std::uint64_t k);

// Query-by-corpus cosine matrix (rows = queries). Empty queries or corpus give
// a 0 x 0 matrix. Throws ValueError
// "Query dimension mismatch: queries[0] has {} dims, queries[{}] has {}" or
// "Dimension mismatch: query has {} dims, corpus[{}] has {}".
FloatMatrix similarity_matrix_impl(const FloatRows& queries, const FloatRows& corpus,
                                   bool normalize);

// The same matrix handed to `take` on the calling thread in bands of whole
// rows, in order: the band's first row and its cells, row-major. The pool
// computes the bands after the one being taken (so that a caller converting
// them overlaps the two). Nothing is taken for empty queries or corpus.
// Should `take` throw, the pool's work is finished before the exception
// leaves.
using MatrixRowsSink = std::function<void(std::size_t first_row, std::span<const float> cells)>;
void similarity_matrix_impl(const FloatRows& queries, const FloatRows& corpus, bool normalize,
                            const MatrixRowsSink& take);

}  // namespace thalren::similarity
