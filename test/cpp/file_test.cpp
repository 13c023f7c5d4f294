/*
 * Feeds parse_file_list with serialised file lists, whole and damaged, and checks the entries, the
 * final read position and the log. A test fills a FileListModel, write_file_list turns it into
 * bytes, and parse() reads them against one shared list of four chunks. FileListLayout gives
 * column offsets, so a smaller framing.data_size can end the body inside a chosen field. Bytes
 * missing before the chunk parts fail the parse; a bad chunk part or broken version-2 data is
 * logged and what came before it is kept.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "container_writer.hpp"
#include "memory_probe.hpp"
#include "section_parse.hpp"
#include "section_writer.hpp"
#include "test_log.hpp"
#include "types/chunk.hpp"
#include "types/file.hpp"

namespace vorlen_manifests_parser {
namespace {

using model::ChunkDataList;
using model::FileManifest;
using model::FileManifestList;
using parser::ManifestReader;
using testing::ChunkListModel;
using testing::FileListLayout;
using testing::FileListModel;
using testing::FileModel;
using testing::part_of;
using testing::PartModel;
using testing::test_chunk;
using Bytes = std::vector<uint8_t>;

// The body of a file list lies 9 bytes into its section; log positions count
// from the body's start.
constexpr size_t kBody = 9;

using Parsed = testing::ParsedSection<FileManifestList>;
using testing::error_text;

Parsed parse(const Bytes& payload, const ChunkDataList& chunks) {
  return testing::parse_section(
      payload, [&](ManifestReader& r) { return types::parse_file_list(r, chunks); });
}

// The declared size counts the 9 leading bytes, yet the body is taken at that full size after
// them, so it reaches 9 bytes past the section. The tail supplies these; without it the reader
// logs a shortage and uses what is there.
Bytes with_tail(Bytes section, size_t tail = 64) {
  return testing::with_tail(std::move(section), tail);
}

const ChunkListModel& chunk_model() {
  static const ChunkListModel m = [] {
    ChunkListModel c;
    // Chunk i gets the GUID of number i, so the index given to part() is the one chunk() should
    // report after parsing.
    for (uint32_t i = 0; i < 4; ++i) c.chunks.push_back(test_chunk(i));
    return c;
  }();
  return m;
}

// Parsed once, on the first call, from the bytes of chunk_model(). Both lists are statics inside
// functions, so the model is built before it is needed, however the globals are initialised.
const ChunkDataList& chunks() {
  static const ChunkDataList list = [] {
    const Bytes b = testing::write_chunk_list(chunk_model());
    ManifestReader r(b);
    return std::move(types::parse_chunk_list(r)).value();
  }();
  return list;
}
// Built before any test installs a log capture, so that a test run on its own
// (as ctest does) sees only the file list's lines.
[[maybe_unused]] const ChunkDataList& kChunksBuiltEarly = chunks();

// chunk is an index from 0 to 3 into chunk_model() and is not checked.
PartModel part(uint32_t chunk, uint32_t offset, uint32_t size) {
  return part_of(chunk_model().chunks[chunk], offset, size);
}

// GUID 999 belongs to none of the four chunks, so looking it up fails. A part takes 28 bytes: 4
// for its own data size, 16 for the GUID and 4 each for offset and size.
PartModel unknown_part(uint32_t offset, uint32_t size) {
  return PartModel{
      .data_size = 28, .parent = testing::test_guid(999), .offset = offset, .size = size};
}

// Three files: two parts, none, one; install tags and version-2 data.
FileListModel three_files(uint8_t version = 2) {
  FileListModel m;
  m.data_version = version;
  FileModel a{.filename = "a.bin", .symlink_target = "", .sha = testing::test_sha(10), .flags = 4};
  a.install_tags = {"core", "x"};
  a.parts = {part(0, 5, 100), part(2, 0, 50)};
  // Two 16-byte elements that have to be stepped over to reach the MIME types; b and c have none.
  a.v2_elements = {testing::test_guid(50), testing::test_guid(51)};
  a.mime_type = "application/a";
  FileModel b{.filename = "b", .symlink_target = "a.bin", .sha = testing::test_sha(11)};
  b.mime_type = "inode/symlink";
  FileModel c{.filename = "c/d", .sha = testing::test_sha(12), .flags = 0xFF};
  c.parts = {part(3, 9, 4096)};
  c.mime_type = "text/plain";
  m.files = {a, b, c};
  return m;
}

std::vector<std::string> mime_types(const FileManifestList& l) {
  std::vector<std::string> out;
  for (const FileManifest& f : l.file_manifest_list) out.push_back(f.mime_type.decoded());
  return out;
}

// Also checks the target and level of each line, so a test that compares the texts covers these
// too.
std::vector<std::string> messages(const testing::CapturedLog& log) {
  std::vector<std::string> out;
  for (const testing::LogLine& l : log.lines()) {
    EXPECT_EQ(l.target, log::targets::kFile) << l.message;
    EXPECT_EQ(l.level, log::Level::Debug) << l.message;
    out.push_back(l.message);
  }
  return out;
}

TEST(FileList, ReadsEveryColumnAtVersion2) {
  const FileListModel m = three_files();
  const Bytes section = testing::write_file_list(m);
  const Parsed p = parse(with_tail(section), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  const FileManifestList& l = p.result.value();
  EXPECT_EQ(l.data_size, section.size());
  EXPECT_EQ(l.data_version, 2);
  EXPECT_EQ(l.count, 3u);
  ASSERT_EQ(l.file_manifest_list.size(), 3u);
  const FileManifest& a = l.file_manifest_list[0];
  EXPECT_EQ(a.filename, "a.bin");
  EXPECT_EQ(a.symlink_target, "");
  EXPECT_EQ(a.sha_hash.bytes, testing::test_sha(10));
  EXPECT_EQ(a.file_meta_flags, 4);
  EXPECT_EQ(model::decoded(a.install_tags), (std::vector<std::string>{"core", "x"}));
  ASSERT_EQ(a.chunk_parts.size(), 2u);
  EXPECT_EQ(a.chunk_parts[0].offset(), 5u);
  EXPECT_EQ(a.chunk_parts[0].size(), 100u);
  // chunk() is the index in the chunk list that the part's GUID was resolved to, not the GUID
  // itself.
  EXPECT_EQ(a.chunk_parts[0].chunk(), 0u);
  EXPECT_EQ(a.chunk_parts[1].chunk(), 2u);
  EXPECT_EQ(a.file_size, 150u);
  const FileManifest& b = l.file_manifest_list[1];
  EXPECT_EQ(b.symlink_target, "a.bin");
  EXPECT_TRUE(b.chunk_parts.empty());
  EXPECT_EQ(b.file_size, 0u);
  const FileManifest& c = l.file_manifest_list[2];
  EXPECT_EQ(c.file_meta_flags, 0xFF);
  ASSERT_EQ(c.chunk_parts.size(), 1u);
  EXPECT_EQ(c.chunk_parts[0].chunk(), 3u);
  EXPECT_EQ(c.file_size, 4096u);
  EXPECT_EQ(mime_types(l),
            (std::vector<std::string>{"application/a", "inode/symlink", "text/plain"}));
  // The body is the full data size after the 9 leading bytes.
  EXPECT_EQ(p.position, kBody + section.size());
}

TEST(FileList, VersionsZeroAndOneHaveNoVersion2Data) {
  for (const uint8_t version : {0, 1}) {
    // The version byte decides, not the bytes: with the version-2 data written behind the parts,
    // the MIME types still stay empty.
    for (const bool v2_bytes_present : {false, true}) {
      FileListModel m = three_files(version);
      m.write_v2 = v2_bytes_present;
      const Parsed p = parse(with_tail(testing::write_file_list(m)), chunks());
      ASSERT_TRUE(p.result.ok()) << int{version} << ": " << error_text(p);
      EXPECT_EQ(p.result->data_version, version);
      EXPECT_EQ(mime_types(p.result.value()), (std::vector<std::string>{"", "", ""}));
      EXPECT_EQ(p.result->file_manifest_list[0].file_size, 150u);
      EXPECT_EQ(p.result->file_manifest_list[2].file_size, 4096u);
    }
  }
}

TEST(FileList, CountZeroAtVersion2) {
  FileListModel m;
  m.data_version = 2;
  const Parsed p = parse(with_tail(testing::write_file_list(m)), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_TRUE(p.result->file_manifest_list.empty());
}

TEST(FileList, LeadingFieldChecks) {
  struct Case {
    const char* name;
    Bytes payload;
    std::string text;
    uint64_t position;
  };
  // Starts from an empty list and lets the case overwrite one or two fields, so that nothing else
  // can be the reason for a refusal.
  auto list = [](auto&& change) {
    FileListModel m;
    change(m);
    return with_tail(testing::write_file_list(m));
  };
  // The positions count from the payload's start and show when a check runs: 4 is after the size,
  // 5 after the version. A read that comes up short uses up what is left, so the 6-byte payload
  // ends at 6.
  const Case cases[] = {
      {"size cut", {9, 0}, "I/O: Expected 4 bytes for u32 but got 2 bytes", 2},
      {"version missing", {9, 0, 0, 0}, "I/O: Expected 1 byte for u8 but got 0 bytes", 4},
      {"count cut", {9, 0, 0, 0, 1, 0}, "I/O: Expected 4 bytes for u32 but got 1 bytes", 6},
      {"size 0", list([](FileListModel& m) { m.framing.data_size = 0; }),
       "invalid data: Invalid data size: 0 (0x0). Must be between 1 and 1GB", 4},
      {"size 1 GiB + 1", list([](FileListModel& m) { m.framing.data_size = 0x40000001; }),
       "invalid data: Invalid data size: 1073741825 (0x40000001). Must be between 1 and 1GB", 4},
      {"version 3", list([](FileListModel& m) { m.data_version = 3; }),
       "invalid data: Invalid data version: 3 (0x3). Must be 0, 1, or 2", 5},
      {"version 255", list([](FileListModel& m) { m.data_version = 255; }),
       "invalid data: Invalid data version: 255 (0xff). Must be 0, 1, or 2", 5},
      // The count is checked after the body (here 1 byte) was taken.
      {"count 1,000,001", list([](FileListModel& m) {
         m.count = 1000001;
         m.framing.data_size = 1;
       }),
       "invalid data: File count exceeds reasonable limit", 10},
      {"count 1,000,000", list([](FileListModel& m) {
         // The largest count accepted: the parse goes on to the first filename's length and fails
         // on the 1-byte body.
         m.count = 1000000;
         m.framing.data_size = 1;
       }),
       "I/O: Expected 4 bytes for u32 but got 1 bytes", 10},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.payload, chunks());
    EXPECT_EQ(error_text(p), c.text) << c.name;
    EXPECT_EQ(p.position, c.position) << c.name;
  }
}

TEST(FileList, BodyIsTheFullDataSize) {
  // One file without parts at version 1: the part count is the last field.
  FileListModel m;
  m.data_version = 1;
  m.files = {FileModel{.filename = "f"}};
  // The bytes that really follow the leading fields, 9 less than the default declared size. A body
  // of just these ends with the part count; one less leaves 3 of its 4 bytes.
  const size_t body = testing::write_file_list(m).size() - kBody;
  for (const auto& [declared, text] :
       {std::pair<size_t, std::string>{body, "ok"},
        {body - 1, "I/O: Expected 4 bytes for u32 but got 3 bytes"}}) {
    FileListModel d = m;
    d.framing.data_size = static_cast<uint32_t>(declared);
    const Parsed p = parse(with_tail(testing::write_file_list(d)), chunks());
    EXPECT_EQ(error_text(p), text) << declared;
    // The whole declared body is taken from the payload, even when a read inside it fails.
    EXPECT_EQ(p.position, kBody + declared) << declared;
  }
}

// Each case ends the body (by its declared size) at `cut`, counted from the
// section start; the rest of the section follows and must not be read.
TEST(FileList, FatalFailuresInsideTheBody) {
  FileListModel m = three_files(1);
  m.files[1].install_tags = {"t1", "t2"};
  // Measured on the uncut section; changing the declared size moves no byte, so the offsets hold
  // for each case.
  FileListLayout at;
  (void)testing::write_file_list(m, &at);
  struct Case {
    const char* name;
    size_t cut;
    std::string text;
  };
  // Strings are a 4-byte length and the text. For the symlink target the cut skips a's empty one
  // (4) and b's length, and leaves 2 of 5 characters. For the install tag it skips a's count,
  // "core" and "x" (4 + 8 + 5), then b's count, "t1" (6) and the length of "t2", and leaves 1 of
  // its 2 characters.
  const Case cases[] = {
      {"filename length", at.filenames + 2, "I/O: Expected 4 bytes for u32 but got 2 bytes"},
      {"filename text", at.filenames + 4 + 3, "I/O: Expected 5 bytes for string but got 3 bytes"},
      {"symlink target", at.symlink_targets + 4 + 4 + 2,
       "I/O: Expected 5 bytes for string but got 2 bytes"},
      // A cut SHA-1 is padded; the flags column reports the shortage.
      {"SHA-1", at.shas + 20 + 11, "I/O: Expected 1 byte for u8 but got 0 bytes"},
      {"flags", at.flags + 2, "I/O: Expected 1 byte for u8 but got 0 bytes"},
      {"install tag", at.install_tags + (4 + 8 + 5) + 4 + 6 + 4 + 1,
       "I/O: Expected 2 bytes for string but got 1 bytes"},
      {"part count", at.part_count_at[1] + 2, "I/O: Expected 4 bytes for u32 but got 2 bytes"},
  };
  for (const Case& c : cases) {
    FileListModel d = m;
    d.framing.data_size = static_cast<uint32_t>(c.cut - kBody);
    const Parsed p = parse(with_tail(testing::write_file_list(d)), chunks());
    EXPECT_EQ(error_text(p), c.text) << c.name;
    EXPECT_EQ(p.position, c.cut) << c.name;
  }
}

TEST(FileList, ShortShaIsLoggedWithItsFile) {
  FileListModel m = three_files(1);
  FileListLayout at;
  (void)testing::write_file_list(m, &at);
  // The body ends after a's 20 hash bytes and 11 of b's, so b's hash is short and c's gets
  // nothing. Both are logged, and the parse fails later, in the flags column.
  m.framing.data_size = static_cast<uint32_t>(at.shas + 20 + 11 - kBody);
  testing::CapturedLog log;
  const Parsed p = parse(testing::write_file_list(m), chunks());
  EXPECT_EQ(error_text(p), "I/O: Expected 1 byte for u8 but got 0 bytes");
  EXPECT_TRUE(log.contains("Warning: Expected 20 bytes for SHA hash but got 11 bytes for file 1"));
  EXPECT_TRUE(log.contains("Warning: Expected 20 bytes for SHA hash but got 0 bytes for file 2"));
}

TEST(FileList, PartCountAboveTheLimitSkipsNothing) {
  FileListModel m;
  m.data_version = 1;
  m.files = {FileModel{.filename = "big"}, FileModel{.filename = "next"}};
  // One above the limit; 10,000 parts are read in PartSizesAreSummedIn64Bits. The number is
  // written in place of the true count and no parts follow, so the next bytes are file 1's part
  // count.
  m.files[0].part_count = 10001;
  m.files[1].parts = {part(1, 3, 77)};
  FileListLayout at;
  const Bytes section = testing::write_file_list(m, &at);
  testing::CapturedLog log;
  const Parsed p = parse(with_tail(section), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  const auto& files = p.result->file_manifest_list;
  EXPECT_TRUE(files[0].chunk_parts.empty());
  EXPECT_EQ(files[0].file_size, 0u);
  // Read from the bytes right after the 10,001.
  ASSERT_EQ(files[1].chunk_parts.size(), 1u);
  EXPECT_EQ(files[1].file_size, 77u);
  const std::string after = std::to_string(at.part_count_at[0] + 4 - kBody);
  EXPECT_TRUE(log.contains("File 0: Reading 10001 chunk parts at position " + after));
  EXPECT_TRUE(log.contains("   Warning: Invalid chunk count (10001) for file 0 at position " +
                           after + ", skipping."));
}

TEST(FileList, FailedPartKeepsEarlierPartsAndStopsWhereItFailed) {
  // a's second part names an unknown GUID. The reader stops just past that
  // GUID, so b's part count is read from the failed part's offset (0) and c's
  // from its size (1); c's one part then starts at b's own part-count field.
  FileListModel m;
  m.data_version = 1;
  m.files = {FileModel{.filename = "a"}, FileModel{.filename = "b"}, FileModel{.filename = "c"}};
  m.files[0].parts = {part(0, 1, 100), unknown_part(0, 1)};
  m.files[1].part_count = 28;  // becomes the data size of c's part
  FileListLayout at;
  Bytes section = testing::write_file_list(m, &at);
  // Everything after b's count becomes the rest of a part of chunk 2.
  section.resize(at.part_count_at[1] + 4);
  // With the 28 already in b's count field, the GUID, offset and size complete a part of 4 + 16 +
  // 4 + 4 bytes.
  testing::put_bytes(section, chunk_model().chunks[2].guid);
  testing::put_u32(section, 5);
  testing::put_u32(section, 60);
  // The writer's size was for the longer section, so the new one is patched in, little-endian.
  // Here it is the exact number of bytes after the leading fields.
  const auto body = static_cast<uint32_t>(section.size() - kBody);
  for (int i = 0; i < 4; ++i) section[i] = static_cast<uint8_t>(body >> (8 * i));

  testing::CapturedLog log;
  const Parsed p = parse(with_tail(section), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  const auto& files = p.result->file_manifest_list;
  ASSERT_EQ(files[0].chunk_parts.size(), 1u);
  EXPECT_EQ(files[0].file_size, 100u);
  EXPECT_TRUE(files[1].chunk_parts.empty());   // count 0, from the failed part's offset
  ASSERT_EQ(files[2].chunk_parts.size(), 1u);  // count 1, from its size
  EXPECT_EQ(files[2].chunk_parts[0].data_size(), 28u);
  EXPECT_EQ(files[2].chunk_parts[0].chunk(), 2u);
  EXPECT_EQ(files[2].file_size, 60u);

  // The failed part starts here in the body. Its offset field ends 24 bytes on (4 + 16 + 4) and
  // its size field 28 bytes on; read as the counts of files 1 and 2, they give the two positions
  // logged.
  const size_t failed = at.parts[0][1] - kBody;
  const std::string unknown = model::Guid{testing::test_guid(999)}.text();
  EXPECT_TRUE(
      log.contains("   Warning: Failed to read chunk part 1 for file 0: invalid data: "
                   "Parent GUID " +
                   unknown + " not found in chunk lookup. Skipping remaining chunks."));
  EXPECT_TRUE(
      log.contains("File 1: Reading 0 chunk parts at position " + std::to_string(failed + 24)));
  EXPECT_TRUE(
      log.contains("File 2: Reading 1 chunk parts at position " + std::to_string(failed + 28)));
}

TEST(FileList, FailedFirstPartLeavesTheFileEmpty) {
  FileListModel m;
  m.data_version = 1;
  m.files = {FileModel{.filename = "a"}};
  // The second part is valid but comes after the failed one, so it must not be picked up.
  m.files[0].parts = {unknown_part(0, 5), part(0, 0, 9)};
  testing::CapturedLog log;
  const Parsed p = parse(with_tail(testing::write_file_list(m)), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_TRUE(p.result->file_manifest_list[0].chunk_parts.empty());
  EXPECT_EQ(p.result->file_manifest_list[0].file_size, 0u);
  EXPECT_TRUE(log.contains("   Warning: No valid chunks found for file 0, skipping."));
}

TEST(FileList, Version2BodyEndingAfterTheChunkParts) {
  FileListModel m = three_files(2);
  FileListLayout at;
  (void)testing::write_file_list(m, &at);
  // Ends the body where the version-2 arrays start, so the first array count finds 0 bytes. The
  // parts, read before it, keep their sizes.
  m.framing.data_size = static_cast<uint32_t>(at.v2_arrays - kBody);
  testing::CapturedLog log;
  const Parsed p = parse(with_tail(testing::write_file_list(m)), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_EQ(mime_types(p.result.value()), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(p.result->file_manifest_list[0].file_size, 150u);
  EXPECT_TRUE(log.contains(
      "Warning: Failed to read array size for file 0: I/O: Expected 4 bytes for u32 but got 0 "
      "bytes. Stopping version 2+ parsing."));
  EXPECT_TRUE(log.contains(
      "Note: Version 2+ specific data parsing was incomplete due to EOF, but this is acceptable "
      "for corrupted/truncated manifests."));
}

TEST(FileList, Version2BodyEndingInsideTheMimeTypes) {
  FileListModel m = three_files(2);
  FileListLayout at;
  (void)testing::write_file_list(m, &at);
  // Inside file 1's MIME text ("inode/symlink", 13 bytes).
  const size_t cut = at.mime_types + (4 + 13) + 4 + 6;
  // The cut lies past a's "application/a" (4 + 13 bytes), b's length and the 6 characters
  // "inode/".
  m.framing.data_size = static_cast<uint32_t>(cut - kBody);
  testing::CapturedLog log;
  const Parsed p = parse(with_tail(testing::write_file_list(m)), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  // The text cut short is dropped, not kept in part, and c is not tried once b has failed.
  EXPECT_EQ(mime_types(p.result.value()), (std::vector<std::string>{"application/a", "", ""}));
  EXPECT_TRUE(log.contains(
      "Warning: Failed to read MIME type for file 1: I/O: Expected 13 bytes for string but got 6 "
      "bytes. Stopping MIME type parsing."));
}

TEST(FileList, Version2ArrayCountBeyondTheBodyEndsTheMimePass) {
  FileListModel m = three_files(2);
  m.files[1].v2_element_count = 0xFFFFFFFF;  // 16 x count passes the body's end: clamped
  // No tail here, so the clamp has to hold at the end of the payload too. 16 x 4294967295 is
  // 68719476720, which needs more than 32 bits.
  const Parsed p = parse(with_tail(testing::write_file_list(m), 0), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  // The clamp leaves the position at the body's end, so even a's MIME type, though present in the
  // bytes, is not reached.
  EXPECT_EQ(mime_types(p.result.value()), (std::vector<std::string>{"", "", ""}));
}

TEST(FileList, PartSizesAreSummedIn64Bits) {
  FileListModel m;
  m.data_version = 0;
  m.files = {FileModel{.filename = "huge"}};
  // 10,000 is the largest part count accepted, and repeats of one chunk are kept. The sum is
  // 10,000 x 4294967295 = 42949672950000; in 32 bits it would wrap to 4294957296.
  m.files[0].parts.assign(10000, part(1, 0, 0xFFFFFFFF));
  testing::CapturedLog log;
  const Parsed p = parse(testing::write_file_list(m), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_EQ(p.result->file_manifest_list[0].chunk_parts.size(), 10000u);
  EXPECT_EQ(p.result->file_manifest_list[0].file_size, 42949672950000u);
  EXPECT_TRUE(log.contains("Total chunk parts: 10000, Total chunk size: 42949672950000 bytes"));
}

TEST(FileList, DebugLines) {
  FileListModel m;
  m.data_version = 2;
  m.files = {FileModel{.filename = "f"}, FileModel{.filename = "g"}};
  m.files[0].parts = {part(0, 1, 10), part(1, 2, 20), part(2, 3, 30)};
  m.files[0].mime_type = "m";
  FileListLayout at;
  const Bytes section = testing::write_file_list(m, &at);
  Bytes payload(3, 0);  // the section starts at payload position 3
  payload.insert(payload.end(), section.begin(), section.end());
  testing::CapturedLog log;
  ManifestReader r(payload);
  // Moves the start off zero, so that the first log line, which counts from the payload's start,
  // differs from the later ones, which count from the body's.
  r.set_position(3);
  Result<FileManifestList> l = types::parse_file_list(r, chunks());
  ASSERT_TRUE(l.ok()) << l.error().text();

  const size_t ds = section.size();
  auto body_pos = [&](size_t section_offset) { return std::to_string(section_offset - kBody); };
  const std::string g0 = model::Guid{testing::test_guid(0)}.text();
  const std::string g2 = model::Guid{testing::test_guid(2)}.text();
  // The whole log in order. Of the three chunk parts, 0 and 2 get a line and 1 does not. The
  // reader warns of the 9 bytes it lacks but the next line still gives the declared size, and the
  // parse succeeds because the columns are all there.
  const std::vector<std::string> expected = {
      "\nReading file list at position: 3 (0x3)",
      "  Data size: " + std::to_string(ds) + " (0x" + log::format("{}", log::Hex{ds}) + ")",
      "  Data version: 2 (0x2)",
      "  Count: 2 (0x2)",
      // Only the section itself follows: 9 bytes short of the full data size.
      "Warning: Expected " + std::to_string(ds) + " bytes but only " + std::to_string(ds - 9) +
          " bytes available. Using available data.",
      "FileManifestList: using limited reader with " + std::to_string(ds) + " bytes",
      "\nReading filenames...",
      "\nReading symlink targets...",
      "\nReading file hashes...",
      "\nReading file meta flags...",
      "\nReading install tags...",
      "\nReading chunk parts...",
      "File 0: Reading 3 chunk parts at position " + body_pos(at.part_count_at[0] + 4),
      "  Chunk part 0: size=10, offset=1, parent=" + g0 + " (at pos " + body_pos(at.parts[0][0]) +
          ")",
      "  Chunk part 2: size=30, offset=3, parent=" + g2 + " (at pos " + body_pos(at.parts[0][2]) +
          ")",
      "File 1: Reading 0 chunk parts at position " + body_pos(at.part_count_at[1] + 4),
      "   Warning: No valid chunks found for file 1, skipping.",
      "\nReading version 2+ specific data...",
      "Total chunk parts: 3, Total chunk size: 60 bytes",
      "FileManifestList parsing completed successfully",
  };
  EXPECT_EQ(messages(log), expected);
}

TEST(FileList, DeclaredCountsDoNotReserveBeyondTheBody) {
  // A body of 1 byte and one declared as 1 GiB, each with a count of a million files: neither
  // number may turn into a reservation.
  for (const uint32_t data_size : {1u, 0x40000000u}) {
    // A break and not a skip, so the check below the loop still runs.
    if (!testing::address_space_probe_available()) break;  // none on Windows
    FileListModel m;
    m.count = 1000000;
    m.framing.data_size = data_size;
    m.framing.padding = {1, 0, 0, 0, 'x'};  // one filename, then nothing
    const Bytes payload = testing::write_file_list(m);
    const int64_t growth = testing::peak_address_space_growth_kib([&] {
      const Parsed p = parse(payload, chunks());
      // This parse has to fail. Should it succeed, the abort ends the probed child, and the check
      // for a negative growth reports it.
      if (p.result.ok()) std::abort();
    });
    EXPECT_GE(growth, 0) << data_size << ": child failed";
    // The bound is 4 MiB: a million entries reserved in advance would go past it at even 5 bytes
    // each.
    EXPECT_LT(growth, 4 * 1024) << data_size;
  }

  // Two parts present of 10,000 declared: the third fails and the file keeps two.
  FileListModel m;
  m.data_version = 1;
  m.files = {FileModel{.filename = "f"}};
  m.files[0].parts = {part(0, 0, 1), part(1, 0, 2)};
  // Within the limit, so the parts are read. Two are there, then the payload ends; the file size
  // is 1 + 2 = 3.
  m.files[0].part_count = 10000;
  const Parsed p = parse(testing::write_file_list(m), chunks());
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  const FileManifest& f = p.result->file_manifest_list[0];
  EXPECT_EQ(f.chunk_parts.size(), 2u);
  EXPECT_EQ(f.file_size, 3u);
  // The declared count reserves nothing: room follows the bytes that remain.
  EXPECT_LE(p.result->file_manifest_list.part_entries.capacity(), 3u);
}

}  // namespace
}  // namespace vorlen_manifests_parser
