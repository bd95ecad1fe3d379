#include "kestro/run_info.h"

#include <charconv>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

namespace kestro {
namespace {

using json = nlohmann::ordered_json;

std::string Text(const env::Store& env, std::string_view name) {
  return env.Raw(name).value_or(std::string());
}

// A decimal integer with an optional sign; anything else gives 0, and a number beyond the 64-bit
// range the nearest bound.
int64_t ReadParallel(const std::string& text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)end;
  const bool overflow = ec == std::errc::result_out_of_range;
  if (negative) {
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    if (overflow || magnitude >= kMinMagnitude) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
  }
  if (overflow || magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(magnitude);
}

bool ReadFlag(const std::string& text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
         text == "True";
}

// A JSON document, or a discarded value when the text is not one.
json Parse(const std::string& text) {
  return json::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/false);
}

std::string StringOrEmpty(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

struct Registry {
  std::mutex mu;
  std::set<PackageInfo> packages;
};

Registry& packageRegistry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

RunInfo ReadRunInfo(const env::Store& env) {
  RunInfo info;
  info.Project = Text(env, "KESTRO_PROJECT");
  info.Stack = Text(env, "KESTRO_STACK");
  info.Parallel = ReadParallel(Text(env, "KESTRO_PARALLEL"));
  info.DryRun = ReadFlag(Text(env, "KESTRO_DRY_RUN"));
  info.getPlugins = ReadFlag(Text(env, "KESTRO_PLUGINS"));
  info.MonitorAddr = Text(env, "KESTRO_MONITOR");
  info.EngineAddr = Text(env, "KESTRO_ENGINE");
  info.Organization = Text(env, "KESTRO_ORGANIZATION");
  if (const std::string config = Text(env, "KESTRO_CONFIG"); !config.empty()) {
    const json doc = Parse(config);
    if (doc.is_object()) {
      for (const auto& [key, value] : doc.items()) info.Config[key] = StringOrEmpty(value);
    }
  }
  if (const std::string keys = Text(env, "KESTRO_CONFIG_SECRET_KEYS"); !keys.empty()) {
    const json doc = Parse(keys);
    if (doc.is_array()) {
      for (const json& key : doc) info.ConfigSecretKeys.push_back(StringOrEmpty(key));
    }
  }
  return info;
}

Error ValidateRunInfo(const RunInfo& info) {
  if (info.Project.empty()) return NewError("missing project name");
  if (info.Stack.empty()) return NewError("missing stack name");
  if (info.MonitorAddr.empty() && info.Mocks == nullptr) {
    return NewError("missing resource monitor RPC address");
  }
  if (info.EngineAddr.empty() && info.Mocks == nullptr) {
    return NewError("missing engine RPC address");
  }
  return Error();
}

const Error& ErrPlugins() {
  static const Error* err = new Error(NewError("kestro: plugins requested"));
  return *err;
}

void RegisterPackage(PackageInfo info) {
  Registry& r = packageRegistry();
  std::lock_guard lock(r.mu);
  r.packages.insert(std::move(info));
}

void printRequiredPlugins(std::ostream& out) {
  json plugins = json::array();
  {
    Registry& r = packageRegistry();
    std::lock_guard lock(r.mu);
    for (const PackageInfo& p : r.packages) {
      json entry = {{"name", p.Name}};
      if (!p.Version.empty()) entry["version"] = p.Version;
      if (!p.Server.empty()) entry["server"] = p.Server;
      plugins.push_back(std::move(entry));
    }
  }
  // A JSON object's members print in key order; "plugins" is the only one.
  out << json{{"plugins", std::move(plugins)}}.dump(-1, ' ', false, json::error_handler_t::replace)
      << '\n';
  out.flush();
}

}  // namespace kestro
