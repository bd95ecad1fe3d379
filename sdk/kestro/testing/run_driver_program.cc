// Test-only: a deployment program whose body the test picks with KESTRO_TEST_BODY, so that the
// run driver can be exercised as the engine launches programs (environment in, exit status out).
//   ok        declares nothing
//   export    exports "x" twice (the second value wins) and a secret "s"
//   fail      returns the error "boom"
//   config    requires the missing setting "profile"
//   register  registers a custom resource "thing" of type "test:index:Thing"
#include <cstdlib>
#include <memory>
#include <string>

#include "kestro/config/config.h"
#include "kestro/internal/context_state.h"
#include "kestro/resource_state.h"
#include "kestro/run.h"

namespace {

class Thing final : public kestro::CustomResourceState {
 public:
  static kestro::TypeDecl KestroDescribe() { return kestro::ResourceDecl<Thing>("test.Thing"); }
};

kestro::Error Body(kestro::Context& ctx) {
  const char* which = std::getenv("KESTRO_TEST_BODY");
  const std::string body = which != nullptr ? which : "ok";
  if (body == "export") {
    ctx.Export("x", kestro::String("first"));
    ctx.Export("x", kestro::String("second"));
    auto secret =
        kestro::newOutput<kestro::StringOutput>(kestro::internal::stateOf(ctx).join(), {});
    secret.getState()->fulfill(kestro::Value::Of(std::string("hidden")), true, true, {},
                               kestro::Error());
    ctx.Export("s", secret);
  } else if (body == "fail") {
    return kestro::NewError("boom");
  } else if (body == "config") {
    (void)kestro::config::Require(ctx, "profile");
  } else if (body == "register") {
    return ctx.RegisterResource("test:index:Thing", "thing", kestro::Input(),
                                std::make_shared<Thing>());
  }
  return kestro::Error();
}

}  // namespace

int main() {
  kestro::Run(Body);
  return 0;
}
