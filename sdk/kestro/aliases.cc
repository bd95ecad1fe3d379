// Aliases of resources: collapsing them to URN outputs and mapping them to request messages.
#include "kestro/aliases.h"

#include <string_view>
#include <utility>

#include "common/resource/urn.h"
#include "common/tokens/tokens.h"
#include "kestro/context.h"
#include "kestro/internal/context_state.h"
#include "kestro/lift.h"
#include "kestro/output_state.h"
#include "kestro/resource.h"

namespace kestro {
namespace {

// `in`, or the plain string `fallback` when `in` is empty.
StringInput OrDefault(const StringInput& in, const std::string& fallback) {
  if (!in.empty()) return in;
  return String(fallback);
}

// `in` as a string output; an empty handle reads as the empty string.
StringOutput AsStringOutput(const StringInput& in) {
  return in.empty() ? String("").ToStringOutput() : in.ToStringOutput();
}

// `v` without the any-holders around it.
Value Unwrapped(Value v) {
  while (const Any* held = v.As<Any>()) v = held->value();
  return v;
}

// The text of a string value; the empty value reads as the empty string.
Result<std::string> StringOf(const Value& value) {
  const Value v = Unwrapped(value);
  if (v.empty()) return std::string();
  if (v.type()->kind() != Kind::kString || v.type()->ops().get_string == nullptr) {
    return NewError("must be a string");
  }
  return std::string(v.type()->ops().get_string(v.data()));
}

// The truth of a boolean value; the empty value reads as false.
Result<bool> BoolOf(const Value& value) {
  const Value v = Unwrapped(value);
  if (v.empty()) return false;
  if (v.type()->kind() != Kind::kBool || v.type()->ops().get_bool == nullptr) {
    return NewError("must be a bool");
  }
  return v.type()->ops().get_bool(v.data());
}

// The string a part of a joined list holds (the zero string for a null part).
std::string PartText(const Any& part) {
  Result<std::string> text = StringOf(part.value());
  return text.ok() ? std::move(text).value() : std::string();
}

bool PartBool(const Any& part) {
  Result<bool> b = BoolOf(part.value());
  return b.ok() && *b;
}

// Whether `urn` names the root stack, which contributes no parent type to the URNs below it.
bool IsStackURN(const std::string& urn) {
  const resource::URN parsed(urn);
  return parsed.IsValid() && std::string_view(parsed.QualifiedType()) == tokens::kStackType;
}

// Awaits the input a handle holds: the chain of an output, or a plain value as it is (known).
internal::Task<Awaited> AwaitHeld(Value held, CallContext cc) {
  if (holdsOutput(held)) {
    // The suspended frame keeps no reference of its own to the state it waits on.
    std::shared_ptr<OutputState> state = getOutputState(held);
    held = Value();
    Awaited a = co_await AwaitChain(std::move(state), std::move(cc));
    co_return a;
  }
  Awaited a;
  a.value = std::move(held);
  a.known = true;
  co_return a;
}

// The value of one string field of an alias specification: empty when the input is absent or
// null; otherwise it must be known, not secret and a string. `format` wraps every failure.
internal::Task<Result<std::string>> ResolveSpecString(const StringInput& in,
                                                      std::string_view format, CallContext cc) {
  if (in.empty()) co_return std::string();
  Awaited a = co_await AwaitHeld(in.value(), std::move(cc));
  Error err = a.err;
  if (!err && !a.known) err = NewError("must be known");
  if (!err && a.secret) err = NewError("must not be secret");
  if (!err) {
    Result<std::string> text = StringOf(a.value);
    if (text.ok()) co_return text;
    err = text.error();
  }
  co_return Errorf(format, err);
}

}  // namespace

URNOutput CreateURN(StringInput name, StringInput type, StringInput parent, StringInput project,
                    StringInput stack) {
  const Value joined = All({AsStringOutput(parent), AsStringOutput(stack), AsStringOutput(project),
                            AsStringOutput(type), AsStringOutput(name)});
  return joined.As<ArrayOutput>()->ApplyT([](const std::vector<Any>& parts) -> Result<URN> {
    const std::string parent = PartText(parts[0]);
    const std::string stack = PartText(parts[1]);
    const std::string project = PartText(parts[2]);
    const std::string type = PartText(parts[3]);
    const std::string name = PartText(parts[4]);
    std::string prefix;
    if (!parent.empty() && !IsStackURN(parent)) {
      // The parent URN comes from the engine or the program: a malformed one is an error of
      // this alias, not of the runtime.
      const size_t cut = parent.rfind(resource::kURNNameDelimiter);
      if (cut == std::string::npos) {
        return Errorf("Expected 'parent' string '%s' to contain '::'", parent);
      }
      prefix = parent.substr(0, cut);
      prefix += resource::kURNTypeDelimiter;
    } else {
      prefix = std::string(resource::kURNPrefix) + stack + "::" + project + "::";
    }
    return URN(prefix + type + "::" + name);
  });
}

URNOutput inheritedChildAlias(const std::string& childName, const std::string& parentName,
                              StringInput childType, const std::string& project,
                              const std::string& stack, URNOutput parentAlias) {
  StringInput alias_name = String(childName);
  if (childName.starts_with(parentName)) {
    // The child is named after its parent: under the parent's old name it had the old name with
    // the same suffix.
    alias_name = parentAlias.ApplyT([suffix = childName.substr(parentName.size())](const URN& urn) {
      const std::string_view text(urn);
      const size_t cut = text.rfind(resource::kURNNameDelimiter);
      std::string old(cut == std::string_view::npos
                          ? text
                          : text.substr(cut + resource::kURNNameDelimiter.size()));
      return old + suffix;
    });
  }
  return CreateURN(std::move(alias_name), std::move(childType), parentAlias, String(project),
                   String(stack));
}

Result<URNOutput> collapseToURN(const Alias& alias, const std::string& defaultName,
                                const std::string& defaultType,
                                const std::shared_ptr<Resource>& defaultParent,
                                const std::string& defaultProject,
                                const std::string& defaultStack) {
  if (!alias.URN.empty()) return alias.URN.ToURNOutput();

  const int parents = (alias.Parent != nullptr ? 1 : 0) + (alias.ParentURN.empty() ? 0 : 1) +
                      (alias.NoParent.empty() ? 0 : 1);
  if (parents > 1) {
    return NewError("alias can specify Parent, ParentURN or NoParent but not more then one");
  }

  auto default_parent = [&]() -> StringInput {
    if (defaultParent) return defaultParent->URN();
    return String("");
  };
  StringInput parent;
  if (alias.Parent) {
    parent = alias.Parent->URN();
  } else if (!alias.ParentURN.empty()) {
    parent = alias.ParentURN.ToURNOutput();
  } else if (!alias.NoParent.empty()) {
    const Value joined = All({alias.NoParent.ToBoolOutput(), AsStringOutput(default_parent())});
    parent = joined.As<ArrayOutput>()->ApplyT([](const std::vector<Any>& parts) {
      return PartBool(parts[0]) ? std::string() : PartText(parts[1]);
    });
  } else {
    parent = default_parent();
  }

  return CreateURN(OrDefault(alias.Name, defaultName), OrDefault(alias.Type, defaultType),
                   std::move(parent), OrDefault(alias.Project, defaultProject),
                   OrDefault(alias.Stack, defaultStack));
}

Result<std::vector<URNOutput>> collapseAliases(Context& ctx, const std::vector<Alias>& aliases,
                                               const std::string& type, const std::string& name,
                                               const std::shared_ptr<Resource>& parent) {
  const std::string project = ctx.Project();
  const std::string stack = ctx.Stack();
  std::vector<URNOutput> own;
  own.reserve(aliases.size());
  for (const Alias& alias : aliases) {
    Result<URNOutput> urn = collapseToURN(alias, name, type, parent, project, stack);
    if (!urn.ok()) return Errorf("error collapsing alias to URN: %w", urn.error());
    own.push_back(std::move(urn).value());
  }
  if (!parent) return own;

  std::vector<URNOutput> all = own;
  const std::string parent_name = parent->getName();
  for (const URNOutput& parent_alias : parent->getAliases()) {
    all.push_back(
        inheritedChildAlias(name, parent_name, String(type), project, stack, parent_alias));
    // The collapse of an own alias is the same whichever parent alias it is combined with.
    for (const URNOutput& urn : own) {
      all.push_back(urn.ApplyT([=](const URN& collapsed) -> Result<URNOutput> {
        const resource::URN parsed{std::string(std::string_view(collapsed))};
        if (!parsed.IsValid()) {
          return Errorf("cannot inherit alias %q: not a valid URN", std::string_view(collapsed));
        }
        return inheritedChildAlias(std::string(parsed.Name()), parent_name,
                                   String(std::string(std::string_view(parsed.Type()))), project,
                                   stack, parent_alias);
      }));
    }
  }
  return all;
}

internal::Task<Error> resolveAliasParent(Context& ctx, const Alias& alias,
                                         kestrorpc::Alias::Spec* spec) {
  Value parent_urn;
  if (!alias.ParentURN.empty()) {
    parent_urn = alias.ParentURN.value();
  } else if (alias.Parent) {
    parent_urn = Value::Of(alias.Parent->URN());
  }

  if (parent_urn.empty()) {
    if (alias.NoParent.empty()) {
      spec->set_noparent(false);
      co_return Error();
    }
    Awaited a = co_await AwaitHeld(alias.NoParent.value(), ctx.callContext());
    Error err = a.err;
    // The engine is sent a plain flag: an unknown or secret one cannot travel in it.
    if (!err && !a.known) err = NewError("must be known");
    if (!err && a.secret) err = NewError("must not be secret");
    bool no_parent = false;
    if (!err) {
      Result<bool> b = BoolOf(a.value);
      if (b.ok()) {
        no_parent = *b;
      } else {
        err = b.error();
      }
    }
    if (err) co_return Errorf("alias NoParent field could not be resolved: %w", err);
    spec->set_noparent(no_parent);
    co_return Error();
  }

  Awaited a = co_await AwaitHeld(std::move(parent_urn), ctx.callContext());
  if (a.err) co_return Errorf("alias parent could not be resolved: %w", a.err);
  if (a.known && a.secret) co_return NewError("alias parent urn must not be secret");
  if (!a.known) co_return NewError("alias parent urn must be known");
  Result<std::string> text = StringOf(a.value);
  if (!text.ok()) co_return Errorf("alias parent could not be resolved: %w", text.error());
  spec->set_parenturn(std::move(text).value());
  co_return Error();
}

internal::Task<Result<std::vector<kestrorpc::Alias>>> mapAliases(Context& ctx,
                                                                 std::vector<Alias> aliases,
                                                                 std::string type, std::string name,
                                                                 std::shared_ptr<Resource> parent) {
  std::vector<kestrorpc::Alias> out;
  out.reserve(aliases.size());

  if (internal::stateOf(ctx).supportsAliasSpecs()) {
    // The engine applies the defaults: absent parts travel as empty strings.
    for (const Alias& alias : aliases) {
      kestrorpc::Alias msg;
      if (!alias.URN.empty()) {
        Awaited a = co_await AwaitHeld(alias.URN.value(), ctx.callContext());
        if (a.err) co_return Errorf("alias urn could not be resolved: %w", a.err);
        Result<std::string> urn = a.known ? StringOf(a.value) : Result<std::string>(std::string());
        if (!urn.ok()) co_return Errorf("alias urn could not be resolved: %w", urn.error());
        msg.set_urn(std::move(urn).value());
        out.push_back(std::move(msg));
        continue;
      }
      kestrorpc::Alias::Spec* spec = msg.mutable_spec();
      Result<std::string> alias_name = co_await ResolveSpecString(
          alias.Name, "alias name could not be resolved: %w", ctx.callContext());
      if (!alias_name.ok()) co_return alias_name.error();
      Result<std::string> alias_type = co_await ResolveSpecString(
          alias.Type, "alias type could not be resolved: %w", ctx.callContext());
      if (!alias_type.ok()) co_return alias_type.error();
      Result<std::string> alias_project = co_await ResolveSpecString(
          alias.Project, "alias project could not be resolved: %w", ctx.callContext());
      if (!alias_project.ok()) co_return alias_project.error();
      Result<std::string> alias_stack = co_await ResolveSpecString(
          alias.Stack, "alias stack could not be resolved: %w", ctx.callContext());
      if (!alias_stack.ok()) co_return alias_stack.error();
      spec->set_name(std::move(alias_name).value());
      spec->set_type(std::move(alias_type).value());
      spec->set_project(std::move(alias_project).value());
      spec->set_stack(std::move(alias_stack).value());
      Error parent_err = co_await resolveAliasParent(ctx, alias, spec);
      if (parent_err) co_return Errorf("alias parent could not be resolved: %w", parent_err);
      out.push_back(std::move(msg));
    }
    co_return out;
  }

  Result<std::vector<URNOutput>> urns = collapseAliases(ctx, aliases, type, name, parent);
  if (!urns.ok()) co_return Errorf("failed to collapse alias combinations: %w", urns.error());
  for (const URNOutput& urn : urns.value()) {
    Awaited a = co_await AwaitChain(urn.getState(), ctx.callContext());
    if (a.err) co_return Errorf("error waiting for alias URN to resolve: %w", a.err);
    Result<std::string> text = a.known ? StringOf(a.value) : Result<std::string>(std::string());
    if (!text.ok()) co_return Errorf("error waiting for alias URN to resolve: %w", text.error());
    kestrorpc::Alias msg;
    msg.set_urn(std::move(text).value());
    out.push_back(std::move(msg));
  }
  co_return out;
}

}  // namespace kestro
