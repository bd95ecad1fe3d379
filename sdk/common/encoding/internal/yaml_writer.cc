/*
 * Turns a Tree into YAML text by appending to one output string that is handed down the recursion.
 * WriteYaml checks the depth first, then WriteBlock and WriteEntryValue call each other for nested
 * containers, while Flow takes the one-line route through WriteFlow. Both routes share Key and
 * InlineScalar, so a string is judged by the same PlainSafe test wherever it lands. In block style
 * LiteralAble is asked before that, and DoubleQuoted takes whatever the other forms refuse. The
 * predicates must run before their writers, because Literal and SingleQuoted do not check their
 * input again.
 */
#include "common/encoding/internal/yaml_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/encoding/internal/yaml_node.h"
#include "common/util/utf8.h"

namespace kestro::encoding::internal {
namespace {

void Spaces(int n, std::string& out) { out.append(static_cast<size_t>(n), ' '); }

// YAML 1.1 treats U+0085, U+2028 and U+2029 as line breaks, and U+FEFF is the byte order mark.
// Written raw inside a scalar they could be folded or dropped by a reader, so callers refuse or
// escape them separately from the IsPrint test.
bool IsBreakOrBom(uint32_t code) {
  return code == 0x85 || code == 0x2028 || code == 0x2029 || code == 0xFEFF;
}

// Words that YAML 1.1 readers take for booleans, and the merge and value keys.
bool Yaml11Word(std::string_view s) {
  static constexpr std::array<std::string_view, 24> kWords = {
      "y",  "Y",   "yes", "Yes", "YES", "n", "N",   "no",  "No", "NO", "on", "On",
      "ON", "off", "Off", "OFF", "<<",  "=", "---", "...", "-",  "?",  ":",  "~"};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  return false;
}

// Text that some reader could take for a number or a timestamp (YAML 1.1 sexagesimals, binary
// and underscored numbers, dates): quote it rather than learn every reader's rules.
bool NumberLike(std::string_view s) {
  // Needs a non-empty `s`; PlainSafe has turned the empty string away before it calls this.
  const char c = s[0];
  if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  // Without a digit it is no number: "-x" and "./src" leave here and may stay plain.
  if (s.find_first_of("0123456789") == std::string_view::npos) return false;
  for (char ch : s) {
    // "12:30", "1_000" and "2001-12-14" pass for every character and so get quoted. "0x1F" fails
    // on its 'F', which leaves the decision to ResolvePlain in PlainSafe.
    if (std::string_view("0123456789_:.+-eExXoObBtTzZ ").find(ch) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

void AppendHex(uint32_t code, int digits, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Goes from the highest digit down, keeping leading zeros, since YAML escapes have a fixed
  // width: code 0x85 with 4 digits uses shifts 12, 8, 4 and 0 and gives "0085".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(code >> shift) & 0xF]);
}

std::string FormatDouble(double d) {
  // NaN and the infinities must leave before to_chars, whose "inf" holds neither '.' nor 'e' and
  // would end up as "inf.0".
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  std::array<char, 64> buf;
  // Without a precision, to_chars gives the shortest text that parses back to the same double, so
  // 2.0 arrives as "2" and needs the suffix below, while 1e+30 already has its 'e'.
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  std::string text(buf.data(), ptr);
  // Keep it a float when read back: "1" would be an integer.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

void WriteFlow(const Tree& v, std::string& out) {
  if (v.is_object() && !v.empty()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += Key(it.key());
      out += ": ";
      WriteFlow(it.value(), out);
    }
    out += '}';
  } else if (v.is_array() && !v.empty()) {
    out += '[';
    bool first = true;
    for (const Tree& item : v) {
      if (!first) out += ", ";
      first = false;
      WriteFlow(item, out);
    }
    out += ']';
  } else {
    // Scalars and empty containers end the recursion here; strings get no literal block form, as
    // that would need several lines.
    out += InlineScalar(v);
  }
}

}  // namespace

// Scans ASCII by byte and everything else by decoded rune. Tabs and line feeds are refused along
// with the other control characters, and the empty string is accepted. PlainSafe relies on this as
// its test for printable text.
bool SingleQuotable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      utf8::Rune r = utf8::Decode(s.substr(i));
      if (!r.valid || !utf8::IsPrint(r.code) || IsBreakOrBom(r.code)) return false;
      i += r.length;
      continue;
    }
    if (c < 0x20 || c == 0x7f) return false;
    ++i;
  }
  return true;
}

bool PlainSafe(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) {
    // An indicator may start a plain scalar only when followed by text ("-x"), and "-" is the
    // only one of them worth allowing.
    if (s.front() != '-' || s.size() < 2 || s[1] == ' ') return false;
  }
  // "---" gets past the indicator test because its second character is not a space, yet at the
  // start of a line it would open a new document, as "..." would end one.
  if (s.starts_with("---") || s.starts_with("...")) return false;
  // The loop below only sees a colon that has a space after it; a final one, as in "x:", would
  // turn the text into a key.
  if (s.back() == ':') return false;
  if (!SingleQuotable(s)) return false;  // every rune printable, no control characters
  // The indicators that end or interrupt a plain scalar are all ASCII, so bytes suffice here.
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // These matter only inside flow collections, but are refused everywhere so that one answer
    // holds for both styles: "a,b" is quoted in block style too.
    if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return false;
    if (c == '#' && s[i - 1] == ' ') return false;  // i > 0: '#' cannot start (checked above)
    if (c == ':' && i + 1 < s.size() && s[i + 1] == ' ') return false;
  }
  if (Yaml11Word(s) || NumberLike(s)) return false;
  // The last word goes to the resolver: text such as "true" or "null" has passed all the tests
  // above, but does not resolve to a string.
  const Tree resolved = ResolvePlain(s);
  return resolved.is_string();
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      utf8::Rune r = utf8::Decode(s.substr(i));
      // `i` moves on before the rune is judged, so the raw copy further down has to step back by
      // `r.length`.
      i += r.length;
      if (!r.valid) {
        out += "\xEF\xBF\xBD";  // U+FFFD: YAML text must be valid Unicode
      } else if (!utf8::IsPrint(r.code) || IsBreakOrBom(r.code)) {
        if (r.code <= 0xFFFF) {
          out += "\\u";
          AppendHex(r.code, 4, out);
        } else {
          out += "\\U";
          AppendHex(r.code, 8, out);
        }
      } else {
        out.append(s.substr(i - r.length, r.length));
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          AppendHex(c, 2, out);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string SingleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out.push_back(c);
    // Doubling the quote is the only escape this style has: it's becomes 'it''s'. Anything else
    // that needs escaping cannot be expressed, hence the precondition.
    if (c == '\'') out.push_back('\'');
  }
  out += '\'';
  return out;
}

