// The mock monitor: answers the resource monitor's operations in process, from the test's mocks.

#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/unmarshal.h"
#include "common/resource/urn.h"
#include "common/tokens/tokens.h"
#include "common/util/contract/contract.h"
#include "common/util/errors.h"
#include "kestro/mocks/mocks.h"

namespace kestro::mocks {
namespace {

using resource::PropertyMap;
using resource::PropertyValue;
using resource::URN;
using resource::plugin::MarshalOptions;

// Secrets and resource references are kept both ways; nothing else is.
MarshalOptions WireOptions(bool keep_resources = true) {
  return MarshalOptions{.KeepSecrets = true, .KeepResources = keep_resources};
}

// The stored form of a resource: {"urn", "id", "state"}.
PropertyMap Record(const URN& urn, const std::string& id, const PropertyMap& state) {
  return PropertyMap{{"urn", resource::NewStringProperty(urn.String())},
                     {"id", resource::NewStringProperty(id)},
                     {"state", PropertyValue(state)}};
}

// Whether `type` reads package ":" module ":" member, as an engine requires of a resource type:
// a package name, a module that is a qualified name ("index", "s3/bucket") and a member name.
bool IsResourceTypeToken(std::string_view type) {
  const size_t first = type.find(':');
  if (first == std::string_view::npos) return false;
  const size_t second = type.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  return tokens::IsName(type.substr(0, first)) &&
         tokens::IsQName(type.substr(first + 1, second - first - 1)) &&
         tokens::IsName(type.substr(second + 1));
}

// Runs one operation of the test's mocks. Mocks are test code: an exception out of one (say an
// `at` on a missing input) fails the operation with the exception's text instead of escaping
// into the runtime's task, where nothing could catch it.
template <class F>
auto AskMocks(F&& ask) -> decltype(ask()) {
  try {
    return ask();
  } catch (const std::exception& e) {
    return NewError(e.what());
  } catch (...) {
    return NewError("the mocks threw an exception that is not a std::exception");
  }
}

}  // namespace

class mockMonitor final : public kestrorpc::ResourceMonitorClient {
 public:
  mockMonitor(std::string project, std::string stack, std::shared_ptr<MockResourceMonitor> mocks)
      : project_(std::move(project)), stack_(std::move(stack)), mocks_(std::move(mocks)) {}

 protected:
  void StartSupportsFeature(const CallContext& /*ctx*/, kestrorpc::SupportsFeatureRequest request,
                            kestrorpc::Callback<kestrorpc::SupportsFeatureResponse> done) override {
    kestrorpc::SupportsFeatureResponse response;
    response.set_hassupport(request.id() == "secrets" || request.id() == "resourceReferences");
    done(std::move(response));
  }

  void StartInvoke(const CallContext& /*ctx*/, kestrorpc::ResourceInvokeRequest request,
                   kestrorpc::Callback<kestrorpc::InvokeResponse> done) override {
    done(Invoke(request));
  }

  void StartCall(const CallContext& /*ctx*/, kestrorpc::CallRequest /*request*/,
                 kestrorpc::Callback<kestrorpc::CallResponse> done) override {
    done(NewError("not implemented"));
  }

  void StartReadResource(const CallContext& /*ctx*/, kestrorpc::ReadResourceRequest request,
                         kestrorpc::Callback<kestrorpc::ReadResourceResponse> done) override {
    done(ReadResource(request));
  }

  void StartRegisterResource(
      const CallContext& /*ctx*/, kestrorpc::RegisterResourceRequest request,
      kestrorpc::Callback<kestrorpc::RegisterResourceResponse> done) override {
    done(RegisterResource(request));
  }

  void StartRegisterResourceOutputs(const CallContext& /*ctx*/,
                                    kestrorpc::RegisterResourceOutputsRequest /*request*/,
                                    kestrorpc::Callback<google::protobuf::Empty> done) override {
    done(google::protobuf::Empty());
  }

  Result<std::unique_ptr<kestrorpc::InvokeStream>> OpenStreamInvoke(
      const CallContext& /*ctx*/, const kestrorpc::ResourceInvokeRequest& /*request*/) override {
    return NewError("not implemented");
  }

 private:
  // The URN of a new resource: a parent other than the stack prefixes its qualified type.
  Result<URN> NewResourceURN(const std::string& parent, const std::string& type,
                             const std::string& name) const {
    std::string parent_type;
    if (!parent.empty()) {
      const URN parent_urn(parent);
      // The parent comes from the request: take it apart only once it is known to be a URN.
      if (!parent_urn.IsValid()) return Errorf("invalid parent URN %q", parent);
      if (std::string_view(parent_urn.Type()) != tokens::kStackType) {
        parent_type = std::string(parent_urn.QualifiedType());
      }
    }
    return resource::NewURN(stack_, project_, parent_type, type, name);
  }

  // Asks the mocks for a new resource and stores it under its URN. As an engine does, refuses a
  // malformed type token and a second resource with the same URN (registered or read) without
  // asking the mocks; a refused or failed resource stores nothing.
  Result<std::pair<URN, MockResource>> NewResource(const std::string& parent,
                                                   MockResourceArgs args) {
    if (!IsResourceTypeToken(args.TypeToken))
      return Errorf("invalid type token %q", args.TypeToken);
    Result<URN> urn = NewResourceURN(parent, args.TypeToken, args.Name);
    if (!urn.ok()) return urn.error();
    const std::string key = urn->String();
    {
      // Claim the URN first, so that two registrations racing for it cannot both pass.
      std::unique_lock lock(mu_);
      if (!resources_.try_emplace(key).second) return Errorf("resource %s already registered", key);
    }
    Result<MockResource> created = AskMocks([&] { return mocks_->NewResource(args); });
    if (!created.ok()) {
      std::unique_lock lock(mu_);
      resources_.erase(key);
      return created.error();
    }
    PropertyMap record = Record(*urn, created->ID, created->State);
    {
      std::unique_lock lock(mu_);
      resources_[key] = Stored{.ready = true, .record = std::move(record)};
    }
    return std::pair<URN, MockResource>(std::move(*urn), std::move(*created));
  }

