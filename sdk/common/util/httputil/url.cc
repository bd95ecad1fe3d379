/*
 * Takes a URL apart in a fixed order: fragment, scheme, query, then authority, with the path as
 * what remains. The order decides which delimiters count, since each step sees only what the
 * earlier ones left. Fragment and path are stored both decoded and as written, while user and host
 * are decoded only to check their escapes. Writing a URL back uses the parts as written, so
 * escapes survive the round trip.
 */
#include "common/util/httputil/url.h"

#include <algorithm>
#include <cctype>

#include "common/util/errors.h"

namespace kestro::util::httputil {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Needs a character that passed IsHex. 'F' is lowered to 'f', giving 5 + 10 = 15.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first &&
         (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

Error ParseError(std::string_view raw, std::string_view reason) {
  return Errorf("parse %q: %s", raw, reason);
}

// The port after the last ':' of a host that is not inside an IPv6 literal must be digits.
Error CheckHost(std::string_view raw, std::string_view host) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return {};
  // In "[::1]" the last colon lies before the bracket, so it belongs to the address and there is
  // no port.
  if (const size_t bracket = host.rfind(']');
      bracket != std::string_view::npos && bracket > colon) {
    return {};
  }
  // A leading '[' puts the colon at index 1 or later, so colon - 1 stays in range.
  if (!host.empty() && host.front() == '[' && host[colon - 1] != ']') {
    return ParseError(raw, "missing ']' in host");
  }
  const std::string_view port = host.substr(colon + 1);
  // all_of holds for an empty range, so "h:" passes with an empty port.
  if (!std::all_of(port.begin(), port.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    return ParseError(raw, Sprintf("invalid port %q after host", host.substr(colon)));
  }
  return {};
}

}  // namespace

Result<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // For a trailing "%2" the first test prevents a read past the end, and substr cuts the quoted
    // text to what exists.
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return Errorf("invalid URL escape %q", s.substr(i, 3));
    }
    out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
    i += 2;
  }
  return out;
}

Result<URL> ParseURL(std::string_view raw) {
  if (std::any_of(raw.begin(), raw.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
      })) {
    return ParseError(raw, "invalid control character in URL");
  }
  URL url;
  std::string_view rest = raw;

  // Cutting the fragment off first keeps a ':' or '?' inside it from being taken as a delimiter.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.HasFragment = true;
    auto fragment = Unescape(rest.substr(hash + 1));
    if (!fragment.ok()) return ParseError(raw, fragment.error().Message());
    url.Fragment = std::move(*fragment);
    url.RawFragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }

  // A scheme is letters, digits, "+", "-" and "." before the first ":", starting with a letter.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == ':') {
      if (i == 0) return ParseError(raw, "missing protocol scheme");
      url.Scheme = std::string(rest.substr(0, i));
      std::transform(url.Scheme.begin(), url.Scheme.end(), url.Scheme.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      rest = rest.substr(i + 1);
      break;
    }
    // A relative path such as "some/path:x" stops at the slash, so its colon starts no scheme.
    if (!IsSchemeChar(rest[i], i == 0)) break;
  }

  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    url.HasQuery = true;
    url.RawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  // Nothing here is unescaped: "file:relative/x" keeps "relative/x" as written and leaves Path and
  // RawPath empty.
  if (!url.Scheme.empty() && !rest.empty() && rest.front() != '/') {
    url.Opaque = std::string(rest);
    return url;
  }

  if (rest.starts_with("//")) {
    url.HasAuthority = true;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // substr throws when the start is past the end, so a missing slash needs its own case.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' splits, so "a@b@h" gives user "a@b" and host "h".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view user = authority.substr(0, at);
      if (auto decoded = Unescape(user); !decoded.ok()) {
        return ParseError(raw, decoded.error().Message());
      }
      url.User = std::string(user);
      authority = authority.substr(at + 1);
    }
    if (auto decoded = Unescape(authority); !decoded.ok()) {
      return ParseError(raw, decoded.error().Message());
    }
    if (Error err = CheckHost(raw, authority)) return err;
    url.Host = std::string(authority);
  }

  auto path = Unescape(rest);
  if (!path.ok()) return ParseError(raw, path.error().Message());
  url.Path = std::move(*path);
  url.RawPath = std::string(rest);
  return url;
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (HasAuthority) {
      out += "//";
      if (User) out += *User + "@";
      out += Host;
    }
    out += RawPath;
  }
  // The flag decides, not the text, so a URL with an empty query keeps its bare question mark.
  if (HasQuery) out += "?" + RawQuery;
  if (HasFragment) out += "#" + RawFragment;
  return out;
}

}  // namespace kestro::util::httputil
