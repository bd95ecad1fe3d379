// HTTP requests and responses, a client interface and the libcurl client behind it.
//
// Example:
//   Result<Request> request = NewRequest("GET", "https://example.test/site.tgz");
//   if (!request.ok()) return request.error();
//   Result<Response> response = DefaultClient().Do(*request);
#ifndef KESTRO_COMMON_UTIL_HTTPUTIL_HTTP_H_
#define KESTRO_COMMON_UTIL_HTTPUTIL_HTTP_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/util/errors.h"
#include "common/util/httputil/url.h"
#include "common/util/result.h"
#include "kestro_httputil_export.h"

namespace kestro::util::httputil {

// Header fields as (name, value) pairs, in the order they are sent or were received; a name may
// repeat.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A request to send.
struct Request {
  // The request method.
  std::string method = "GET";
  std::string url{};  // as given to NewRequest; parsed and checked there
  // The header fields to send.
  Headers headers{};
  // The body, when there is one.
  std::optional<std::string> body{};
  // Produces the body again for a retried send; required of a request with a body that is to be
  // retried.
  std::function<Result<std::string>()> get_body{};
  // The longest response body to read, in bytes; a longer one fails the send (no response)
  // with "<method> \"<url>\": response body exceeds the limit of <n> bytes", a
  // BodyTooLargeError. Absent: no limit.
  std::optional<size_t> max_body_bytes{};
};

// A response, its body read completely.
struct Response {
  // The status code, e.g. 503.
  int status_code = 0;
  std::string status{};  // the status line's reason phrase, e.g. "Service Unavailable"
  // The header fields received.
  Headers headers{};
  // The whole body.
  std::string body{};
};

// The error of a send whose response body ran past Request::max_body_bytes. Retrying cannot
// help, so retried sends end with it at once.
class BodyTooLargeError final : public ErrorDetail {
 public:
  // The error with the message given.
  using ErrorDetail::ErrorDetail;
  std::string_view type_name() const override { return "*httputil.BodyTooLargeError"; }
};

// Builds a request for `url`. Fails with the parse error of a malformed URL, and for a scheme
// other than "http" and "https".
[[nodiscard]] KESTRO_HTTPUTIL_EXPORT Result<Request> NewRequest(std::string_view method,
                                                                std::string_view url);

// Sends requests.
class Client {
 public:
  virtual ~Client() = default;
  // Sends `request` and reads the whole response. An error means no response arrived (a
  // transport error); every status, including 5xx, is a response.
  [[nodiscard]] virtual Result<Response> Do(const Request& request) = 0;
};

// The process-wide client on libcurl: follows up to 10 redirects (to http and https only),
// verifies TLS peers, decodes compressed bodies. Safe to use from any thread.
[[nodiscard]] KESTRO_HTTPUTIL_EXPORT Client& DefaultClient();

}  // namespace kestro::util::httputil

#endif  // KESTRO_COMMON_UTIL_HTTPUTIL_HTTP_H_
