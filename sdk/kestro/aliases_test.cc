/*
 * Checks how aliases collapse to URN outputs and how they are mapped to request messages,
 * comparing both with literal URNs and exact error texts. The helpers build outputs that are
 * already settled, unknown, secret or rejected, and resources that carry such outputs as URN and
 * aliases, so nothing has to be registered first. The building functions are called directly and
 * their outputs awaited; `mapAliases` is a task and is run to its end by `Map`. `MockContext`
 * picks which branch of `mapAliases` runs, through the monitor's answer to the "aliasSpecs" probe.
 * The last test alone leaves inputs pending, to see the task suspend and resume.
 */
#include "kestro/aliases.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "kestro/context.h"
#include "kestro/internal/context_state.h"
#include "kestro/mocks/mocks.h"
#include "kestro/resource_state.h"
#include "kestro/testing/forwarding_monitor.h"
#include "kestro/testing/func_mocks.h"

namespace kestro {
namespace {

// The type `Map` passes for the resource, and the default type in the collapse tests; it shows up
// in an expected URN unless an alias or a case brings its own type.
constexpr char kType[] = "pkg:index:Thing";
// Its qualified type is the stack's, so `CreateURN` must treat this non-empty parent like an empty
// one.
constexpr char kStackURN[] = "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev";
// As a parent it contributes everything before its last "::", that is
// "urn:kestro:dev::proj::pkg:index:Comp", followed by "$" and the child's type.
constexpr char kParentURN[] = "urn:kestro:dev::proj::pkg:index:Comp::parent";

// ---- Outputs and resources --------------------------------------------------------------------

URNOutput Settled(const std::string& urn, bool known = true, bool secret = false,
                  std::shared_ptr<workGroup> join = nullptr) {
  // `join` is the work group the output belongs to; null means none, which is what most tests want
  // because they settle the output right here.
  URNOutput out = newOutput<URNOutput>(std::move(join), {});
  // An unknown output resolves with the empty value, so `urn` is ignored when `known` is false.
  out.getState()->resolve(known ? Value::Of(URN(urn)) : Value(), known, secret, {});
  return out;
}
// Resolved but unknown, which is different from pending: waiting for it returns at once and
// without an error. It also serves as a string input, as in the alias `Stack` case below.
URNOutput Unknown() { return Settled("", false); }
// A rejected output. Functions that only build outputs still succeed with it; the message surfaces
// when the output is awaited.
URNOutput Failed(const std::string& message) {
  URNOutput out = newOutput<URNOutput>(nullptr, {});
  out.getState()->reject(NewError(message));
  return out;
}
// The string counterpart of `Settled`, always without a work group; `s` is ignored when `known` is
// false.
StringOutput SettledString(const std::string& s, bool known = true, bool secret = false) {
  StringOutput out = newOutput<StringOutput>(nullptr, {});
  out.getState()->resolve(known ? Value::Of(s) : Value(), known, secret, {});
  return out;
}

// A component that stands registered: its name, URN and alias URNs are set.
std::shared_ptr<ResourceState> Registered(const std::string& name, URNOutput urn,
                                          std::vector<URNOutput> aliases = {}) {
  // Sets just what alias code reads from a parent: the name (for the prefix test of inherited
  // aliases), the URN, and the alias URNs its children inherit. No registration request is
  // involved.
  auto r = std::make_shared<ResourceState>();
  r->name_ = name;
  r->urn_ = std::move(urn);
  r->setRegisteredOptions({.aliases = std::move(aliases)});
  return r;
}

// What awaiting one output gave, flattened so a test can compare plain fields. An empty `err`
// means the output was not rejected.
struct Read {
  bool known = false;
  bool secret = false;
  std::string text;
  std::string err;
};
// Waits for `out` on the calling thread, so the output must already be settled or be derived from
// settled ones; a pending output would hold the test here.
Read Await(const URNOutput& out) {
  Awaited a = awaitWithContext(CallContext::Background(), out);
  Read r{a.known, a.secret, "", a.err ? a.err.Message() : ""};
  // An unknown or rejected output holds no URN, and `text` then stays empty. Tests check `known`
  // or `err` to tell these cases from a URN that is really empty.
  if (const URN* urn = a.value.As<URN>()) r.text = std::string(std::string_view(*urn));
  return r;
}
// Keeps one entry per output, in order. A rejected output becomes "error: " plus its message, so a
// single failure neither shifts the other entries nor hides them. An unknown output reads as the
// empty string.
std::vector<std::string> Texts(const std::vector<URNOutput>& outs) {
  std::vector<std::string> texts;
  for (const URNOutput& o : outs) {
    Read r = Await(o);
    texts.push_back(r.err.empty() ? r.text : "error: " + r.err);
  }
  return texts;
}

// ---- Contexts ---------------------------------------------------------------------------------

// Answers the "aliasSpecs" probe with true and forwards everything else to the mock monitor.
class AliasSpecsMonitor final : public test_mocks::ForwardingMonitor {
 public:
  using ForwardingMonitor::ForwardingMonitor;

