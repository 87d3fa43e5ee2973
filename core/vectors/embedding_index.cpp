// The in-memory index of labelled unit vectors (see embedding_index.hpp).
#include "vectors/embedding_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "base/errors.hpp"
#include "base/pool.hpp"
#include "data/wire.hpp"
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

// Room for `size` elements, at least doubling the capacity when it grows, so
// that many small adds copy the sketch a logarithmic number of times (as
// resize does for the rows).
template <class T>
void reserve_growing(std::vector<T>& v, std::size_t size) {
  if (size > v.capacity()) v.reserve(std::max(size, 2 * v.capacity()));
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
  if (sketch::worthwhile(dim)) {
    codes_.reserve(vectors.rows() * dim);
    bounds_.reserve(vectors.rows());
  }
  data_.resize(vectors.rows() * dim);
  for (std::size_t i = 0; i < vectors.rows(); ++i)
    vec::normalize_floored_into(vectors[i], data_.data() + i * dim);
  labels_ = std::move(labels);
  dim_ = dim;
  count_ = vectors.rows();
  sketch_rows_from(0);
}

void EmbeddingIndex::sketch_rows_from(std::size_t first) {
  const std::size_t dim = static_cast<std::size_t>(dim_);
  if (!sketch::worthwhile(dim)) return;
  const std::size_t count = static_cast<std::size_t>(count_);
  codes_.resize(count * dim);
  bounds_.resize(count);
  for (std::size_t r = first; r < count; ++r)
    bounds_[r] = sketch::sketch_row({data_.data() + r * dim, dim}, codes_.data() + r * dim);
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
  // Every allocation comes first, so that running out of memory leaves the
  // index as it was.
  labels_.reserve(labels_.size() + labels.size());
  if (sketch::worthwhile(dim)) {
    reserve_growing(codes_, codes_.size() + vectors.rows() * dim);
    reserve_growing(bounds_, bounds_.size() + vectors.rows());
  }
  data_.resize(old_values + vectors.rows() * dim);
  for (std::size_t i = 0; i < vectors.rows(); ++i)
    vec::normalize_floored_into(vectors[i], data_.data() + old_values + i * dim);
  for (std::string& label : labels) labels_.push_back(std::move(label));
  const std::size_t first = static_cast<std::size_t>(count_);
  count_ += vectors.rows();
  sketch_rows_from(first);
}

std::vector<float> EmbeddingIndex::scores(std::span<const float> q) const {
  const std::vector<float> unit = vec::normalize_floored(q);
  std::vector<float> out(static_cast<std::size_t>(count_));
  vec::dot_rows(data_.data(), out.size(), static_cast<std::size_t>(dim_),
                static_cast<std::size_t>(dim_), unit.data(), out.data());
  return out;
}

namespace {

// Rows are scored in chunks of this many, into a buffer on the stack, so the
// scores stay in cache while they are filtered.
constexpr std::size_t kScoreChunk = 1024;

// Rows per scan block (one pool task): at least one chunk and at least 64K
// floats, so that a block costs far more than handing it to a worker.
std::size_t scan_block_rows(std::size_t dim) {
  return std::max<std::size_t>(kScoreChunk, (std::size_t{1} << 16) / std::max<std::size_t>(dim, 1));
}

// The order of query results: higher score first, equal scores by increasing
// row. Scores compared here are never NaN (a NaN never passes the threshold),
// so this is a strict total order over distinct rows: the m best of any set of
// rows, and their order, do not depend on how the rows were split up.
inline bool ranks_before(const ScoredIndex& a, const ScoredIndex& b) noexcept {
  return a.score > b.score || (a.score == b.score && a.index < b.index);
}

// Keeps `kept` to its m best (m >= 1) in no particular order.
void keep_best(std::vector<ScoredIndex>& kept, std::size_t m) {
  if (kept.size() <= m) return;
  std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(m - 1), kept.end(),
                   ranks_before);
  kept.resize(m);
}

