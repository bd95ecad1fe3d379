#include "common/resource/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/resource/internal/archive_writer.h"
#include "common/resource/internal/sha256.h"
#include "common/resource/testing/entries.h"
#include "common/resource/testing/temp_dir.h"
#include "common/util/httputil/testing/http_server.h"

namespace kestro::resource {
namespace {

using ::testing::ElementsAre;
using testing::Entries;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::ReadEntries;
using ::testing::StartsWith;
using testing::TempDir;

std::shared_ptr<Asset> Text(std::string text) {
  return std::make_shared<Asset>(Asset{.Text = std::move(text)});
}

// Computes expected hashes straight from bytes, without going through Archive, so that EnsureHash
// is checked against a separate path.
std::string Sha256(std::string_view bytes) {
  internal::Sha256Writer digest;
  // An Error tests true when it holds a failure, so EXPECT_FALSE and ASSERT_FALSE around such
  // calls mean that they succeeded.
  EXPECT_FALSE(digest.Write(bytes));
  return *digest.HexDigest();
}

// An assets archive with a nested sub-archive: the members "a", "b", "sub/x" and "sub/y/z".
Archive Sample() {
  auto inner = std::make_shared<Archive>(Archive{.Assets = ArchiveMembers{{"z", Text("zed")}}});
  auto sub =
      std::make_shared<Archive>(Archive{.Assets = ArchiveMembers{{"x", Text("ex")}, {"y", inner}}});
  // "b" is listed before "a", but the map sorts its keys, which is why "a" is expected first when
  // the members are read.
  return Archive{.Assets = ArchiveMembers{{"b", Text("bee")}, {"a", Text("ay")}, {"sub", sub}}};
}

const Entries kSampleEntries = {{"a", "ay"}, {"b", "bee"}, {"sub/x", "ex"}, {"sub/y/z", "zed"}};

TEST(ArchiveTest, AssetsArchiveIsReadInNameOrderWithSubArchivesFlattened) {
  Result<Entries> entries = ReadEntries(Sample());
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  EXPECT_EQ(*entries, kSampleEntries);
}

TEST(ArchiveTest, AssetsArchiveReportsMemberFailures) {
  Archive bad_asset{
      .Assets = ArchiveMembers{{"gone", std::make_shared<Asset>(Asset{.Path = "/nonexistent/k"})}}};
  // The member's name is put in front of the underlying error, and the tail is left open so that
  // the check does not hang on what follows it.
  EXPECT_THAT(ReadEntries(bad_asset).error().Message(),
              StartsWith("failed to expand archive asset 'gone': failed to open asset file"));
  Archive bad_sub{.Assets = ArchiveMembers{
                      {"sub", std::make_shared<Archive>(Archive{.Path = "/nonexistent/k"})}}};
  EXPECT_THAT(ReadEntries(bad_sub).error().Message(),
              StartsWith("failed to expand sub-archive 'sub': couldn't read archive path"));
  // A null member is skipped.
  Archive with_null{.Assets = ArchiveMembers{{"n", std::shared_ptr<Asset>()}, {"t", Text("t")}}};
  EXPECT_THAT(*ReadEntries(with_null), ElementsAre(Pair("t", "t")));
}

TEST(ArchiveTest, DirectoryWalkIsLexicalAndSkipsBookkeeping) {
  TempDir dir;
  dir.WriteFile("site/src/main", "main");
  dir.WriteFile("site/.kestro/state", "secret state");
  // The name ".kestro" is skipped at any depth and whether it is a directory, as above, or a plain
  // file, as here.
  dir.WriteFile("site/sub/.kestro", "a bookkeeping file");
  dir.WriteFile("site/a.txt", "a");
  dir.WriteFile("site/a/b", "ab");
  dir.WriteFile("elsewhere/file", "outside");
  // Both links point outside the site, yet they are treated differently: the one to a directory is
  // left out, while the one to a file is listed with the content of its target.
  dir.Symlink(dir.Path("elsewhere"), "site/linked-dir");
  dir.Symlink(dir.Path("elsewhere/file"), "site/linked-file");
  Result<Entries> entries = ReadEntries(Archive{.Path = dir.Path("site")});
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  // The expected order is that of the walk and not of the full paths. Within the site, the
  // directory "a" sorts before "a.txt", so "a/b" comes first, although comparing whole paths would
  // put "a.txt" ahead because '.' (46) is less than '/' (47).
  EXPECT_EQ(
      *entries,
      (Entries{{"a/b", "ab"}, {"a.txt", "a"}, {"linked-file", "outside"}, {"src/main", "main"}}));
}

TEST(ArchiveTest, DirectoryWalkErrors) {
  TempDir dir;
  dir.Symlink(dir.Path("nowhere"), "site/dangling");
  // One dangling link fails the whole archive instead of being skipped, and the failure already
  // comes from Open, before any member is asked for.
  EXPECT_THAT(Archive{.Path = dir.Path("site")}.Open().error().Message(),
              StartsWith("stat " + dir.Path("site/dangling") + ": "));
  const std::string file = dir.WriteFile("plain.txt", "x");
  EXPECT_EQ(Archive{.Path = file}.Open().error().Message(),
            "'" + file + "' is neither a recognized archive type nor a directory");
  EXPECT_THAT(Archive{.Path = dir.Path("missing")}.Open().error().Message(),
              StartsWith("couldn't read archive path '" + dir.Path("missing") + "': stat "));
}

// Each call packs a newly built tree, so nothing can be carried over from the first run. Two quick
// runs could still share a clock reading, so the timestamps themselves are checked in the next two
// tests.
TEST(ArchiveTest, WritingTwiceGivesTheSameBytes) {
  for (ArchiveFormat format :
       {ArchiveFormat::TarArchive, ArchiveFormat::TarGZIPArchive, ArchiveFormat::ZIPArchive}) {
    Result<std::string> first = Sample().Bytes(format);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    Result<std::string> second = Sample().Bytes(format);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*first, *second) << static_cast<int>(format);
  }
}

TEST(ArchiveTest, TarHeadersCarryOnlyNameModeAndSize) {
  Archive one{.Assets = ArchiveMembers{{"dir/file.txt", Text("12345")}}};
  Result<std::string> tar = one.Bytes(ArchiveFormat::TarArchive);
  ASSERT_TRUE(tar.ok());
  // One header block, one data block, two end blocks.
  ASSERT_EQ(tar->size(), 4u * 512);
  const std::string_view header(tar->data(), 512);
  EXPECT_EQ(std::string(header.substr(0, 12)), std::string("dir/file.txt"));
  // Tar keeps its numbers as octal text that ends in a space or NUL, where stoll stops. The
  // offsets and widths passed in are those of the ustar header, so the text "5" at 124 means five
  // bytes of content.
  const auto octal = [&](size_t at, size_t width) {
    return std::stoll(std::string(header.substr(at, width)), nullptr, 8);
  };
  EXPECT_EQ(octal(100, 8), 0600);  // mode
  EXPECT_EQ(octal(108, 8), 0);     // uid
  EXPECT_EQ(octal(116, 8), 0);     // gid
  EXPECT_EQ(octal(124, 12), 5);    // size
  EXPECT_EQ(octal(136, 12), 0);    // mtime
  EXPECT_EQ(header[156], '0');     // regular file
  // An npos result means that all 32 bytes of the field are NUL, so no user or group name of the
  // machine gets into the output.
  EXPECT_EQ(header.substr(265, 32).find_first_not_of('\0'), std::string_view::npos);  // uname
  EXPECT_EQ(header.substr(297, 32).find_first_not_of('\0'), std::string_view::npos);  // gname
  // The member's data block ends at byte 1024, and the remaining 1024 bytes must be the two zero
  // blocks that end a tar archive.
  EXPECT_EQ(std::string_view(*tar).substr(2048 - 1024), std::string(1024, '\0'));
}

TEST(ArchiveTest, GzipStreamHasNoTimestampAndZipMembersAreDated1990) {
  Result<std::string> tgz = Sample().Bytes(ArchiveFormat::TarGZIPArchive);
  ASSERT_TRUE(tgz.ok());
  ASSERT_GT(tgz->size(), 10u);
  // The cast matters because plain char may be signed, in which case 0x8b would be read as a
  // negative number and never compare equal.
  EXPECT_EQ(static_cast<unsigned char>((*tgz)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*tgz)[1]), 0x8b);
  EXPECT_EQ(tgz->substr(4, 4), std::string(4, '\0'));  // MTIME

