/*
 * Tests the strict and tolerant parsers, the ordering and the text form of versions. Most tests
 * run a table of texts through a parser and compare either the parts and printed form or a
 * fragment of the error message. Because equality ignores build identifiers, the tests compare
 * String() or BuildText where those matter. A byte-substitution sweep adds inputs that the tables
 * do not list.
 */
#include "common/semver/semver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/sprintf.h"

namespace kestro::semver {

// Lets GoogleTest print versions in failure messages.
void PrintTo(const Version& v, std::ostream* os) { *os << v.String(); }

namespace {

using ::testing::HasSubstr;

// A text that fails to parse records a test failure and yields 0.0.0 instead of ending the test,
// so callers can use the result directly.
Version MustParse(std::string_view text) {
  Result<Version> v = Parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error().Message();
  return v.ok() ? *v : Version();
}

// Marks numeric identifiers with "#", so a table row checks the classification as well as the
// text: "alpha.1" reads "alpha.#1", but "0A" stays "0A".
std::string PrereleaseText(const Version& v) {
  std::string out;
  for (const PrereleaseIdentifier& id : v.Prerelease()) {
    // Identifiers are never empty, so `out` is empty only before the first one.
    if (!out.empty()) out += '.';
    out += id.IsNumeric() ? "#" + std::to_string(id.Number()) : id.text();
  }
  return out;
}

// Joins the identifiers as stored, without a mark, because build identifiers have no numeric form.
std::string BuildText(const Version& v) {
  std::string out;
  for (const std::string& id : v.Build()) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

TEST(ParseTest, AcceptsTheGrammarAndRoundTrips) {
  const struct {
    std::string text;
    uint64_t major, minor, patch;
    const char* pre;  // numeric identifiers as "#<value>"
    const char* build;
  } cases[] = {
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.2.3", 1, 2, 3, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.#1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "#0.#3.#7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.#7.z.#92", ""},
      // Leading zeros and digits are fine in identifiers that are not all digits.
      {"1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", ""},
      {"1.0.0-00a.01-b", 1, 0, 0, "00a.01-b", ""},
      // Hyphens: the first one starts the pre-release, later ones belong to it.
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0--", 1, 0, 0, "-", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0+001.0", 1, 0, 0, "", "001.0"},  // build identifiers may have leading zeros
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+21AF26D3---117B344092BD", 1, 0, 0, "", "21AF26D3---117B344092BD"},
      {"1.0.0-rc-1+build-1", 1, 0, 0, "rc-1", "build-1"},
      {"18446744073709551615.18446744073709551615.18446744073709551615-18446744073709551615",
       UINT64_MAX, UINT64_MAX, UINT64_MAX, "#18446744073709551615", ""},
      // Exactly at the length limit.
      {"1.0.0-" + std::string(kMaxTextLength - 6, 'a'), 1, 0, 0, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Version> v = Parse(c.text);
    // Must be an ASSERT, since the lines below dereference `v`. It ends the whole test at the
    // first bad row, and the trace names that row.
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(v->Major(), c.major);
    EXPECT_EQ(v->Minor(), c.minor);
    EXPECT_EQ(v->Patch(), c.patch);
    // The row at the length limit has no expected pre-release text; its 250 letters are still
    // checked by the comparison of the printed form.
    if (c.pre != nullptr) {
      EXPECT_EQ(PrereleaseText(*v), c.pre);
    }
    EXPECT_EQ(BuildText(*v), c.build);
    // The grammar has one spelling per version, so the text form is the input itself.
    EXPECT_EQ(v->String(), c.text);
  }
}

TEST(ParseTest, RejectsWhatTheGrammarDoesNot) {
  // `text` is a std::string, so that the row built with an explicit length of 6 keeps its NUL
  // byte; a plain C string would end before it.
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "expected major.minor.patch"},
      {"1", "expected major.minor.patch"},
      {"1.2", "expected major.minor.patch"},
      {"1.2.3.4", "expected major.minor.patch"},
      {"-1.2.3", "expected major.minor.patch"},
      {"1..3", "empty minor version"},
      {"1.2.", "empty patch version"},
      {"1.2.-3", "empty patch version"},
      {"01.2.3", "major version \"01\" has a leading zero"},
      {"1.02.3", "minor version \"02\" has a leading zero"},
      {"1.2.00", "patch version \"00\" has a leading zero"},
      {"1.a.3", "minor version \"a\" is not a number"},
      {"+1.2.3", "expected major.minor.patch"},
      {"1.2.3 ", "patch version \"3 \" is not a number"},
      {" 1.2.3", "major version \" 1\" is not a number"},
      {"v1.2.3", "major version \"v1\" is not a number"},
      {std::string("1.2.3\0", 6), "patch version \"3\\x00\" is not a number"},
      {"18446744073709551616.0.0", "major version \"18446744073709551616\" is too large"},
      {"0.0.99999999999999999999999", "is too large"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-a..b", "empty pre-release identifier"},
      {"1.2.3-a.", "empty pre-release identifier"},
      {"1.2.3-01", "numeric pre-release identifier \"01\" has a leading zero"},
      {"1.2.3-rc.00", "has a leading zero"},
      {"1.2.3-18446744073709551616",
       "numeric pre-release identifier \"18446744073709551616\" is too large"},
      {"1.2.3-a_b", "pre-release identifier \"a_b\" has a character outside [0-9A-Za-z-]"},
      {"1.2.3-\xc3\xa9", "pre-release identifier \"\xc3\xa9\" has a character outside"},
      {"1.2.3+", "empty build identifier"},
      {"1.2.3+a..b", "empty build identifier"},
      {"1.2.3-rc+", "empty build identifier"},
      {"1.2.3+a+b", "build identifier \"a+b\" has a character outside [0-9A-Za-z-]"},
      {"1.2.3+a b", "build identifier \"a b\" has a character outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Version> v = Parse(c.text);
    // The streamed message is evaluated only when the assertion fails, which is when `v` holds a
    // version that can be printed.
    ASSERT_FALSE(v.ok()) << v->String();
    EXPECT_THAT(v.error().Message(), HasSubstr(c.reason));
    // %q escapes the text just as the parser's message does, so rows with a NUL or non-ASCII bytes
    // match too.
    EXPECT_THAT(v.error().Message(), HasSubstr(Sprintf("invalid semantic version %q: ", c.text)));
  }
  // The rows above look for fragments; this pins one complete message, including the order of its
  // pieces.
  EXPECT_EQ(Parse("1.02.3").error().Message(),
            "invalid semantic version \"1.02.3\": minor version \"02\" has a leading zero");
}

TEST(ParseTest, RefusesOverlongTextWithoutEchoingIt) {
  // Six characters of "1.0.0-" and 251 letters make 257 bytes, one over the limit. The text would
  // otherwise be valid, so only its length can be the reason for the error.
  const std::string just_over = "1.0.0-" + std::string(kMaxTextLength - 5, 'a');
  const std::string huge = "1.0.0+" + std::string(1 << 20, '1');
  for (const std::string& text : {just_over, huge}) {
    Result<Version> strict = Parse(text);
    Result<Version> tolerant = ParseTolerant(text);
    ASSERT_FALSE(strict.ok());
    ASSERT_FALSE(tolerant.ok());
    // Comparing the whole message, not a fragment, proves that the text itself is not in it.
    EXPECT_EQ(strict.error().Message(),
              Sprintf("invalid semantic version: a text of %d bytes is longer than the %d allowed",
                      text.size(), kMaxTextLength));
    EXPECT_EQ(tolerant.error().Message(), strict.error().Message());
  }
}

// The parsers take outside text: no byte anywhere may crash them, and whatever they accept must
// print as a strict version that reads back the same.
TEST(ParseTest, EverySingleByteSubstitutionParsesConsistently) {
  // Starts from a form with padding, a "v", a pre-release and a build, so that a substitution can
  // hit each kind of separator.
  const std::string base = " v1.20.3-rc.1+b.7 ";
  for (size_t pos = 0; pos < base.size(); ++pos) {
    // An int, because an unsigned char could never reach 256 and the loop would not end.
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = base;
      text[pos] = static_cast<char>(byte);
      Result<Version> strict = Parse(text);
      if (strict.ok()) {
        EXPECT_EQ(strict->String(), text);
      }
      Result<Version> tolerant = ParseTolerant(text);
      if (tolerant.ok()) {
        // The tolerant result is compared in its normalized form, not with the input. With the
        // second "." replaced by "-", the text reads as 1.20.0-3-rc.1+b.7, which the strict parser
        // must accept.
        Result<Version> again = Parse(tolerant->String());
        ASSERT_TRUE(again.ok()) << text;
        EXPECT_EQ(again->String(), tolerant->String()) << text;
      }
    }
  }
}

TEST(ParseTolerantTest, AcceptsHandWrittenForms) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"v1.2.3", "1.2.3"},
      {" \t1.2.3\r\n", "1.2.3"},
      {"\v\fv1.2.3 ", "1.2.3"},  // white space is dropped before the "v"
      {"5", "5.0.0"},
      {"v5", "5.0.0"},
      {"5.1", "5.1.0"},
      {" v5.1 ", "5.1.0"},
      {"0", "0.0.0"},
      {"v1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
      // A short core may still carry a pre-release or build part.
      {"2-beta", "2.0.0-beta"},
      {"v1.2+b.1", "1.2.0+b.1"},
      {"3-rc.1+b", "3.0.0-rc.1+b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Version> v = ParseTolerant(c.text);
    ASSERT_TRUE(v.ok()) << v.error().Message();
    // Compares text and not versions, so a lost build identifier would be noticed.
    EXPECT_EQ(v->String(), c.want);
  }
}

// An empty text fails differently here than in the strict parser: the count of parts may be one,
// so the error comes from the empty major part. The rows with a second "v" or a space after it
// show that trimming happens once, spaces first.
TEST(ParseTolerantTest, IsStrictAboutEverythingElse) {
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "empty major version"},
      {" \t ", "empty major version"},
      {"v", "empty major version"},
      {"v-rc", "empty major version"},
      {"vv1.2.3", "major version \"v1\" is not a number"},
      {"V1.2.3", "major version \"V1\" is not a number"},
      {"v 1.2.3", "major version \" 1\" is not a number"},
      {"1.", "empty minor version"},
      {"1..2", "empty minor version"},
      {"1.2.3.4", "expected major.minor.patch"},
      {"01.2", "major version \"01\" has a leading zero"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-01", "has a leading zero"},
      // Only ASCII white space is trimmed; a no-break space stays and is not a digit.
      {"\xc2\xa0"
       "1.2.3",
       "is not a number"},
      // The length limit counts the padding too.
      {std::string(kMaxTextLength, ' ') + "1.2.3", "longer than the 256 allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Version> v = ParseTolerant(c.text);
    ASSERT_FALSE(v.ok()) << v->String();
    // A fragment is enough here; the form of the whole message is checked once after the loop.
    EXPECT_THAT(v.error().Message(), HasSubstr(c.reason));
  }
  // Messages quote the text as given, not the trimmed remainder.
  EXPECT_EQ(ParseTolerant(" v1.x ").error().Message(),
            "invalid semantic version \" v1.x \": minor version \"x\" is not a number");
}

TEST(PrecedenceTest, OrdersAsSemanticVersioning) {
  // Ascending; every pair is checked both ways.
  const std::vector<std::string> ascending = {
      "0.0.0-0",
      "0.0.0",
      "0.0.1",
      "0.1.0",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",  // numeric identifiers compare by value, not as text
      "1.0.0-B",   // ASCII order: upper case before lower case
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",  // an alphanumeric identifier ranks above a numeric one
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.1.0",  // a longer list wins when the shorter is its prefix
      "1.0.0",         // a release ranks above its pre-releases
      "1.0.1",
      "1.1.0",
      "1.9.0",
      "1.10.0",
      "2.0.0",
      "10.0.0",
      "18446744073709551614.0.0",
      "18446744073709551615.0.0",
  };
  std::vector<Version> versions;
  // A text that fails to parse still adds an entry, so the indexes of `versions` and `ascending`
  // stay aligned.
  for (const std::string& text : ascending) versions.push_back(MustParse(text));
  // The position in the list is the expected rank, so comparing i with j gives the right answer
  // for each pair, including a version with itself. The two largest entries differ by one in the
  // major number and would be equal if it were held as a double.
  for (size_t i = 0; i < versions.size(); ++i) {
    for (size_t j = 0; j < versions.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      EXPECT_EQ(versions[i] < versions[j], i < j);
      EXPECT_EQ(versions[i] == versions[j], i == j);
      EXPECT_EQ(versions[i] > versions[j], i > j);
    }
  }
}

TEST(PrecedenceTest, IgnoresBuildIdentifiers) {
  const Version plain = MustParse("1.0.0");
  const Version a = MustParse("1.0.0+a");
  const Version b = MustParse("1.0.0+b.1");
  // These use the version's own ==, which is why the texts are compared separately at the end.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, plain);
  // Neither is less than the other, which agrees with their being equal.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  // Builds are ignored behind a pre-release as well.
  EXPECT_EQ(MustParse("1.0.0-rc.1+x"), MustParse("1.0.0-rc.1"));
  // The build "zzz" does not lift a pre-release up to its release.
  EXPECT_LT(MustParse("1.0.0-rc.1+zzz"), MustParse("1.0.0"));
  // Equal, but each keeps its own text.
  EXPECT_EQ(a.String(), "1.0.0+a");
  EXPECT_EQ(b.String(), "1.0.0+b.1");
}

TEST(VersionTest, ConstructedVersions) {
  EXPECT_EQ(Version().String(), "0.0.0");
  EXPECT_EQ(Version(), MustParse("0.0.0"));
  // A default version equals any 0.0.0 that differs only in its build.
  EXPECT_EQ(Version(), MustParse("0.0.0+build"));
  // A pre-release ranks below its release, so these differ although all three numbers are 0.
  EXPECT_NE(Version(), MustParse("0.0.0-rc"));
  EXPECT_EQ(Version(5, 1, 0), MustParse("5.1.0"));
  EXPECT_EQ(Version(5, 1, 0).String(), "5.1.0");
  EXPECT_TRUE(Version(5, 1, 0).Prerelease().empty());
  EXPECT_TRUE(Version(5, 1, 0).Build().empty());
}

TEST(VersionTest, FormatsThroughSprintf) {
  const Version v = MustParse("1.2.3-rc.1+b");
  // The four verbs reach the same formatting function: %v and %s print the text, %q quotes it, and
  // %T prints the name from KestroTypeName.
  EXPECT_EQ(Sprintf("%v|%s|%q|%T", v, v, v, v),
            "1.2.3-rc.1+b|1.2.3-rc.1+b|\"1.2.3-rc.1+b\"|semver.Version");
  // A version can stand among ordinary arguments and be passed as a temporary.
  EXPECT_EQ(Sprintf("existing registration for %v: %s", "aws", Version(5, 0, 0)),
            "existing registration for aws: 5.0.0");
}

}  // namespace
}  // namespace kestro::semver
