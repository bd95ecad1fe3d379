/*
 * Serves a component that holds an AWS profile and region and, on request, turns them into a
 * provider resource. Construction just checks that both inputs are there; the later method call
 * fetches them back from the engine by the component's URN, so the component must be registered
 * before its method is called. The provider object holds no state of its own, and its
 * custom-resource operations answer with an error because the package has no such resources.
 */
#include "engine/providers/metaprovider.h"

#include "engine/providers/properties.h"

namespace kestro::engine {

namespace {

constexpr std::string_view kConfigurer = "metaprovider:index:Configurer";
constexpr std::string_view kAwsProviderMethod = "metaprovider:index:Configurer/awsProvider";

// The last "::"-separated part of a URN: the resource's name.
std::string NameOfUrn(const std::string& urn) {
  // The search runs from the end because the parts before the name are joined by "::" too: a URN
  // ending in "::cfg" gives "cfg". Text without the separator is returned whole.
  size_t at = urn.rfind("::");
  return at == std::string::npos ? urn : urn.substr(at + 2);
}

class Metaprovider final : public Provider {
 public:
  Result<CheckResult> Check(const std::string& type, const std::string&, const json&,
                            const json&) override {
    return Errorf("unknown resource type %q: the metaprovider package has only components", type);
  }
  Result<DiffResult> Diff(const std::string& type, const std::string&, const json&, const json&,
                          const json&) override {
    return Errorf("unknown resource type %q", type);
  }
  Result<CreateResult> Create(const std::string& type, const json&, bool) override {
    return Errorf("unknown resource type %q", type);
  }
  Result<ReadResult> Read(const std::string& type, const std::string&, const json&,
                          const json&) override {
    return Errorf("unknown resource type %q", type);
  }
  Result<json> Update(const std::string& type, const std::string&, const json&, const json&,
                      bool) override {
    return Errorf("unknown resource type %q", type);
  }
  Error Delete(const std::string& type, const std::string&, const json&) override {
    return Errorf("unknown resource type %q", type);
  }

  Result<json> Construct(const std::string& type, const std::string&, const json& inputs,
                         ResourceMonitorHost&) override {
    if (type != kConfigurer) return Errorf("unknown component type %q", type);
    // Only presence is tested, so a null or an unknown from a preview passes. The first missing
    // key ends the check, awsProfile before awsRegion.
    for (const char* key : {"awsProfile", "awsRegion"}) {
      if (!inputs.is_object() || !inputs.contains(key)) {
        return Errorf("%s: missing required input %q", type, key);
      }
    }
    return json::object();
  }

  Result<CallResult> Call(const std::string& tok, const json& args, ResourceMonitorHost& host,
                          bool) override {
    if (tok != kAwsProviderMethod) return Errorf("unknown method %q", tok);
    // Accepts a reference object or a plain URN string; anything else, or no __self__ at all,
    // gives an empty string and the error below.
    const std::string self = ReferenceUrn(args.value("__self__", json()));
    if (self.empty()) return Errorf("%s: the component is missing from __self__", tok);
    Result<json> inputs = host.InputsOf(self);
    if (!inputs.ok()) return inputs.error();
    ResourceMonitorHost::Registration reg;
    reg.type = "kestro:providers:aws";
    // A component named "cfg" gets a child named "cfg-aws". The name depends only on the
    // component, so repeated calls ask for the same one.
    reg.name = NameOfUrn(self) + "-aws";
    reg.parent = self;
    reg.inputs = json{{"profile", inputs->value("awsProfile", json())},
                      {"region", inputs->value("awsRegion", json())}};
    Result<ResourceMonitorHost::Registered> provider = host.Register(reg);
    if (!provider.ok()) return provider.error();
    CallResult result;
    result.outputs["resource"] = MakeResourceReference(provider->urn, provider->id);
    result.dependencies["resource"] = {provider->urn};
    return result;
  }
};

class MetaproviderPlugin final : public ProviderPlugin {
 public:
  Result<CheckResult> CheckConfig(const json& inputs, const std::string&) override {
    CheckResult result;
    // Inputs that are not an object become an empty one, so the result can be used as an object.
    result.inputs = inputs.is_object() ? inputs : json::object();
    return result;
  }
  Result<std::shared_ptr<Provider>> Configure(const json&) override {
    return std::shared_ptr<Provider>(std::make_shared<Metaprovider>());
  }
};

}  // namespace

std::shared_ptr<ProviderPlugin> NewMetaproviderPlugin(const ProviderHost&) {
  return std::make_shared<MetaproviderPlugin>();
}

}  // namespace kestro::engine
