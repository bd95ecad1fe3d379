/*
 * Builds one expression table on first call and never destroys it, so references stay valid.
 */
#include "common/workspace/source_control.h"

namespace kestro::workspace {

const SourceControlRegexps& SourceControl() {
  static const SourceControlRegexps* const regexps = new SourceControlRegexps();
  return *regexps;
}

}  // namespace kestro::workspace
