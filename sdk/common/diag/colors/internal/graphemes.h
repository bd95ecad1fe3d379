// Grapheme clusters and their display widths, for clamping coloured text to a terminal width.
//
// This is internal to the colour renderer: not part of the public API.
#ifndef KESTRO_COMMON_DIAG_COLORS_INTERNAL_GRAPHEMES_H_
#define KESTRO_COMMON_DIAG_COLORS_INTERNAL_GRAPHEMES_H_

#include <cstddef>
#include <string_view>

#include "kestro_diag_export.h"

namespace kestro::diag::colors::internal {

// One grapheme cluster (a user-perceived character) at the start of a text.
struct Cluster {
  size_t length = 0;  // bytes; 0 only for an empty text
  int width = 0;      // terminal columns: 0, 1 or 2
};

// The grapheme cluster that `text` starts with, by the Unicode segmentation rules (combining
// marks, emoji ZWJ sequences, flags and Hangul syllables stay with their base). An invalid UTF-8
// byte is a cluster of its own, one column wide, so a scan always advances.
//
// The width is that of the cluster's first rune of non-zero width under the East Asian width
// rules (wide and full-width runes take 2 columns, marks and controls 0), widened to 2 by an
// emoji presentation selector (U+FE0F) and for a pair of regional indicators (a flag).
[[nodiscard]] KESTRO_DIAG_EXPORT Cluster NextCluster(std::string_view text);

}  // namespace kestro::diag::colors::internal

#endif  // KESTRO_COMMON_DIAG_COLORS_INTERNAL_GRAPHEMES_H_
