// The in-memory index of labelled unit vectors (see embedding_index.hpp).
#include "vectors/embedding_index.hpp"

#include <string>

#include "base/errors.hpp"
#include "numeric/kernels.hpp"

namespace thalren::similarity {

namespace {

std::string num(std::uint64_t x) { return std::to_string(x); }

void check_label_count(std::size_t vectors, std::size_t labels) {
  if (vectors != labels) {
    throw ValueError("vectors length (" + num(vectors) + ") must match labels length (" +
                     num(labels) + ")");
  }
}

}  // namespace

EmbeddingIndex::EmbeddingIndex(const FloatRows& vectors, std::vector<std::string> labels) {
  check_label_count(vectors.rows(), labels.size());
  if (vectors.empty()) return;
  const std::size_t dim = vectors.row_size(0);
  if (dim == 0) throw ValueError("Vectors must have non-zero dimension");
  for (std::size_t i = 0; i < vectors.rows(); ++i) {
    if (vectors.row_size(i) != dim) {
      throw ValueError("Dimension mismatch: vectors[0] has " + num(dim) + " dims, vectors[" +
                       num(i) + "] has " + num(vectors.row_size(i)) + " dims");
    }
  }
  data_.resize(vectors.rows() * dim);
  for (std::size_t i = 0; i < vectors.rows(); ++i)
    vec::normalize_floored_into(vectors[i], data_.data() + i * dim);
  labels_ = std::move(labels);
  dim_ = dim;
  count_ = vectors.rows();
}

void EmbeddingIndex::add(const FloatRows& vectors, std::vector<std::string> labels) {
  check_label_count(vectors.rows(), labels.size());
  if (vectors.empty()) return;
  if (count_ == 0) {
    dim_ = vectors.row_size(0);
    if (dim_ == 0) throw ValueError("Vectors must have non-zero dimension");
  }
  const std::size_t dim = static_cast<std::size_t>(dim_);
  for (std::size_t i = 0; i < vectors.rows(); ++i) {
    if (vectors.row_size(i) != dim) {
      throw ValueError("Dimension mismatch: index has " + num(dim) + " dims, vectors[" + num(i) +
                       "] has " + num(vectors.row_size(i)) + " dims");
    }
  }
  const std::size_t old_values = data_.size();
  data_.resize(old_values + vectors.rows() * dim);
  labels_.reserve(labels_.size() + labels.size());
  for (std::size_t i = 0; i < vectors.rows(); ++i)
    vec::normalize_floored_into(vectors[i], data_.data() + old_values + i * dim);
  for (std::string& label : labels) labels_.push_back(std::move(label));
  count_ += vectors.rows();
}

std::vector<float> EmbeddingIndex::scores(std::span<const float> q) const {
  const std::vector<float> unit = vec::normalize_floored(q);
  std::vector<float> out(static_cast<std::size_t>(count_));
  vec::dot_rows(data_.data(), out.size(), static_cast<std::size_t>(dim_),
                static_cast<std::size_t>(dim_), unit.data(), out.data());
  return out;
}

std::vector<ScoredIndex> EmbeddingIndex::query(std::span<const float> q, std::uint64_t k,
                                               float threshold) const {
  if (count_ == 0 || q.size() != dim_ || k == 0) return {};
  const std::vector<float> unit = vec::normalize_floored(q);
  const std::size_t dim = static_cast<std::size_t>(dim_);
  const std::size_t count = static_cast<std::size_t>(count_);
  // Scan in blocks so the scores stay in cache while they are filtered.
  constexpr std::size_t kBlock = 1024;
  float block[kBlock];
  std::vector<ScoredIndex> candidates;
  for (std::size_t begin = 0; begin < count; begin += kBlock) {
    const std::size_t n = std::min(kBlock, count - begin);
    vec::dot_rows(data_.data() + begin * dim, n, dim, dim, unit.data(), block);
    for (std::size_t i = 0; i < n; ++i) {
      // A NaN score or a NaN threshold fails this test.
      if (block[i] >= threshold) candidates.push_back({begin + i, block[i]});
    }
  }
  return select_top_k(std::move(candidates), k);
}

std::vector<float> EmbeddingIndex::similarities(std::span<const float> q) const {
  if (count_ == 0) return {};
  if (q.size() != dim_) {
    throw ValueError("Dimension mismatch: index has " + num(dim_) + " dims, query has " +
                     num(q.size()) + " dims");
  }
  return scores(q);
}

}  // namespace thalren::similarity
