// The deployment program: a remote component hands out an aws provider, and a bucket is
// declared through it.
#include <memory>
#include <string>

#include "kestro/aws/s3/bucket.h"
#include "kestro/config/config.h"
#include "kestro/run.h"
#include "metaprovider/configurer.h"

namespace {

// Reads two settings, registers the component, asks it for a provider and declares the bucket
// through that provider, each step using what an earlier one produced. A step that returns an
// error ends the body at once, so the resources after it are not declared.
kestro::Error Body(kestro::Context& ctx) {
  const std::string& project = ctx.Project();
  // For project "proj" the key is "proj:profile". Require returns a plain string, so a missing key
  // is not reported through the returns below.
  std::string profile = kestro::config::Require(ctx, project + ":profile");
  std::string region = kestro::config::Require(ctx, project + ":region");

  auto configurer = metaprovider::NewConfigurer(
      ctx, "configurer",
      metaprovider::ConfigurerArgs{.AwsProfile = kestro::String(profile),
                                   .AwsRegion = kestro::String(region)});
  if (!configurer.ok()) return configurer.error();

  auto provider = (*configurer)->AwsProvider(ctx);
  if (!provider.ok()) return provider.error();

  auto bucket = kestro::aws::s3::NewBucket(ctx, "my-bucket-12709", std::nullopt,
                                           {kestro::Provider(*provider)});
  if (!bucket.ok()) return bucket.error();

  ctx.Export("bucketID", (*bucket)->ID());
  return kestro::Error();
}

}  // namespace

int main() {
  // Run ends the process itself when the body fails, so the 0 below is the status of success.
  kestro::Run(Body);
  return 0;
}
