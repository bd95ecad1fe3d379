/*
 * Gives locked access to the record behind a resource and takes its outputs apart at the end of a
 * run. Accessors hold `m_` shared and return copies, so callers use the results after the lock is
 * gone; mutators hold it exclusively. Release works in two stages: the virtual `takeOutputs`
 * empties the state's own outputs under the lock, then the tagged fields of the concrete class are
 * reset through its type description.
 */
#include "kestro/resource_state.h"

#include <mutex>
#include <utility>

#include "common/tokens/tokens.h"

namespace kestro {

URNOutput ResourceState::URN() const {
  std::shared_lock lock(m_);
  return urn_;
}

void ResourceState::addChild(std::shared_ptr<Resource> child) {
  // Without this check a null would become a member of the set and come back from `getChildren`.
  if (child == nullptr) return;
  std::unique_lock lock(m_);
  children_.insert(std::move(child));
}

void ResourceState::addTransformation(ResourceTransformation t) {
  std::unique_lock lock(m_);
  transformations_.push_back(std::move(t));
}

std::vector<URNOutput> ResourceState::getAliases() const {
  std::shared_lock lock(m_);
  return aliases_;
}

std::vector<std::shared_ptr<Resource>> ResourceState::getChildren() const {
  std::shared_lock lock(m_);
  return std::vector<std::shared_ptr<Resource>>(children_.begin(), children_.end());
}

std::string ResourceState::getName() const {
  std::shared_lock lock(m_);
  return name_;
}

std::string ResourceState::getPluginDownloadURL() const {
  std::shared_lock lock(m_);
  return pluginDownloadURL_;
}

std::shared_ptr<ProviderResource> ResourceState::getProvider() const {
  std::shared_lock lock(m_);
  return provider_;
}

std::map<std::string, std::shared_ptr<ProviderResource>> ResourceState::getProviders() const {
  std::shared_lock lock(m_);
  return providers_;
}

std::vector<ResourceTransformation> ResourceState::getTransformations() const {
  std::shared_lock lock(m_);
  return transformations_;
}

std::string ResourceState::getVersion() const {
  std::shared_lock lock(m_);
  return version_;
}

bool ResourceState::keepDependency() const {
  std::shared_lock lock(m_);
  return keepDep_;
}

void ResourceState::setKeepDependency() {
  std::unique_lock lock(m_);
  keepDep_ = true;
}

std::shared_ptr<ProviderResource> ResourceState::GetProvider(std::string_view type) const {
  const tokens::PackageName pkg = tokens::PackageOfType(type);
  // Returns before the lookup, so even an entry stored under the empty name is not found: "aws:s3"
  // has two parts and yields null.
  if (pkg.empty()) return nullptr;
  std::shared_lock lock(m_);
  auto it = providers_.find(pkg.String());
  return it == providers_.end() ? nullptr : it->second;
}

void ResourceState::takeOutputs(std::vector<Output>& out) {
  out.push_back(std::exchange(urn_, URNOutput()));
  out.push_back(std::exchange(rawOutputs_, AnyOutput()));
  for (URNOutput& alias : aliases_) out.push_back(std::move(alias));
  aliases_.clear();
}

void ResourceState::releaseOutputs() {
  // The outputs are destroyed after the lock is given up: the last handle on a pending state
  // destroys the tasks parked on it, and those may reach this resource again.
  std::vector<Output> released;
  {
    std::unique_lock lock(m_);
    takeOutputs(released);
  }
  if (type_desc_ == nullptr) return;
  // The field accessors cast this pointer straight to the concrete class, so it must be the
  // address of the complete object, not of this base.
  void* self = dynamic_cast<void*>(this);
  for (const Field& field : type_desc_->fields()) {
    const Type* t = field.type_desc();
    const TypeOps& ops = t->ops();
    if (!field.has_tag || ops.output_state == nullptr || ops.make == nullptr) continue;
    void* slot = field.access(self);
    // A second handle goes into `released` first, so the assignment below does not drop the last
    // one while the fields are still being walked.
    if (std::shared_ptr<OutputState> state = ops.output_state(slot)) {
      released.emplace_back(std::move(state));
    }
    ops.assign(slot, ops.make().get());  // the null output
  }
}

IDOutput CustomResourceState::ID() const {
  std::shared_lock lock(m_);
  return id_;
}

// An override must call its base, or the URN, raw and alias outputs would keep the cycle alive.
void CustomResourceState::takeOutputs(std::vector<Output>& out) {
  ResourceState::takeOutputs(out);
  out.push_back(std::exchange(id_, IDOutput()));
}

std::string ProviderResourceState::getPackage() const {
  std::shared_lock lock(m_);
  return pkg_;
}

}  // namespace kestro