 protected:
  void StartSupportsFeature(const CallContext& ctx, kestrorpc::SupportsFeatureRequest request,
                            kestrorpc::Callback<kestrorpc::SupportsFeatureResponse> done) override {
    // `done` is called before this method returns, and the early return keeps the request from
    // being forwarded too, which would answer the same call twice.
    if (request.id() == "aliasSpecs") {
      kestrorpc::SupportsFeatureResponse yes;
      yes.set_hassupport(true);
      done(std::move(yes));
      return;
    }
    ForwardingMonitor::StartSupportsFeature(ctx, std::move(request), std::move(done));
  }
};

// A context of project "proj" and stack "dev" over the mock monitor, with or without alias
// specifications.
std::unique_ptr<Context> MockContext(bool alias_specs) {
  // Project and stack are the defaults `collapseAliases` takes from the context, hence the
  // "dev::proj" in the expected URNs.
  RunInfo info;
  info.Project = "proj";
  info.Stack = "dev";
  info.Mocks = std::make_shared<test_mocks::FuncMocks>();
  if (alias_specs) {
    // The wrapper goes around the mock client, so only the feature probe changes. Without it the
    // mock's own answer stands, and the check below expects that to be no support.
    info.wrapResourceMonitorClient = [](std::shared_ptr<kestrorpc::ResourceMonitorClient> inner)
        -> std::shared_ptr<kestrorpc::ResourceMonitorClient> {
      return std::make_shared<AliasSpecsMonitor>(std::move(inner));
    };
  }
  Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), std::move(info));
  EXPECT_TRUE(ctx.ok()) << ctx.error().Message();
  // Guards the premise of the tests: with the wrong answer `mapAliases` would take its other
  // branch, and later failures would be hard to read. The `ctx.ok() &&` keeps a failed context
  // from being dereferenced.
  EXPECT_EQ(ctx.ok() && internal::stateOf(**ctx).supportsAliasSpecs(), alias_specs);
  // Null after a failure, so each test asserts on the pointer before it uses the context.
  return ctx.ok() ? std::move(*ctx) : nullptr;
}

// Runs `mapAliases` to completion, since it must run on a task. The inputs have to be settled
// beforehand, as the caller is the one waiting. The resource type is fixed to `kType`; `parent`
// and `name` matter only without alias specifications, where the defaults are applied on this
// side.
Result<std::vector<kestrorpc::Alias>> Map(Context& ctx, std::vector<Alias> aliases,
                                          std::shared_ptr<Resource> parent = nullptr,
                                          const std::string& name = "thing") {
  return internal::RunSync(mapAliases(ctx, std::move(aliases), kType, name, std::move(parent)));
}

// ---- CreateURN --------------------------------------------------------------------------------

TEST(CreateURNTest, BuildsTopLevelAndChildURNs) {
  struct Case {
    const char* parent;
    const char* want;
  };
  // For a real parent the text after its last "::" is cut and "$", type and name are appended:
  // "…pkg:index:Comp::p" becomes "…pkg:index:Comp$pkg:index:Thing::n". A parent that already has a
  // "$" chain keeps it, because only its name is dropped.
  const Case cases[] = {
      {"", "urn:kestro:dev::proj::pkg:index:Thing::n"},
      // Stack and project come from the parent's URN, not from the inputs.
      {"urn:kestro:old::other::pkg:index:Comp::p",
       "urn:kestro:old::other::pkg:index:Comp$pkg:index:Thing::n"},
      {"urn:kestro:dev::proj::a:b:C$pkg:index:Comp::p",
       "urn:kestro:dev::proj::a:b:C$pkg:index:Comp$pkg:index:Thing::n"},
      // The stack contributes no parent type.
      {kStackURN, "urn:kestro:dev::proj::pkg:index:Thing::n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    // "proj" and "dev" are passed in every case, so the "old::other" row shows that they are
    // ignored once a real parent is present.
    Read r = Await(
        CreateURN(String("n"), String(kType), String(c.parent), String("proj"), String("dev")));
    EXPECT_TRUE(r.known);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.text, c.want);
  }
}

