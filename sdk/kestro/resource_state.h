// Resource states: the records behind the resource interfaces of resource.h.
//
// A resource class derives from exactly one of the three states and gets the interfaces from it:
//
//   ResourceState            components (and the base of the other two)
//   CustomResourceState      + the provider-assigned ID output
//   ProviderResourceState    + the package the provider serves
//
// The interfaces are inherited virtually, so a class deriving from `ProviderResourceState` is one
// `Resource`, one `CustomResource` and one `ProviderResource`:
//
//   class Bucket final : public kestro::CustomResourceState {
//    public:
//     kestro::StringOutput Arn;
//     static kestro::TypeDecl KestroDescribe() {
//       return kestro::ResourceDecl<Bucket>("aws.s3.Bucket").Field<&Bucket::Arn>("Arn", "arn");
//     }
//   };
//   auto bucket = std::make_shared<Bucket>();  // resources are held by shared_ptr
//
// Who writes what: registration (member functions of `Context`) fills the fields of the section
// "Registration writes these" on the task that registers the resource, holding `m_` exclusively
// (`std::unique_lock lock(state.m_)`). Every accessor reads under `m_` shared, so a resource
// registered a second time, or a stack transformation added while an apply registers a child on
// another thread, is not a data race. The children and the options of `RegisteredOptions` are
// private: they change only through `addChild`, `addTransformation` and `setRegisteredOptions`.
// `m_` is never held while calling out of the state, and never together with another lock.
//
// Size: a program keeps every resource object until the run ends, so the object holds inline only
// what nearly every resource has (its URN, raw outputs, name, class); the options few resources
// are registered with and the children, which only parents have, live in one block that a
// resource allocates when it first needs it.
//
// Lifetime: a registered resource holds its outputs, and each output lists the resource among
// its dependencies, so the two keep each other alive. `releaseOutputs` breaks that cycle when
// the run is over; dependency resources (dependency_resource.h) never form it.
#ifndef KESTRO_KESTRO_RESOURCE_STATE_H_
#define KESTRO_KESTRO_RESOURCE_STATE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/types/type.h"
#include "kestro/any_output.h"
#include "kestro/families.h"
#include "kestro/resource.h"
#include "kestro/shared_word_lock.h"
#include "kestro_runtime_export.h"

namespace kestro {

// The options a registration records on its resource, which accessors return and children
// inherit. Most resources are registered with none of them.
struct KESTRO_RUNTIME_EXPORT RegisteredOptions {
  // Providers by package name, inherited by children.
  std::map<std::string, std::shared_ptr<ProviderResource>> providers = {};
  // The provider of the resource itself, or null.
  std::shared_ptr<ProviderResource> provider = nullptr;
  // The provider version; empty for the default.
  std::string version = {};
  // Where the provider plug-in downloads from; empty for the default.
  std::string pluginDownloadURL = {};
  // The URNs of the resource's aliases.
  std::vector<URNOutput> aliases = {};
  // The resource's transformations followed by those inherited from its parent.
  std::vector<ResourceTransformation> transformations = {};

  // Whether every option is at its default (empty or null).
  bool empty() const;
};

// The state of every resource; the whole state of a component.
//
// Not copyable: a resource has identity (children, dependencies and options refer to the
// object), so it is held by `std::shared_ptr` and never copied.
class KESTRO_RUNTIME_EXPORT ResourceState : public virtual Resource {
 public:
  // The state of a resource not registered yet.
  ResourceState();
  // Not copyable (see above).
  ResourceState(const ResourceState&) = delete;
  ResourceState& operator=(const ResourceState&) = delete;
  ~ResourceState() override;

  // ---- Resource ------------------------------------------------------------------------------

  // `urn_`: the null output until registration has created it.
  URNOutput URN() const override;
  // Under the write lock, adds `child` to the children (a set by identity: adding twice keeps
  // one; a null child is ignored).
  void addChild(std::shared_ptr<Resource> child) override;
  // Under the write lock, appends to the registered options' transformations.
  void addTransformation(ResourceTransformation t) override;
  // Under the read lock, the registered options' aliases.
  std::vector<URNOutput> getAliases() const override;
  // Under the read lock, the children in the order they were first added; empty when there are
  // none.
  std::vector<std::shared_ptr<Resource>> getChildren() const override;
  // Under the read lock, `name_`.
  std::string getName() const override;
  // Under the read lock, the registered options' plug-in download URL.
  std::string getPluginDownloadURL() const override;
  // Under the read lock, the registered options' provider.
  std::shared_ptr<ProviderResource> getProvider() const override;
  // Under the read lock, the registered options' providers.
  std::map<std::string, std::shared_ptr<ProviderResource>> getProviders() const override;
  // Under the read lock, the registered options' transformations.
  std::vector<ResourceTransformation> getTransformations() const override;
  // Under the read lock, the registered options' version.
  std::string getVersion() const override;
  // Under the read lock, `keepDep_`.
  bool keepDependency() const override;
  // Under the write lock, sets `keepDep_`.
  void setKeepDependency() override;
  // This state itself.
  ResourceState& state() override { return *this; }
  const ResourceState& state() const override { return *this; }

