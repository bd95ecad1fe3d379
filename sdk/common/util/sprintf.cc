/*
 * Renders printf-style messages and reports mismatches inside the text instead of failing.
 * `FormatInto` scans the format, builds a `FormatSpec` for each directive and hands a
 * `FormatState` to the argument's type-erased `format` function, which for built-in kinds calls
 * back into the matching `Format...` member. Those members check the verb, build the text and pass
 * it to `Pad`, or else write a `%!` report. `FormatState` holds only references to the spec and
 * the output, so both must outlive it.
 */
#include "common/util/sprintf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/util/errors.h"
#include "common/util/utf8.h"

namespace kestro {
namespace {

// Widths and precisions beyond this are a malformed format, not a request for gigabytes of output.
constexpr int kMaxWidth = 1'000'000;

bool IsNumericVerb(char verb) { return verb == 'v' || verb == 'd'; }

// The shortest decimal digits of a finite, non-zero |v| with the exponent of the first digit.
struct Digits {
  std::string digits;  // without the decimal point, no trailing zeros
  int exponent = 0;    // value = 0.d1d2d3... * 10^(exponent + 1)
};

// Without a precision, `std::to_chars` yields the shortest digits that read back exactly. For
// 337.5 it writes 3.375e+02, which becomes digits 3375 and exponent 2.
Digits ShortestDigits(double v) {
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') d.digits.push_back(*p);
  }
  // `std::from_chars` accepts a minus sign but no plus sign, so a plus after the `e` is stepped
  // over.
  if (p != end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, d.exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// A double in its natural form: the shortest digits that read back as the same value, in
// exponent form ("1e+06") when the exponent is below -4 or at least 6, else in plain form.
std::string NaturalDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out = std::signbit(v) ? "-" : "";
  // Zero has no leading digit to scale by, so it is settled here; negative zero keeps its sign and
  // prints as -0.
  if (v == 0) return out + "0";
  Digits d = ShortestDigits(v);
  const int exp = d.exponent;
  if (exp < -4 || exp >= 6) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    const int a = std::abs(exp);
    // The exponent has at least two digits: 1e+06, but 1e+100.
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // For 0.0025 the digits are 25 and the exponent is -3, so two zeros follow the point.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += d.digits;
    return out;
  }
  // The number of digits before the point. For 1500, digits 15 and exponent 3 give 4, so two zeros
  // are added; for 337.5, digits 3375 and exponent 2 give 3, so the point goes after 337.
  const size_t int_len = static_cast<size_t>(exp) + 1;
  if (d.digits.size() <= int_len) {
    out += d.digits;
    out.append(int_len - d.digits.size(), '0');
  } else {
    out.append(d.digits, 0, int_len);
    out += '.';
    out.append(d.digits, int_len);
  }
  return out;
}

std::string_view TruncateRunes(std::string_view s, int precision) {
  if (precision < 0) return s;
  size_t i = 0;
  // Advances by whole runes, so a multi-byte character is not split.
  for (int n = 0; i < s.size() && n < precision; ++n) i += utf8::Decode(s.substr(i)).length;
  return s.substr(0, i);
}

void AppendHexByte(std::string& out, char prefix, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += prefix;
  // Highest digit first: 0x200B with 4 digits is shifted by 12, 8, 4 and 0, giving 200b.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::Decode(s.substr(i));
    // An invalid byte is escaped alone and scanning resumes at the very next byte, so valid text
    // after it is kept.
    if (!r.valid) {
      AppendHexByte(out, 'x', static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const uint32_t c = r.code;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendHexByte(out, 'x', c, 2);
        } else if (utf8::IsPrint(c)) {
          out.append(s.substr(i, r.length));
        } else if (c < 0x10000) {
          AppendHexByte(out, 'u', c, 4);
        } else {
          AppendHexByte(out, 'U', c, 8);
        }
    }
    i += r.length;
  }
  out += '"';
  return out;
}

