/*
 * Exercises assets against real temporary files and a local HTTP server: which source wins, when a
 * hash is computed, which locations are refused and how much is held in memory. Most failure cases
 * compare message text, so rewording an error in the asset code means changing it here too.
 * Several tests go through EnsureHash or a factory function instead of Read, to show that a read
 * error surfaces there and leaves no hash behind.
 */
#include "common/resource/asset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/resource/testing/temp_dir.h"
#include "common/util/httputil/testing/http_server.h"

namespace kestro::resource {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using util::httputil::testing::HttpServer;

// What an asset with no contents must hash to.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// SHA-256 of "hello".
constexpr char kHelloSha256[] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Reads without the limit that Bytes applies, so it shows what Read delivers. Errors from opening
// are passed on.
Result<std::string> Contents(const Asset& asset) {
  Result<Blob> blob = asset.Read();
  if (!blob.ok()) return blob.error();
  return ReadAll(*blob);
}

TEST(AssetTest, KindIsPathThenUriThenText) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("a.txt", "from path");
  Asset both{.Path = path, .URI = "https://example.test/x"};
  EXPECT_TRUE(both.IsPath());
  EXPECT_FALSE(both.IsURI());
  EXPECT_FALSE(both.IsText());
  EXPECT_EQ(both.GetPath(), path);
  EXPECT_EQ(both.GetURI(), std::nullopt);
  EXPECT_EQ(*Contents(both), "from path");  // read from the path, not fetched

  // The path starts with a slash, so the URI has three slashes and an empty host. The URI wins
  // over the text, and GetText gives nullopt, not "ignored".
  Asset uri{.Text = "ignored", .URI = "file://" + path};
  EXPECT_TRUE(uri.IsURI());
  EXPECT_EQ(uri.GetText(), std::nullopt);
  EXPECT_EQ(*Contents(uri), "from path");

  // With no field set the asset is a text asset, and its text is "" and not nullopt.
  Asset empty;
  EXPECT_TRUE(empty.IsText());
  EXPECT_TRUE(empty.HasContents());
  EXPECT_EQ(empty.GetText(), "");
  EXPECT_EQ(*Contents(empty), "");
}

TEST(AssetTest, EnsureHashComputesOnlyAMissingHash) {
  Asset empty;
  // An Error is false when it holds nothing, so ASSERT_FALSE here means that the call succeeded.
  ASSERT_FALSE(empty.EnsureHash());
  EXPECT_EQ(empty.Hash, kEmptySha256);
  empty.Text = "changed";  // a present hash is never recomputed
  ASSERT_FALSE(empty.EnsureHash());
  EXPECT_EQ(empty.Hash, kEmptySha256);

  // The preset value could not come from hashing "hello", so finding it unchanged shows that
  // nothing was computed.
  Asset preset{.Hash = "not-the-real-hash", .Text = "hello"};
  ASSERT_FALSE(preset.EnsureHash());
  EXPECT_EQ(preset.Hash, "not-the-real-hash");

  testing::TempDir dir;
  Result<std::shared_ptr<Asset>> file = NewPathAsset(dir.WriteFile("h", "hello"));
  ASSERT_TRUE(file.ok());
  // The digest of a file holding "hello" is that of the bare text: the hash covers the bytes, not
  // where they came from.
  EXPECT_EQ((*file)->Hash, kHelloSha256);
  EXPECT_EQ((*file)->Sig, kAssetSig);
}

TEST(AssetTest, PathErrors) {
  testing::TempDir dir;
  Asset missing{.Path = dir.Path("missing")};
  // Only the start is compared, because the rest is the reason given for the failed open.
  EXPECT_THAT(missing.Read().error().Message(),
              StartsWith("failed to open asset file '" + dir.Path("missing") + "': open "));
  Asset directory{.Path = dir.path()};
  EXPECT_EQ(directory.Read().error().Message(),
            "asset path '" + dir.path() + "' is a directory; try using an archive");
  // The factory functions hash at once, so a directory is refused at creation and not at the first
  // read.
  EXPECT_TRUE(NewPathAsset(dir.path()).error());
}

