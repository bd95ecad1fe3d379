// A tiny HTTP/1.1 server on 127.0.0.1 for tests: it answers each request through a handler and
// closes the connection.
//
// Example:
//   HttpServer server([](int index, std::string_view) {
//     return index < 3 ? HttpServer::Reply{.status = 503} : HttpServer::Reply{.body = "ok"};
//   });
//   GetWithRetry(server.Url("/file.txt"), DefaultClient());
#ifndef KESTRO_COMMON_UTIL_HTTPUTIL_TESTING_HTTP_SERVER_H_
#define KESTRO_COMMON_UTIL_HTTPUTIL_TESTING_HTTP_SERVER_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestro::util::httputil::testing {

class HttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // written after the status line
    // Close the connection without answering (a transport error for the client).
    bool drop = false;
  };
  // Called with the request's number (from 0) and its text (request line, headers and body).
  using Handler = std::function<Reply(int index, std::string_view request)>;

  // Starts listening on an ephemeral port of 127.0.0.1.
  explicit HttpServer(Handler handler);
  // Stops listening and joins the serving thread.
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:<port>" + path.
  std::string Url(std::string_view path) const;
  // The number of requests served so far.
  int requests() const { return requests_.load(); }
  // The texts of the requests served so far.
  std::vector<std::string> request_texts() const;

 private:
  void Serve();
  void Answer(int connection);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

}  // namespace kestro::util::httputil::testing

#endif  // KESTRO_COMMON_UTIL_HTTPUTIL_TESTING_HTTP_SERVER_H_