TEST(CreateURNTest, CarriesUnknownAndSecretInputsAndRejectsAParentWithoutSeparator) {
  // One unknown part makes the whole URN unknown. That is not an error, so `err` must stay empty.
  Read unknown = Await(CreateURN(SettledString("", false), String(kType), String(""),
                                 String("proj"), String("dev")));
  EXPECT_FALSE(unknown.known);
  EXPECT_EQ(unknown.err, "");

  // Secrecy of a single part marks the whole URN, yet the text is still computed in full.
  Read secret = Await(CreateURN(String("n"), String(kType), String(""),
                                SettledString("p", true, true), String("dev")));
  EXPECT_TRUE(secret.secret);
  EXPECT_EQ(secret.text, "urn:kestro:dev::p::pkg:index:Thing::n");

  // A malformed parent (it may come from the engine) is an error, not a crash.
  Read bad = Await(
      CreateURN(String("n"), String(kType), String("no-separator"), String("proj"), String("dev")));
  // The call itself returns normally; the error is produced when the parts are joined and arrives
  // through the output.
  EXPECT_EQ(bad.err, "Expected 'parent' string 'no-separator' to contain '::'");
}

// ---- collapseToURN ----------------------------------------------------------------------------

TEST(CollapseToURNTest, FillsAbsentPartsWithTheDefaults) {
  // Three kinds of parent: the default one, a different one for `Parent`, and the stack, which
  // must leave no trace in the child's type.
  auto parent = Registered("parent", Settled(kParentURN));
  auto other = Registered("other", Settled("urn:kestro:dev::proj::x:y:Z::other"));
  auto stack = Registered("proj-dev", Settled(kStackURN));
  struct Case {
    const char* what;
    Alias alias;
    std::shared_ptr<Resource> default_parent;
    const char* want;
  };
  // The resource is "new" of type `kType`, so "new" in an expected URN means the name was
  // defaulted and "old" means the alias supplied it. The two `NoParent` rows share one default
  // parent: true drops it, false falls back to it. The last row sets two parent fields as well and
  // still succeeds, because a `URN` alias returns before the parent fields are counted.
  const Case cases[] = {
      {"name only, top level", Alias{.Name = String("old")}, nullptr,
       "urn:kestro:dev::proj::pkg:index:Thing::old"},
      {"name only, under the default parent", Alias{.Name = String("old")}, parent,
       "urn:kestro:dev::proj::pkg:index:Comp$pkg:index:Thing::old"},
      {"the stack as default parent", Alias{.Name = String("old")}, stack,
       "urn:kestro:dev::proj::pkg:index:Thing::old"},
      {"type, stack and project",
       Alias{.Type = String("a:b:Old"), .Stack = String("s"), .Project = String("p")}, nullptr,
       "urn:kestro:s::p::a:b:Old::new"},
      {"NoParent true", Alias{.NoParent = Bool(true)}, parent,
       "urn:kestro:dev::proj::pkg:index:Thing::new"},
      {"NoParent false keeps the default parent", Alias{.NoParent = Bool(false)}, parent,
       "urn:kestro:dev::proj::pkg:index:Comp$pkg:index:Thing::new"},
      {"Parent", Alias{.Parent = other}, parent,
       "urn:kestro:dev::proj::x:y:Z$pkg:index:Thing::new"},
      {"ParentURN", Alias{.ParentURN = URN("urn:kestro:dev::proj::x:y:Z::other")}, parent,
       "urn:kestro:dev::proj::x:y:Z$pkg:index:Thing::new"},
      {"URN wins over everything",
       Alias{.URN = URN("urn:kestro:a::b::c:d:E::f"),
             .Name = String("x"),
             .Parent = other,
             .NoParent = Bool(true)},
       parent, "urn:kestro:a::b::c:d:E::f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<URNOutput> urn = collapseToURN(c.alias, "new", kType, c.default_parent, "proj", "dev");
    // Only conflicting parent fields fail here; failures of the inputs would show in the awaited
    // output instead.
    ASSERT_TRUE(urn.ok()) << urn.error().Message();
    Read r = Await(*urn);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.text, c.want);
  }
}