TEST(AssetTest, FileUriChecks) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("f.txt", "local");
  // An empty host and "localhost" both lead to the same local file.
  EXPECT_EQ(*Contents(Asset{.URI = "file://" + path}), "local");
  EXPECT_EQ(*Contents(Asset{.URI = "file://localhost" + path}), "local");
  // The first four rows fail on one URI part each. "ftp" parses well and is refused for its
  // scheme, while "%zz" fails in the parser, before the scheme is looked at.
  const std::pair<std::string, std::string> refused[] = {
      {"file://other" + path, "file:// host 'other' not supported (only localhost)"},
      {"file://me@" + path, "file:// URIs cannot have a user: file://me@" + path},
      {"file://" + path + "?x=1",
       "file:// URIs cannot have a query string: file://" + path + "?x=1"},
      {"file://" + path + "#top", "file:// URIs cannot have a fragment: file://" + path + "#top"},
      {"ftp://host/f.txt", "Unrecognized or unsupported URI scheme: ftp"},
      {"file:///a%zz", "parse \"file:///a%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& [uri, message] : refused) {
    Result<Blob> blob = Asset{.URI = uri}.Read();
    ASSERT_FALSE(blob.ok()) << uri;
    EXPECT_EQ(blob.error().Message(), message);
  }
}

TEST(AssetTest, HttpContentsComeOnlyFromASuccessfulAnswer) {
  HttpServer server([](int, std::string_view request) {
    // The space after the path makes this match "/missing" alone and not, say, "/missing2".
    if (request.starts_with("GET /missing "))
      return HttpServer::Reply{.status = 404, .body = "gone"};
    return HttpServer::Reply{.body = "remote bytes"};
  });
  Asset remote{.URI = server.Url("/file.txt")};
  EXPECT_EQ(*remote.Bytes(), "remote bytes");
  Result<std::shared_ptr<Asset>> hashed = NewURIAsset(server.Url("/file.txt"));
  ASSERT_TRUE(hashed.ok());
  // SHA-256 gives 32 bytes, and two hexadecimal digits for each make 64.
  EXPECT_EQ((*hashed)->Hash.size(), 64u);

  // An error page is not the asset: reading and hashing fail, naming the status and the URL.
  const std::string missing = server.Url("/missing");
  const std::string message = "GET \"" + missing + "\": unexpected HTTP status 404";
  // The message may go on after the status, so only its start is fixed.
  EXPECT_THAT(Asset{.URI = missing}.Bytes().error().Message(), StartsWith(message));
  Asset unhashed{.URI = missing};
  EXPECT_THAT(unhashed.EnsureHash().Message(), StartsWith(message));
  // An empty hash after a failure means that a later EnsureHash will try the fetch again.
  EXPECT_TRUE(unhashed.Hash.empty());
}

TEST(AssetTest, OnlyRegularFilesAreRead) {
  testing::TempDir dir;
  const std::string fifo = dir.Path("fifo");
  // Nothing opens this FIFO for writing, so the test also needs File::Open to return without
  // waiting for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each of these would block or never end if read.
  const std::pair<Asset, std::string> refused[] = {
      {Asset{.Path = fifo}, "asset path '" + fifo + "' is not a regular file"},
      {Asset{.Path = "/dev/zero"}, "asset path '/dev/zero' is not a regular file"},
      {Asset{.URI = "file://" + fifo}, "'" + fifo + "' is not a regular file"},
      {Asset{.URI = "file:///dev/zero"}, "'/dev/zero' is not a regular file"},
  };
  // The rows are const and EnsureHash changes its asset, hence the copy. The URI rows expect a
  // message without "asset path", since there the refusal comes from making the blob and not from
  // Read's own check.
  for (auto [asset, message] : refused) {
    EXPECT_EQ(asset.EnsureHash().Message(), message);
    EXPECT_TRUE(asset.Hash.empty());
  }
}