  Result<std::string> zip = Sample().Bytes(ArchiveFormat::ZIPArchive);
  ASSERT_TRUE(zip.ok());
  // A zip local header has 30 fixed bytes before the name, so this check also makes the reads at
  // offsets 0 and 8 below fall inside the data.
  ASSERT_GT(zip->size(), 30u);
  EXPECT_EQ(zip->substr(0, 4), std::string("PK\x03\x04"));
  EXPECT_EQ((*zip)[8], 8);  // deflate
  // Every member is dated 1990-01-01 00:00:00 UTC, as a reader sees it.
  archive* reader = archive_read_new();
  archive_read_support_format_zip_seekable(reader);
  ASSERT_EQ(archive_read_open_memory(reader, zip->data(), zip->size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  int members = 0;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    ++members;
    // From 1970 to 1990 there are 20 * 365 + 5 leap days = 7305 days, and 7305 * 86400 = 631152000
    // seconds.
    EXPECT_EQ(archive_entry_mtime(entry), 631152000) << archive_entry_pathname(entry);
  }
  archive_read_free(reader);
  // The loop ends on a read error just as it does at the end of the archive, so the count proves
  // that every member of Sample() was reached.
  EXPECT_EQ(members, 4);
}

TEST(ArchiveTest, RoundTripsThroughEveryFormat) {
  TempDir dir;
  // The last row packs as zip under a .jar name: JARArchive is recognised when reading but is not
  // a format that can be written.
  const std::pair<ArchiveFormat, const char*> formats[] = {
      {ArchiveFormat::TarArchive, "out.tar"},        {ArchiveFormat::TarGZIPArchive, "out.tgz"},
      {ArchiveFormat::TarGZIPArchive, "out.tar.gz"}, {ArchiveFormat::ZIPArchive, "out.zip"},
      {ArchiveFormat::ZIPArchive, "out.jar"},
  };
  for (const auto& [format, name] : formats) {
    SCOPED_TRACE(name);
    Result<std::string> bytes = Sample().Bytes(format);
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    const std::string path = dir.WriteFile(name, *bytes);
    Result<Entries> from_path = ReadEntries(Archive{.Path = path});
    ASSERT_TRUE(from_path.ok()) << from_path.error().Message();
    EXPECT_EQ(*from_path, kSampleEntries);
    // The path starts with a slash, so the URI has three in a row and an empty host, as the file
    // scheme checks demand.
    Result<Entries> from_uri = ReadEntries(Archive{.URI = "file://" + path});
    ASSERT_TRUE(from_uri.ok()) << from_uri.error().Message();
    EXPECT_EQ(*from_uri, kSampleEntries);
  }
}

TEST(ArchiveTest, LongAndNonAsciiNamesRoundTrip) {
  // The name is 120 + 1 + 130 + 4 = 255 bytes long. A ustar header can split a name only at a
  // slash, into at most 155 and 100 bytes, and the last part here has 134, so the tar forms need
  // an extended header for it.
  const std::string long_name = std::string(120, 'd') + "/" + std::string(130, 'f') + ".txt";
  const std::string unicode = "d\xc3\xafr/\xe6\x96\x87\xe4\xbb\xb6.txt";
  const Archive archive{.Assets = ArchiveMembers{{long_name, Text("long")}, {unicode, Text("u")}}};
  TempDir dir;
  for (const auto& [format, name] : {std::pair{ArchiveFormat::TarArchive, "n.tar"},
                                     std::pair{ArchiveFormat::TarGZIPArchive, "n.tgz"},
                                     std::pair{ArchiveFormat::ZIPArchive, "n.zip"}}) {
    Result<std::string> bytes = archive.Bytes(format);
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    // Packing again shows that whatever extra headers these names need are as repeatable as the
    // ordinary ones.
    EXPECT_EQ(*archive.Bytes(format), *bytes);
    Result<Entries> entries = ReadEntries(Archive{.Path = dir.WriteFile(name, *bytes)});
    ASSERT_TRUE(entries.ok()) << entries.error().Message();
    EXPECT_EQ(*entries, (Entries{{long_name, "long"}, {unicode, "u"}})) << name;
  }
}

TEST(ArchiveTest, ASourceInTheAskedFormatIsCopiedByteForByte) {
  TempDir dir;
  Result<std::string> zip = Sample().Bytes(ArchiveFormat::ZIPArchive);
  ASSERT_TRUE(zip.ok());
  // Bytes no writer of ours would produce, to see that they are copied and not re-packed.
  const std::string odd = *zip + "trailing comment bytes";
  const std::string path = dir.WriteFile("site.zip", odd);
  Archive archive{.Path = path};
  EXPECT_EQ(*archive.Bytes(ArchiveFormat::ZIPArchive), odd);

  // The reader must still find the members in spite of the bytes appended after the end of the
  // zip.
  Result<std::string> tar = archive.Bytes(ArchiveFormat::TarArchive);
  ASSERT_TRUE(tar.ok()) << tar.error().Message();
  EXPECT_EQ(*tar, *Sample().Bytes(ArchiveFormat::TarArchive));  // re-packed from the members

  // The hash of a path archive covers the container as stored, so the same members in another
  // format, or with other trailing bytes, hash differently.
  ASSERT_FALSE(archive.EnsureHash());
  EXPECT_EQ(archive.Hash, Sha256(odd));  // the source's own bytes
}

// Missing contents are reported as an error here, while Open on such an archive ends the process,
// as the death test further down shows.
TEST(ArchiveTest, EnsureHashOfAnArchiveWithoutContentsIsAnError) {
  Archive empty;  // as decoded from an answer that names no contents
  Error err = empty.EnsureHash();
  EXPECT_EQ(err.Message(), "cannot read an archive that has no contents");
  EXPECT_TRUE(empty.Hash.empty());
}

TEST(ArchiveTest, EnsureHashOfMembersIsTheHashOfTheTarForm) {
  Archive archive = Sample();
  ASSERT_FALSE(archive.EnsureHash());
  EXPECT_EQ(archive.Hash, Sha256(*Sample().Bytes(ArchiveFormat::TarArchive)));
  // The factory must arrive at the same hash as an explicit EnsureHash on an equal tree, and it
  // also sets the signature, which EnsureHash is not asked to do.
  Result<std::shared_ptr<Archive>> made = NewAssetArchive(*Sample().Assets);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ((*made)->Hash, archive.Hash);
  EXPECT_EQ((*made)->Sig, kArchiveSig);
}

TEST(ArchiveTest, Equals) {
  EXPECT_TRUE(Equals(static_cast<Archive*>(nullptr), nullptr));
  Archive a = Sample();
  Archive b = Sample();
  Archive c{.Assets = ArchiveMembers{{"a", Text("different")}}};
  EXPECT_FALSE(Equals(&a, nullptr));
  // The comparison fills in the Hash of both archives, which is why it takes non-const pointers;
  // the next line reuses the hash of a, since a present hash is not computed again.
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(&c));
}

