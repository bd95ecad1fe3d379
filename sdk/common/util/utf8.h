// Small UTF-8 helpers shared by the formatters: decoding one rune, counting runes, and the
// printable-rune test used by quoting.
#ifndef KESTRO_COMMON_UTIL_UTF8_H_
#define KESTRO_COMMON_UTIL_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestro_util_export.h"

namespace kestro::utf8 {

// One decoded rune. An invalid or truncated sequence decodes as `valid == false` with length 1,
// so a scan always advances.
struct Rune {
  // The code point; for an invalid sequence, the value of its first byte.
  uint32_t code = 0;
  size_t length = 0;  // bytes consumed; 0 only for empty input
  // Whether the bytes were a valid UTF-8 sequence.
  bool valid = false;
};

// Decodes the rune at the start of `s`. Rejects overlong forms, surrogates and values above
// U+10FFFF.
KESTRO_UTIL_EXPORT Rune Decode(std::string_view s);

// The number of runes in `s`, each invalid byte counting as one.
KESTRO_UTIL_EXPORT size_t CountRunes(std::string_view s);

// Whether `code` is printable: a letter, mark, number, punctuation or symbol, or the ASCII space.
KESTRO_UTIL_EXPORT bool IsPrint(uint32_t code);

// Whether the whole of `s` is valid UTF-8.
KESTRO_UTIL_EXPORT bool IsValid(std::string_view s);

// `s` with its first rune in lower case (Unicode simple case mapping); other text unchanged.
KESTRO_UTIL_EXPORT std::string LowerFirst(std::string_view s);

}  // namespace kestro::utf8

#endif  // KESTRO_COMMON_UTIL_UTF8_H_