bool LiteralAble(std::string_view s) {
  if (s.empty() || s.find('\n') == std::string_view::npos) return false;
  // Clip ("|") keeps one final line feed, strip ("|-") none; more need "|+", which we leave to
  // double quotes.
  std::string_view body = s;
  if (body.back() == '\n') body.remove_suffix(1);
  // Another line feed at the end means the text had at least two, as in "a\n\n"; an empty body
  // means it was just "\n".
  if (body.empty() || body.back() == '\n') return false;
  // A reader takes the block's indentation from its first non-empty line, so leading spaces there
  // would be counted as indentation and lost.
  if (body.front() == ' ' || body.front() == '\n') return false;
  for (size_t i = 0; i < body.size();) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      utf8::Rune r = utf8::Decode(body.substr(i));
      if (!r.valid || !utf8::IsPrint(r.code) || IsBreakOrBom(r.code)) return false;
      i += r.length;
      continue;
    }
    if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
    ++i;
  }
  // A line of spaces only would be taken for indentation.
  size_t start = 0;
  // `<=` together with `start = end + 1` lets the last line be examined, then ends the loop. "a\n
  // \nb" is refused for its middle line; an empty line is fine.
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (!line.empty() && line.find_first_not_of(' ') == std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

std::string Literal(std::string_view s, int indent) {
  // The header records whether `s` ended in a line feed, which is then cut from the body:
  // "a\n\nb\n" at indent 2 becomes "|", "  a", an empty line and "  b".
  std::string out = s.back() == '\n' ? "|" : "|-";
  std::string_view body = s;
  if (body.back() == '\n') body.remove_suffix(1);
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    out += '\n';
    std::string_view line = body.substr(start, end - start);
    if (!line.empty()) Spaces(indent, out);
    out.append(line);
    start = end + 1;
  }
  return out;
}