TEST(ArchiveTest, UriChecks) {
  TempDir dir;
  const std::string tar = dir.WriteFile("a.tar", *Sample().Bytes(ArchiveFormat::TarArchive));
  // The tar really exists and is valid, so in the first four rows only the added host, user, query
  // or fragment can be the reason for the refusal.
  const std::pair<std::string, std::string> refused[] = {
      {"file://localhost" + tar, "file:// URIs cannot have a host: file://localhost" + tar},
      {"file://u@" + tar, "file:// URIs cannot have a user: file://u@" + tar},
      {"file://" + tar + "?q", "file:// URIs cannot have a query string: file://" + tar + "?q"},
      {"file://" + tar + "#f", "file:// URIs cannot have a fragment: file://" + tar + "#f"},
      {"file:///site.txt", "file at URL 'file:///site.txt' is not a recognized archive format"},
      {"s3://bucket/a.tar", "Unrecognized or unsupported URI scheme: s3"},
  };
  for (const auto& [uri, message] : refused) {
    Result<std::unique_ptr<ArchiveReader>> reader = Archive{.URI = uri}.Open();
    ASSERT_FALSE(reader.ok()) << uri;
    EXPECT_EQ(reader.error().Message(), message);
  }
}

TEST(ArchiveTest, HttpArchivesAreFetchedOnce) {
  const std::string tgz = *Sample().Bytes(ArchiveFormat::TarGZIPArchive);
  // The handler captures tgz by reference, so tgz has to be declared before the server and thus
  // outlive it.
  util::httputil::testing::HttpServer server([&](int, std::string_view) {
    return util::httputil::testing::HttpServer::Reply{.body = tgz};
  });
  Archive remote{.URI = server.Url("/site.tar.gz")};
  EXPECT_EQ(*ReadEntries(remote), kSampleEntries);
  EXPECT_EQ(server.requests(), 1);
  // Re-packing reads the fetched source instead of fetching again.
  EXPECT_EQ(*remote.Bytes(ArchiveFormat::TarArchive), *Sample().Bytes(ArchiveFormat::TarArchive));
  // The counter is cumulative: one request from ReadEntries and one from Bytes. Each operation
  // fetches once, and nothing fetched is kept for the next.
  EXPECT_EQ(server.requests(), 2);
  EXPECT_EQ(*remote.Bytes(ArchiveFormat::TarGZIPArchive), tgz);
}

