#include "kestro/source_position.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace kestro {

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '$' || c == '&' ||
                      c == '+' || c == '=' || c == ':' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<kestrorpc::SourcePosition> getSourcePosition(std::string_view file, uint32_t line) {
  if (file.empty() || line == 0) return std::nullopt;
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= file.size()) {
    size_t end = file.find('/', start);
    if (end == std::string_view::npos) end = file.size();
    std::string_view seg = file.substr(start, end - start);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = end + 1;
  }
  std::string uri = "project://";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) uri += '/';
    uri += EscapePathSegment(segments[i]);
  }
  kestrorpc::SourcePosition pos;
  pos.set_uri(std::move(uri));
  pos.set_line(static_cast<int32_t>(line));
  return pos;
}

const std::string* SourceFileURI(const std::source_location& loc) {
  const char* file = loc.file_name();
  if (file == nullptr || *file == '\0' || loc.line() == 0) return nullptr;
  // A program declares its resources from a handful of files, each many times: the file's URI is
  // built once per file. The names of source locations are static strings, so their addresses
  // are the keys (one file may appear under a few addresses, one per translation unit). Each
  // thread remembers the last file it asked for, which is most often the next one too; the
  // map's strings never move or go, so the pointers stay valid.
  thread_local const char* last_file = nullptr;
  thread_local const std::string* last_uri = nullptr;
  if (file == last_file) return last_uri;
  static std::mutex mu;
  static auto* uris = new std::unordered_map<const char*, std::string>();
  const std::string* uri = nullptr;
  {
    std::lock_guard lock(mu);
    auto it = uris->find(file);
    if (it == uris->end()) {
      std::optional<kestrorpc::SourcePosition> built = getSourcePosition(file, 1);
      it = uris->emplace(file, built ? built->uri() : std::string()).first;
    }
    uri = &it->second;
  }
  last_file = file;
  last_uri = uri;
  return uri;
}

std::optional<kestrorpc::SourcePosition> getSourcePosition(const std::source_location& loc) {
  const std::string* uri = SourceFileURI(loc);
  if (uri == nullptr) return std::nullopt;
  kestrorpc::SourcePosition pos;
  pos.set_uri(*uri);
  pos.set_line(static_cast<int32_t>(loc.line()));
  return pos;
}

}  // namespace kestro
