/*
 * Pins the exact text that Sprintf and Quote return for C++ arguments under Go-style verbs. The
 * tables pair an input or a produced string with the expected text and compare row by row with
 * EXPECT_EQ, so one failing row does not hide the others. Misuse is tested as ordinary output,
 * because a wrong verb or argument count leaves a marker inside the returned text. The last test
 * uses a local type that supplies its own text and type name through two free functions.
 */
#include "common/util/sprintf.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "common/util/errors.h"

namespace kestro {
namespace {

// Precision counts runes, not bytes: %.2s of héllo keeps hé, which is three bytes. %05d puts the
// zeros after the sign, so -42 fills five columns as -0042. The uint64_t row is 2^64-1, which
// would print as -1 if it passed through a signed type.
TEST(SprintfTest, VerbsOnTheirKinds) {
  const Error err = NewError("boom");
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {Sprintf("%v|%s|%d", std::string("a"), std::string_view("b"), 42), "a|b|42"},
      {Sprintf("%v %v", true, false), "true false"},
      {Sprintf("%d %v", -7LL, uint64_t{18446744073709551615u}), "-7 18446744073709551615"},
      {Sprintf("%q", "say \"hi\"\\"), R"("say \"hi\"\\")"},
      {Sprintf("%#v", "x"), R"("x")"},
      {Sprintf("%#v %#v", 3, true), "3 true"},
      {Sprintf("%v|%s|%w|%q", err, err, err, err), R"(boom|boom|boom|"boom")"},
      {Sprintf("%v %s", Error(), nullptr), "<nil> %!s(<nil>)"},
      {Sprintf("%T %T %T %T %T", "s", 1, int64_t{1}, 2.5, true), "string int32 int64 float64 bool"},
      {Sprintf("%T %T", std::vector<std::string>{}, std::map<std::string, double>{}),
       "[]string map[string]float64"},
      {Sprintf("%v", std::vector<int>{1, 2, 3}), "[1 2 3]"},
      {Sprintf("%q", std::vector<std::string>{"a", "b"}), R"(["a" "b"])"},
      {Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]"},
      {Sprintf("%v %v", std::optional<int>(), std::optional<int>(5)), "<nil> 5"},
      {Sprintf("100%% done"), "100% done"},
      {Sprintf("[%5d|%-5d|%05d|%+d|%3s|%-3s|%.2s]", 42, 42, -42, 7, "a", "a", "héllo"),
       "[   42|42   |-0042|+7|  a|a  |hé]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The change to an exponent falls between 100000 and 1e6 for large values and between 0.0001 and
// 0.00001 for small ones. The sum 0.1 + 0.2 needs 17 significant digits to read back as the same
// double.
TEST(SprintfTest, DoublesInNaturalForm) {
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {3.14, "3.14"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5e-10, "-2.5e-10"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sprintf("%v", c.v), c.want) << c.want;
}

TEST(SprintfTest, QuoteEscapesWhatIsNotPrintable) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"tab\there\nnl\r\a\b\f\v", R"("tab\there\nnl\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f\x1b", R"("\x7f\x1b")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},  // é and a check mark print
      {"\xff\xfe", R"("\xff\xfe")"},                                 // invalid bytes
      {"\xc0\xaf", R"("\xc0\xaf")"},                                 // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                         // surrogate
      {"\xc2\xa0", R"("\u00a0")"},                                   // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},                               // zero-width space (format)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                       // language tag (format)
      {"\xe2\x82", R"("\xe2\x82")"},                                 // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(SprintfTest, MismatchesAreReportedInline) {
  EXPECT_EQ(Sprintf("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Sprintf("%s", 5), "%!s(int32=5)");
  EXPECT_EQ(Sprintf("%d", true), "%!d(bool=true)");
  EXPECT_EQ(Sprintf("%d", 1.5), "%!d(float64=1.5)");
  EXPECT_EQ(Sprintf("%w", 5), "%!w(int32=5)");
  EXPECT_EQ(Sprintf("%z", 5), "%!z(int32=5)");
  EXPECT_EQ(Sprintf("%s and %d", "a"), "a and %!d(MISSING)");
  EXPECT_EQ(Sprintf("%s", "a", 1, "b"), "a%!(EXTRA int32=1, string=b)");
  EXPECT_EQ(Sprintf("50%"), "50%!(NOVERB)");
  // A non-ASCII verb is read as a whole rune and does not consume its argument, which is then
  // reported as extra; the unknown ASCII verb %z above does consume it.
  EXPECT_EQ(Sprintf("%\xc3\xa9", 1), "%!\xc3\xa9(BADVERB)%!(EXTRA int32=1)");
  EXPECT_EQ(Sprintf("%d", static_cast<const char*>(nullptr)), "%!d(<nil>)");
  // An absurd width is clamped, not honoured with gigabytes of padding.
  EXPECT_EQ(Sprintf("%99999999999999d", 1).size(), 1'000'000u);
}

struct Celsius {
  double degrees;
};
// The second argument is the name shown when the verb does not fit, as in %!d(Celsius=21.5°C); %T
// takes its text from KestroTypeName instead.
void KestroFormat(FormatState& st, const Celsius& c) {
  st.FormatString(Sprintf("%v°C", c.degrees), "Celsius");
}
std::string KestroTypeName(const Celsius&) { return "weather.Celsius"; }

TEST(SprintfTest, TypesCustomiseTheirOutput) {
  const Celsius c{21.5};
  EXPECT_EQ(Sprintf("%v %q %T", c, c, c), "21.5°C \"21.5°C\" weather.Celsius");
  EXPECT_EQ(Sprintf("%d", c), "%!d(Celsius=21.5°C)");
}

}  // namespace
}  // namespace kestro
