/*
 * Compiles the source-control expressions once, on first use, and shares one set that is never
 * freed.
 */
#include "common/workspace/source_control.h"

#include "common/util/contract/contract.h"

namespace kestro::workspace {

const SourceControlRegexps& SourceControl() {
  static const SourceControlRegexps* const regexps = [] {
    auto* r = new SourceControlRegexps();
    // A field added to SourceControlRegexps must be listed here too, or its pattern goes
    // unchecked.
    for (const RE2* re : {&r->cloudSSHRegexp, &r->azureSSHRegexp, &r->legacyAzureHostRegexp,
                          &r->commitHashRegexp}) {
      util::contract::Assertf(re->ok(), "expression %q does not compile: %s", re->pattern(),
                              re->error());
    }
    return r;
  }();
  return *regexps;
}

}  // namespace kestro::workspace