// Width counts runes, not bytes, and is a minimum: longer text is not cut. Left-justifying is
// tested before zero fill, as zeros after the digits would change the number. With the zero flag,
// -42 at width 6 becomes -00042.
void FormatState::Pad(std::string_view text, bool numeric) {
  const size_t runes = utf8::CountRunes(text);
  if (spec_.width < 0 || runes >= static_cast<size_t>(spec_.width)) {
    out_.append(text);
    return;
  }
  const size_t fill = static_cast<size_t>(spec_.width) - runes;
  if (spec_.minus) {
    out_.append(text);
    out_.append(fill, ' ');
  } else if (numeric && spec_.zero) {
    // Zeros go between the sign and the digits.
    size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ? 1 : 0;
    out_.append(text.substr(0, sign));
    out_.append(fill, '0');
    out_.append(text.substr(sign));
  } else {
    out_.append(fill, ' ');
    out_.append(text);
  }
}

// Ignores width and flags: %d given the string x prints %!d(string=x).
void FormatState::BadVerb(std::string_view type_name, std::string_view value_text) {
  out_ += "%!";
  out_ += spec_.verb;
  out_ += '(';
  out_.append(type_name);
  out_ += '=';
  out_.append(value_text);
  out_ += ')';
}

void FormatState::FormatString(std::string_view s, std::string_view type_name) {
  switch (spec_.verb) {
    case 'v':
      if (spec_.sharp) {
        Pad(Quote(TruncateRunes(s, spec_.precision)), false);
      } else {
        Pad(TruncateRunes(s, spec_.precision), false);
      }
      return;
    case 's':
      Pad(TruncateRunes(s, spec_.precision), false);
      return;
    case 'q':
      // Truncation comes before quoting, so the precision counts runes of the original text and
      // the quotes and escapes come on top: %.2q of abc prints "ab".
      Pad(Quote(TruncateRunes(s, spec_.precision)), false);
      return;
    default:
      BadVerb(type_name, s);
  }
}

void FormatState::FormatInt(int64_t v, std::string_view type_name) {
  std::string text = std::to_string(v);
  if (!IsNumericVerb(spec_.verb)) {
    BadVerb(type_name, text);
    return;
  }
  // The sign is added before padding so that it counts towards the width and zeros land after it:
  // 42 under %+05d becomes +0042. The plus flag wins over the space flag.
  if (v >= 0 && spec_.plus) text.insert(text.begin(), '+');
  if (v >= 0 && !spec_.plus && spec_.space) text.insert(text.begin(), ' ');
  Pad(text, true);
}

void FormatState::FormatUint(uint64_t v, std::string_view type_name) {
  std::string text = std::to_string(v);
  if (!IsNumericVerb(spec_.verb)) {
    BadVerb(type_name, text);
    return;
  }
  if (spec_.plus) text.insert(text.begin(), '+');
  Pad(text, true);
}

void FormatState::FormatDouble(double v, std::string_view type_name) {
  std::string text = NaturalDouble(v);
  if (spec_.verb != 'v') {
    BadVerb(type_name, text);
    return;
  }
  if (spec_.plus && text[0] != '-' && text[0] != '+') text.insert(text.begin(), '+');
  Pad(text, true);
}

void FormatState::FormatBool(bool v) {
  const char* text = v ? "true" : "false";
  if (spec_.verb != 'v') {
    BadVerb("bool", text);
    return;
  }
  Pad(text, false);
}

void FormatState::FormatNil() {
  if (spec_.verb == 'v') {
    Pad("<nil>", false);
    return;
  }
  out_ += "%!";
  out_ += spec_.verb;
  out_ += "(<nil>)";
}

