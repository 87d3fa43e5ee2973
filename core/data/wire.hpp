// Compact binary states of the module's objects, for pickling.
//
// A state is a byte string in one fixed layout whatever the machine: a
// four-byte magic "TNS\x01", the object's layout version (u16), then its
// fields. Integers and float bit patterns are little-endian; sizes, counts
// and string lengths are LEB128 varints; texts are UTF-8.
//
//   wire::Writer w(kVersion);
//   w.text(name); w.u32(rank);
//   std::string state = std::move(w).take();
//
//   wire::Reader r(state, "BpeTokenizer", kVersion);  // checks magic and version
//   std::string_view name = r.text();                 // checks UTF-8
//   r.finish();                                       // no trailing bytes
//
// Every failure of a Reader (truncation, bad magic, another layout version,
// trailing bytes, a value out of range, invalid UTF-8, a count larger than
// the bytes left could hold) throws thalren::ValueError with a message
// naming the object: "invalid BpeTokenizer state: truncated". A reader never
// allocates in proportion to a count it has not checked against the input.
//
// `save(version, fields...)` and `load(state, what, version, fields...)`
// write and read plain fields in order: bool, fixed-width integers, float,
// double, std::string (text), std::optional and std::vector of those.
#pragma once

#include "base/errors.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace thalren::wire {

static_assert(std::endian::native == std::endian::little,
              "states are little-endian; raw float rows are copied as they lie in memory");

inline constexpr char kMagic[4] = {'T', 'N', 'S', '\x01'};

class Writer {
 public:
  explicit Writer(std::uint16_t version);

  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { fixed(v); }
  void u32(std::uint32_t v) { fixed(v); }
  void u64(std::uint64_t v) { fixed(v); }
  void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void size(std::uint64_t v);  // varint
  void bytes(std::string_view v) {
    size(v.size());
    out_.append(v);
  }
  void text(std::string_view v) { bytes(v); }
  void raw(std::string_view v) { out_.append(v); }
  void reserve(std::size_t n) { out_.reserve(out_.size() + n); }

  std::string take() && { return std::move(out_); }

 private:
  template <class U>
  void fixed(U v) {
    char b[sizeof(U)];
    std::memcpy(b, &v, sizeof(U));  // little-endian host (asserted above)
    out_.append(b, sizeof(U));
  }
  std::string out_;
};

class Reader {
 public:
  // Checks the magic and that the layout version is `version`.
  Reader(std::string_view data, std::string_view what, std::uint16_t version);

  std::uint8_t u8() { return static_cast<std::uint8_t>(*take(1)); }
  std::uint16_t u16() { return fixed<std::uint16_t>(); }
  std::uint32_t u32() { return fixed<std::uint32_t>(); }
  std::uint64_t u64() { return fixed<std::uint64_t>(); }
  std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(u64()); }
  bool boolean();                     // 0 or 1
  std::uint64_t size();               // varint
  // A count of items that take at least `min_item_bytes` each in what follows.
  std::size_t count(std::size_t min_item_bytes);
  std::string_view bytes();
  std::string_view text();            // bytes that must be valid UTF-8
  std::string_view raw(std::size_t n) { return {take(n), n}; }
  // An enumeration stored as u8, at most `max`.
  std::uint8_t choice(std::uint8_t max, std::string_view field);

  std::size_t remaining() const { return data_.size() - pos_; }
  // Throws unless every byte has been read.
  void finish() const;
  // Throws "invalid <what> state: <why>".
  [[noreturn]] void fail(std::string_view why) const;

 private:
  const char* take(std::size_t n) {
    if (n > remaining()) fail("truncated");
    const char* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }
  template <class U>
  U fixed() {
    U v;
    std::memcpy(&v, take(sizeof(U)), sizeof(U));
    return v;
  }
  std::string_view data_;
  std::string_view what_;
  std::size_t pos_ = 0;
};

