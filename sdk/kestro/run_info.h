// The run information the engine passes to the program in its environment.
//
// Example:
//   kestro::RunInfo info = kestro::ReadRunInfo(kestro::env::Global());
//   if (info.getPlugins) { printRequiredPlugins(std::cout); ... }
//   if (kestro::Error err = ValidateRunInfo(info)) { ... exit status 32 ... }
#ifndef KESTRO_KESTRO_RUN_INFO_H_
#define KESTRO_KESTRO_RUN_INFO_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/env/store.h"
#include "common/util/errors.h"
#include "kestro_runtime_export.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace kestrorpc {
class ResourceMonitorClient;
}  // namespace kestrorpc

namespace kestro {

namespace mocks {
class MockResourceMonitor;
}  // namespace mocks

// Replaces the monitor client a context would use by another, usually one that wraps it. It may
// receive null (a context without a monitor).
using MonitorClientWrapper = std::function<std::shared_ptr<kestrorpc::ResourceMonitorClient>(
    std::shared_ptr<kestrorpc::ResourceMonitorClient>)>;

// What the environment says about this run, plus the in-process set-ups that the environment
// never carries (mocks, an open engine connection, a wrapper of the monitor client), which run
// options and tests fill.
struct RunInfo {
  std::string Project;                        // KESTRO_PROJECT; required
  std::string Stack;                          // KESTRO_STACK; required
  std::map<std::string, std::string> Config;  // KESTRO_CONFIG: full key → value
  std::vector<std::string> ConfigSecretKeys;  // KESTRO_CONFIG_SECRET_KEYS
  int64_t Parallel = 0;                       // KESTRO_PARALLEL; stored and reported only
  bool DryRun = false;                        // KESTRO_DRY_RUN: a preview
  std::string MonitorAddr;                    // KESTRO_MONITOR: host and port
  std::string EngineAddr;                     // KESTRO_ENGINE: host and port
  std::string Organization;                   // KESTRO_ORGANIZATION; may be empty
  bool getPlugins = false;                    // KESTRO_PLUGINS: only list the required plug-ins
  // Never from the environment:
  // The test's mocks: with them, an in-process mock monitor and mock engine replace the services.
  std::shared_ptr<mocks::MockResourceMonitor> Mocks;
  // An already open connection to the engine service, used instead of dialling EngineAddr.
  std::shared_ptr<grpc::Channel> engineConn;
  // Applied to the monitor client after the mock selection, so it can wrap a mock.
  MonitorClientWrapper wrapResourceMonitorClient;
};

// Reads every variable once from `env`. Outside text never fails the read: each variable has a
// tolerant reading (see the implementation), and what cannot be read gives the zero value.
// `KESTRO_CONFIG` that is not a JSON object, and `KESTRO_CONFIG_SECRET_KEYS` that is not a JSON
// array, are ignored with one line on `warnings` (standard error by default) naming the variable
// and the reason, never the variable's text.
KESTRO_RUNTIME_EXPORT RunInfo ReadRunInfo(const env::Store& env);
KESTRO_RUNTIME_EXPORT RunInfo ReadRunInfo(const env::Store& env, std::ostream& warnings);

// The first problem of `info`, in order: "missing project name", "missing stack name", "missing
// resource monitor RPC address" and "missing engine RPC address" (the addresses are not needed
// with mocks); success when there is none.
KESTRO_RUNTIME_EXPORT Error ValidateRunInfo(const RunInfo& info);

// The distinguished error of a run that only answered the engine's query for its plug-ins:
// "kestro: plugins requested". Recognise it with `Error::Is`.
KESTRO_RUNTIME_EXPORT const Error& ErrPlugins();

// A provider plug-in the program needs.
struct PackageInfo {
  // The package's name ("aws").
  std::string Name;
  // The plug-in version; empty when none is asked for.
  std::string Version;
  // Where the plug-in downloads from; empty for the default location.
  std::string Server;
  // Orders by name, then version, then server (so the set of required plug-ins is sorted).
  bool operator<(const PackageInfo& o) const {
    return std::tie(Name, Version, Server) < std::tie(o.Name, o.Version, o.Server);
  }
};

// Adds `info` to the process-wide set of required plug-ins. Safe from any thread.
KESTRO_RUNTIME_EXPORT void RegisterPackage(PackageInfo info);

// Writes the plug-in list: {"plugins":[{"name":...,"version":...,"server":...}]} and a newline,
// with "version" and "server" left out when empty and nothing escaped that JSON does not require.
// Errors of the write are ignored.
KESTRO_RUNTIME_EXPORT void printRequiredPlugins(std::ostream& out);

}  // namespace kestro

#endif  // KESTRO_KESTRO_RUN_INFO_H_