std::vector<ScoredIndex> concat(const std::vector<std::vector<ScoredIndex>>& parts) {
  std::vector<ScoredIndex> out;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  out.reserve(total);
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace

std::vector<ScoredIndex> EmbeddingIndex::exact_survivors(std::span<const float> unit,
                                                         std::size_t m, float threshold) const {
  const std::size_t dim = static_cast<std::size_t>(dim_);
  const std::size_t count = static_cast<std::size_t>(count_);
  // Every block keeps the m best of its own rows (which include every row of
  // the overall m best that it holds); the blocks' survivors are then ranked
  // together. With a strict total order the result is the same for any
  // blocking and any number of workers.
  const std::size_t block_rows = scan_block_rows(dim);
  const std::size_t blocks = (count + block_rows - 1) / block_rows;
  std::vector<std::vector<ScoredIndex>> kept(blocks);
  auto scan = [&](std::size_t first_block, std::size_t last_block) {
    float scores[kScoreChunk];
    for (std::size_t b = first_block; b < last_block; ++b) {
      std::vector<ScoredIndex>& best = kept[b];
      const std::size_t begin = b * block_rows;
      const std::size_t end = std::min(count, begin + block_rows);
      best.reserve(std::min(2 * m, end - begin));
      // Once `best` has been cut to m entries, a later row of the block (a
      // higher index) needs a score above the m-th best to displace it.
      float floor = threshold;
      bool strict = false;
      for (std::size_t c = begin; c < end; c += kScoreChunk) {
        const std::size_t n = std::min(kScoreChunk, end - c);
        vec::dot_rows(data_.data() + c * dim, n, dim, dim, unit.data(), scores);
        for (std::size_t i = 0; i < n; ++i) {
          const float s = scores[i];
          // A NaN score fails both tests.
          if (strict ? !(s > floor) : !(s >= floor)) continue;
          best.push_back({c + i, s});
          if (best.size() == 2 * m) {
            keep_best(best, m);
            const ScoredIndex& worst = best[m - 1];
            floor = worst.score;
            strict = true;
          }
        }
      }
      keep_best(best, m);
    }
  };
  if (parallel::kIndexScan.pooled(count * dim)) {
    parallel::parallel_for_ranges(blocks, scan);
  } else {
    scan(0, blocks);
  }
  return concat(kept);
}

// The sketched scan. Each row's exact score lies in its interval
// [low, high]. Once m rows have low >= t, at least m rows score at least t,
// so a row with high < t scores below each of them and cannot be among the
// m best; a row with high < threshold cannot pass the threshold. Every other
// row (rows tied with the m-th score among them) is scored exactly, with the
// same kernel as the exact scan, and ranked as there: the m best of those
// rows are the m best of all rows, in the same order.
std::vector<ScoredIndex> EmbeddingIndex::sketched_survivors(std::span<const float> unit,
                                                            const sketch::QuerySketch& qs,
                                                            std::size_t m, float threshold) const {
  const std::size_t dim = static_cast<std::size_t>(dim_);
  const std::size_t count = static_cast<std::size_t>(count_);
  struct Candidate {
    std::size_t row;
    double high;
  };
  // Rows per block are 16 times those of the exact scan: the sketch is a
  // quarter of the bytes and a block's survivors cost little.
  const std::size_t block_rows = 16 * scan_block_rows(dim);
  const std::size_t blocks = (count + block_rows - 1) / block_rows;
  // Per block, the rows whose interval reached the block's running bar; per
  // range of blocks, the m highest lows of its rows (kept in the slot of its
  // last block).
  std::vector<std::vector<Candidate>> candidates(blocks);
  std::vector<std::vector<double>> lows(blocks);
  const double thresh = threshold;
  auto scan = [&](std::size_t first_block, std::size_t last_block) {
    std::int32_t dots[kScoreChunk];
    std::vector<double> heap;  // min-heap of the highest lows seen
    heap.reserve(std::min(m, (last_block - first_block) * block_rows));
    double bar = thresh;
    for (std::size_t b = first_block; b < last_block; ++b) {
      std::vector<Candidate>& kept = candidates[b];
      const std::size_t begin = b * block_rows;
      const std::size_t end = std::min(count, begin + block_rows);
      for (std::size_t c = begin; c < end; c += kScoreChunk) {
        const std::size_t n = std::min(kScoreChunk, end - c);
        vec::int8_rows(codes_.data() + c * dim, n, dim, qs.codes.data(), dots);
        for (std::size_t i = 0; i < n; ++i) {
          const sketch::RowBound& rb = bounds_[c + i];
          if (sketch::scored_exactly(rb)) {
            kept.push_back({c + i, std::numeric_limits<double>::infinity()});
            continue;
          }
          const sketch::Interval iv = sketch::bounds(rb, qs, dots[i]);
          if (iv.high < bar) continue;
          kept.push_back({c + i, iv.high});
          if (heap.size() < m) {
            heap.push_back(iv.low);
            std::push_heap(heap.begin(), heap.end(), std::greater<>());
          } else if (iv.low > heap.front()) {
            std::pop_heap(heap.begin(), heap.end(), std::greater<>());
            heap.back() = iv.low;
            std::push_heap(heap.begin(), heap.end(), std::greater<>());
          } else {
            continue;
          }
          if (heap.size() == m) bar = std::max(thresh, heap.front());
        }
      }
    }
    lows[last_block - 1] = std::move(heap);
  };
  if (parallel::kIndexScan.pooled(count * dim)) {
    parallel::parallel_for_ranges(blocks, scan);
  } else {
    scan(0, blocks);
  }

  // The bar over all rows: the m-th highest low, if m rows have one.
  std::vector<double> all_lows;
  for (const auto& l : lows) all_lows.insert(all_lows.end(), l.begin(), l.end());
  double bar = thresh;
  if (all_lows.size() >= m) {
    std::nth_element(all_lows.begin(), all_lows.begin() + static_cast<std::ptrdiff_t>(m - 1),
                     all_lows.end(), std::greater<>());
    bar = std::max(bar, all_lows[m - 1]);
  }
  std::vector<ScoredIndex> out;
  for (const auto& kept : candidates) {
    for (const Candidate& cand : kept) {
      if (cand.high < bar) continue;
      const float s = vec::dot_product({data_.data() + cand.row * dim, dim}, unit);
      if (s >= threshold) out.push_back({cand.row, s});  // a NaN score fails
    }
  }
  return out;
}

std::vector<ScoredIndex> EmbeddingIndex::query(std::span<const float> q, std::uint64_t k,
                                               float threshold) const {
  if (count_ == 0 || q.size() != dim_ || k == 0) return {};
  // A NaN threshold admits no score.
  if (std::isnan(threshold)) return {};
  const std::vector<float> unit = vec::normalize_floored(q);
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(k, count_));
  std::vector<ScoredIndex> out;
  const bool finite_query = std::all_of(q.begin(), q.end(), [](float v) { return std::isfinite(v); });
  // When k is more than a 64th of the rows, so many rows reach the exact
  // rescoring (in an order that defeats the prefetcher) that the exact scan
  // is faster.
  const bool few = m <= static_cast<std::size_t>(count_) / 64;
  if (!bounds_.empty() && finite_query && few) {
    const sketch::QuerySketch qs = sketch::sketch_query(unit);
    out = qs.usable ? sketched_survivors(unit, qs, m, threshold) : exact_survivors(unit, m, threshold);
  } else {
    out = exact_survivors(unit, m, threshold);
  }
  keep_best(out, m);
  std::sort(out.begin(), out.end(), ranks_before);
  return out;
}

