#include "common/util/httputil/http.h"

#include <curl/curl.h>

#include <memory>

#include "common/util/errors.h"
#include "common/util/shared_library.h"

namespace kestro::util::httputil {
namespace {

// The functions of libcurl the client calls. libcurl is opened on the first request rather than
// linked: it brings some thirty libraries (TLS, Kerberos, LDAP, ...) whose loading and
// initialisers would otherwise be paid by every program at start-up, for a client that only
// remote assets use.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

Result<Curl> OpenCurl() {
  Result<SharedLibrary> library = SharedLibrary::Open(KESTRO_CURL_SONAME);
  if (!library.ok()) return library.error();
  Curl curl{};
  for (Error err : {
           library->Resolve("curl_global_init", curl.global_init),
           library->Resolve("curl_easy_init", curl.easy_init),
           library->Resolve("curl_easy_cleanup", curl.easy_cleanup),
           library->Resolve("curl_easy_setopt", curl.easy_setopt),
           library->Resolve("curl_easy_perform", curl.easy_perform),
           library->Resolve("curl_easy_getinfo", curl.easy_getinfo),
           library->Resolve("curl_easy_strerror", curl.easy_strerror),
           library->Resolve("curl_slist_append", curl.slist_append),
           library->Resolve("curl_slist_free_all", curl.slist_free_all),
       }) {
    if (err) return err;
  }
  // libcurl's process-wide state is set up once, before the first handle; a failed set-up makes
  // every easy_init fail, which Do reports.
  (void)curl.global_init(CURL_GLOBAL_DEFAULT);
  return curl;
}

// libcurl, opened once for the process by the first request (thread-safe).
const Result<Curl>& LoadedCurl() {
  static const Result<Curl> curl = OpenCurl();
  return curl;
}

struct EasyDeleter {
  const Curl* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct SlistDeleter {
  const Curl* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

// Where the body goes, and how much of it may arrive.
struct BodySink {
  Response& response;
  std::optional<size_t> limit;
  bool over_limit = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // Accepted pieces never take the body past the limit, so the subtraction cannot wrap. With a
  // limit of 4095 and 4000 bytes stored, 95 more fit and 96 do not.
  if (sink->limit && n > *sink->limit - sink->response.body.size()) {
    sink->over_limit = true;
    return 0;  // curl then ends the transfer with a write error
  }
  sink->response.body.append(data, n);
  return n;
}

// Collects the headers of the last response: a redirect or an interim response starts over.
size_t AppendHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    response->headers.clear();
    // "HTTP/1.1 503 Service Unavailable": the reason phrase follows the second space.
    const size_t code_start = line.find(' ');
    // In that example code_start is 8 and reason_start 12, so the phrase starts at 13. A line
    // without a second space gives an empty phrase.
    const size_t reason_start =
        code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    response->status =
        reason_start == std::string_view::npos ? "" : std::string(line.substr(reason_start + 1));
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so a value such as a URL keeps its own colons.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Any other count makes curl end the transfer, so ignored lines, such as the blank one after the
  // headers, are reported as consumed too.
  return size * count;
}

class CurlClient final : public Client {
 public:
  Result<Response> Do(const Request& request) override {
    const Result<Curl>& loaded = LoadedCurl();
    if (!loaded.ok()) return Errorf("%s %q: %w", request.method, request.url, loaded.error());
    const Curl& lib = *loaded;
    std::unique_ptr<CURL, EasyDeleter> curl(lib.easy_init(), EasyDeleter{&lib});
    if (!curl) return Errorf("%s %q: cannot create an HTTP handle", request.method, request.url);
    Response response;
    BodySink body{response, request.max_body_bytes};
    char detail[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{&lib});
    for (const auto& [name, value] : request.headers) {
      const std::string line = name + ": " + value;
      curl_slist* grown = lib.slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return Errorf("%s %q: out of memory", request.method, request.url);
      (void)headers.release();
      headers.reset(grown);
    }

    CURL* h = curl.get();
    lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // handles are used from many threads
    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &body);
    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, AppendHeader);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &response);
    if (headers) lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "HEAD") {
      lib.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
      lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                      static_cast<curl_off_t>(request.body->size()));
      lib.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }

    if (const CURLcode code = lib.easy_perform(h); code != CURLE_OK) {
      if (body.over_limit) {
        return Error::Make<BodyTooLargeError>(
            Sprintf("%s %q: response body exceeds the limit of %d bytes", request.method,
                    request.url, *request.max_body_bytes));
      }
      return Errorf("%s %q: %s", request.method, request.url,
                    detail[0] != '\0' ? detail : lib.easy_strerror(code));
    }
    long status = 0;
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status_code = static_cast<int>(status);
    return response;
  }
};

}  // namespace

Result<Request> NewRequest(std::string_view method, std::string_view url) {
  Result<URL> parsed = ParseURL(url);
  if (!parsed.ok()) return parsed.error();
  if (parsed->Scheme != "http" && parsed->Scheme != "https") {
    return Errorf("%s %q: unsupported protocol scheme %q", method, url, parsed->Scheme);
  }
  if (parsed->Host.empty()) return Errorf("%s %q: no host in request URL", method, url);
  Request request;
  request.method = std::string(method);
  request.url = std::string(url);
  return request;
}

Client& DefaultClient() {
  static CurlClient* client = new CurlClient();  // never destroyed: used until exit
  return *client;
}

}  // namespace kestro::util::httputil
