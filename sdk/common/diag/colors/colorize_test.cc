/*
 * Checks Colorize and ColorizeWithMaxWidth against exact strings, then against random input. The
 * tables run each text in both `Always` and `Never`, because the two modes must agree on the
 * visible text and differ just in escape sequences. The random test has no expected output to look
 * up, so it compares the two modes through StripEscapes and measures the result with MeasureText,
 * which walks it with NextCluster.
 */
#include "common/diag/colors/colorize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/diag/colors/internal/graphemes.h"

namespace kestro::diag::colors {
namespace {

std::string S(std::string_view s) { return std::string(s); }

TEST(ColorizeTest, RendersEveryDirectiveAsItsEscapeSequence) {
  const struct {
    const char* directive;
    const char* escape;
  } cases[] = {
      {Reset, "\x1b[0m"},
      {Bold, "\x1b[1m"},
      {Underline, "\x1b[4m"},
      {Black, "\x1b[38;5;0m"},
      {Red, "\x1b[38;5;1m"},
      {Green, "\x1b[38;5;2m"},
      {Yellow, "\x1b[38;5;3m"},
      {Blue, "\x1b[38;5;4m"},
      {Magenta, "\x1b[38;5;5m"},
      {Cyan, "\x1b[38;5;6m"},
      {BrightRed, "\x1b[38;5;9m"},
      {BrightGreen, "\x1b[38;5;10m"},
      {BrightBlue, "\x1b[38;5;12m"},
      {BrightMagenta, "\x1b[38;5;13m"},
      {BrightCyan, "\x1b[38;5;14m"},
      {RedBackground, "\x1b[48;5;1m"},
      {GreenBackground, "\x1b[48;5;2m"},
      {YellowBackground, "\x1b[48;5;3m"},
      {BlueBackground, "\x1b[48;5;4m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directive);
    // The letters on both sides show that nothing but the directive is replaced: for Bold,
    // "a<{%bold%}>b" becomes "a\x1b[1mb" with `Always` and "ab" with `Never`.
    EXPECT_EQ(Colorize(Always, S("a") + c.directive + "b"), S("a") + c.escape + "b");
    EXPECT_EQ(Colorize(Never, S("a") + c.directive + "b"), "ab");
  }
}

TEST(ColorizeTest, CompoundStylesAreTheirDirectivesInOrder) {
  EXPECT_EQ(S(SpecHeadline), S(BrightMagenta) + Bold);
  EXPECT_EQ(S(SpecPrompt), S(Cyan) + Bold);
  EXPECT_EQ(Colorize(Always, SpecHeadline), "\x1b[38;5;13m\x1b[1m");
}

TEST(ColorizeTest, Modes) {
  const std::string text = S(Red) + "x" + Reset;
  EXPECT_EQ(Colorize(Always, text), "\x1b[38;5;1mx\x1b[0m");
  EXPECT_EQ(Colorize(Never, text), "x");
  EXPECT_EQ(Colorize(Raw, text), text);
  // `Raw` ignores the width limit: even 0 leaves the text and its directives whole.
  EXPECT_EQ(ColorizeWithMaxWidth(Raw, text, 0), text);
  EXPECT_EQ(Colorize(Always, ""), "");
  EXPECT_EQ(Colorize(Always, "plain \u4e2d text"), "plain \u4e2d text");
}

// An opener pairs with the first closer after it. In "<{%<{%bold%}>x" the directive's body is
// therefore "<{%bold", which is unknown, so it vanishes and no bold is written. In "a<{%}>b" one
// percent sign both ends the opener and starts the closer, and the pair still counts as a
// directive.
TEST(ColorizeTest, MalformedDirectivesNeverStopTheProgram) {
  const struct {
    const char* name;
    std::string input;
    std::string always;
    std::string never;
  } cases[] = {
      {"unterminated only", "a<{%bold", "a<{%bold", "a<{%bold"},
      {"unterminated after a directive", S(Bold) + "a<{%fg 1", "\x1b[1ma<{%fg 1", "a<{%fg 1"},
      {"closer before opener", S("a%}>b") + Bold + "c", "a%}>b\x1b[1mc", "a%}>bc"},
      {"unknown directive", "<{%fg 99%}>x<{%blink%}>", "x", "x"},
      {"empty directive", "a<{%%}>b", "ab", "ab"},
      {"opener inside a directive", S("<{%<{%bold%}>x") + Reset, "x\x1b[0m", "x"},
      {"opener sharing the closer's percent", "a<{%}>b", "ab", "ab"},
      {"directive at the very end", S("x") + Bold, "x\x1b[1m", "x"},
      {"invalid utf-8 around a directive", S("\xff") + Red + "\xfe", "\xff\x1b[38;5;1m\xfe",
       "\xff\xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Colorize(Always, c.input), c.always);
    EXPECT_EQ(Colorize(Never, c.input), c.never);
  }
}

// For Bold + "abc" at width 2, "a" and "b" use up the limit, "c" is dropped and the cut adds a
// Reset. Directives between the last kept cluster and the cut are still written, so Red after "ab"
// appears and is then reset. A cut needs no earlier directive to add a Reset: "abc" + Bold at 2
// gets one too.
TEST(ColorizeWithMaxWidthTest, ClampsTextWithDirectivesByClusterCount) {
  const struct {
    const char* name;
    std::string input;
    int width;
    std::string always;
    std::string never;
  } cases[] = {
      {"cut adds a reset", S(Bold) + "abc", 2, "\x1b[1mab\x1b[0m", "ab"},
      {"exact fit is not a cut", S(Bold) + "ab", 2, "\x1b[1mab", "ab"},
      {"directive after the last cluster is kept", S(Bold) + "ab" + Red + "cd", 2,
       "\x1b[1mab\x1b[38;5;1m\x1b[0m", "ab"},
      {"no second reset after a reset", S(Bold) + "ab" + Reset + "cd", 2, "\x1b[1mab\x1b[0m", "ab"},
      {"cut before any directive resets", S("abc") + Bold, 2, "ab\x1b[0m", "ab"},
      {"zero width", S(Bold) + "abc", 0, "\x1b[1m\x1b[0m", ""},
      {"wide characters count one each", S(Bold) + "\u4e2d\u6587\u5b57", 2,
       "\x1b[1m\u4e2d\u6587\x1b[0m", "\u4e2d\u6587"},
      {"combining mark stays with its base", S(Bold) + "e\u0301x", 1, "\x1b[1me\u0301\x1b[0m",
       "e\u0301"},
      {"zwj sequence is one cluster", S(Bold) + "\U0001F468\u200D\U0001F469\u200D\U0001F467x", 1,
       "\x1b[1m\U0001F468\u200D\U0001F469\u200D\U0001F467\x1b[0m",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"negative width is no limit", S(Bold) + "abc", -1, "\x1b[1mabc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ColorizeWithMaxWidth(Always, c.input, c.width), c.always);
    EXPECT_EQ(ColorizeWithMaxWidth(Never, c.input, c.width), c.never);
  }
}

// A cluster is kept only if its whole width still fits. Three ideographs at width 3 give one: the
// first takes 2 columns and the second would reach 4. The spare column is not padded. "a<{%b" has
// no closer, so its opener is measured as text and can be cut in the middle.
TEST(ColorizeWithMaxWidthTest, ClampsPlainTextByDisplayWidth) {
  const struct {
    const char* name;
    std::string input;
    int width;
    std::string expected;
  } cases[] = {
      {"ascii", "abc", 2, "ab"},
      {"fits", "abc", 3, "abc"},
      {"zero", "abc", 0, ""},
      {"wide characters count two", "\u4e2d\u6587\u5b57", 4, "\u4e2d\u6587"},
      {"a wide character is never split", "\u4e2d\u6587\u5b57", 3, "\u4e2d"},
      {"narrow then wide", "a\u4e2db", 2, "a"},
      {"combining marks are free", "e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"},
      {"zwj family is two columns", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", 2,
       "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"zwj family does not fit in one", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", 1, ""},
      {"flag", "\U0001F1EF\U0001F1F5x", 2, "\U0001F1EF\U0001F1F5"},
      {"invalid bytes are one column each",
       "\xff\xfe"
       "ab",
       3,
       "\xff\xfe"
       "a"},
      {"unterminated opener is text", "a<{%b", 3, "a<{"},
      {"negative width", "\u4e2d\u6587", -1, "\u4e2d\u6587"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ColorizeWithMaxWidth(Always, c.input, c.width), c.expected);
    EXPECT_EQ(ColorizeWithMaxWidth(Never, c.input, c.width), c.expected);
  }
}

// Removes the escape sequences the renderer writes (ESC "[" digits and ';' "m").
std::string StripEscapes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      const size_t m = s.find('m', i);
      EXPECT_NE(m, std::string_view::npos) << "unterminated escape in " << s;
      // Stopping here matters: npos + 1 wraps to 0, and the scan would start again from the
      // beginning without end.
      if (m == std::string_view::npos) return out;
      i = m + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Size of a text in both units of the clamp: clusters for text with directives, columns for text
// without.
struct Measure {
  size_t clusters = 0;
  int width = 0;
};

Measure MeasureText(std::string_view s) {
  Measure m;
  while (!s.empty()) {
    const internal::Cluster cluster = internal::NextCluster(s);
    s.remove_prefix(cluster.length);
    ++m.clusters;
    m.width += cluster.width;
  }
  return m;
}

// Texts assembled from directive fragments, broken directives, marks, wide characters and
// invalid bytes: rendering never fails, "always" differs from "never" only by escape sequences,
// and a clamped text stays within its limit (clusters with directives, columns without).
TEST(ColorizeWithMaxWidthTest, RandomMarkupKeepsItsInvariants) {
  const std::string fragments[] = {
      "<{%", "%}>",    "%",      "bold",   "fg 1", "reset",      Reset,        Red,           Bold,
      "a",   "\u4e2d", "\u0301", "\u200D", "\xff", "\U0001F468", "\U0001F1EF", "<{%fg 99%}>", "\n"};
  // The fixed seed repeats the same inputs on each run, so a failing round can be reproduced.
  std::mt19937 rng(12709);
  std::uniform_int_distribution<size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> count(0, 12);
  std::uniform_int_distribution<int> width(-1, 6);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    for (int k = count(rng); k > 0; --k) input += fragments[pick(rng)];
    const int w = width(rng);
    SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(input) << " width " << w);
    const size_t open = input.find(DirectiveOpen);
    // The closer is searched from the opener's first byte so that "<{%}>", where the two share a
    // percent sign, counts. Testing the first opener is enough: if no closer follows it, none
    // follows a later one.
    const bool has_directive =
        open != std::string::npos && input.find(DirectiveClose, open) != std::string::npos;

    const std::string always = ColorizeWithMaxWidth(Always, input, w);
    const std::string never = ColorizeWithMaxWidth(Never, input, w);
    // No fragment contains ESC, so each one in the output was written by the renderer.
    EXPECT_EQ(StripEscapes(always), never);
    if (!has_directive) {
      if (w < 0) {
        EXPECT_EQ(never, input);
      } else {
        EXPECT_LE(MeasureText(never).width, w);
      }
    } else if (w >= 0) {
      // Clusters are counted piece by piece; joining pieces can only merge clusters.
      EXPECT_LE(MeasureText(never).clusters, static_cast<size_t>(w));
    }
  }
}

// "auto" is a named mode in colors.h, but it must be resolved before rendering, so Colorize
// refuses it. The call dies in a child process, whose standard error is matched against the
// message.
TEST(ColorizeDeathTest, UnknownModeIsAContractFailure) {
  EXPECT_DEATH((void)Colorize("auto", "x"),
               "fatal: A failure has occurred: Unexpected colorization value: auto");
}

}  // namespace
}  // namespace kestro::diag::colors