TEST(ArchiveTest, AnHttpErrorPageIsNotTheArchive) {
  util::httputil::testing::HttpServer server([](int, std::string_view) {
    return util::httputil::testing::HttpServer::Reply{.status = 404, .body = "not found"};
  });
  const std::string url = server.Url("/site.tar");
  const std::string message = "GET \"" + url + "\": unexpected HTTP status 404";
  Archive remote{.URI = url};
  EXPECT_THAT(remote.Open().error().Message(), StartsWith(message));
  EXPECT_THAT(remote.EnsureHash().Message(), StartsWith(message));
  // A hash that is present is never recomputed, so one taken from the error page would stick;
  // leaving it empty lets a later call try again.
  EXPECT_TRUE(remote.Hash.empty());
}

TEST(ArchiveTest, OnlyRegularFilesAndDirectoriesAreRead) {
  TempDir dir;
  dir.WriteFile("site/a.txt", "a");
  const std::string fifo = dir.Path("site/pipe");
  // Opening a FIFO for reading blocks until a writer appears, so the file type has to be checked
  // before the open; otherwise this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string tar_fifo = dir.Path("pipe.tar");
  ASSERT_EQ(::mkfifo(tar_fifo.c_str(), 0600), 0);
  dir.MakeDir("linked");
  dir.Symlink("/dev/zero", "linked/zero");
  // The archive suffix sends this link through the check for archive files rather than the
  // directory walk. The type that counts is that of the link's target, a device that would yield
  // bytes without end.
  dir.Symlink("/dev/zero", "zero.tgz");
  const std::pair<std::string, std::string> refused[] = {
      {dir.Path("site"),
       "'" + fifo + "' in an archive directory is neither a regular file nor a directory"},
      {dir.Path("linked"),
       "'" + dir.Path("linked/zero") +
           "' in an archive directory is neither a regular file nor a directory"},
      {tar_fifo, "archive path '" + tar_fifo + "' is not a regular file"},
      {dir.Path("zero.tgz"), "archive path '" + dir.Path("zero.tgz") + "' is not a regular file"},
  };
  for (const auto& [path, message] : refused) {
    Archive archive{.Path = path};
    EXPECT_EQ(archive.EnsureHash().Message(), message);
    // Through a URI the name is judged first: the two directories have no archive suffix and are
    // refused for that, while "pipe.tar" and "zero.tgz" pass and then meet the same file type
    // error as by path.
    EXPECT_EQ(Archive{.URI = "file://" + path}.Open().error().Message(),
              DetectArchiveFormat(path) == ArchiveFormat::NotArchive
                  ? "file at URL 'file://" + path + "' is not a recognized archive format"
                  : message);
  }
}