// ---- plain fields ------------------------------------------------------------

template <class T>
struct Field;  // put(Writer&, const T&), get(Reader&, T&), min_bytes

template <>
struct Field<bool> {
  static constexpr std::size_t min_bytes = 1;
  static void put(Writer& w, bool v) { w.boolean(v); }
  static void get(Reader& r, bool& v) { v = r.boolean(); }
};
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8)
struct Field<T> {
  static constexpr std::size_t min_bytes = sizeof(T);
  using U = std::make_unsigned_t<T>;
  static void put(Writer& w, T v) {
    if constexpr (sizeof(T) == 1) w.u8(static_cast<std::uint8_t>(v));
    if constexpr (sizeof(T) == 2) w.u16(static_cast<std::uint16_t>(v));
    if constexpr (sizeof(T) == 4) w.u32(static_cast<std::uint32_t>(v));
    if constexpr (sizeof(T) == 8) w.u64(static_cast<std::uint64_t>(v));
  }
  static void get(Reader& r, T& v) {
    if constexpr (sizeof(T) == 1) v = static_cast<T>(r.u8());
    if constexpr (sizeof(T) == 2) v = static_cast<T>(r.u16());
    if constexpr (sizeof(T) == 4) v = static_cast<T>(r.u32());
    if constexpr (sizeof(T) == 8) v = static_cast<T>(r.u64());
  }
};
template <>
struct Field<float> {
  static constexpr std::size_t min_bytes = 4;
  static void put(Writer& w, float v) { w.f32(v); }
  static void get(Reader& r, float& v) { v = r.f32(); }
};
template <>
struct Field<double> {
  static constexpr std::size_t min_bytes = 8;
  static void put(Writer& w, double v) { w.f64(v); }
  static void get(Reader& r, double& v) { v = r.f64(); }
};
template <>
struct Field<std::string> {
  static constexpr std::size_t min_bytes = 1;
  static void put(Writer& w, const std::string& v) { w.text(v); }
  static void get(Reader& r, std::string& v) { v = r.text(); }
};
template <class T>
struct Field<std::optional<T>> {
  static constexpr std::size_t min_bytes = 1;
  static void put(Writer& w, const std::optional<T>& v) {
    w.boolean(v.has_value());
    if (v) Field<T>::put(w, *v);
  }
  static void get(Reader& r, std::optional<T>& v) {
    if (r.boolean()) {
      T value{};
      Field<T>::get(r, value);
      v = std::move(value);
    } else {
      v.reset();
    }
  }
};
template <class T>
struct Field<std::vector<T>> {
  static constexpr std::size_t min_bytes = 1;
  static void put(Writer& w, const std::vector<T>& v) {
    w.size(v.size());
    for (const T& item : v) Field<T>::put(w, item);
  }
  static void get(Reader& r, std::vector<T>& v) {
    const std::size_t n = r.count(Field<T>::min_bytes);
    v.clear();
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i) Field<T>::get(r, v.emplace_back());
  }
};

template <class... F>
void put(Writer& w, const F&... fields) {
  (Field<F>::put(w, fields), ...);
}
template <class... F>
void get(Reader& r, F&... fields) {
  (Field<F>::get(r, fields), ...);
}

// A state made of `fields`, in order.
template <class... F>
std::string save(std::uint16_t version, const F&... fields) {
  Writer w(version);
  put(w, fields...);
  return std::move(w).take();
}

// Reads the fields of a state written by save(), and checks that nothing follows.
template <class... F>
void load(std::string_view state, std::string_view what, std::uint16_t version, F&... fields) {
  Reader r(state, what, version);
  get(r, fields...);
  r.finish();
}

// The bytes of `values` as they lie in memory (little-endian, asserted above).
template <class T>
std::span<const std::byte> as_bytes(std::span<const T> values) {
  return std::as_bytes(values);
}

}  // namespace thalren::wire
