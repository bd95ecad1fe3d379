/*
 * Drives the retry functions with the real client against a test server that can fail a chosen
 * number of times. Tests compare the requests the server saw and the waits the loop asked for, so
 * a change in either shows. RecordingTimer takes the place of the system timer, so these waits
 * cost no time. GetWithRetry and FetchBody take no options, so their tests run on the default
 * timer.
 */
#include "common/util/httputil/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "common/util/httputil/testing/http_server.h"

namespace kestro::util::httputil {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HttpServer;

// A timer that fires at once and records the waits it was asked for.
struct RecordingTimer {
  std::vector<retry::Duration> waits;
  // The returned function keeps a pointer to this timer, so the timer must outlive the send that
  // uses it.
  retry::AfterFunc After() {
    return [this](retry::Duration d) {
      waits.push_back(d);
      auto signal = std::make_shared<retry::Signal>();
      // Firing before the return means the loop finds its wait already over.
      signal->Fire();
      return signal;
    };
  }
};

// Answers `failures` times with `status`, then 200 with the body "ok".
HttpServer::Handler FailThenOk(int failures, int status) {
  // The counts are captured by value, since the handler runs after this call has returned. index
  // counts requests from 0, so 3 failures are requests 0, 1 and 2, and request 3 gets the 200.
  return [=](int index, std::string_view) {
    if (index < failures)
      return HttpServer::Reply{.status = status, .body = "fail " + std::to_string(index)};
    return HttpServer::Reply{.status = 200, .body = "ok"};
  };
}

Result<Response> Get(const std::string& url, RecordingTimer& timer, RetryOpts opts = {}) {
  Result<Request> request = NewRequest("GET", url);
  if (!request.ok()) return request.error();
  opts.After = timer.After();
  return DoWithRetry(*request, DefaultClient(), opts);
}

TEST(DoWithRetryTest, RetriesServerErrorsUntilSuccess) {
  HttpServer server(FailThenOk(3, 503));
  RecordingTimer timer;
  Result<Response> response = Get(server.Url("/a"), timer);
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(response->body, "ok");
  EXPECT_EQ(server.requests(), 4);
  // Four sends have three waits between them, each 1.5 times the one before: 100, 150, 225.
  EXPECT_THAT(timer.waits, ElementsAre(milliseconds(100), milliseconds(150), milliseconds(225)));
}

TEST(DoWithRetryTest, ReturnsTheLastServerErrorAfterFiveAttempts) {
  HttpServer server(FailThenOk(100, 500));
  RecordingTimer timer;
  Result<Response> response = Get(server.Url("/a"), timer);
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status_code, 500);
  // The fifth request has index 4: the body comes from the last attempt, not the first.
  EXPECT_EQ(response->body, "fail 4");
  EXPECT_EQ(server.requests(), 5);
  // The last wait is 225 * 1.5 = 337.5 ms, which needs microseconds to be a whole number. Nothing
  // is waited after the final attempt.
  EXPECT_THAT(timer.waits, ElementsAre(milliseconds(100), milliseconds(150), milliseconds(225),
                                       microseconds(337500)));
}

TEST(DoWithRetryTest, RetriesTransportErrorsAndReturnsTheLast) {
  HttpServer server([](int, std::string_view) { return HttpServer::Reply{.drop = true}; });
  RecordingTimer timer;
  Result<Response> response = Get(server.Url("/a"), timer);
  ASSERT_FALSE(response.ok());
  // The client puts the method and URL before curl's text, and that error comes back unchanged.
  EXPECT_THAT(response.error().Message(), HasSubstr(server.Url("/a")));
  EXPECT_EQ(server.requests(), 5);
  EXPECT_EQ(timer.waits.size(), 4u);
}

TEST(DoWithRetryTest, DoesNotRetryOtherStatuses) {
  // 499 and 600 are the direct neighbours of the retried range 500..599.
  for (int status : {200, 404, 499, 600}) {
    HttpServer server(FailThenOk(1, status));
    RecordingTimer timer;
    Result<Response> response = Get(server.Url("/a"), timer);
    ASSERT_TRUE(response.ok()) << response.error().Message();
    EXPECT_EQ(response->status_code, status);
    EXPECT_EQ(server.requests(), 1) << status;
    EXPECT_TRUE(timer.waits.empty());
  }
}

TEST(DoWithRetryTest, HonoursMaxRetryCount) {
  HttpServer server(FailThenOk(100, 502));
  RecordingTimer timer;
  Result<Response> response = Get(server.Url("/a"), timer, RetryOpts{.MaxRetryCount = 2});
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->status_code, 502);
  // MaxRetryCount is the number of attempts, so 2 gives one retry and not two.
  EXPECT_EQ(server.requests(), 2);
}