TEST(AssetTest, BytesAreBoundedInMemory) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("ten", "0123456789");
  // The limit is inclusive: ten bytes fit in 10, and one less is refused.
  EXPECT_EQ(*Asset{.Path = path}.Bytes(10), "0123456789");
  EXPECT_EQ(Asset{.Path = path}.Bytes(9).error().Message(),
            "asset of 10 bytes exceeds the in-memory limit of 9 bytes");
  // A text asset is checked without opening a blob and has its own message, which leaves out the
  // size.
  EXPECT_EQ(Asset{.Text = "0123456789"}.Bytes(9).error().Message(),
            "asset exceeds the in-memory limit of 9 bytes");
  // A sparse file far larger than the default limit fails before anything is read.
  const std::string huge = dir.WriteFile("huge", "");
  // truncate only extends the file's length to twice the limit and writes no data, so the test
  // stays quick.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxBufferedBytes) * 2), 0);
  EXPECT_EQ(Asset{.Path = huge}.Bytes().error().Message(),
            Sprintf("asset of %d bytes exceeds the in-memory limit of %d bytes",
                    kMaxBufferedBytes * 2, kMaxBufferedBytes));
}

TEST(AssetTest, GetURIURL) {
  // A query and a fragment are fine here: GetURIURL only parses, and the rules for "file" URIs
  // apply when reading.
  Asset uri{.URI = "https://example.test/a?b#c"};
  Result<std::optional<util::httputil::URL>> url = uri.GetURIURL();
  ASSERT_TRUE(url.ok());
  ASSERT_TRUE(url->has_value());
  EXPECT_EQ((*url)->Host, "example.test");
  // A text asset gives a success without a value, whereas a malformed URI gives an error; "x" in
  // the next line is no valid port.
  EXPECT_FALSE(Asset{.Text = "x"}.GetURIURL()->has_value());
  EXPECT_FALSE(Asset{.URI = "http://h:x/"}.GetURIURL().ok());
}

TEST(AssetTest, IsUserProgramCode) {
  // Each of the three lines satisfies one of the three patterns. The leading spaces are part of
  // the patterns, so they matter.
  const std::string code =
      "exports.handler = function __f0() {\n"
      "    with({ captured }) {\n"
      "  }).apply(undefined, undefined).apply(this, arguments);\n";
  EXPECT_TRUE(Asset{.Text = code}.IsUserProgramCode());
  // Only the first pattern matches; all three are needed.
  EXPECT_FALSE(Asset{.Text = "function __f0() {}"}.IsUserProgramCode());
  // The path makes this a path asset, so the matching text is not looked at and "/x" is not
  // opened. The extra parentheses keep the comma in the braces from splitting the macro's
  // arguments.
  EXPECT_FALSE((Asset{.Text = code, .Path = "/x"}.IsUserProgramCode()));
}

TEST(AssetTest, Equals) {
  // Two absent assets are equal, and no hash is involved.
  EXPECT_TRUE(Equals(static_cast<Asset*>(nullptr), nullptr));
  Asset a{.Text = "hello"};
  Asset b{.Text = "hello"};
  Asset c{.Text = "other"};
  EXPECT_FALSE(Equals(&a, nullptr));
  EXPECT_FALSE(Equals(nullptr, &a));
  // The comparison fills in both hashes as a side effect, which the next line relies on.
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_EQ(a.Hash, kHelloSha256);
  EXPECT_FALSE(a.Equals(&c));
  // Its hash cannot be computed, and that failure makes it unequal even to itself.
  Asset unreadable{.Path = "/nonexistent/kestro"};
  EXPECT_FALSE(unreadable.Equals(&unreadable));
}

}  // namespace
}  // namespace kestro::resource
