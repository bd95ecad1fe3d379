/*
 * Runs the archive reader over streams built in memory, so that headers can lie about sizes, types
 * and names. The tar tests put archives together from hand-made 512-byte blocks with TarHeader,
 * Padded and Tar; the zip tests let libarchive write the archive and may then patch its size
 * fields. ReadTar opens the bytes in a given format, zip included, and Members also collects the
 * entries. Tests that care about the order of Next, Read and Close drive the reader themselves.
 */
#include "common/resource/internal/stream_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "common/resource/testing/entries.h"

namespace kestro::resource::internal {
namespace {

using ::testing::ElementsAre;
using testing::Entries;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::ReadEntries;

// Writes width - 1 octal digits with leading zeros and leaves the last byte of the field alone,
// which is still NUL from the block's zero fill. For 0644 in a field of 8 that is "0000644" and
// the NUL. The value must fit in width - 1 digits.
void PutOctal(std::string& block, size_t at, size_t width, uint64_t value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
  block.replace(at, width - 1, digits, width - 1);
}

// One ustar header block, written by hand so that it can say what no honest writer would.
std::string TarHeader(std::string_view name, char typeflag, uint64_t size,
                      std::string_view link = "") {
  std::string block(512, '\0');
  block.replace(0, name.size(), name);
  PutOctal(block, 100, 8, 0644);
  PutOctal(block, 108, 8, 0);
  PutOctal(block, 116, 8, 0);
  PutOctal(block, 124, 12, size);
  PutOctal(block, 136, 12, 0);
  block[156] = typeflag;
  block.replace(157, link.size(), link);
  block.replace(257, 6, std::string("ustar\0", 6));
  block.replace(263, 2, "00");
  // The tar checksum is defined over the header with its own field read as eight spaces, so these
  // must be in place before summing. Every other field must be set by then too, or the reader
  // would reject the block.
  block.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  block.replace(148, 7, checksum, 7);  // six digits, a NUL, and the space kept
  return block;
}

// Tar data fills whole 512-byte blocks: 5 bytes grow to 512, while 0 and 512 stay as they are.
std::string Padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// Two zero blocks of 512 bytes mark the end of a tar archive. The caller pads the data blocks, as
// the next header must start on a block boundary.
std::string Tar(std::initializer_list<std::string> blocks) {
  std::string out;
  for (const std::string& b : blocks) out += b;
  return out + std::string(1024, '\0');
}

// StringReader is not a File, so these tests take the reader's paths without seeking, and zip
// bytes are first read into memory.
Result<std::unique_ptr<ArchiveReader>> ReadTar(std::string bytes,
                                               ArchiveFormat format = ArchiveFormat::TarArchive) {
  return ReadArchiveStream(std::make_unique<StringReader>(std::move(bytes)), format);
}

// An error on opening and an error while reading entries come back the same way, so a test that
// must tell them apart calls ReadTar itself.
Result<Entries> Members(std::string bytes, ArchiveFormat format = ArchiveFormat::TarArchive) {
  Result<std::unique_ptr<ArchiveReader>> reader = ReadTar(std::move(bytes), format);
  if (!reader.ok()) return reader.error();
  return ReadEntries(**reader);
}

TEST(TarStreamTest, ReadsRegularFilesAndSkipsDirectories) {
  // The second file has a NUL typeflag, the old mark of a regular file, and must be read like '0'.
  // The "./" in the first file's name shows that names arrive cleaned.
  Result<Entries> entries =
      Members(Tar({TarHeader("dir/", '5', 0), TarHeader("dir/./f", '0', 5), Padded("hello"),
                   TarHeader("old", '\0', 2), Padded("hi")}));
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  EXPECT_THAT(*entries, ElementsAre(Pair("dir/f", "hello"), Pair("old", "hi")));
}

TEST(TarStreamTest, EmptyStreamsHaveNoMembers) {
  // A stream of no bytes and one with just the end marker both open as archives without entries,
  // not as errors.
  for (const std::string& bytes : {std::string(), std::string(1024, '\0')}) {
    Result<Entries> entries = Members(bytes);
    ASSERT_TRUE(entries.ok()) << entries.error().Message();
    EXPECT_TRUE(entries->empty());
  }
}

TEST(TarStreamTest, RefusesEntriesThatAreNotFiles) {
  // The message prints the typeflag as a number, not as a character: '2' is 50 and '1' is 49.
  const std::pair<std::string, std::string> cases[] = {
      {TarHeader("link", '2', 0, "/etc/passwd"), "Unrecognized tar header typeflag: 50"},
      {TarHeader("hard", '1', 0, "other"), "Unrecognized tar header typeflag: 49"},
      {TarHeader("fifo", '6', 0), "Unrecognized tar header typeflag: 54"},
      {TarHeader("chr", '3', 0), "Unrecognized tar header typeflag: 51"},
  };
  for (const auto& [header, message] : cases) {
    Result<Entries> entries = Members(Tar({header}));
    ASSERT_FALSE(entries.ok()) << message;
    EXPECT_EQ(entries.error().Message(), message);
  }
}

TEST(TarStreamTest, RefusesNamesLeadingOutside) {
  // The last name leads nowhere outside but cleans to the archive root, so it names no file.
  for (const char* name : {"../evil", "/etc/passwd", "a/../../evil", "..\\evil", "."}) {
    Result<Entries> entries = Members(Tar({TarHeader(name, '0', 1), Padded("x")}));
    ASSERT_FALSE(entries.ok()) << name;
    EXPECT_THAT(entries.error().Message(), HasSubstr("invalid archive member name")) << name;
  }
}

TEST(TarStreamTest, HugeDeclaredSizesFailWhenRead) {
  // The header promises 8 GiB; the stream ends after a few bytes.
  std::string truncated = TarHeader("big", '0', 077777777777) + "only this";
  // Opening and Next succeed because they need only the header. The eleven octal sevens, 8 GiB
  // less one byte, are reported as the size without being checked against the stream; ReadAll then
  // meets the early end.
  Result<std::unique_ptr<ArchiveReader>> reader = ReadTar(truncated);
  ASSERT_TRUE(reader.ok()) << reader.error().Message();
  Result<ArchiveEntry> entry = (*reader)->Next();
  ASSERT_TRUE(entry.ok()) << entry.error().Message();
  EXPECT_EQ(entry->blob.Size(), 077777777777);
  EXPECT_FALSE(ReadAll(entry->blob).ok());

  // A pax record claiming an exabyte.
  const std::string record = "28 size=1000000000000000000\n";
  // A pax record starts with its own full length: 3 bytes for "28 ", 5 for "size=", 19 digits and
  // the newline make 28. The record overrides the size of 4 in the header that follows it.
  ASSERT_EQ(record.size(), 28u);
  std::string pax = TarHeader("PaxHeader/big", 'x', record.size()) + Padded(record) +
                    TarHeader("big", '0', 4) + Padded("tiny");
  Result<Entries> entries = Members(pax + std::string(1024, '\0'));
  EXPECT_FALSE(entries.ok());
}

TEST(TarStreamTest, AnEarlierBlobCannotReadAfterNext) {
  Result<std::unique_ptr<ArchiveReader>> reader =
      ReadTar(Tar({TarHeader("a", '0', 3), Padded("aaa"), TarHeader("b", '0', 3), Padded("bbb")}));
  ASSERT_TRUE(reader.ok());
  Result<ArchiveEntry> a = (*reader)->Next();
  ASSERT_TRUE(a.ok());
  Result<ArchiveEntry> b = (*reader)->Next();
  ASSERT_TRUE(b.ok());
  // The second Next moved the shared generation on, so the first blob no longer matches it.
  // Without that check it would deliver bytes of "b" as its own.
  EXPECT_THAT(ReadAll(a->blob).error().Message(), HasSubstr("read after its reader moved on"));
  EXPECT_EQ(*ReadAll(b->blob), "bbb");
  // Close returns an Error that is false on success. After it, both the current blob and Next must
  // fail, since the libarchive reader has been freed.
  EXPECT_FALSE((*reader)->Close());
  EXPECT_FALSE(ReadAll(b->blob).ok());
  EXPECT_FALSE((*reader)->Next().ok());
}

TEST(TarStreamTest, GzipFormatNeedsAGzipStream) {
  // The input is a valid tar without compression, so libarchive opens it with no gzip filter; the
  // failure comes from the reader's own check that gzip is in use.
  Result<std::unique_ptr<ArchiveReader>> reader =
      ReadTar(Tar({TarHeader("a", '0', 1), Padded("a")}), ArchiveFormat::TarGZIPArchive);
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error().Message(), "gzip: invalid header");
}

// A zip written by libarchive with entries of any kind.
std::string Zip(const std::vector<std::tuple<std::string, int, std::string>>& members) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // The write callback appends to the string passed as client data and reports the full size as
  // written, so out must live until the archive is closed.
  archive_write_open2(
      a, &out, nullptr,
      [](archive*, void* client, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr, nullptr);
  for (const auto& [name, type, data] : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, static_cast<unsigned>(type));
    archive_entry_set_perm(e, 0644);
    // A symlink's target goes in the header entry, so it gets no size and no data call; a
    // directory gets size 0.
    if (type == AE_IFLNK) {
      archive_entry_set_symlink(e, data.c_str());
    } else {
      archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    }
    archive_write_header(a, e);
    if (type == AE_IFREG) archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

TEST(ZipStreamTest, ReadsFilesInDirectoryOrderAndRefusesTheRest) {
  // "z" is written before "d/a", so the expected order would fail if members were sorted by name.
  Result<Entries> entries =
      Members(Zip({{"z", AE_IFREG, "last"}, {"d/", AE_IFDIR, ""}, {"d/a", AE_IFREG, "first"}}),
              ArchiveFormat::ZIPArchive);
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  EXPECT_THAT(*entries, ElementsAre(Pair("z", "last"), Pair("d/a", "first")));

  Result<Entries> link =
      Members(Zip({{"link", AE_IFLNK, "/etc/passwd"}}), ArchiveFormat::ZIPArchive);
  ASSERT_FALSE(link.ok());
  EXPECT_THAT(link.error().Message(),
              ::testing::StartsWith("failed to read ZIP inner file link: "));

  Result<Entries> escaping = Members(Zip({{"../evil", AE_IFREG, "x"}}), ArchiveFormat::JARArchive);
  ASSERT_FALSE(escaping.ok());
  EXPECT_THAT(escaping.error().Message(), HasSubstr("leads outside the archive"));
}

TEST(ZipStreamTest, GarbageIsNotAZip) {
  // The second input begins with the signature of a zip's end record but has no usable record
  // behind it, so finding the signature alone must not be enough.
  for (const std::string& bytes : {std::string(), std::string("PK\x05\x06") + " broken"}) {
    Result<std::unique_ptr<ArchiveReader>> reader = ReadTar(bytes, ArchiveFormat::ZIPArchive);
    ASSERT_FALSE(reader.ok());
    EXPECT_THAT(reader.error().Message(), ::testing::StartsWith("failed to read ZIP: "));
  }
}

// `zip` with every record of its members' uncompressed sizes (local headers, data descriptors,
// central directory) rewritten to `size`: a header that understates what the data expands to.
std::string WithDeclaredSize(std::string zip, uint32_t size) {
  // Zip numbers are little-endian: 1024 is stored as the bytes 00 04 00 00.
  const auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  const std::pair<std::string_view, size_t> records[] = {
      {"PK\x03\x04", 22}, {"PK\x07\x08", 12}, {"PK\x01\x02", 24}};
  // The search goes by raw bytes and knows no record bounds, so member data that happened to hold
  // a signature would be patched as well. Each offset is counted from the start of the signature.
  for (const auto& [signature, offset] : records) {
    for (size_t at = zip.find(signature); at != std::string::npos;
         at = zip.find(signature, at + 1)) {
      put(at + offset);
    }
  }
  return zip;
}

TEST(ZipStreamTest, AMemberIsReadNoFurtherThanItsDeclaredSize) {
  // 8 MiB of zeros deflate to a few KiB; the headers say 1 KiB.
  const std::string zip =
      WithDeclaredSize(Zip({{"big", AE_IFREG, std::string(8 << 20, '\0')}}), 1024);
  Result<std::unique_ptr<ArchiveReader>> reader = ReadTar(zip, ArchiveFormat::ZIPArchive);
  ASSERT_TRUE(reader.ok()) << reader.error().Message();
  Result<ArchiveEntry> entry = (*reader)->Next();
  ASSERT_TRUE(entry.ok()) << entry.error().Message();
  EXPECT_EQ(entry->blob.Size(), 1024);
  int64_t delivered = 0;
  std::array<char, 4096> buffer;
  Error err;
  while (true) {
    // The buffer is larger than the member's declared size, so it is the reader that must stop at
    // 1024 bytes. The read after that probes for one more byte, finds it and fails.
    Result<size_t> n = entry->blob.Read(buffer);
    if (!n.ok()) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    delivered += static_cast<int64_t>(*n);
  }
  // Both halves matter: the declared bytes are delivered in full, and the surplus shows up as an
  // error rather than a quiet end.
  EXPECT_EQ(delivered, 1024);
  EXPECT_EQ(err.Message(),
            "archive member \"big\" holds more than its declared size of 1024 bytes");
}

TEST(ReadArchiveStreamDeathTest, NotArchiveIsAProgrammingError) {
  // A bad format breaks the function's contract and ends the process, so there is no Result to
  // inspect.
  EXPECT_DEATH((void)ReadTar("", ArchiveFormat::NotArchive), "Illegal archive type: 0");
}

}  // namespace
}  // namespace kestro::resource::internal
