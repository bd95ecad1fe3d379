/*
 * Finds the first grapheme cluster of a text by decoding rune by rune and asking utf8proc whether
 * a break falls between neighbours; callers advance by its length to walk a whole text.
 */
#include "common/diag/colors/internal/graphemes.h"

#include <utf8proc.h>

#include "common/util/utf8.h"

namespace kestro::diag::colors::internal {
namespace {

constexpr uint32_t kEmojiPresentation = 0xFE0F;

bool IsRegionalIndicator(uint32_t code) { return code >= 0x1F1E6 && code <= 0x1F1FF; }

}  // namespace

Cluster NextCluster(std::string_view text) {
  const utf8::Rune first = utf8::Decode(text);
  if (!first.valid) return {first.length, first.length == 0 ? 0 : 1};

  Cluster cluster{first.length, utf8proc_charwidth(static_cast<utf8proc_int32_t>(first.code))};
  const bool flag = IsRegionalIndicator(first.code);
  // Carried from call to call, since breaks in emoji ZWJ sequences and flags depend on more than
  // two neighbouring runes.
  utf8proc_int32_t state = 0;
  uint32_t previous = first.code;
  while (cluster.length < text.size()) {
    const utf8::Rune next = utf8::Decode(text.substr(cluster.length));
    // An invalid byte ends the cluster and is left to be the next one.
    if (!next.valid) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(next.code), &state)) {
      break;
    }
    cluster.length += next.length;
    previous = next.code;
    if (cluster.width == 0) {
      cluster.width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(next.code));
    }
    if (next.code == kEmojiPresentation || (flag && IsRegionalIndicator(next.code))) {
      cluster.width = 2;
    }
  }
  return cluster;
}

}  // namespace kestro::diag::colors::internal
