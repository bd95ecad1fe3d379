// Aliases of resources: the URNs their earlier identities collapse to, and the alias list of a
// registration request.
//
// An `Alias` (alias.h) names a resource's old URN or describes its old identity by parts; every
// part left out defaults to the resource's current one. Registration turns the aliases into two
// things:
//   - URN outputs stored on the resource's state (`collapseToURN`, on the caller's task), which
//     the resource's children inherit (`collapseAliases`, `inheritedChildAlias`);
//   - the `kestrorpc::Alias` messages of the request (`mapAliases`, on the registration task):
//     full specifications when the monitor supports "aliasSpecs", else the URNs computed here.
//
//   // A resource renamed from "old", still under the same parent:
//   Result<URNOutput> urn = collapseToURN(Alias{.Name = String("old")}, "new", "pkg:mod:T",
//                                         parent, ctx.Project(), ctx.Stack());
//
// The building functions (`collapseToURN`, `CreateURN`, `inheritedChildAlias`,
// `collapseAliases`) never wait: they join and apply outputs, so their results belong to the work
// groups of the outputs they are made from. `mapAliases` and `resolveAliasParent` wait, by
// suspending their task, and must run on a registration's task.
//
// The root stack contributes no parent type to a URN: a parent URN whose qualified type is
// "kestro:kestro:Stack" counts as no parent in `CreateURN`, so aliases of top-level resources
// collapse to top-level URNs whichever way the stack reaches them (the implicit parent of a
// registration, an explicit parent option, or a `ParentURN`).
#ifndef KESTRO_KESTRO_ALIASES_H_
#define KESTRO_KESTRO_ALIASES_H_

#include <memory>
#include <string>
#include <vector>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro/alias.h"
#include "kestro/alias.pb.h"
#include "kestro/families.h"
#include "kestro/internal/task.h"
#include "kestro_runtime_export.h"

namespace kestro {

class Context;
class Resource;

// The URN output `alias` stands for:
//   - its `URN` when set (every other field is then ignored);
//   - else the URN made by `CreateURN` from its `Name` and `Type` (defaults: `defaultName`,
//     `defaultType`), its parent and its `Project` and `Stack` (defaults: `defaultProject`,
//     `defaultStack`). The parent is the URN of `Parent`, or `ParentURN`, or none when `NoParent`
//     is true; when none of the three is set, or `NoParent` is false, it is the URN of
//     `defaultParent` (none when that is null).
// Fails with "alias can specify Parent, ParentURN or NoParent but not more then one" when more
// than one of `Parent`, `ParentURN` and `NoParent` is set (an `URN` alias is never checked).
// Never waits.
[[nodiscard]] KESTRO_RUNTIME_EXPORT Result<URNOutput> collapseToURN(
    const Alias& alias, const std::string& defaultName, const std::string& defaultType,
    const std::shared_ptr<Resource>& defaultParent, const std::string& defaultProject,
    const std::string& defaultStack);

// The URN output that resolves, once all five inputs do, to
//   - with an empty parent: "urn:kestro:" + stack + "::" + project + "::" + type + "::" + name;
//   - else: the parent up to its last "::", "$", type, "::", name (stack and project come from
//     the parent's URN then). A parent whose qualified type is the stack's counts as empty.
// A non-empty parent without "::" rejects the output with "Expected 'parent' string '%s' to
// contain '::'". An empty input handle reads as the empty string. Unknown-ness, secrecy and the
// dependencies of the inputs carry over. Never waits.
[[nodiscard]] KESTRO_RUNTIME_EXPORT URNOutput CreateURN(StringInput name, StringInput type,
                                                        StringInput parent, StringInput project,
                                                        StringInput stack);

// The URN under which a child named `childName`, of type `childType`, existed when its parent
// (named `parentName`) had the identity `parentAlias`: the child's URN under that old parent
// URN. When the child's name begins with the parent's name, the old name is the parent alias's
// name (the text after its last "::") followed by the rest of the child's name; otherwise the
// child's name unchanged. Never waits.
[[nodiscard]] KESTRO_RUNTIME_EXPORT URNOutput inheritedChildAlias(
    const std::string& childName, const std::string& parentName, StringInput childType,
    const std::string& project, const std::string& stack, URNOutput parentAlias);

// Every alias URN of a resource of type `type` named `name` under `parent` (null for none), in
// this order: each of `aliases` collapsed with the resource's name, type and parent and the
// context's project and stack; then, for each alias URN of the parent in the parent's order, the
// inherited alias (`inheritedChildAlias`) followed by one combination per own alias (the own
// alias's name and type under that parent alias). A collapse failure is returned as "error
// collapsing alias to URN: %w". A combination whose own alias URN is not a valid URN rejects
// that one output with "cannot inherit alias %q: not a valid URN". Never waits.
[[nodiscard]] KESTRO_RUNTIME_EXPORT Result<std::vector<URNOutput>> collapseAliases(
    Context& ctx, const std::vector<Alias>& aliases, const std::string& type,
    const std::string& name, const std::shared_ptr<Resource>& parent);

// The alias messages of the registration request of a resource of type `type` named `name`
// under `parent` (null for none), one per alias when the monitor supports alias specifications:
//   - an `URN` alias: its awaited URN ("alias urn could not be resolved: %w"; an unknown URN is
//     sent as the empty string);
//   - otherwise a `spec` of the awaited `Name`, `Type`, `Project` and `Stack`, in that order,
//     without defaults (an absent or null input is the empty string; the engine applies the
//     defaults). A failure is "alias <field> could not be resolved: %w" around the input's error,
//     or around "must be known", "must not be secret" or "must be a string"; then the parent
//     filled by `resolveAliasParent` ("alias parent could not be resolved: %w").
// Without alias specifications: one `urn` alias per output of `collapseAliases` ("failed to
// collapse alias combinations: %w"), in order, each awaited ("error waiting for alias URN to
// resolve: %w"; an unknown URN is sent as the empty string).
// REQUIRES: runs on a task (the registration's); suspends on outputs, never blocks a thread.
[[nodiscard]] KESTRO_RUNTIME_EXPORT internal::Task<Result<std::vector<kestrorpc::Alias>>>
mapAliases(Context& ctx, std::vector<Alias> aliases, std::string type, std::string name,
           std::shared_ptr<Resource> parent);

// Fills the parent of `spec` from `alias`: `parentUrn` from `ParentURN` when set, else from the
// URN of `Parent` when set (this order, without an error when both or `NoParent` are set too);
// otherwise `noParent`, the awaited value of `NoParent` or false when it is absent.
// Errors: "alias NoParent field could not be resolved: %w" (around the input's error, "must be
// known", "must not be secret" or "must be a bool"; a null value reads as false); "alias parent
// could not be resolved: %w" when waiting for the parent URN fails; "alias parent urn must not be
// secret"; "alias parent urn must be known".
// REQUIRES: runs on a task; `alias` and `spec` outlive it.
[[nodiscard]] KESTRO_RUNTIME_EXPORT internal::Task<Error> resolveAliasParent(
    Context& ctx, const Alias& alias, kestrorpc::Alias::Spec* spec);

}  // namespace kestro

#endif  // KESTRO_KESTRO_ALIASES_H_