TEST(CollapseToURNTest, RefusesMoreThanOneParentField) {
  auto other = Registered("other", Settled(kParentURN));
  // Fields are counted by presence, not by value, which is why the last case is refused although
  // its `NoParent` is false.
  const Alias cases[] = {
      Alias{.Parent = other, .NoParent = Bool(true)},
      Alias{.Parent = other, .ParentURN = URN(kParentURN)},
      Alias{.ParentURN = URN(kParentURN), .NoParent = Bool(false)},
  };
  for (const Alias& alias : cases) {
    Result<URNOutput> urn = collapseToURN(alias, "new", kType, nullptr, "proj", "dev");
    ASSERT_FALSE(urn.ok());
    EXPECT_EQ(urn.error().Message(),
              "alias can specify Parent, ParentURN or NoParent but not more then one");
  }
}

TEST(CollapseToURNTest, AnUnregisteredParentGivesAnUnknownURN) {
  auto unregistered = std::make_shared<ResourceState>();  // its URN is the null output
  Result<URNOutput> urn =
      collapseToURN(Alias{.Name = String("old")}, "new", kType, unregistered, "proj", "dev");
  ASSERT_TRUE(urn.ok());
  // The missing parent URN reads as unknown and makes the collapsed URN unknown. Treating it as
  // "no parent" would yield a wrong top-level URN.
  Read r = Await(*urn);
  EXPECT_FALSE(r.known);
  EXPECT_EQ(r.err, "");
}

// ---- Inheritance ------------------------------------------------------------------------------

TEST(InheritedChildAliasTest, RenamesChildrenNamedAfterTheirParent) {
  const URNOutput parent_alias = Settled("urn:kestro:dev::proj::pkg:index:Comp::oldparent");
  // "parent-bucket" begins with "parent", so the suffix "-bucket" moves onto the alias's name
  // "oldparent", giving "oldparent-bucket".
  EXPECT_EQ(Await(inheritedChildAlias("parent-bucket", "parent", String(kType), "proj", "dev",
                                      parent_alias))
                .text,
            "urn:kestro:dev::proj::pkg:index:Comp$pkg:index:Thing::oldparent-bucket");
  // "bucket" does not begin with "parent", so the name stays. The type prefix still comes from the
  // old parent.
  EXPECT_EQ(
      Await(inheritedChildAlias("bucket", "parent", String(kType), "proj", "dev", parent_alias))
          .text,
      "urn:kestro:dev::proj::pkg:index:Comp$pkg:index:Thing::bucket");
}

TEST(CollapseAliasesTest, CombinesOwnAliasesWithEveryParentAlias) {
  // `collapseAliases` takes only project and stack from the context, so support for alias
  // specifications plays no part here.
  std::unique_ptr<Context> ctx = MockContext(false);
  ASSERT_NE(ctx, nullptr);
  // The second alias differs in type as well as name, to show that each combination takes the type
  // prefix of the parent alias it belongs to and not of the parent's current URN.
  auto parent = Registered("parent", Settled(kParentURN),
                           {Settled("urn:kestro:dev::proj::pkg:index:Comp::p1"),
                            Settled("urn:kestro:dev::proj::pkg:index:OldComp::p2")});
  Result<std::vector<URNOutput>> urns =
      collapseAliases(*ctx, {Alias{.Name = String("parent-old")}}, kType, "parent-new", parent);
  ASSERT_TRUE(urns.ok()) << urns.error().Message();
  // One own alias and two parent aliases give 1 + 2 * (1 + 1) = 5 URNs. Under p1 the child
  // "parent-new" keeps the suffix "-new" and becomes "p1-new"; the own alias contributes its name
  // "parent-old", which becomes "p1-old" by the same rule.
  EXPECT_EQ(Texts(*urns), (std::vector<std::string>{
                              // its own alias
                              "urn:kestro:dev::proj::pkg:index:Comp$pkg:index:Thing::parent-old",
                              // under p1: inherited, then combined with the own alias
                              "urn:kestro:dev::proj::pkg:index:Comp$pkg:index:Thing::p1-new",
                              "urn:kestro:dev::proj::pkg:index:Comp$pkg:index:Thing::p1-old",
                              // under p2
                              "urn:kestro:dev::proj::pkg:index:OldComp$pkg:index:Thing::p2-new",
                              "urn:kestro:dev::proj::pkg:index:OldComp$pkg:index:Thing::p2-old",
                          }));

  // An own URN alias that is not a URN cannot be combined; that combination alone fails.
  Result<std::vector<URNOutput>> odd =
      collapseAliases(*ctx, {Alias{.URN = URN("garbage")}}, kType, "x", parent);
  // The call succeeds because a `URN` alias is passed on unchecked; its validity is tested only
  // when it is combined with a parent alias.
  ASSERT_TRUE(odd.ok());
  std::vector<std::string> texts = Texts(*odd);
  // The order is own alias, then inherited and combined for the first parent alias, then the same
  // pair for the second. Index 2 is therefore the first combination, while "garbage" itself stays
  // at index 0 unchanged.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "garbage");
  EXPECT_EQ(texts[2], "error: cannot inherit alias \"garbage\": not a valid URN");

  Result<std::vector<URNOutput>> bad =
      collapseAliases(*ctx, {Alias{.Parent = parent, .NoParent = Bool(true)}}, kType, "x", nullptr);
  // Unlike the malformed URN above, conflicting parent fields fail the whole call and no list is
  // returned.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "error collapsing alias to URN: alias can specify Parent, ParentURN or NoParent but "
            "not more then one");
}