// Empty containers count as inline because block style has no lines to show for them; the bare key
// left behind would read back as null.
bool IsInline(const Tree& v) { return !v.is_structured() || v.empty(); }

std::string InlineScalar(const Tree& v) {
  switch (v.type()) {
    case Tree::value_t::null:
      return "null";
    case Tree::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Tree::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    // Kept apart from the signed case because values above the int64_t maximum would not survive
    // that conversion.
    case Tree::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Tree::value_t::number_float:
      return FormatDouble(v.get<double>());
    case Tree::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      return PlainSafe(s) ? s : DoubleQuoted(s);
    }
    case Tree::value_t::object:
      return "{}";
    case Tree::value_t::array:
      return "[]";
    case Tree::value_t::binary:
    case Tree::value_t::discarded:
      break;
  }
  return "null";
}

std::string Key(std::string_view key) {
  return PlainSafe(key) ? std::string(key) : DoubleQuoted(key);
}

void WriteBlock(const Tree& v, int indent, std::string& out) {
  if (v.is_string() && LiteralAble(v.get_ref<const std::string&>())) {
    // At the top level `indent` is 0, but the block's lines are still set in by two; nested calls
    // already pass 2 or more.
    out += Literal(v.get_ref<const std::string&>(), indent < 2 ? 2 : indent);
    return;
  }
  if (IsInline(v)) {
    out += InlineScalar(v);
    return;
  }
  bool first = true;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) {
        out += '\n';
        // Only later entries are indented here, since the caller has already placed the cursor for
        // the first one. That is what lets a mapping start right after "- ".
        Spaces(indent, out);
      }
      first = false;
      out += Key(it.key());
      out += ':';
      WriteEntryValue(it.value(), indent, out);
    }
    return;
  }
  for (const Tree& item : v) {
    if (!first) {
      out += '\n';
      Spaces(indent, out);
    }
    first = false;
    out += "- ";
    // The "- " just written is two columns wide, so the item's later lines align at `indent + 2`:
    // [[2, 3]] at indent 0 gives "- - 2" and then "  - 3".
    WriteBlock(item, indent + 2, out);
  }
}

void WriteEntryValue(const Tree& v, int indent, std::string& out) {
  // Must come before the IsInline branch, which is true for every string and would write
  // multi-line text double-quoted.
  if (v.is_string() && LiteralAble(v.get_ref<const std::string&>())) {
    out += ' ';
    out += Literal(v.get_ref<const std::string&>(), indent + 2);
  } else if (IsInline(v)) {
    out += ' ';
    out += InlineScalar(v);
  } else {
    out += '\n';
    Spaces(indent + 2, out);
    WriteBlock(v, indent + 2, out);
  }
}

std::string Flow(const Tree& v) {
  std::string out;
  WriteFlow(v, out);
  return out;
}

Result<std::string> WriteYaml(const Tree& v) {
  // Checked before any writing, because the block writers recurse once per level and have no limit
  // of their own.
  if (Error err = CheckDepth(v)) return err;
  std::string out;
  WriteBlock(v, 0, out);
  out += '\n';
  return out;
}

}  // namespace kestro::encoding::internal