TEST(DoWithRetryTest, SendsAFreshBodyOnEveryRetry) {
  HttpServer server(FailThenOk(1, 503));
  RecordingTimer timer;
  Result<Request> request = NewRequest("POST", server.Url("/upload"));
  ASSERT_TRUE(request.ok());
  int rewinds = 0;
  request->body = "first";
  // The counter in the text shows which rewind made a body.
  request->get_body = [&]() -> Result<std::string> { return "again " + std::to_string(++rewinds); };
  Result<Response> response =
      DoWithRetry(*request, DefaultClient(), RetryOpts{.After = timer.After()});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status_code, 200);
  // The first send uses body as it is, so one retry needs one rewind.
  EXPECT_EQ(rewinds, 1);
  std::vector<std::string> texts = server.request_texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts[0], ::testing::EndsWith("first"));
  EXPECT_THAT(texts[1], ::testing::EndsWith("again 1"));
}

TEST(DoWithRetryTest, AFailedRewindEndsTheLoop) {
  HttpServer server(FailThenOk(1, 503));
  RecordingTimer timer;
  Result<Request> request = NewRequest("PUT", server.Url("/upload"));
  ASSERT_TRUE(request.ok());
  request->body = "first";
  request->get_body = []() -> Result<std::string> { return NewError("body gone"); };
  Result<Response> response =
      DoWithRetry(*request, DefaultClient(), RetryOpts{.After = timer.After()});
  ASSERT_FALSE(response.ok());
  // The rewind error replaces the 503 that caused the retry, and nothing more is sent.
  EXPECT_EQ(response.error().Message(), "body gone");
  EXPECT_EQ(server.requests(), 1);
}

TEST(DoWithRetryDeathTest, ABodyThatCannotBeRewoundIsAContractFailure) {
  Request request;
  request.url = "http://127.0.0.1:1/";
  request.body = "x";
  // The check comes before the first send, so the process ends without any connection.
  EXPECT_DEATH((void)DoWithRetry(request, DefaultClient()),
               "Retryable request must have no body or rewindable body");
}

TEST(GetWithRetryTest, UsesTheDefaultTimer) {
  HttpServer server(FailThenOk(3, 503));
  // Real waits of 100 + 150 + 225 = 475 ms pass here.
  Result<Response> response = GetWithRetry(server.Url("/index.html"), DefaultClient());
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(server.requests(), 4);
  EXPECT_THAT(server.request_texts()[0], ::testing::StartsWith("GET /index.html HTTP/1.1\r\n"));
}

TEST(GetWithRetryTest, AMalformedUrlIsTheRequestError) {
  // The cases are a bad escape, a port that is no number, a scheme other than http and https, and
  // a text that is no usable URL.
  for (const char* url : {"http://host/%zz", "http://host:port/", "ftp://host/file", "::"}) {
    Result<Response> response = GetWithRetry(url, DefaultClient());
    EXPECT_FALSE(response.ok()) << url;
  }
  EXPECT_EQ(GetWithRetry("http://host/%zz", DefaultClient()).error().Message(),
            "parse \"http://host/%zz\": invalid URL escape \"%zz\"");
}

TEST(FetchBodyTest, OnlyASuccessfulAnswerIsTheBody) {
  HttpServer server([](int, std::string_view request) {
    if (request.starts_with("GET /missing ")) {
      return HttpServer::Reply{.status = 404, .body = "not found page"};
    }
    // This 304 names no location, so the client returns it rather than following it.
    if (request.starts_with("GET /moved ")) return HttpServer::Reply{.status = 304};
    if (request.starts_with("GET /empty ")) return HttpServer::Reply{.status = 204};
    return HttpServer::Reply{.body = "contents"};
  });
  EXPECT_EQ(*FetchBody(server.Url("/file"), DefaultClient(), 100), "contents");
  EXPECT_EQ(*FetchBody(server.Url("/empty"), DefaultClient(), 100), "");
  for (const char* path : {"/missing", "/moved"}) {
    const std::string url = server.Url(path);
    Result<std::string> body = FetchBody(url, DefaultClient(), 100);
    ASSERT_FALSE(body.ok()) << path;
    // Only the start is compared, as the server's reason phrase may follow the code.
    EXPECT_THAT(body.error().Message(),
                ::testing::StartsWith("GET \"" + url + "\": unexpected HTTP status " +
                                      (path == std::string("/missing") ? "404" : "304")));
  }
}

TEST(FetchBodyTest, ABodyOverTheLimitIsAnError) {
  HttpServer server(
      [](int, std::string_view) { return HttpServer::Reply{.body = std::string(4096, 'x')}; });
  const std::string url = server.Url("/big");
  // A body of exactly the limit is accepted; a limit one byte lower makes the same body fail.
  EXPECT_EQ(FetchBody(url, DefaultClient(), 4096)->size(), 4096u);
  Result<std::string> over = FetchBody(url, DefaultClient(), 4095);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(),
            "GET \"" + url + "\": response body exceeds the limit of 4095 bytes");
  EXPECT_NE(over.error().As<BodyTooLargeError>(), nullptr);
  EXPECT_EQ(server.requests(), 2);  // one each: a body too large is not fetched again
}

}  // namespace
}  // namespace kestro::util::httputil
