#include "common/workspace/initialize.h"

#include "common/encoding/marshaler.h"
#include "common/workspace/plugin_download_overrides.h"
#include "common/workspace/plugins.h"
#include "common/workspace/project_schema.h"
#include "common/workspace/source_control.h"

namespace kestro::workspace {

Error Initialize() {
  // Each table is a function-local static, built once however often (and from however many
  // threads) this runs; a failed step stops before the later ones are built.
  if (const auto& overrides = internal::pluginDownloadURLOverridesResult(); !overrides.ok()) {
    return overrides.error();
  }
  if (const auto& schema = internal::projectSchemaResult(); !schema.ok()) return schema.error();
  (void)Plugins();
  (void)pluginCache();
  (void)SourceControl();
  (void)encoding::Marshalers();
  return Error();
}

}  // namespace kestro::workspace