TEST(CollapseAliasesTest, OutputsJoinTheWorkGroupsOfWhatTheyAreMadeFrom) {
  std::unique_ptr<Context> ctx = MockContext(false);
  ASSERT_NE(ctx, nullptr);
  // A parent registered in the context: its URN output counts in the context's group.
  auto parent =
      Registered("parent", Settled(kParentURN, true, false, internal::stateOf(*ctx).join()));
  Result<std::vector<URNOutput>> child =
      collapseAliases(*ctx, {Alias{.Name = String("old")}}, kType, "new", parent);
  ASSERT_TRUE(child.ok());
  // The alias is derived from the parent's URN and so lands in the same group; anyone waiting for
  // the context's group also waits for the alias.
  EXPECT_EQ((*child)[0].getState()->join(), internal::stateOf(*ctx).join());
  // Made of plain values only: no group.
  Result<std::vector<URNOutput>> top =
      collapseAliases(*ctx, {Alias{.Name = String("old")}}, kType, "new", nullptr);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ((*top)[0].getState()->join(), nullptr);
  EXPECT_EQ(Await((*child)[0]).text, "urn:kestro:dev::proj::pkg:index:Comp$pkg:index:Thing::old");
  // Waits until the work counted in the context's group is done, while the context is still alive.
  internal::stateOf(*ctx).join()->Wait();
}

// ---- mapAliases without alias specifications --------------------------------------------------