TEST(ArchiveTest, BytesAreBoundedInMemory) {
  // A zip of a few KiB whose member expands to 16 MiB.
  Archive bomb_source{.Assets = ArchiveMembers{{"zeros", Text(std::string(16 << 20, '\0'))}}};
  Result<std::string> zip = bomb_source.Bytes(ArchiveFormat::ZIPArchive);
  ASSERT_TRUE(zip.ok()) << zip.error().Message();
  ASSERT_LT(zip->size(), 1u << 20);
  TempDir dir;
  Archive bomb{.Path = dir.WriteFile("bomb.zip", *zip)};
  // The limit is inclusive: an output of exactly that many bytes is accepted.
  EXPECT_EQ(*bomb.Bytes(ArchiveFormat::ZIPArchive, zip->size()), *zip);  // copied as it is
  // As tar, the member alone takes 16777216 bytes, sixteen times the limit of 1048576.
  EXPECT_EQ(bomb.Bytes(ArchiveFormat::TarArchive, 1 << 20).error().Message(),
            "output exceeds the in-memory limit of 1048576 bytes");
  // The bound is on what is held: compressed again, the output fits.
  Result<std::string> tgz = bomb.Bytes(ArchiveFormat::TarGZIPArchive, 1 << 20);
  ASSERT_TRUE(tgz.ok()) << tgz.error().Message();
  ASSERT_FALSE(bomb.EnsureHash());  // streamed, not held
}