  Result<kestrorpc::RegisterResourceResponse> RegisterResource(
      const kestrorpc::RegisterResourceRequest& request) {
    kestrorpc::RegisterResourceResponse response;
    if (request.type() == tokens::kStackType) {
      Result<URN> urn = NewResourceURN(request.parent(), request.type(), request.name());
      if (!urn.ok()) return urn.error();
      response.set_urn(urn->String());
      return response;
    }
    Result<PropertyMap> inputs =
        resource::plugin::UnmarshalProperties(&request.object(), WireOptions());
    if (!inputs.ok()) return inputs.error();
    auto created = NewResource(request.parent(), MockResourceArgs{
                                                     .TypeToken = request.type(),
                                                     .Name = request.name(),
                                                     .Inputs = std::move(*inputs),
                                                     .Provider = request.provider(),
                                                     .ID = request.importid(),
                                                     .Custom = request.custom(),
                                                     .RegisterRPC = &request,
                                                 });
    if (!created.ok()) return created.error();
    Result<google::protobuf::Struct> state =
        resource::plugin::MarshalProperties(created->second.State, WireOptions());
    if (!state.ok()) return state.error();
    response.set_urn(created->first.String());
    response.set_id(created->second.ID);
    *response.mutable_object() = std::move(*state);
    return response;
  }

  Result<kestrorpc::ReadResourceResponse> ReadResource(
      const kestrorpc::ReadResourceRequest& request) {
    Result<PropertyMap> inputs =
        resource::plugin::UnmarshalProperties(&request.properties(), WireOptions());
    if (!inputs.ok()) return inputs.error();
    auto created = NewResource(request.parent(), MockResourceArgs{
                                                     .TypeToken = request.type(),
                                                     .Name = request.name(),
                                                     .Inputs = std::move(*inputs),
                                                     .Provider = request.provider(),
                                                     .ID = request.id(),
                                                     .Custom = false,
                                                     .ReadRPC = &request,
                                                 });
    if (!created.ok()) return created.error();
    Result<google::protobuf::Struct> state =
        resource::plugin::MarshalProperties(created->second.State, WireOptions());
    if (!state.ok()) return state.error();
    kestrorpc::ReadResourceResponse response;
    response.set_urn(created->first.String());
    *response.mutable_properties() = std::move(*state);
    return response;
  }

  Result<kestrorpc::InvokeResponse> Invoke(const kestrorpc::ResourceInvokeRequest& request) {
    Result<PropertyMap> args =
        resource::plugin::UnmarshalProperties(&request.args(), WireOptions());
    if (!args.ok()) return args.error();
    Result<PropertyMap> result =
        request.tok() == tokens::kGetResourceToken ? GetResource(*args) : AskMocks([&] {
          return mocks_->Call(MockCallArgs{
              .Token = request.tok(),
              .Args = std::move(*args),
              .Provider = request.provider(),
          });
        });
    if (!result.ok()) return result.error();
    Result<google::protobuf::Struct> encoded =
        resource::plugin::MarshalProperties(*result, WireOptions(request.acceptresources()));
    if (!encoded.ok()) return encoded.error();
    kestrorpc::InvokeResponse response;
    *response.mutable_return_() = std::move(*encoded);
    return response;
  }

  // The stored record of the resource whose URN is the argument "urn".
  Result<PropertyMap> GetResource(const PropertyMap& args) const {
    auto it = args.find("urn");
    if (it == args.end() || !it->second.IsString()) {
      return Errorf("%s: the argument %q must be a string", tokens::kGetResourceToken, "urn");
    }
    const std::string& urn = it->second.StringValue();
    std::shared_lock lock(mu_);
    auto found = resources_.find(urn);
    // A resource whose mocks have not answered yet is not known either.
    if (found == resources_.end() || !found->second.ready)
      return Errorf("unknown resource %s", urn);
    return found->second.record;
  }

  const std::string project_;
  const std::string stack_;
  const std::shared_ptr<MockResourceMonitor> mocks_;
  // A URN claimed by a registration or read; `record` is set once the mocks have answered.
  struct Stored {
    bool ready = false;
    PropertyMap record;
  };
  // Every resource seen, by URN text. Registrations and reads arrive from many tasks at once;
  // the mocks are asked without the lock held.
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Stored> resources_;  // guarded by mu_
};

std::shared_ptr<kestrorpc::ResourceMonitorClient> newMockMonitor(
    std::string project, std::string stack, std::shared_ptr<MockResourceMonitor> mocks) {
  util::contract::Requiref(mocks != nullptr, "mocks", "a mock monitor needs mocks");
  return std::make_shared<mockMonitor>(std::move(project), std::move(stack), std::move(mocks));
}

bool isMockMonitor(const kestrorpc::ResourceMonitorClient* client) {
  return dynamic_cast<const mockMonitor*>(client) != nullptr;
}

}  // namespace kestro::mocks
