#include "common/util/logging/logging.h"

#include <glog/logging.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace kestro::util::logging {
namespace {

// The filter list is read on every written message and written (rarely) at start-up.
struct Filters {
  std::shared_mutex mu;
  std::vector<Filter> list;
};

Filters& GlobalFilters() {
  static Filters* filters = new Filters();  // never destroyed: logging may run during exit
  return *filters;
}

// glog writes files under /tmp unless told otherwise; this system logs to standard error only.
void EnsureInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    FLAGS_logtostderr = true;
    if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("kestro");
  });
}

}  // namespace

void AddFilter(Filter filter) {
  Filters& f = GlobalFilters();
  std::unique_lock lock(f.mu);
  f.list.push_back(std::move(filter));
}

std::string FilterString(std::string_view message) {
  Filters& f = GlobalFilters();
  std::shared_lock lock(f.mu);
  std::string result(message);
  for (const Filter& filter : f.list) result = filter(result);
  return result;
}

void WriteInfo(std::string_view message) {
  EnsureInitialized();
  LOG(INFO) << message;
}

Verbose V(int level) { return Verbose(FLAGS_v >= level); }

}  // namespace kestro::util::logging