TEST(MapAliasesTest, WithoutSpecsSendsTheCollapsedURNs) {
  std::unique_ptr<Context> ctx = MockContext(false);
  ASSERT_NE(ctx, nullptr);
  // Registered without aliases, so it adds no inherited entries: two aliases in, two messages out.
  auto stack = Registered("proj-dev", Settled(kStackURN));
  // Registration passes the stack when the options name no parent: the URN stays top-level.
  Result<std::vector<kestrorpc::Alias>> top =
      Map(*ctx, {Alias{.Name = String("old")}, Alias{.URN = Unknown()}}, stack);
  ASSERT_TRUE(top.ok()) << top.error().Message();
  ASSERT_EQ(top->size(), 2u);
  EXPECT_EQ((*top)[0].urn(), "urn:kestro:dev::proj::pkg:index:Thing::old");
  // Presence is checked apart from the text, because an empty `urn` that was set differs from a
  // message with no `urn` at all. The unknown alias keeps its place in the list.
  EXPECT_TRUE((*top)[1].has_urn());  // an unknown URN is sent empty
  EXPECT_EQ((*top)[1].urn(), "");

  // Neither aliases nor a parent to inherit from: an empty list and no error.
  Result<std::vector<kestrorpc::Alias>> none = Map(*ctx, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(MapAliasesTest, WithoutSpecsReportsCollapseAndWaitFailures) {
  std::unique_ptr<Context> ctx = MockContext(false);
  ASSERT_NE(ctx, nullptr);
  // A rejected URN collapses without complaint, since collapsing never waits. The failure appears
  // only in the later wait, as the message prefix shows.
  Result<std::vector<kestrorpc::Alias>> failed = Map(*ctx, {Alias{.URN = Failed("boom")}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "error waiting for alias URN to resolve: boom");

  auto p = Registered("p", Settled(kParentURN));
  // This one fails before any output is awaited. The two prefixes come from `mapAliases` and
  // `collapseAliases`, outermost first.
  Result<std::vector<kestrorpc::Alias>> collapse =
      Map(*ctx, {Alias{.Parent = p, .ParentURN = URN(kParentURN)}});
  ASSERT_FALSE(collapse.ok());
  EXPECT_EQ(collapse.error().Message(),
            "failed to collapse alias combinations: error collapsing alias to URN: alias can "
            "specify Parent, ParentURN or NoParent but not more then one");
}

// ---- mapAliases with alias specifications -----------------------------------------------------

TEST(MapAliasesTest, WithSpecsSendsThePartsWithoutDefaults) {
  std::unique_ptr<Context> ctx = MockContext(true);
  ASSERT_NE(ctx, nullptr);
  auto p = Registered("p", Settled(kParentURN));
  // `p` is passed as the resource's parent and "thing" as its name, but neither may show up in the
  // first message: on this path defaults are left to the engine.
  Result<std::vector<kestrorpc::Alias>> got =
      Map(*ctx,
          {Alias{.Name = String("old")}, Alias{.URN = URN("urn:kestro:a::b::c:d:E::f")},
           Alias{.Type = SettledString("a:b:C"),
                 .NoParent = Bool(true),
                 .Stack = String("s"),
                 .Project = String("p")},
           Alias{.Parent = p},
           // ParentURN wins over Parent and NoParent without an error.
           Alias{.Parent = Registered("q", Settled("urn:kestro:dev::proj::q:q:Q::q")),
                 .ParentURN = URN(kParentURN),
                 .NoParent = Bool(true)}},
          p);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // One message per alias and none for combinations with parent aliases, unlike the path without
  // specifications.
  ASSERT_EQ(got->size(), 5u);

  const kestrorpc::Alias::Spec& name_only = (*got)[0].spec();
  EXPECT_EQ(name_only.name(), "old");
  EXPECT_EQ(name_only.type(), "");
  EXPECT_EQ(name_only.stack(), "");
  EXPECT_EQ(name_only.project(), "");
  // `noParent` is set explicitly even when it is false, so the parent case is never left unset.
  // Checking `noparent()` alone would not notice the difference, because an unset field reads as
  // false too.
  EXPECT_EQ(name_only.parent_case(), kestrorpc::Alias::Spec::kNoParent);
  EXPECT_FALSE(name_only.noparent());

  EXPECT_EQ((*got)[1].urn(), "urn:kestro:a::b::c:d:E::f");

  // `Type` came in as an output and the others as plain values; both kinds must end up as the same
  // text.
  const kestrorpc::Alias::Spec& parts = (*got)[2].spec();
  EXPECT_EQ(parts.name(), "");
  EXPECT_EQ(parts.type(), "a:b:C");
  EXPECT_EQ(parts.stack(), "s");
  EXPECT_EQ(parts.project(), "p");
  EXPECT_TRUE(parts.noparent());

  // `Parent` has no field of its own in the message: its awaited URN is sent as `parentUrn`. In
  // the last alias `ParentURN` is looked at first, so the URN of "q" must not appear.
  EXPECT_EQ((*got)[3].spec().parenturn(), kParentURN);
  EXPECT_EQ((*got)[4].spec().parenturn(), kParentURN);
}

TEST(MapAliasesTest, WithSpecsRefusesValuesThatCannotTravelAsText) {
  std::unique_ptr<Context> ctx = MockContext(true);
  ASSERT_NE(ctx, nullptr);
  struct Case {
    const char* what;
    Alias alias;
    const char* want;
  };
  // Where "alias parent could not be resolved" occurs twice, the inner one is from
  // `resolveAliasParent`, which failed to wait, and the outer one is added by `mapAliases`. An
  // unknown `URN` alias has no row because it is sent as an empty string and not refused.
  const Case cases[] = {
      {"secret name", Alias{.Name = SettledString("n", true, true)},
       "alias name could not be resolved: must not be secret"},
      {"unknown type", Alias{.Type = SettledString("", false)},
       "alias type could not be resolved: must be known"},
      {"failed project", Alias{.Project = Failed("no project")},
       "alias project could not be resolved: no project"},
      {"unknown stack", Alias{.Stack = Unknown()},
       "alias stack could not be resolved: must be known"},
      {"failed URN", Alias{.URN = Failed("gone")}, "alias urn could not be resolved: gone"},
      {"unknown parent URN", Alias{.ParentURN = Unknown()},
       "alias parent could not be resolved: alias parent urn must be known"},
      {"secret parent URN", Alias{.ParentURN = Settled(kParentURN, true, true)},
       "alias parent could not be resolved: alias parent urn must not be secret"},
      {"failed parent URN", Alias{.Parent = Registered("p", Failed("no parent"))},
       "alias parent could not be resolved: alias parent could not be resolved: no parent"},
      {"unregistered parent", Alias{.Parent = std::make_shared<ResourceState>()},
       "alias parent could not be resolved: alias parent urn must be known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One alias per call, so that the error can only come from the field under test: mapping stops
    // at the first failure.
    Result<std::vector<kestrorpc::Alias>> got = Map(*ctx, {c.alias});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(MapAliasesTest, WithSpecsNoParentMustBeAKnownPlainFlag) {
  std::unique_ptr<Context> ctx = MockContext(true);
  ASSERT_NE(ctx, nullptr);
  // An unknown flag carries no value, so the `true` below is used only when `known` is set.
  auto flag = [](bool known, bool secret) {
    BoolOutput out = newOutput<BoolOutput>(nullptr, {});
    out.getState()->resolve(known ? Value::Of(true) : Value(), known, secret, {});
    return out;
  };
  // A known, plain output is accepted just like a literal `Bool`; being an output is not what gets
  // the next two refused.
  Result<std::vector<kestrorpc::Alias>> ok = Map(*ctx, {Alias{.NoParent = flag(true, false)}});
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_TRUE((*ok)[0].spec().noparent());

  Result<std::vector<kestrorpc::Alias>> unknown =
      Map(*ctx, {Alias{.NoParent = flag(false, false)}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(),
            "alias parent could not be resolved: alias NoParent field could not be resolved: must "
            "be known");
  // The value is known here, so secrecy alone causes the refusal. The flag travels as a plain
  // boolean that could not carry the mark.
  Result<std::vector<kestrorpc::Alias>> secret = Map(*ctx, {Alias{.NoParent = flag(true, true)}});
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().Message(),
            "alias parent could not be resolved: alias NoParent field could not be resolved: must "
            "not be secret");
}

TEST(MapAliasesTest, WaitsForPendingInputsOnItsTask) {
  std::unique_ptr<Context> ctx = MockContext(true);
  ASSERT_NE(ctx, nullptr);
  // Both outputs start pending. `mapAliases` awaits the name before the parent, so it suspends on
  // the name first.
  StringOutput name = newOutput<StringOutput>(nullptr, {});
  URNOutput parent = newOutput<URNOutput>(nullptr, {});
  std::promise<Result<std::vector<kestrorpc::Alias>>> done;
  // The lambda captures nothing: a coroutine's captures live in the closure object and not in its
  // frame. `aliases` is taken by value because the braced list at the call is gone after that
  // statement, while the context and the promise are referenced and must outlive the task.
  auto run = [](Context& c, std::vector<Alias> aliases,
                std::promise<Result<std::vector<kestrorpc::Alias>>>& out) -> internal::Task<void> {
    out.set_value(co_await mapAliases(c, std::move(aliases), kType, "thing", nullptr));
  };
  internal::Spawn(run(*ctx, {Alias{.Name = name, .ParentURN = parent}}, done));
  std::future<Result<std::vector<kestrorpc::Alias>>> result = done.get_future();
  // A zero wait only polls. The name is unresolved at this point, so the result cannot be ready
  // however the task is scheduled.
  EXPECT_NE(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  // Lets the task get past the name; it still cannot finish before the parent URN is resolved too.
  name.getState()->resolve(Value::Of(std::string("old")), true, false, {});
  parent.getState()->resolve(Value::Of(URN(kParentURN)), true, false, {});
  // Blocks until the task has set the promise, which also keeps the referenced locals alive for as
  // long as `mapAliases` uses them.
  Result<std::vector<kestrorpc::Alias>> got = result.get();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ((*got)[0].spec().name(), "old");
  EXPECT_EQ((*got)[0].spec().parenturn(), kParentURN);
}

}  // namespace
}  // namespace kestro