  // ---- Provider selection --------------------------------------------------------------------

  // The entry of the registered providers for the package of the type token `type`: its first
  // ":"-separated part when it has exactly three ("aws" for "aws:s3/bucket:Bucket"); null for any
  // other token (the empty package has no entry).
  std::shared_ptr<ProviderResource> GetProvider(std::string_view type) const;

  // ---- End of the run ------------------------------------------------------------------------

  // Breaks the cycle between a registered resource and its outputs: resets the URN, raw-outputs
  // and alias outputs (and the ID of a custom resource) and every output field that `type_desc_`
  // lists to the null output. Handles that others still hold keep their outputs (and through
  // them this resource) alive; the object itself no longer does.
  // REQUIRES: no registration of this resource is in flight; `type_desc_` is null or describes
  // the object's dynamic class (registration records `TypeOf<R>()` of the class it registers).
  virtual void releaseOutputs();

  // ---- Registration writes these (holding m_ exclusively) ------------------------------------

  // Guards every field of this section, the registered options and the children.
  mutable SharedWordLock m_;
  // What keepDependency() returns.
  bool keepDep_ = false;

 private:
  // Whether this resource was ever added to the children of a resource (any resource: see
  // addChild). Written by the parent under the parent's lock, hence atomic. Declared here to
  // share the lock's word of padding.
  std::atomic<bool> was_added_as_child_{false};

 public:
  // The URN output; the null output until registration has created it.
  URNOutput urn_;
  // The whole output property map once registered.
  AnyOutput rawOutputs_;
  // The name the resource was registered with.
  std::string name_;
  // The description of the concrete class (see ResourceDecl), whose tagged output fields
  // registration fills; null until registration records it.
  const Type* type_desc_ = nullptr;

  // Replaces the registered options with `options` (a registration records all of them, so a
  // second registration drops what the first recorded). Options that are all empty take no
  // memory when nothing else is out of line yet. REQUIRES: the caller holds `m_` exclusively.
  void setRegisteredOptions(RegisteredOptions options);

 protected:
  // The outputs `releaseOutputs` takes out of the state; called holding `m_` exclusively.
  virtual void takeOutputs(std::vector<Output>& out);

 private:
  // The registered options and the children; null while both are empty.
  struct OutOfLine;
  // The out-of-line block, made when first written. REQUIRES: holding `m_` exclusively.
  OutOfLine& outOfLine();

  std::unique_ptr<OutOfLine> out_of_line_;  // guarded by m_
};

// The state of a resource managed by a provider.
class KESTRO_RUNTIME_EXPORT CustomResourceState : public ResourceState,
                                                  public virtual CustomResource {
 public:
  // `id_`: the null output until registration has created it.
  IDOutput ID() const override;

  // ---- Registration writes these (holding m_ exclusively) ------------------------------------

  // The provider-assigned ID.
  IDOutput id_;

 protected:
  void takeOutputs(std::vector<Output>& out) override;
};

// The state of a provider resource.
class KESTRO_RUNTIME_EXPORT ProviderResourceState : public CustomResourceState,
                                                    public virtual ProviderResource {
 public:
  // `pkg_`.
  std::string getPackage() const override;

  // ---- Registration writes these (holding m_ exclusively) ------------------------------------

  // The package this provider serves: its type token without "kestro:providers:".
  std::string pkg_;
};

// Builds the description of a resource class R: its name and its output fields with their
// property names, which registration fills (a field tagged with the empty name receives every
// property no other field claims and must be a `MapOutput`). Unlike `RecordDecl` it gives the
// type no make or copy operations, because resources are never made or copied as values.
template <class R>
class ResourceDecl {
 public:
  static_assert(std::is_base_of_v<ResourceState, R>, "a resource class derives from a state");

  // The description of R named `name` (its type token), with no fields yet.
  explicit ResourceDecl(std::string name) : decl_(Kind::kRecord, std::move(name)) {}

  // Adds the output member M with its declared name and its property name (`kestro` tag).
  template <auto M>
  ResourceDecl& Field(std::string name, std::string tag) {
    using Member = std::remove_cvref_t<decltype(std::declval<R&>().*M)>;
    static_assert(std::is_base_of_v<Output, Member>, "a resource's fields are outputs");
    decl_.AddField(kestro::Field{std::move(name), &TypeOf<Member>, std::move(tag), true,
                                 [](void* r) -> void* { return &(static_cast<R*>(r)->*M); }, "",
                                 false});
    return *this;
  }

  // The declaration built, for KestroDescribe to return.
  operator TypeDecl() const { return decl_; }  // NOLINT(google-explicit-constructor)

 private:
  TypeDecl decl_;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_RESOURCE_STATE_H_
