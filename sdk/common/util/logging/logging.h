// Verbose diagnostic logging.
//
// Messages are leveled: `V(level)` says whether that level is enabled, and its `Infof` formats,
// filters and writes the message only then. The verbosity is the log back end's (glog's `v`
// setting, for example the environment variable GLOG_v=9); the log goes to standard error, never
// to the engine and never to files.
//
// Example:
//   logging::V(9).Infof("RegisterResource(%s, %s): success", type, name);
#ifndef KESTRO_COMMON_UTIL_LOGGING_LOGGING_H_
#define KESTRO_COMMON_UTIL_LOGGING_LOGGING_H_

#include <functional>
#include <string>
#include <string_view>

#include "common/util/sprintf.h"
#include "kestro_util_export.h"

namespace kestro::util::logging {

// A text filter applied to every message before it is written (for example to mask a secret).
using Filter = std::function<std::string(std::string_view)>;

// Appends `filter` to the process-wide filter list. Safe to call from any thread.
KESTRO_UTIL_EXPORT void AddFilter(Filter filter);

// Applies every filter in the order added, each to the previous one's result.
KESTRO_UTIL_EXPORT std::string FilterString(std::string_view message);

// Writes `message` to the log at info level, as it is.
KESTRO_UTIL_EXPORT void WriteInfo(std::string_view message);

// A verbose logger for one level: enabled or not.
class Verbose {
 public:
  // A logger that writes when `enabled`.
  explicit constexpr Verbose(bool enabled) : enabled_(enabled) {}

  // Whether the logger writes.
  explicit operator bool() const { return enabled_; }

  // When enabled, formats the message, filters it and writes it at info level. When not enabled,
  // does nothing; in particular the arguments are not formatted.
  template <class... Args>
  void Infof(std::string_view format, const Args&... args) const {
    if (!enabled_) return;
    WriteInfo(FilterString(Sprintf(format, args...)));
  }

 private:
  bool enabled_;
};

// Whether messages of verbosity `level` are enabled.
KESTRO_UTIL_EXPORT Verbose V(int level);

}  // namespace kestro::util::logging

#endif  // KESTRO_COMMON_UTIL_LOGGING_LOGGING_H_
