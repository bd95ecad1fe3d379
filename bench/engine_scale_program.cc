// The deployment program at scale, written with the generated bindings: the remote component
// hands out an aws provider, and "<project>:count" buckets "bucket-<i>" are declared through it.
// Run by engine_scale_bench with the argument "bindings".
#include <cstdlib>
#include <memory>
#include <string>

#include "kestro/aws/s3/bucket.h"
#include "kestro/config/config.h"
#include "kestro/run.h"
#include "metaprovider/configurer.h"

namespace {

kestro::Error Body(kestro::Context& ctx) {
  const std::string& project = ctx.Project();
  const int count = std::atoi(kestro::config::Require(ctx, project + ":count").c_str());
  auto configurer = metaprovider::NewConfigurer(
      ctx, "configurer",
      metaprovider::ConfigurerArgs{
          .AwsProfile = kestro::String(kestro::config::Require(ctx, project + ":profile")),
          .AwsRegion = kestro::String(kestro::config::Require(ctx, project + ":region"))});
  if (!configurer.ok()) return configurer.error();
  auto provider = (*configurer)->AwsProvider(ctx);
  if (!provider.ok()) return provider.error();
  for (int i = 0; i < count; ++i) {
    auto bucket = kestro::aws::s3::NewBucket(ctx, "bucket-" + std::to_string(i), std::nullopt,
                                             {kestro::Provider(*provider)});
    if (!bucket.ok()) return bucket.error();
    if (i == 0) ctx.Export("bucketID", (*bucket)->ID());
  }
  return kestro::Error();
}

}  // namespace

int main() {
  kestro::Run(Body);
  return 0;
}
