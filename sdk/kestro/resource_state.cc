/*
 * Stores what a resource knows about itself and hands out copies of it under a shared lock.
 * Options and children sit in one block that is created on the first write needing it, so readers
 * treat a missing block as defaults. At the end of a run, `releaseOutputs` collects the outputs
 * through the virtual `takeOutputs`, resets the described fields, and lets the collected handles
 * go last.
 */
#include "kestro/resource_state.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/tokens/tokens.h"
#include "kestro/internal/child_set.h"

namespace kestro {

bool RegisteredOptions::empty() const {
  return providers.empty() && provider == nullptr && version.empty() && pluginDownloadURL.empty() &&
         aliases.empty() && transformations.empty();
}

struct ResourceState::OutOfLine {
  RegisteredOptions options;
  internal::childSet children;
};

ResourceState::ResourceState() = default;
// Defaulted here, where `OutOfLine` is complete, because the `unique_ptr` to it needs the full
// type to delete the block.
ResourceState::~ResourceState() = default;

ResourceState::OutOfLine& ResourceState::outOfLine() {
  // Once made, the block is never replaced, so the returned reference stays valid as long as the
  // resource.
  if (out_of_line_ == nullptr) out_of_line_ = std::make_unique<OutOfLine>();
  return *out_of_line_;
}

void ResourceState::setRegisteredOptions(RegisteredOptions options) {
  // The shortcut applies only without a block. If one exists, empty options must still be stored:
  // after a registration with version "2", skipping the write would leave "2" in place.
  if (out_of_line_ == nullptr && options.empty()) return;
  outOfLine().options = std::move(options);
}

URNOutput ResourceState::URN() const {
  std::shared_lock lock(m_);
  return urn_;
}

void ResourceState::addChild(std::shared_ptr<Resource> child) {
  if (child == nullptr) return;
  // A resource that was never added to any parent's children cannot be among these: nearly
  // every child is added once, to one parent, and is then appended without a search. The mark
  // is set under this parent's lock, so a second addition to this parent always sees it.
  ResourceState& child_state = child->state();
  std::unique_lock lock(m_);
  // `exchange` returns the earlier mark: false on a child's first addition anywhere, true
  // afterwards. A child added to a second parent therefore costs a search there even though it is
  // absent.
  const bool maybe_present =
      child_state.was_added_as_child_.exchange(true, std::memory_order_relaxed);
  outOfLine().children.insert(std::move(child), maybe_present);
}

void ResourceState::addTransformation(ResourceTransformation t) {
  std::unique_lock lock(m_);
  outOfLine().options.transformations.push_back(std::move(t));
}

std::vector<URNOutput> ResourceState::getAliases() const {
  std::shared_lock lock(m_);
  return out_of_line_ != nullptr ? out_of_line_->options.aliases : std::vector<URNOutput>();
}

std::vector<std::shared_ptr<Resource>> ResourceState::getChildren() const {
  std::shared_lock lock(m_);
  if (out_of_line_ == nullptr) return {};
  return out_of_line_->children.items();
}

std::string ResourceState::getName() const {
  std::shared_lock lock(m_);
  return name_;
}

std::string ResourceState::getPluginDownloadURL() const {
  std::shared_lock lock(m_);
  return out_of_line_ != nullptr ? out_of_line_->options.pluginDownloadURL : std::string();
}

std::shared_ptr<ProviderResource> ResourceState::getProvider() const {
  std::shared_lock lock(m_);
  return out_of_line_ != nullptr ? out_of_line_->options.provider : nullptr;
}

std::map<std::string, std::shared_ptr<ProviderResource>> ResourceState::getProviders() const {
  std::shared_lock lock(m_);
  if (out_of_line_ == nullptr) return {};
  return out_of_line_->options.providers;
}

std::vector<ResourceTransformation> ResourceState::getTransformations() const {
  std::shared_lock lock(m_);
  if (out_of_line_ == nullptr) return {};
  return out_of_line_->options.transformations;
}

std::string ResourceState::getVersion() const {
  std::shared_lock lock(m_);
  return out_of_line_ != nullptr ? out_of_line_->options.version : std::string();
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
  if (pkg.empty()) return nullptr;
  std::shared_lock lock(m_);
  if (out_of_line_ == nullptr) return nullptr;
  const auto& providers = out_of_line_->options.providers;
  auto it = providers.find(pkg.String());
  // The handle is copied before the lock is released, so the caller's provider survives a later
  // replacement of the options.
  return it == providers.end() ? nullptr : it->second;
}

// Expects `m_` to be held already and takes no lock itself. Each output is moved out rather than
// destroyed, leaving null outputs and an empty alias list behind.
void ResourceState::takeOutputs(std::vector<Output>& out) {
  out.push_back(std::exchange(urn_, URNOutput()));
  out.push_back(std::exchange(rawOutputs_, AnyOutput()));
  if (out_of_line_ == nullptr) return;
  std::vector<URNOutput>& aliases = out_of_line_->options.aliases;
  for (URNOutput& alias : aliases) out.push_back(std::move(alias));
  aliases.clear();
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
  // Field accessors cast this pointer straight to the concrete class, so it must be the address of
  // the whole object. With virtual bases, `this` may point elsewhere inside it.
  void* self = dynamic_cast<void*>(this);
  for (const Field& field : type_desc_->fields()) {
    const Type* t = field.type_desc();
    const TypeOps& ops = t->ops();
    if (!field.has_tag || ops.output_state == nullptr || ops.make == nullptr) continue;
    void* slot = field.access(self);
    // The extra reference keeps the state alive past the assignment below, so no parked task is
    // destroyed halfway through the reset. A field that is already null adds nothing.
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

void CustomResourceState::takeOutputs(std::vector<Output>& out) {
  // The base call must stay, or the URN, raw outputs and aliases would not be released for custom
  // resources.
  ResourceState::takeOutputs(out);
  out.push_back(std::exchange(id_, IDOutput()));
}

std::string ProviderResourceState::getPackage() const {
  std::shared_lock lock(m_);
  return pkg_;
}

}  // namespace kestro
