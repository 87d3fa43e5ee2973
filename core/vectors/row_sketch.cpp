// The 8-bit row sketch and its error bound (see row_sketch.hpp).
#include "vectors/row_sketch.hpp"

#include <algorithm>
#include <limits>

#include "numeric/kernels.hpp"

namespace thalren::similarity::sketch {

namespace {

constexpr std::size_t kMinDim = 60;

// Norms below come from at most 2^16 squares summed in double: their relative
// error stays below (dim + 4) * 2^-53 < 2^-30, which this factor covers.
constexpr double kNormUp = 1.0 + 0x1p-30;

// The binary32 at or above v.
float float_up(double v) noexcept {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Scores from a row with a larger norm could overflow inside the float
// kernel, where the rounding model above no longer holds.
constexpr double kLargestNorm = 0x1p100;

// gamma_h for h = dim / 8 + 12 roundings, widened a little.
double kernel_gamma(std::size_t dim) noexcept {
  const double h = static_cast<double>(dim / 8 + 12) * 0x1p-24;
  return h / (1.0 - h) * (1.0 + 0x1p-20);
}

// The code nearest to v / scale, within [-127, 127].
std::int8_t code_of(double v, double scale) noexcept {
  const double c = std::nearbyint(v / scale);
  return static_cast<std::int8_t>(std::clamp(c, -127.0, 127.0));
}

}  // namespace

bool worthwhile(std::size_t dim) noexcept { return dim >= kMinDim && dim <= vec::kInt8RowsMaxDim; }

RowBound sketch_row(std::span<const float> x, std::int8_t* codes) noexcept {
  double largest = 0;
  for (float v : x) {
    if (!std::isfinite(v)) {
      std::fill(codes, codes + x.size(), std::int8_t{0});
      return {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
    }
    largest = std::max(largest, std::fabs(static_cast<double>(v)));
  }
  // Any scale gives a valid bound (the residuals are measured, not assumed);
  // this one spreads the codes over the full range.
  const float scale = static_cast<float>(largest / 127.0);
  const double a = scale;
  double ee = 0, cc = 0, xx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = x[i];
    const std::int8_t c = a > 0 ? code_of(v, a) : std::int8_t{0};
    codes[i] = c;
    const double e = v - a * c;  // a * c is exact in double
    ee += e * e;
    cc += static_cast<double>(c) * c;
    xx += v * v;
  }
  const double x_norm = std::sqrt(xx) * kNormUp;
  if (x_norm > kLargestNorm) {
    std::fill(codes, codes + x.size(), std::int8_t{0});
    return {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
  }
  const double resid = (std::sqrt(ee) * kNormUp + kernel_gamma(x.size()) * x_norm) * kNormUp;
  const double spread = a * std::sqrt(cc) * kNormUp;
  return {scale, float_up(resid), float_up(spread)};
}

QuerySketch sketch_query(std::span<const float> u) {
  QuerySketch q;
  double largest = 0;
  for (float v : u) {
    if (!std::isfinite(v)) return q;
    largest = std::max(largest, std::fabs(static_cast<double>(v)));
  }
  q.codes.resize(u.size());
  const double b = static_cast<float>(largest / 127.0);
  double ff = 0, uu = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const double v = u[i];
    const std::int8_t d = b > 0 ? code_of(v, b) : std::int8_t{0};
    q.codes[i] = d;
    const double f = v - b * d;
    ff += f * f;
    uu += v * v;
  }
  q.usable = true;
  q.scale = b;
  q.norm = std::sqrt(uu) * kNormUp;
  q.resid = std::sqrt(ff) * kNormUp;
  q.slack = static_cast<double>(u.size()) * 0x1p-148;
  return q;
}

}  // namespace thalren::similarity::sketch
