// The emulated `aws` provider: S3 buckets kept as directories on the local disk.
//
// A provider resource of type "kestro:providers:aws" is configured by "profile" and "region"
// (both required). Buckets (`aws:s3/bucket:Bucket`) live under
// `<data_dir>/s3/<bucket-name>/`; the name is the input `bucket`, or `bucketPrefix` plus a random
// suffix, or else the resource's name, "-" and seven random lowercase hex digits. It is also the
// bucket's ID. A name must be a valid bucket name (3 to 63 of [a-z0-9.-], starting and ending
// with a letter or digit, no ".."), so no name or ID can reach outside the data directory.
#ifndef KESTRO_ENGINE_PROVIDERS_AWS_H_
#define KESTRO_ENGINE_PROVIDERS_AWS_H_

#include <memory>
#include <string_view>

#include "engine/providers/provider.h"
#include "kestro_engine_providers_export.h"

namespace kestro::engine {

KESTRO_ENGINE_PROVIDERS_EXPORT std::shared_ptr<ProviderPlugin> NewAwsPlugin(
    const ProviderHost& host);

// Whether `name` is a valid bucket name.
KESTRO_ENGINE_PROVIDERS_EXPORT bool IsValidBucketName(std::string_view name);

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_PROVIDERS_AWS_H_
