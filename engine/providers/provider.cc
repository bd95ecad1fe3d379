/*
 * Supplies the default answers for the optional provider operations and picks the built-in plug-in
 * for a package by exact name.
 */
#include "engine/providers/provider.h"

#include "engine/providers/aws.h"
#include "engine/providers/metaprovider.h"

namespace kestro::engine {

Result<json> Provider::Construct(const std::string& type, const std::string&, const json&,
                                 ResourceMonitorHost&) {
  return Errorf("the provider cannot construct components of type %q", type);
}

Result<CallResult> Provider::Call(const std::string& tok, const json&, ResourceMonitorHost&, bool) {
  return Errorf("the provider has no method %q", tok);
}

Result<CallResult> Provider::Invoke(const std::string& tok, const json&) {
  CallResult result;
  // Unlike the two methods above, this returns a successful result that carries the unknown
  // function as a failure, with an empty property because no single input is at fault.
  result.failures.push_back({"", Sprintf("unknown function %q", tok)});
  return result;
}

std::shared_ptr<ProviderPlugin> BuiltinPlugin(const std::string& package,
                                              const ProviderHost& host) {
  if (package == "aws") return NewAwsPlugin(host);
  if (package == "metaprovider") return NewMetaproviderPlugin(host);
  return nullptr;
}

}  // namespace kestro::engine
