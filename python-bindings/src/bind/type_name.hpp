// Python type names of converters, composed at compile time.
//
// Every Caster<T> states the Python annotation of the values it converts as
// `static constexpr auto name`, built from these pieces:
//
//   bind::type_name("str")                           plain text
//   bind::io("Sequence[", "list[") + inner + "]"     a parameter reads wider than a result gives
//   bind::one_of(a, b)                               a union; members repeated after flattening are written once
//   bind::class_name<T>()                            the bound class T, by its Python name
//
// so that a declaration's parameter and result names compose from its C++
// types (std::optional<std::vector<ToolCall>> reads "Sequence[ToolCall] | None"
// and returns "list[ToolCall] | None"). The type stubs are written from these
// names (stubgen/); a converter without a name does not compile once it is
// used in a declaration.
//
// Encoding: '%' stands for the next bound class of `classes`,
// "\x01<parameter>\x02<result>\x03" for an io pair and "\x04a\x05b\x06" for a
// union; the stub generator's renderer turns the text into an annotation.
#pragma once

#include "bind/signature.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace bind {

// A composed name, as the stub writer reads it.
struct TypeText {
  std::string_view text;
  std::span<const std::type_info* const> classes;
};

template <std::size_t N, std::size_t K>
struct TypeName {
  std::array<char, N + 1> text{};
  std::array<const std::type_info*, K + 1> classes{};  // one spare: no zero-length array
  constexpr TypeText get() const { return {std::string_view(text.data(), N), std::span(classes.data(), K)}; }
};

template <std::size_t M>
constexpr TypeName<M - 1, 0> type_name(const char (&s)[M]) {
  TypeName<M - 1, 0> out;
  for (std::size_t i = 0; i + 1 < M; ++i) out.text[i] = s[i];
  return out;
}

template <std::size_t N1, std::size_t K1, std::size_t N2, std::size_t K2>
constexpr TypeName<N1 + N2, K1 + K2> operator+(const TypeName<N1, K1>& a, const TypeName<N2, K2>& b) {
  TypeName<N1 + N2, K1 + K2> out;
  for (std::size_t i = 0; i < N1; ++i) out.text[i] = a.text[i];
  for (std::size_t i = 0; i < N2; ++i) out.text[N1 + i] = b.text[i];
  for (std::size_t i = 0; i < K1; ++i) out.classes[i] = a.classes[i];
  for (std::size_t i = 0; i < K2; ++i) out.classes[K1 + i] = b.classes[i];
  return out;
}
template <std::size_t N, std::size_t K, std::size_t M>
constexpr auto operator+(const TypeName<N, K>& a, const char (&s)[M]) {
  return a + type_name(s);
}
template <std::size_t N, std::size_t K, std::size_t M>
constexpr auto operator+(const char (&s)[M], const TypeName<N, K>& b) {
  return type_name(s) + b;
}

template <class T>
constexpr TypeName<1, 1> class_name() {
  TypeName<1, 1> out;
  out.text[0] = '%';
  out.classes[0] = &typeid(T);
  return out;
}

// `parameter` where a value is read, `result` where one is returned.
template <std::size_t N1, std::size_t K1, std::size_t N2, std::size_t K2>
constexpr auto io(const TypeName<N1, K1>& parameter, const TypeName<N2, K2>& result) {
  return type_name("\x01") + parameter + "\x02" + result + "\x03";
}
template <std::size_t M1, std::size_t M2>
constexpr auto io(const char (&parameter)[M1], const char (&result)[M2]) {
  return io(type_name(parameter), type_name(result));
}

// The names joined by `sep` ("" for none).
template <std::size_t S>
constexpr auto join(const char (&)[S]) {
  return type_name("");
}
template <std::size_t S, class First, class... Rest>
constexpr auto join(const char (&sep)[S], const First& first, const Rest&... rest) {
  if constexpr (sizeof...(Rest) == 0) {
    return first;
  } else {
    return first + sep + join(sep, rest...);
  }
}

template <class... Names>
constexpr auto one_of(const Names&... names) {
  return type_name("\x04") + join("\x05", names...) + "\x06";
}

// "tuple[a, b]"; "tuple[()]" for none.
template <class... Names>
constexpr auto tuple_of(const Names&... names) {
  if constexpr (sizeof...(Names) == 0) {
    return type_name("tuple[()]");
  } else {
    return "tuple[" + join(", ", names...) + "]";
  }
}

// A declaration's explicit result annotation, for a forwarder whose C++
// result says less than its Python one (a list built by hand as a Ref):
//   bind::def<"chunk_by_chars(text, ...)", &chunk_by_chars, bind::returns<"list[str]">>(doc)
template <FixedString A>
struct ReturnsTag {
  static constexpr TypeText text() { return {A.view(), {}}; }
};
template <FixedString A>
inline constexpr ReturnsTag<A> returns{};

}  // namespace bind