namespace sprintf_internal {

std::string_view IntTypeName(size_t size, bool is_signed) {
  switch (size) {
    case 1:
      return is_signed ? "int8" : "uint8";
    case 2:
      return is_signed ? "int16" : "uint16";
    case 4:
      return is_signed ? "int32" : "uint32";
    default:
      return is_signed ? "int64" : "uint64";
  }
}

void FormatErrorValue(FormatState& st, const Error& e) {
  if (!e) {
    st.FormatNil();
    return;
  }
  // %w prints like %v; Errorf is what keeps the error reachable.
  if (st.verb() == 'w') {
    // `FormatString` would report `w` as a bad verb, so a copy of the spec asks for `v` and keeps
    // the width and flags.
    FormatSpec spec = st.spec();
    spec.verb = 'v';
    FormatState inner(spec, st.out());
    inner.FormatString(e.Message(), ErrorTypeName(e));
    return;
  }
  st.FormatString(e.Message(), ErrorTypeName(e));
}

std::string ErrorTypeName(const Error& e) { return e ? std::string(e.TypeName()) : "<nil>"; }

void FormatInto(std::string& out, std::string_view format, std::span<const FormatArg> args,
                std::vector<size_t>* wrapped) {
  size_t next = 0;
  const size_t n = format.size();
  for (size_t i = 0; i < n;) {
    const size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;

    FormatSpec spec;
    // Flags may come in any order and may repeat. A leading 0 is taken here, so %05d means the
    // zero flag with width 5.
    for (bool more = true; i < n && more;) {
      switch (format[i]) {
        case '-':
          spec.minus = true;
          ++i;
          break;
        case '+':
          spec.plus = true;
          ++i;
          break;
        case '#':
          spec.sharp = true;
          ++i;
          break;
        case '0':
          spec.zero = true;
          ++i;
          break;
        case ' ':
          spec.space = true;
          ++i;
          break;
        default:
          more = false;
      }
    }
    // Leaves `into` untouched when no digit follows, so an absent width stays -1. Clamping after
    // each digit keeps the intermediate value at 10,000,009 or less, so a long run of digits
    // cannot overflow.
    auto read_number = [&](int& into) {
      if (i >= n || format[i] < '0' || format[i] > '9') return;
      into = 0;
      for (; i < n && format[i] >= '0' && format[i] <= '9'; ++i) {
        into = std::min(into * 10 + (format[i] - '0'), kMaxWidth);
      }
    };
    read_number(spec.width);
    if (i < n && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, which keeps no runes of a string.
      spec.precision = 0;
      read_number(spec.precision);
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    const utf8::Rune verb_rune = utf8::Decode(format.substr(i));
    const std::string_view verb_text = format.substr(i, verb_rune.length);
    i += verb_rune.length;
    if (verb_text == "%") {
      out += '%';
      continue;
    }
    // A multi-byte verb is reported without using up an argument, so the next directive still gets
    // it.
    if (verb_rune.length != 1) {
      out += "%!";
      out.append(verb_text);
      out += "(BADVERB)";
      continue;
    }
    spec.verb = verb_text[0];
    if (next >= args.size()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next];
    FormatState st(spec, out);
    if (spec.verb == 'T') {
      // The type name is printed as a string under the same flags, so width and precision apply to
      // it.
      FormatSpec as_string = spec;
      as_string.verb = 's';
      FormatState(as_string, out).FormatString(arg.type_name(arg.value));
    } else if (spec.verb == 'w' && arg.error == nullptr) {
      // %w on something other than an `Error` is reported with the value in plain %v form: a
      // four-byte int 5 gives %!w(int32=5).
      std::string text;
      FormatSpec as_value;
      FormatState value_state(as_value, text);
      arg.format(value_state, arg.value);
      st.BadVerb(arg.type_name(arg.value), text);
    } else {
      if (spec.verb == 'w' && wrapped != nullptr) wrapped->push_back(next);
      arg.format(st, arg.value);
    }
    ++next;
  }
  // A format of x with the arguments 1 and "a" ends as x%!(EXTRA int32=1, string=a).
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].type_name(args[k].value);
      out += '=';
      FormatSpec as_value;
      FormatState st(as_value, out);
      args[k].format(st, args[k].value);
    }
    out += ')';
  }
}

}  // namespace sprintf_internal
}  // namespace kestro