TEST(ArchiveTest, NotAnArchiveInItsNamedFormat) {
  TempDir dir;
  EXPECT_THAT(Archive{.Path = dir.WriteFile("bad.zip", "not a zip")}.Open().error().Message(),
              StartsWith("failed to read ZIP: "));
  // The format comes from the name and not from the content, so a valid but uncompressed tar is
  // refused under a .tgz name.
  EXPECT_TRUE(Archive{.Path = dir.WriteFile("bad.tgz", *Sample().Bytes(ArchiveFormat::TarArchive))}
                  .Open()
                  .error());
  // 700 bytes are more than one 512-byte block, so there is a complete header for the reader to
  // reject.
  EXPECT_TRUE(Archive{.Path = dir.WriteFile("bad.tar", std::string(700, 'x'))}.Open().error());
}

TEST(ArchiveDeathTest, AnArchiveWithoutContentsCannotBeRead) {
  // EXPECT_DEATH runs the call in a child process, so the abort does not take the other tests with
  // it; the cast discards a result marked nodiscard.
  EXPECT_DEATH((void)Archive{}.Open(), "cannot read an archive that has no contents");
}

// A reader of blobs whose sizes need not match their bytes.
class FakeReader final : public ArchiveReader {
 public:
  struct Member {
    std::string name;
    std::string bytes;
    // Handed to the Blob as its declared size, independently of how many bytes there really are.
    int64_t size;
  };
  explicit FakeReader(std::vector<Member> members) : members_(std::move(members)) {}
  Error Close() override { return {}; }
  Result<ArchiveEntry> Next() override {
    // The index stops at the end, so further calls keep returning the marker. The members are not
    // changed after construction, which keeps m valid while its blob is being read.
    if (next_ == members_.size()) return EndOfArchive();
    const Member& m = members_[next_++];
    return ArchiveEntry{m.name, Blob(std::make_unique<StringReader>(m.bytes), m.size)};
  }

