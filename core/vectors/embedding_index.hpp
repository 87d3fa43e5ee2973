// EmbeddingIndex: an in-memory retrieval index of labelled embedding vectors,
// normalised once on insertion and kept in one row-major buffer. Scores use
// the kernels of core/numeric/kernels.hpp; query scans a large index on the
// worker pool (parallel::kIndexScan), everything else runs on the calling
// thread.
//
// Beside the float rows the index keeps an 8-bit sketch of them
// (vectors/row_sketch.hpp) when the dimension makes it pay. query scans the
// sketch first, which reads a quarter of the bytes, and computes the exact
// float score only for the rows whose error interval could reach the k best;
// the result is the one the exact scan of every row gives, bit for bit and in
// the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vectors/row_sketch.hpp"
#include "vectors/similarity.hpp"

namespace thalren::similarity {

// Labelled unit vectors in one contiguous row-major buffer. Rows are
// normalised once, on insertion; queries cost one normalisation plus one dot
// product per row. Callers serialise add() against readers.
class EmbeddingIndex {
 public:
  EmbeddingIndex() = default;
  // Throws ValueError for a count mismatch, a zero dimension or a row whose
  // length differs from the first one's.
  EmbeddingIndex(const FloatRows& vectors, std::vector<std::string> labels);

  // Appends rows; all checks happen before anything changes (the dimension of
  // an empty index is recorded from the first new vector even if a later
  // check fails).
  void add(const FloatRows& vectors, std::vector<std::string> labels);

  // Best-first (row, score) pairs with score >= threshold, at most k; equal
  // scores come in row order. A query of the wrong length, or an empty
  // index, gives nothing. The result does not depend on the worker count.
  std::vector<ScoredIndex> query(std::span<const float> q, std::uint64_t k, float threshold) const;

  // One score per row, in insertion order. Throws ValueError
  // "Dimension mismatch: index has {} dims, query has {} dims".
  std::vector<float> similarities(std::span<const float> q) const;

  std::uint64_t len() const noexcept { return count_; }
  std::uint64_t dim() const noexcept { return dim_; }
  const std::string& label(std::size_t row) const noexcept { return labels_[row]; }

  // Pickling: the state without the rows (dim, count, labels) as a blob
  // (data/wire.hpp), the rows as count x dim 32-bit floats, and an index
  // rebuilt from both, the rows bit for bit. Restoring throws ValueError on
  // a bad blob or a rows buffer of another size than count x dim x 4 bytes.
  std::string save_state() const;
  std::span<const float> rows() const noexcept { return data_; }
  static EmbeddingIndex restore_state(std::string_view state, std::span<const std::byte> rows);

 private:
  // Scores of every row against the normalised form of q (length dim_).
  std::vector<float> scores(std::span<const float> q) const;

  // Survivors of a query over the normalised query `unit`: a set of (row,
  // exact score) pairs, each passing the threshold, that holds the m best.
  std::vector<ScoredIndex> exact_survivors(std::span<const float> unit, std::size_t m,
                                           float threshold) const;
  std::vector<ScoredIndex> sketched_survivors(std::span<const float> unit,
                                              const sketch::QuerySketch& qs, std::size_t m,
                                              float threshold) const;

  // Sketches rows [first, count_) into codes_ and bounds_ (allocates unless
  // room was reserved).
  void sketch_rows_from(std::size_t first);

  std::vector<float> data_;
  // The sketch: dim_ codes per row and one RowBound per row; both empty when
  // the dimension is not sketch::worthwhile.
  std::vector<std::int8_t> codes_;
  std::vector<sketch::RowBound> bounds_;
  std::vector<std::string> labels_;
  std::uint64_t dim_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace thalren::similarity
