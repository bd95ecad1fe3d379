#include "common/util/ciutil/internal/github_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/util/sprintf.h"

namespace kestro::util::ciutil::internal {
namespace {

using nlohmann::json;

// Finds the member `key` of `object`; null when absent or JSON null, which leave the target as
// it was.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool readString(const json& object, const char* key, std::string& out) {
  const json* v = member(object, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool readInt64(const json& object, const char* key, int64_t& out) {
  const json* v = member(object, key);
  if (v == nullptr) return true;
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  // Fractions and exponents are not integers, even when their value is whole.
  if (!v->is_number_integer()) return false;
  out = v->get<int64_t>();
  return true;
}

// The event file's path comes from the environment: read it only when it is a regular file of a
// sensible size, so that a FIFO or a device cannot hang the read and a huge file cannot exhaust
// memory. A file the runner wrote is a few kilobytes.
constexpr off_t kMaxEventFileSize = 16 << 20;

std::optional<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxEventFileSize) {
    std::string buf(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    buf.resize(done);
    text = std::move(buf);
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<PullRequestEvent> decodePullRequestEvent(std::string_view text) {
  const json doc = json::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  PullRequestEvent event;
  if (doc.is_null()) return event;
  if (!doc.is_object()) return std::nullopt;
  if (!readString(doc, "action", event.action) || !readInt64(doc, "number", event.number)) {
    return std::nullopt;
  }
  if (const json* pr = member(doc, "pull_request")) {
    if (!pr->is_object()) return std::nullopt;
    if (const json* head = member(*pr, "head")) {
      if (!head->is_object() || !readString(*head, "sha", event.head_sha) ||
          !readString(*head, "ref", event.head_ref)) {
        return std::nullopt;
      }
    }
  }
  return event;
}

Vars GitHubActionsCI::DetectVars() const {
  Vars v{.Name = "GitHub Actions"};
  v.BuildID = get("GITHUB_RUN_ID");
  v.BuildNumber = get("GITHUB_RUN_NUMBER");
  v.BuildType = get("GITHUB_EVENT_NAME");
  v.BranchName = get("GITHUB_REF");
  if (const std::string repo = get("GITHUB_REPOSITORY"); !repo.empty() && !v.BuildID.empty()) {
    v.BuildURL = Sprintf("https://github.com/%v/actions/runs/%v", repo, v.BuildID);
  }
  v.SHA = get("GITHUB_SHA");

  if (v.BuildType != "pull_request") return v;
  // The environment names the merge commit and ref of a pull request build; the event file
  // has the pull request's own head.
  const std::string path = get("GITHUB_EVENT_PATH");
  if (path.empty()) return v;
  const std::optional<std::string> text = readFile(path);
  if (!text.has_value()) return v;
  const std::optional<PullRequestEvent> event = decodePullRequestEvent(*text);
  if (!event.has_value()) return v;
  v.PRNumber = Sprintf("%d", event->number);
  v.SHA = event->head_sha;
  v.BranchName = event->head_ref;
  return v;
}

}  // namespace kestro::util::ciutil::internal
