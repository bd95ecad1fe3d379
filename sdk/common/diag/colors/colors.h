// Colour directives: a small markup that message texts embed to ask for colour.
//
// A directive is opened by "<{%" and closed by "%}>", for example "<{%fg 1%}>" for red text. The
// constants below are the directives the renderer knows (see colorize.h), and the named styles
// are the directives that each kind of message uses. Every constant is a NUL-terminated literal,
// so it converts to `std::string_view` and to `std::string` and concatenates with strings:
//
//   std::string text = std::string(colors::SpecError) + "failed" + colors::Reset;
#ifndef KESTRO_COMMON_DIAG_COLORS_COLORS_H_
#define KESTRO_COMMON_DIAG_COLORS_COLORS_H_

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>

namespace kestro::diag::colors {

// How directives in a text are treated: one of `Always`, `Never` or `Raw`. The command utilities
// also know `Auto`, which they resolve to `Always` or `Never` before rendering anything.
using Colorization = std::string;

// Renders directives as ANSI escape sequences.
inline constexpr char Always[] = "always";
// Removes directives.
inline constexpr char Never[] = "never";
// Leaves the text unchanged, directives included.
inline constexpr char Raw[] = "raw";
// Chooses `Always` or `Never` from the session (command utilities only).
inline constexpr char Auto[] = "auto";

// The opener and closer of every directive.
inline constexpr char DirectiveOpen[] = "<{%";
inline constexpr char DirectiveClose[] = "%}>";

// The directives; the comment gives the escape codes each one renders as.
inline constexpr char Reset[] = "<{%reset%}>";            // 0
inline constexpr char Bold[] = "<{%bold%}>";              // 1
inline constexpr char Underline[] = "<{%underline%}>";    // 4
inline constexpr char Black[] = "<{%fg 0%}>";             // 38;5;0
inline constexpr char Red[] = "<{%fg 1%}>";               // 38;5;1
inline constexpr char Green[] = "<{%fg 2%}>";             // 38;5;2
inline constexpr char Yellow[] = "<{%fg 3%}>";            // 38;5;3
inline constexpr char Blue[] = "<{%fg 4%}>";              // 38;5;4
inline constexpr char Magenta[] = "<{%fg 5%}>";           // 38;5;5
inline constexpr char Cyan[] = "<{%fg 6%}>";              // 38;5;6
inline constexpr char BrightRed[] = "<{%fg 9%}>";         // 38;5;9
inline constexpr char BrightGreen[] = "<{%fg 10%}>";      // 38;5;10
inline constexpr char BrightBlue[] = "<{%fg 12%}>";       // 38;5;12
inline constexpr char BrightMagenta[] = "<{%fg 13%}>";    // 38;5;13
inline constexpr char BrightCyan[] = "<{%fg 14%}>";       // 38;5;14
inline constexpr char RedBackground[] = "<{%bg 1%}>";     // 48;5;1
inline constexpr char GreenBackground[] = "<{%bg 2%}>";   // 48;5;2
inline constexpr char YellowBackground[] = "<{%bg 3%}>";  // 48;5;3
inline constexpr char BlueBackground[] = "<{%bg 4%}>";    // 48;5;4

namespace internal {

// The concatenation of the literals `kParts`, built at compile time so that the styles below are
// constants that no start-up code has to initialise.
template <const char*... kParts>
struct Joined {
  static constexpr size_t kSize = (std::char_traits<char>::length(kParts) + ...);
  static constexpr std::array<char, kSize + 1> kText = [] {
    std::array<char, kSize + 1> text{};
    size_t at = 0;
    for (const char* part : {kParts...}) {
      for (; *part != '\0'; ++part) text[at++] = *part;
    }
    return text;
  }();
};

}  // namespace internal

// The named styles: the directives each kind of message starts with.
inline constexpr const char* SpecImportant = Yellow;
inline constexpr const char* SpecUnimportant = Reset;
inline constexpr const char* SpecDebug = Reset;
inline constexpr const char* SpecInfo = Magenta;
inline constexpr const char* SpecError = Red;
inline constexpr const char* SpecWarning = Yellow;
inline constexpr const char* SpecHeadline = internal::Joined<BrightMagenta, Bold>::kText.data();
inline constexpr const char* SpecSubHeadline = Bold;
inline constexpr const char* SpecPrompt = internal::Joined<Cyan, Bold>::kText.data();
inline constexpr const char* SpecAttention = BrightRed;
inline constexpr const char* SpecNote = Reset;
inline constexpr const char* SpecCreate = Green;
inline constexpr const char* SpecUpdate = Yellow;
inline constexpr const char* SpecReplace = BrightMagenta;
inline constexpr const char* SpecDelete = Red;
inline constexpr const char* SpecCreateReplacement = BrightGreen;
inline constexpr const char* SpecDeleteReplaced = BrightRed;
inline constexpr const char* SpecRead = BrightCyan;

}  // namespace kestro::diag::colors

#endif  // KESTRO_COMMON_DIAG_COLORS_COLORS_H_
