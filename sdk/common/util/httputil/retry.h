// HTTP sends that retry server errors and transport errors with exponential back-off.
//
// With the default options a request is sent at most 5 times, with waits of 100, 150, 225 and
// 337.5 ms between the attempts. A response with a status outside 500..599 ends the loop at once;
// the last attempt's response (or error) is returned whatever it is.
//
// Example:
//   Result<Response> response = GetWithRetry("https://example.test/site.tgz", DefaultClient());
#ifndef KESTRO_COMMON_UTIL_HTTPUTIL_RETRY_H_
#define KESTRO_COMMON_UTIL_HTTPUTIL_RETRY_H_

#include <optional>
#include <string_view>

#include "common/util/httputil/http.h"
#include "common/util/result.h"
#include "common/util/retry/retry.h"
#include "kestro_httputil_export.h"

namespace kestro::util::httputil {

// Back-off settings of a retried send; each absent field takes its default.
struct RetryOpts {
  std::optional<retry::Duration> Delay{};     // default 100 ms
  std::optional<double> Backoff{};            // default 1.5
  std::optional<retry::Duration> MaxDelay{};  // default 5 s
  std::optional<int> MaxRetryCount{};         // the most attempts; default 5
  // The timer of the waits; absent means the system timer. (Tests replace it.)
  retry::AfterFunc After{};
};

// Sends `request` through `client`, retrying transport errors and 5xx responses as described
// above (a BodyTooLargeError is not retried). Never cancelled.
// REQUIRES: a request with a body has `get_body`, so that the body can be produced again.
[[nodiscard]] KESTRO_HTTPUTIL_EXPORT Result<Response> DoWithRetry(const Request& request,
                                                                  Client& client,
                                                                  const RetryOpts& opts = {});

// GETs `url` through `client` with the default retry options. A malformed URL gives the request
// error without any send.
[[nodiscard]] KESTRO_HTTPUTIL_EXPORT Result<Response> GetWithRetry(std::string_view url,
                                                                   Client& client);

// The body of `url`, fetched as GetWithRetry does and read into memory up to `max_body_bytes`.
// The final answer must have a status in 200..299: any other fails with
// "GET \"<url>\": unexpected HTTP status <code> <reason>", and a longer body fails as
// Request::max_body_bytes says, so that an error page or an endless stream never becomes the
// contents.
[[nodiscard]] KESTRO_HTTPUTIL_EXPORT Result<std::string> FetchBody(std::string_view url,
                                                                   Client& client,
                                                                   size_t max_body_bytes);

}  // namespace kestro::util::httputil

#endif  // KESTRO_COMMON_UTIL_HTTPUTIL_RETRY_H_
