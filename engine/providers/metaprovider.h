// The emulated `metaprovider` provider: the remote component "metaprovider:index:Configurer"
// (inputs "awsProfile" and "awsRegion") and its method "metaprovider:index:Configurer/awsProvider",
// which registers an `aws` provider as a child of the component, configured with the component's
// profile and region, and returns it as the resource reference "resource".
#ifndef KESTRO_ENGINE_PROVIDERS_METAPROVIDER_H_
#define KESTRO_ENGINE_PROVIDERS_METAPROVIDER_H_

#include <memory>

#include "engine/providers/provider.h"
#include "kestro_engine_providers_export.h"

namespace kestro::engine {

KESTRO_ENGINE_PROVIDERS_EXPORT std::shared_ptr<ProviderPlugin> NewMetaproviderPlugin(
    const ProviderHost& host);

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_PROVIDERS_METAPROVIDER_H_
