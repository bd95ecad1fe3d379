// Rendering of colour directives (see colors.h) as ANSI escape sequences, or their removal.
//
// Example:
//   const std::string text = std::string(colors::Red) + "x" + colors::Reset;
//   Colorize(colors::Always, text);  // "\x1b[38;5;1mx\x1b[0m"
//   Colorize(colors::Never, text);   // "x"
#ifndef KESTRO_COMMON_DIAG_COLORS_COLORIZE_H_
#define KESTRO_COMMON_DIAG_COLORS_COLORIZE_H_

#include <string>
#include <string_view>

#include "common/diag/colors/colors.h"
#include "kestro_diag_export.h"

namespace kestro::diag::colors {

// `ColorizeWithMaxWidth(mode, text, -1)`: renders every directive of `text`, with no width limit.
//
// REQUIRES: `mode` is `Always`, `Never` or `Raw`.
[[nodiscard]] KESTRO_DIAG_EXPORT std::string Colorize(std::string_view mode, std::string_view text);

// Renders `text` by `mode`: `Raw` returns it unchanged; `Never` removes its directives; `Always`
// writes each known directive as ESC "[" codes "m" (the codes of colors.h).
//
// A text is scanned for "<{%" ... "%}>" pairs. An opener without a closer is not a directive: it
// and everything after it are text. A directive that is not one of colors.h is removed in both
// modes (the output of `Always` differs from that of `Never` only by escape sequences), so text
// that carries outside data never stops the program.
//
// When `max_width` is not negative the visible text is clamped:
//  - a text without directives keeps whole grapheme clusters from its start while their display
//    width (East Asian wide characters count 2) stays at most `max_width`;
//  - a text with directives keeps its first `max_width` grapheme clusters, counting one per
//    cluster; the directives up to the cut are written, and when the text is cut a `Reset` is
//    rendered after it unless `Reset` was the last directive written.
//
// REQUIRES: `mode` is `Always`, `Never` or `Raw` (else the contract failure
// "Unexpected colorization value: <mode>").
[[nodiscard]] KESTRO_DIAG_EXPORT std::string ColorizeWithMaxWidth(std::string_view mode,
                                                                  std::string_view text,
                                                                  int max_width);

}  // namespace kestro::diag::colors

#endif  // KESTRO_COMMON_DIAG_COLORS_COLORIZE_H_