 private:
  std::vector<Member> members_;
  size_t next_ = 0;
};

TEST(WriteArchiveTest, BlobsMustHoldTheirSize) {
  // The content is "abc" in every case. When 2 is declared, the tar writer takes two bytes and
  // reports the write beyond them, while the zip writer counts all three, hence the different
  // messages.
  const struct {
    ArchiveFormat format;
    int64_t size;
    const char* message;
  } cases[] = {
      {ArchiveFormat::TarArchive, 5, "incorrect blob size for a: expected 5, got 3"},
      {ArchiveFormat::TarArchive, 2,
       "incorrect blob size for a: expected 2, got 2: write too long"},
      {ArchiveFormat::ZIPArchive, 5, "incorrect blob size for a: expected 5, got 3"},
      {ArchiveFormat::ZIPArchive, 2, "incorrect blob size for a: expected 2, got 3"},
  };
  for (const auto& c : cases) {
    FakeReader reader({{"a", "abc", c.size}});
    StringWriter out;
    EXPECT_EQ(internal::WriteArchive(reader, c.format, out).Message(), c.message);
  }
}

TEST(WriteArchiveTest, AHugeDeclaredSizeIsNotPaddedOut) {
  for (ArchiveFormat format :
       {ArchiveFormat::TarArchive, ArchiveFormat::TarGZIPArchive, ArchiveFormat::ZIPArchive}) {
    FakeReader reader({{"big", "abc", int64_t{1} << 50}});
    StringWriter out;
    EXPECT_EQ(internal::WriteArchive(reader, format, out).Message(),
              "incorrect blob size for big: expected 1125899906842624, got 3");
    // 1 << 50 bytes is a pebibyte. Filling the entry up to its declared size after the short read
    // would run practically without end, so the output must stay small when the error is returned.
    EXPECT_LT(out.str().size(), 1u << 20);
  }
}

TEST(WriteArchiveTest, TheFirstOfTwoEqualNamesWinsAndNamesStayInside) {
  FakeReader reader({{"./a", "first", 5}, {"a", "second", 6}, {"b", "bee", 3}});
  StringWriter out;
  // "./a" is cleaned to "a" before names are compared, so the second member counts as a duplicate
  // and is dropped without an error.
  ASSERT_FALSE(internal::WriteArchive(reader, ArchiveFormat::TarArchive, out));
  TempDir dir;
  EXPECT_EQ(*ReadEntries(Archive{.Path = dir.WriteFile("x.tar", out.str())}),
            (Entries{{"a", "first"}, {"b", "bee"}}));

  // Names are checked on writing as well as on reading, so a reader that hands out a climbing name
  // cannot get it into the output.
  FakeReader escaping({{"../evil", "x", 1}});
  StringWriter ignored;
  EXPECT_THAT(internal::WriteArchive(escaping, ArchiveFormat::ZIPArchive, ignored).Message(),
              HasSubstr("leads outside the archive"));
}

TEST(WriteArchiveDeathTest, OnlyWritableFormats) {
  FakeReader reader({});
  StringWriter out;
  // The 4 in the message is the value of JARArchive. Asking for a format that cannot be written
  // breaks a precondition, so it ends the process instead of returning an Error.
  EXPECT_DEATH((void)internal::WriteArchive(reader, ArchiveFormat::JARArchive, out),
               "Illegal archive type: 4");
}

}  // namespace
}  // namespace kestro::resource
