// Signatures of tool calls: a stable 16-hex-digit name for "this tool with
// these arguments", so that a repeated call is noticed whatever the order in
// which its arguments were inserted.
//
// The canonical text of a call is `tool_name:key=value,key=value` with the
// entries sorted by the UTF-8 bytes of their keys (keys unquoted, unescaped);
// the signature is the low 64 bits of its XXH3-128 hash (seed 0), as 16
// zero-padded lower-case hex digits. The value texts are rendered by the
// caller with the append_* functions below (or any other text, such as a
// repr, for values without a canonical form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace thalren::hashing {

// A double quote, `text` with every double quote preceded by a backslash, a
// double quote. Nothing else is escaped.
void append_str_value(std::string& out, std::string_view text);
void append_int_value(std::string& out, std::int64_t v);
// Fixed-point with six correctly rounded decimals ("1.500000"); "NaN", "inf",
// "-inf".
void append_float_value(std::string& out, double v);

// One argument: its key and the byte range of its rendered value in a shared
// buffer of value texts.
struct Entry {
  std::string_view key;
  std::size_t value_begin;
  std::size_t value_end;
};

// Appends the canonical call text. Sorts `entries` in place.
void append_call_text(std::string& out, std::string_view tool_name, std::span<Entry> entries,
                      std::string_view values);

// The signature of a canonical call text.
std::string signature_of(std::string_view call_text);

// 0.0 when the texts differ in byte length, 1.0 when they are equal, else
// the number of character positions that agree (walking both texts in step)
// divided by the byte length.
double signature_similarity(std::string_view a, std::string_view b);

}  // namespace thalren::hashing
