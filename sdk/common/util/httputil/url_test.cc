/*
 * Checks URL parsing from three sides: the parts of accepted text, the text rebuilt from those
 * parts, and the exact message for rejected text. Each test runs a table through ParseURL and
 * compares the outcome row by row.
 */
#include "common/util/httputil/url.h"

#include <gtest/gtest.h>

namespace kestro::util::httputil {
namespace {

TEST(ParseURLTest, SplitsTheParts) {
  struct Case {
    const char* raw;
    const char* scheme;
    const char* user;  // null: no user part
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
    const char* opaque;
  };
  // Paths and fragments are expected decoded, so "%20" becomes a space and "%21" becomes '!',
  // while user, host and query stay as written.
  const Case cases[] = {
      {"file:///tmp/a%20b", "file", nullptr, "", "/tmp/a b", "", "", ""},
      {"file://localhost/etc/x", "file", nullptr, "localhost", "/etc/x", "", "", ""},
      {"HTTPS://me:pw@Example.test:8443/p/q?x=1&y#frag%21", "https", "me:pw", "Example.test:8443",
       "/p/q", "x=1&y", "frag!", ""},
      {"http://[::1]:80/", "http", nullptr, "[::1]:80", "/", "", "", ""},
      {"file:relative/x", "file", nullptr, "", "", "", "", "relative/x"},
      {"some/relative/path", "", nullptr, "", "some/relative/path", "", "", ""},
      {"file://@host/x", "file", "", "host", "/x", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Result<URL> url = ParseURL(c.raw);
    ASSERT_TRUE(url.ok()) << url.error().Message();
    EXPECT_EQ(url->Scheme, c.scheme);
    EXPECT_EQ(url->User.has_value(), c.user != nullptr);
    if (c.user != nullptr && url->User) {
      EXPECT_EQ(*url->User, c.user);
    }
    EXPECT_EQ(url->Host, c.host);
    EXPECT_EQ(url->Path, c.path);
    EXPECT_EQ(url->RawQuery, c.query);
    EXPECT_EQ(url->Fragment, c.fragment);
    EXPECT_EQ(url->Opaque, c.opaque);
  }
}

TEST(ParseURLTest, WritesBackWhatItParsed) {
  // Schemes are in lower case here because parsing lowers them, which would spoil the comparison.
  // The bare '?' and '#' at the end of a row come back only through HasQuery and HasFragment.
  for (const char* raw :
       {"file:///tmp/a%20b", "https://u@h:1/p?q#f%21", "file:rel", "http://h?", "/abs/path#"}) {
    Result<URL> url = ParseURL(raw);
    ASSERT_TRUE(url.ok()) << raw;
    EXPECT_EQ(url->String(), raw);
    EXPECT_EQ(Sprintf("%v", *url), raw);
  }
}

TEST(ParseURLTest, RejectsWhatCannotBeMeant) {
  // The newline row expects a backslash and an n in the message, since %q escapes the URL it
  // quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/a%zz", "parse \"http://h/a%zz\": invalid URL escape \"%zz\""},
      {"http://h/a%2", "parse \"http://h/a%2\": invalid URL escape \"%2\""},
      {"http://h/\n", "parse \"http://h/\\n\": invalid control character in URL"},
      {":nothing", "parse \":nothing\": missing protocol scheme"},
      {"http://h:8x/", "parse \"http://h:8x/\": invalid port \":8x\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
  };
  for (const auto& [raw, message] : cases) {
    Result<URL> url = ParseURL(raw);
    ASSERT_FALSE(url.ok()) << raw;
    EXPECT_EQ(url.error().Message(), message);
  }
}

}  // namespace
}  // namespace kestro::util::httputil
