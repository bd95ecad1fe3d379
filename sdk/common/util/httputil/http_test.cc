/*
 * Runs the real client against a test server and checks what arrives in the Response. The redirect
 * handler picks its reply from the request line, so one server can play every page of a redirect
 * chain. NewRequest is tested alone, since it fails before anything is sent.
 */
#include "common/util/httputil/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/util/httputil/testing/http_server.h"

namespace kestro::util::httputil {
namespace {

using testing::HttpServer;

Result<Response> Get(const std::string& url) {
  Result<Request> request = NewRequest("GET", url);
  if (!request.ok()) return request.error();
  return DefaultClient().Do(*request);
}

TEST(ClientTest, ReadsStatusHeadersAndBody) {
  HttpServer server([](int, std::string_view) {
    return HttpServer::Reply{.status = 201, .body = "made", .headers = {{"X-Kind", "test"}}};
  });
  Result<Response> response = Get(server.Url("/x"));
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status_code, 201);
  EXPECT_EQ(response->status, "Status");
  EXPECT_EQ(response->body, "made");
  // The server may send further headers, so only the presence of this one is checked.
  EXPECT_THAT(response->headers,
              ::testing::Contains(std::pair<std::string, std::string>("X-Kind", "test")));
}

TEST(ClientTest, FollowsRedirectsOnlyToHttp) {
  HttpServer server([](int, std::string_view request) {
    // The trailing space ends the path, so longer paths with this prefix do not match.
    if (request.starts_with("GET /final ")) return HttpServer::Reply{.body = "final"};
    if (request.starts_with("GET /local ")) {
      return HttpServer::Reply{.status = 302, .headers = {{"Location", "file:///etc/hostname"}}};
    }
    return HttpServer::Reply{.status = 301, .headers = {{"Location", "/final"}}};
  });
  Result<Response> followed = Get(server.Url("/start"));
  ASSERT_TRUE(followed.ok()) << followed.error().Message();
  EXPECT_EQ(followed->status_code, 200);
  EXPECT_EQ(followed->body, "final");

  // The redirect protocol list refuses the file URL, and the send fails instead of returning the
  // 302.
  Result<Response> refused = Get(server.Url("/local"));
  EXPECT_FALSE(refused.ok());
}

TEST(NewRequestTest, AcceptsOnlyHttpUrlsWithAHost) {
  EXPECT_TRUE(NewRequest("GET", "https://example.test/a?b=c").ok());
  // These fail in turn for the scheme, the empty host and the missing scheme.
  EXPECT_FALSE(NewRequest("GET", "file:///etc/passwd").ok());
  EXPECT_FALSE(NewRequest("GET", "http:///no-host").ok());
  EXPECT_FALSE(NewRequest("GET", "relative/path").ok());
}

}  // namespace
}  // namespace kestro::util::httputil
