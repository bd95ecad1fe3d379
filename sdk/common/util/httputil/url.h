// URLs in the generic syntax: scheme ":" ["//" [userinfo "@"] host] path ["?" query] ["#"
// fragment].
//
// `ParseURL` splits a URL into its parts without resolving or normalising it. Parsing is
// lenient in what a URL may hold (relative references, any scheme) and strict about what cannot
// be meant (control characters, malformed escapes, a port that is not a number).
//
// Example:
//   Result<URL> url = ParseURL("file:///tmp/site%20files/index.html");
//   // url->Scheme == "file", url->Host == "", url->Path == "/tmp/site files/index.html"
#ifndef KESTRO_COMMON_UTIL_HTTPUTIL_URL_H_
#define KESTRO_COMMON_UTIL_HTTPUTIL_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "common/util/result.h"
#include "common/util/sprintf.h"
#include "kestro_httputil_export.h"

namespace kestro::util::httputil {

// The parts of a parsed URL.
struct KESTRO_HTTPUTIL_EXPORT URL {
  std::string Scheme;               // lower-cased; empty for a relative reference
  std::string Opaque;               // the rest of "scheme:rest" when rest does not begin with "/"
  std::optional<std::string> User;  // the userinfo before "@", as written, when present
  std::string Host;                 // host, with ":port" when given, as written
  std::string Path;                 // the path, escapes decoded
  std::string RawPath;              // the path as written
  std::string RawQuery;             // the query as written, without "?"
  std::string Fragment;             // the fragment, escapes decoded, without "#"
  std::string RawFragment;          // the fragment as written
  bool HasAuthority = false;        // whether "//" introduced an authority part
  bool HasQuery = false;            // whether "?" was present (possibly with an empty query)
  bool HasFragment = false;         // whether "#" was present

  // The URL written back from its parts (the same text as parsed, but a lower-cased scheme).
  [[nodiscard]] std::string String() const;
};

// Parses `raw` as a URL.
[[nodiscard]] KESTRO_HTTPUTIL_EXPORT Result<URL> ParseURL(std::string_view raw);

// Decodes %XX escapes. Fails on a "%" not followed by two hexadecimal digits.
[[nodiscard]] KESTRO_HTTPUTIL_EXPORT Result<std::string> Unescape(std::string_view s);

// %v and %s print the URL's text.
inline void KestroFormat(FormatState& state, const URL& url) { state.FormatString(url.String()); }
inline std::string KestroTypeName(const URL&) { return "*url.URL"; }

}  // namespace kestro::util::httputil

#endif  // KESTRO_COMMON_UTIL_HTTPUTIL_URL_H_
