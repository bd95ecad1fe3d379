#include "kestro/dependency_resource.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/resource/urn.h"
#include "common/tokens/tokens.h"

namespace kestro {
namespace {

// A settled output of type O holding `v`, in `join`, with `self` as its one dependency.
template <class O>
O Settled(const std::shared_ptr<workGroup>& join, typename O::element_type v, bool known,
          std::shared_ptr<Resource> self) {
  O out(newOutputState(join, TypeOf<typename O::element_type>(), {std::move(self)}));
  out.getState()->resolve(Value::Of(std::move(v)), known, false, {});
  return out;
}

// A dependency resource over the state `State`: the URN value instead of an URN output.
template <class State>
class DependencyOf : public State {
 public:
  DependencyOf(std::shared_ptr<workGroup> join, kestro::URN urn)
      : join_(std::move(join)), urn_value_(std::move(urn)) {}

  URNOutput URN() const override { return Settled<URNOutput>(join_, urn_value_, true, self()); }

 protected:
  // The owning handle on this object (it is always made by make_shared).
  std::shared_ptr<Resource> self() const {
    return std::const_pointer_cast<Resource>(this->shared_from_this());
  }

  const std::shared_ptr<workGroup> join_;

 private:
  const kestro::URN urn_value_;
};

// A dependency custom or provider resource: the ID value instead of an ID output.
template <class State>
class DependencyWithID final : public DependencyOf<State> {
 public:
  DependencyWithID(std::shared_ptr<workGroup> join, kestro::URN urn, kestro::ID id)
      : DependencyOf<State>(std::move(join), std::move(urn)), id_value_(std::move(id)) {}

  // An empty ID is not known yet (a preview): the output is settled unknown.
  IDOutput ID() const override {
    return Settled<IDOutput>(this->join_, id_value_, !id_value_.empty(), this->self());
  }

 private:
  const kestro::ID id_value_;
};

// The member of the type token of `urn`, read without tripping the accessors' contract checks:
// the URN may come from outside (a resource reference).
std::string PackageFromURN(const URN& urn) {
  const resource::URN u(urn.String());
  if (!u.IsValid()) return "";
  const tokens::Type type = u.Type();
  if (std::count(type.String().begin(), type.String().end(), ':') == 1) return "";
  return type.Name().String();
}

}  // namespace

std::shared_ptr<ResourceState> newDependencyResource(std::shared_ptr<workGroup> join, URN urn) {
  auto res = std::make_shared<DependencyOf<ResourceState>>(std::move(join), std::move(urn));
  res->keepDep_ = true;
  return res;
}

std::shared_ptr<CustomResourceState> newDependencyCustomResource(std::shared_ptr<workGroup> join,
                                                                 URN urn, ID id) {
  return std::make_shared<DependencyWithID<CustomResourceState>>(std::move(join), std::move(urn),
                                                                 std::move(id));
}

std::shared_ptr<ProviderResourceState> newDependencyProviderResource(
    std::shared_ptr<workGroup> join, URN urn, ID id) {
  std::string pkg = PackageFromURN(urn);
  auto res = std::make_shared<DependencyWithID<ProviderResourceState>>(
      std::move(join), std::move(urn), std::move(id));
  res->pkg_ = std::move(pkg);
  return res;
}

}  // namespace kestro
