// An 8-bit sketch of float rows with a rigorous error bound, so that a scan
// can read a quarter of the bytes and still know which rows could reach the
// exact top of a ranking.
//
// A row x (dim floats) is kept as codes c (int8 in [-127, 127]) and a scale a,
// x ~ a * c; a query u likewise as codes d and a scale b. For the integer
// D = sum c[i] * d[i], `bounds` gives an interval [low, high] that holds the
// binary32 score dot_product(x, u) of core/numeric/kernels.hpp, computed in its
// eight-lane order, whatever its rounding. With e = x - a * c and f = u - b * d:
//   sum x[i] * u[i] = a * b * D + sum e[i] * u[i] + a * sum c[i] * f[i]
// so the real dot product lies within |e| * |u| + a * |c| * |f| of a * b * D
// (Cauchy-Schwarz, Euclidean norms). The float kernel adds each term through
// at most h = dim / 8 + 12 roundings (a product, its lane, the four-step
// combine and up to seven tail additions), so it lies within
// gamma_h * |x| * |u| of the real value, gamma_h = h * 2^-24 / (1 - h * 2^-24),
// plus 2^-150 per product that underflows (dim * 2^-148 covers it). Norms
// are computed in double and rounded up, and the interval is widened by a
// relative 2^-45 that covers every double rounding on the way.
//
// Rows that hold NaN or infinity, or whose norm is large enough that the
// float kernel could overflow, get no bound (`scored_exactly`); neither does a
// query holding NaN or infinity.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace thalren::similarity::sketch {

// Dimensions the sketch is kept for: from 60, where the codes and the
// per-row numbers stay within 30% of the float rows, to the largest the
// integer kernel takes.
bool worthwhile(std::size_t dim) noexcept;

// The per-row numbers of a sketched row.
struct RowBound {
  float scale;   // a; NaN for a row that has no bound
  float resid;   // |e| + gamma_h * |x|, rounded up
  float spread;  // a * |c|, rounded up
};

inline bool scored_exactly(const RowBound& r) noexcept { return std::isnan(r.scale); }

// Sketches one row: writes x.size() codes and returns its numbers.
RowBound sketch_row(std::span<const float> x, std::int8_t* codes) noexcept;

struct QuerySketch {
  bool usable = false;  // false: the query holds NaN or infinity
  double scale = 0;     // b
  double norm = 0;      // |u|, rounded up
  double resid = 0;     // |f|, rounded up
  double slack = 0;     // dim * 2^-148
  std::vector<std::int8_t> codes;
};

QuerySketch sketch_query(std::span<const float> u);

struct Interval {
  double low;
  double high;
};

// The interval that holds dot_product(x, u) for a row with bound r and codes
// whose integer dot product with the query's codes is `dot`. The row must not
// be scored_exactly and the query must be usable.
inline Interval bounds(const RowBound& r, const QuerySketch& q, std::int32_t dot) noexcept {
  // a * b is exact in double (two 24-bit significands); one rounding follows.
  const double approx = static_cast<double>(r.scale) * q.scale * static_cast<double>(dot);
  constexpr double kWiden = 0x1p-45;
  const double err = (static_cast<double>(r.resid) * q.norm + static_cast<double>(r.spread) * q.resid) *
                         (1.0 + kWiden) +
                     std::fabs(approx) * kWiden + q.slack;
  return {approx - err, approx + err};
}

}  // namespace thalren::similarity::sketch