std::vector<float> EmbeddingIndex::similarities(std::span<const float> q) const {
  if (count_ == 0) return {};
  if (q.size() != dim_) {
    throw ValueError("Dimension mismatch: index has " + num(dim_) + " dims, query has " +
                     num(q.size()) + " dims");
  }
  return scores(q);
}

namespace {
constexpr std::uint16_t kIndexLayout = 1;
}  // namespace

std::string EmbeddingIndex::save_state() const {
  wire::Writer w(kIndexLayout);
  w.u64(dim_);
  w.u64(count_);
  for (const std::string& label : labels_) w.text(label);
  return std::move(w).take();
}

EmbeddingIndex EmbeddingIndex::restore_state(std::string_view state, std::span<const std::byte> rows) {
  wire::Reader r(state, "EmbeddingIndex", kIndexLayout);
  EmbeddingIndex index;
  index.dim_ = r.u64();
  index.count_ = r.u64();
  if (index.count_ > r.remaining()) r.fail("the row count exceeds the labels given");  // a label takes a byte at least
  if (index.count_ > 0 && index.dim_ == 0) r.fail("rows without a dimension");
  index.labels_.reserve(static_cast<std::size_t>(index.count_));
  for (std::uint64_t i = 0; i < index.count_; ++i) index.labels_.emplace_back(r.text());
  r.finish();
  const std::uint64_t floats = index.count_ * index.dim_;
  if (index.count_ != 0 && (floats / index.count_ != index.dim_ || floats > SIZE_MAX / sizeof(float))) {
    r.fail("count x dim is out of range");
  }
  if (rows.size() != floats * sizeof(float)) {
    r.fail("the rows buffer holds " + std::to_string(rows.size()) + " bytes, expected " +
           std::to_string(floats * sizeof(float)) + " (" + std::to_string(index.count_) + " x " +
           std::to_string(index.dim_) + " float32)");
  }
  // One pass over the rows: straight from an aligned buffer (a bytes object's
  // is), else through a zero-filled one.
  if (reinterpret_cast<std::uintptr_t>(rows.data()) % alignof(float) == 0) {
    const auto* first = reinterpret_cast<const float*>(rows.data());
    index.data_.assign(first, first + floats);
  } else {
    index.data_.resize(static_cast<std::size_t>(floats));
    if (!rows.empty()) std::memcpy(index.data_.data(), rows.data(), rows.size());
  }
  index.sketch_rows_from(0);
  return index;
}

}  // namespace thalren::similarity
