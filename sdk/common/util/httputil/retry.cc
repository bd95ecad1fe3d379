/*
 * Repeats a send until it gets an answer worth returning or runs out of attempts. DoWithRetry
 * wraps one send in an acceptor, and the retry loop calls it, waits and calls it again as long as
 * the outcome is not done. GetWithRetry and FetchBody build a GET on top of it, and FetchBody also
 * turns a status outside 200..299 into an error.
 */
#include "common/util/httputil/retry.h"

#include <utility>

#include "common/util/contract/contract.h"
#include "common/util/errors.h"
#include "common/util/sprintf.h"

namespace kestro::util::httputil {

Result<Response> DoWithRetry(const Request& request, Client& client, const RetryOpts& opts) {
  contract::Assertf(!request.body || static_cast<bool>(request.get_body),
                    "Retryable request must have no body or rewindable body");
  // This counts attempts, not repeats: 2 means one send and one retry, and 0 or 1 a single send.
  const int max_retry_count = opts.MaxRetryCount.value_or(5);

  // Every attempt after the first sends a copy with a fresh body.
  std::optional<Request> rewound;
  retry::Acceptor<std::optional<Response>> acceptor{
      .Accept = [&](int attempt, retry::Duration) -> retry::Outcome<std::optional<Response>> {
        const Request* to_send = &request;
        if (attempt > 0 && request.body) {
          Result<std::string> body = request.get_body();
          if (!body.ok()) return {.done = true, .error = body.error()};
          // The request is copied once; later retries replace only the body of that copy, so the
          // caller's request stays unchanged.
          if (!rewound) rewound = request;
          rewound->body = std::move(*body);
          to_send = &*rewound;
        }
        Result<Response> response = client.Do(*to_send);
        const bool server_error =
            response.ok() && response->status_code >= 500 && response->status_code <= 599;
        if (response.ok() && !server_error) return {.done = true, .value = std::move(*response)};
        // Attempts count from 0, so with the default of 5 the one numbered 4 is the last.
        const bool final = attempt >= max_retry_count - 1 ||
                           (!response.ok() && response.error().As<BodyTooLargeError>() != nullptr);
        if (final) {
          if (!response.ok()) return {.done = true, .error = response.error()};
          // A 5xx answer on the last attempt is a value, not an error, so callers must look at the
          // status.
          return {.done = true, .value = std::move(*response)};
        }
        // A server error's body is dropped here: the caller never sees this response.
        return {};
      },
      .Delay = opts.Delay,
      .Backoff = opts.Backoff,
      .MaxDelay = opts.MaxDelay,
  };
  retry::Outcome<std::optional<Response>> outcome =
      retry::Retryer{.After = opts.After}.Until(CallContext::Background(), acceptor);
  if (outcome.error) return outcome.error;
  // The background context is never cancelled, so the loop always ends with an attempt's answer.
  contract::Assertf(outcome.value.has_value(), "retried send ended without a response");
  return std::move(*outcome.value);
}

Result<Response> GetWithRetry(std::string_view url, Client& client) {
  Result<Request> request = NewRequest("GET", url);
  if (!request.ok()) return request.error();
  return DoWithRetry(*request, client);
}

Result<std::string> FetchBody(std::string_view url, Client& client, size_t max_body_bytes) {
  Result<Request> request = NewRequest("GET", url);
  if (!request.ok()) return request.error();
  request->max_body_bytes = max_body_bytes;
  Result<Response> response = DoWithRetry(*request, client);
  if (!response.ok()) return response.error();
  if (response->status_code < 200 || response->status_code > 299) {
    std::string status = Sprintf("%d", response->status_code);
    // Gives "404 Not Found", or just "404" when the answer had no reason phrase.
    if (!response->status.empty()) status += " " + response->status;
    return Errorf("GET %q: unexpected HTTP status %s", url, status);
  }
  // body is a member, not a local, so without the move it would be copied.
  return std::move(response->body);
}

}  // namespace kestro::util::httputil
