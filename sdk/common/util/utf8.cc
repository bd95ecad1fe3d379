/*
 * Decodes UTF-8 strictly and builds the counting, validation and lower-casing helpers on that one
 * decoder, with utf8proc supplying the Unicode categories and case mapping. The scanning loops
 * rely on Decode consuming at least one byte of non-empty input, even when that byte is invalid.
 */
#include "common/util/utf8.h"

#include <utf8proc.h>

namespace kestro::utf8 {

// The lead byte fixes the length and the smallest code that length may carry; each following byte
// adds six bits. C3 A9 gives 3 << 6 | 0x29 = 0xE9. C0 AF gives 0x2F, below the two-byte minimum of
// 0x80, so it is refused as overlong.
Rune Decode(std::string_view s) {
  if (s.empty()) return {};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t len;
  uint32_t code;
  uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {b0, 1, false};
  }
  if (s.size() < len) return {b0, 1, false};
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0) != 0x80) return {b0, 1, false};
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {b0, 1, false};
  return {code, len, true};
}

size_t CountRunes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += Decode(s.substr(i)).length;
  return n;
}

// Other spaces, controls, format characters and unassigned codes fall to the default and count as
// not printable.
bool IsPrint(uint32_t code) {
  if (code == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool IsValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune r = Decode(s.substr(i));
    if (!r.valid) return false;
    i += r.length;
  }
  return true;
}

std::string LowerFirst(std::string_view s) {
  const Rune first = Decode(s);
  // Covers empty input too, since Decode then returns valid == false.
  if (!first.valid) return std::string(s);
  const auto lower =
      static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(first.code)));
  // The lower-case rune can have another byte length than the original: the Kelvin sign takes
  // three bytes and its lower case k takes one. The result is therefore rebuilt rather than
  // patched in place.
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(lower), buf);
  std::string out(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  out.append(s.substr(first.length));
  return out;
}

}  // namespace kestro::utf8
