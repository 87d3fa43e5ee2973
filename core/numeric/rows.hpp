// Float rows and dense float matrices: the one in-memory form of a list of
// embedding vectors and of a table of scores.
//
// FloatRows holds vectors of possibly different lengths back to back in one
// buffer (row i is values[offsets[i], offsets[i + 1])): a Python list of lists
// of floats converts into one allocation however many rows it has, and rows
// that agree in length are already a row-major matrix, which FloatMatrix takes
// over without a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace thalren::numeric {

// Leaves new elements uninitialised on resize: every one is written right
// after, and zeroing tens of megabytes first would cost a pass of its own.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using FloatBuffer = std::vector<float, DefaultInitAllocator<float>>;

class FloatRows {
 public:
  FloatRows() : offsets_{0} {}

  std::size_t rows() const noexcept { return offsets_.size() - 1; }
  bool empty() const noexcept { return rows() == 0; }
  std::size_t row_size(std::size_t i) const noexcept { return offsets_[i + 1] - offsets_[i]; }
  std::span<const float> row(std::size_t i) const noexcept { return {values_.data() + offsets_[i], row_size(i)}; }
  std::span<const float> operator[](std::size_t i) const noexcept { return row(i); }
  // All values, row after row.
  const float* data() const noexcept { return values_.data(); }
  float* mutable_data() noexcept { return values_.data(); }
  std::size_t total_values() const noexcept { return values_.size(); }

  // Building: reserve, then append whole rows.
  void reserve(std::size_t rows, std::size_t values) {
    offsets_.reserve(rows + 1);
    values_.reserve(values);
  }
  void push_row(std::span<const float> r) {
    values_.insert(values_.end(), r.begin(), r.end());
    offsets_.push_back(values_.size());
  }
  // Appends a row of `n` floats with unspecified contents, to be filled
  // through the returned pointer (valid until the next append).
  float* append_row(std::size_t n) {
    const std::size_t at = values_.size();
    values_.resize(at + n);
    offsets_.push_back(values_.size());
    return values_.data() + at;
  }
  void clear() noexcept {
    values_.clear();
    offsets_.assign(1, 0);
  }
  // Gives up the buffer (for a matrix); the rows are empty afterwards.
  FloatBuffer take_values() noexcept {
    FloatBuffer out = std::move(values_);
    clear();
    return out;
  }

 private:
  FloatBuffer values_;
  std::vector<std::size_t> offsets_;
};

// rows x cols floats in one row-major buffer.
struct FloatMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  FloatBuffer values;

  static FloatMatrix zeros(std::size_t rows, std::size_t cols) {
    FloatMatrix m;
    m.rows = rows;
    m.cols = cols;
    m.values.assign(rows * cols, 0.0f);
    return m;
  }
  std::span<const float> row(std::size_t i) const noexcept { return {values.data() + i * cols, cols}; }
  float* data() noexcept { return values.data(); }
  const float* data() const noexcept { return values.data(); }
};

}  // namespace thalren::numeric
