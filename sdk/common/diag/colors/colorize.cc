#include "common/diag/colors/colorize.h"

#include <utility>

#include "common/diag/colors/internal/graphemes.h"
#include "common/util/contract/contract.h"
#include "common/util/logging/logging.h"

namespace kestro::diag::colors {
namespace {

struct EscapeCodes {
  std::string_view directive;
  std::string_view codes;
};

constexpr EscapeCodes kEscapeCodes[] = {
    {Reset, "0"},
    {Bold, "1"},
    {Underline, "4"},
    {Black, "38;5;0"},
    {Red, "38;5;1"},
    {Green, "38;5;2"},
    {Yellow, "38;5;3"},
    {Blue, "38;5;4"},
    {Magenta, "38;5;5"},
    {Cyan, "38;5;6"},
    {BrightRed, "38;5;9"},
    {BrightGreen, "38;5;10"},
    {BrightBlue, "38;5;12"},
    {BrightMagenta, "38;5;13"},
    {BrightCyan, "38;5;14"},
    {RedBackground, "48;5;1"},
    {GreenBackground, "48;5;2"},
    {YellowBackground, "48;5;3"},
    {BlueBackground, "48;5;4"},
};

// One step of the scan: the text before the next directive, and that directive (empty when the
// text runs to the end of the input).
struct Piece {
  std::string_view text;
  std::string_view directive;
};

class DirectiveScanner {
 public:
  explicit DirectiveScanner(std::string_view input) : rest_(input) {}

  bool done() const { return rest_.empty(); }

  // REQUIRES: !done().
  Piece Next() {
    const size_t open = rest_.find(DirectiveOpen);
    // The closer is looked for from the opener itself, so "<{%}>" is a (unknown) directive.
    const size_t close =
        open == std::string_view::npos ? std::string_view::npos : rest_.find(DirectiveClose, open);
    if (close == std::string_view::npos) {
      // No directive, or an opener that is never closed: the rest is text.
      return {std::exchange(rest_, std::string_view()), {}};
    }
    const size_t end = close + sizeof(DirectiveClose) - 1;
    const Piece piece{rest_.substr(0, open), rest_.substr(open, end - open)};
    rest_.remove_prefix(end);
    return piece;
  }

 private:
  std::string_view rest_;
};

// Writes `directive` as `mode` renders it; returns false when it is not a known directive.
bool RenderDirective(std::string_view directive, bool always, std::string& out) {
  for (const EscapeCodes& entry : kEscapeCodes) {
    if (entry.directive != directive) continue;
    if (always) {
      out += "\x1b[";
      out += entry.codes;
      out += 'm';
    }
    return true;
  }
  util::logging::V(3).Infof("Unrecognized color code: %q", directive);
  return false;
}

// The longest prefix of `text` made of whole grapheme clusters whose display width is at most
// `max_width`.
std::string_view ClampToWidth(std::string_view text, int max_width) {
  size_t end = 0;
  int width = 0;
  while (end < text.size()) {
    const internal::Cluster cluster = internal::NextCluster(text.substr(end));
    if (width + cluster.width > max_width) break;
    width += cluster.width;
    end += cluster.length;
  }
  return text.substr(0, end);
}

}  // namespace

std::string Colorize(std::string_view mode, std::string_view text) {
  return ColorizeWithMaxWidth(mode, text, -1);
}

std::string ColorizeWithMaxWidth(std::string_view mode, std::string_view text, int max_width) {
  if (mode == Raw) return std::string(text);
  if (mode != Always && mode != Never) {
    util::contract::Failf("Unexpected colorization value: %v", mode);
  }
  const bool always = mode == Always;

  DirectiveScanner scanner(text);
  if (scanner.done()) return std::string();
  Piece piece = scanner.Next();
  if (piece.directive.empty()) {
    return std::string(max_width < 0 ? piece.text : ClampToWidth(piece.text, max_width));
  }

  std::string out;
  out.reserve(text.size() + 16);
  std::string_view last_directive;
  int clusters = 0;
  for (;;) {
    if (max_width < 0) {
      out += piece.text;
    } else {
      for (std::string_view rest = piece.text; !rest.empty();) {
        if (clusters == max_width) {
          if (last_directive != Reset) RenderDirective(Reset, always, out);
          return out;
        }
        const size_t length = internal::NextCluster(rest).length;
        out += rest.substr(0, length);
        rest.remove_prefix(length);
        ++clusters;
      }
    }
    if (!piece.directive.empty() && RenderDirective(piece.directive, always, out)) {
      last_directive = piece.directive;
    }
    if (scanner.done()) return out;
    piece = scanner.Next();
  }
}

}  // namespace kestro::diag::colors
