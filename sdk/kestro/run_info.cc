#include "kestro/run_info.h"

#include <charconv>
#include <iostream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>

#include "common/util/sprintf.h"

namespace kestro {
namespace {

// Objects as a sorted map: a document of many keys reads in O(n log n), and `Config` is a map
// anyway. A key given twice keeps its last value.
using json = nlohmann::json;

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

// The JSON document of the variable `name`, when it is one of the `kind` wanted ("object" or
// "array"). Otherwise the variable is ignored, as the run has always done, and one line on
// `warnings` says so: which variable and why, never its text, which may hold secrets (a parse
// error's own message quotes the text near the fault, so only its position is given).
std::optional<json> ParseVariable(std::string_view name, const std::string& text,
                                  json::value_t kind, std::ostream& warnings) {
  std::string why;
  try {
    json doc = json::parse(text);
    if (doc.type() == kind) return doc;
    why = Sprintf("it holds a JSON %s, not a JSON %s", doc.type_name(), json(kind).type_name());
  } catch (const json::parse_error& err) {
    why = Sprintf("it is not valid JSON (syntax error at byte %d)", err.byte);
  }
  warnings << "kestro: ignoring " << name << ": " << why << '\n';
  warnings.flush();
  return std::nullopt;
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

RunInfo ReadRunInfo(const env::Store& env) { return ReadRunInfo(env, std::cerr); }

RunInfo ReadRunInfo(const env::Store& env, std::ostream& warnings) {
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
    if (auto doc = ParseVariable("KESTRO_CONFIG", config, json::value_t::object, warnings)) {
      for (const auto& [key, value] : doc->items()) info.Config[key] = StringOrEmpty(value);
    }
  }
  if (const std::string keys = Text(env, "KESTRO_CONFIG_SECRET_KEYS"); !keys.empty()) {
    if (auto doc =
            ParseVariable("KESTRO_CONFIG_SECRET_KEYS", keys, json::value_t::array, warnings)) {
      for (const json& key : *doc) info.ConfigSecretKeys.push_back(StringOrEmpty(key));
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
  // Members in the order they are set: name, version, server.
  using ordered = nlohmann::ordered_json;
  ordered plugins = ordered::array();
  {
    Registry& r = packageRegistry();
    std::lock_guard lock(r.mu);
    for (const PackageInfo& p : r.packages) {
      ordered entry = {{"name", p.Name}};
      if (!p.Version.empty()) entry["version"] = p.Version;
      if (!p.Server.empty()) entry["server"] = p.Server;
      plugins.push_back(std::move(entry));
    }
  }
  // A JSON object's members print in key order; "plugins" is the only one.
  out << ordered{{"plugins", std::move(plugins)}}.dump(-1, ' ', false,
                                                       ordered::error_handler_t::replace)
      << '\n';
  out.flush();
}

}  // namespace kestro
