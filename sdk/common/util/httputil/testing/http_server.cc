/*
 * Answers HTTP requests over raw loopback sockets, one connection at a time on a background
 * thread. The constructor has the socket listening before it starts that thread, so clients can
 * connect as soon as it returns. Each connection is read, recorded under the mutex, passed to the
 * handler and then answered or dropped. The destructor wakes the thread and waits for it before
 * closing the listener.
 */
#include "common/util/httputil/testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace kestro::util::httputil::testing {
namespace {

[[noreturn]] void Die(const char* what) {
  std::cerr << "HttpServer: " << what << ": " << std::strerror(errno) << "\n";
  std::abort();
}

// Reads the request head and as much body as Content-Length announces (bounded, for tests).
std::string ReadRequest(int connection) {
  std::string text;
  char buf[4096];
  // While the end of the head is unknown, npos keeps the size test below false, so reading goes
  // on.
  size_t wanted = std::string::npos;
  while (text.size() < (1 << 20)) {
    if (wanted == std::string::npos) {
      if (const size_t end = text.find("\r\n\r\n"); end != std::string::npos) {
        size_t length = 0;
        if (const size_t cl = text.find("Content-Length: "); cl != std::string::npos && cl < end) {
          length = std::strtoul(text.c_str() + cl + 16, nullptr, 10);
        }
        // With the blank line at offset 60 and a length of 5, wanted is 60 + 4 + 5 = 69 bytes.
        wanted = end + 4 + length;
      }
    }
    if (text.size() >= wanted) break;
    const ssize_t n = ::recv(connection, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

void SendAll(int connection, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process.
    const ssize_t n = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick a free one, which getsockname reports once the socket is bound.
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (::listen(listener_, 16) != 0) Die("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) Die("getsockname");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
  // Shutting a listening socket down wakes the blocked accept.
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string HttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> HttpServer::request_texts() const {
  std::lock_guard lock(mu_);
  return texts_;
}

void HttpServer::Serve() {
  while (true) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    Answer(connection);
    ::close(connection);
  }
}

void HttpServer::Answer(int connection) {
  // A client that goes silent makes recv fail after ten seconds, and the handler then gets
  // whatever text has arrived.
  timeval timeout{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string text = ReadRequest(connection);
  {
    // The lock ends before the handler runs, so a handler may call request_texts() itself, and its
    // own request is already in the list.
    std::lock_guard lock(mu_);
    texts_.push_back(text);
  }
  const Reply reply = handler_(requests_.fetch_add(1), text);
  if (reply.drop) return;
  std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
  for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
  answer += "Content-Length: " + std::to_string(reply.body.size()) +
            "\r\nConnection: close\r\n\r\n" + reply.body;
  SendAll(connection, answer);
}

}  // namespace kestro::util::httputil::testing
