/*
 * Runs parse_manifest from input bytes to finished Manifest. Input recognised as a JSON manifest
 * goes to the JSON reader; the rest takes the binary route, which extracts the payload and then
 * reads metadata, chunk list and file list from it in that order. Binary inputs come from
 * build_manifest, and the root log lines show which route was taken and at which payload offset
 * each section was started. A metadata failure is only logged, while a failure in the payload or
 * the chunk list ends the parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_writer.hpp"
#include "lib.hpp"
#include "manifest_text.hpp"
#include "section_writer.hpp"
#include "test_log.hpp"
#include "types/json_manifest.hpp"

namespace vorlen_manifests_parser {
namespace {

using testing::build_manifest;
using testing::CapturedLog;
using testing::ContainerOptions;
using testing::LogLine;
using testing::Storage;

// Lines of the assembly and payload extraction at Info level and above.
std::vector<std::string> root_lines(const CapturedLog& log) {
  std::vector<std::string> out;
  for (const LogLine& l : log.lines()) {
    // More severe levels compare lower, so this keeps Info and what is more severe and drops the
    // Debug lines, which would otherwise tie these tests to payload details.
    if (l.target == log::targets::kRoot && l.level <= log::Level::Info) out.push_back(l.message);
  }
  return out;
}

// Gives a position the way the log does, decimal and then hex: 5000 becomes "5000 (0x1388)". The
// cast is needed because uint64_t need not be the type that %llx expects.
std::string at(uint64_t p) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(p));
  return std::to_string(p) + " (0x" + hex + ")";
}

// No bytes means no JSON manifest, so the route line is logged first and then the first 4-byte
// header read fails.
TEST(ParseManifestTest, EmptyInputTakesTheBinaryRoute) {
  CapturedLog log;
  const Result<Manifest> r = parse_manifest(std::vector<uint8_t>{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "I/O: Expected 4 bytes for u32 but got 0 bytes");
  EXPECT_EQ(root_lines(log), std::vector<std::string>{"Processing as binary manifest format"});
}

TEST(ParseManifestTest, StoredTwoBytePayloadFailsAtTheChunkList) {
  ContainerOptions o;
  // Raw storage with the compressed flag set puts the given bytes in the file untouched while the
  // header claims they are compressed. Two bytes are too short to be taken for a stream, so they
  // become the payload as they are.
  o.storage = Storage::Raw;
  o.stored_as = 0x01;
  const std::vector<uint8_t> file = build_manifest(o, {{0x78, 0x9C}});
  CapturedLog log;
  const Result<Manifest> r = parse_manifest(support::Bytes(file));
  ASSERT_FALSE(r.ok());
  // This is the chunk list's error. The metadata failed first, with 2 bytes in its text, but that
  // was only logged; it had used up both bytes, so the chunk list starts at 2 and finds 0.
  EXPECT_EQ(r.error().text(), "I/O: Expected 4 bytes for u32 but got 0 bytes");
  EXPECT_EQ(root_lines(log), (std::vector<std::string>{
                                 "Processing as binary manifest format",
                                 "Decompressing data...",
                                 "\nReading metadata starting at position: 0 (0x0)",
                                 "Failed to parse metadata: I/O: Expected 4 bytes for u32 but got "
                                 "2 bytes",
                                 "\nReading chunk list starting at position: 2 (0x2)",
                             }));
}

TEST(ParseManifestTest, WholeManifest) {
  const testing::PayloadModel model = testing::sample_payload_model();
  const std::vector<uint8_t> meta = testing::write_meta(model.meta);
  const std::vector<uint8_t> chunks = testing::write_chunk_list(model.chunks);
  std::vector<uint8_t> payload = testing::write_payload(model);
  // Bytes after the file list are never read.
  payload.insert(payload.end(), 64, 0xEE);

  // The same payload is stored in three ways, and the sections and offsets must come out the same,
  // since offsets count within the extracted payload and not within the file.
  for (Storage storage : {Storage::Zlib, Storage::Raw, Storage::ZlibAtOffset9}) {
    SCOPED_TRACE(static_cast<int>(storage));
    ContainerOptions o;
    o.storage = storage;
    const std::vector<uint8_t> file = build_manifest(o, payload);
    CapturedLog log;
    const Result<Manifest> r = parse_manifest(file);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->header.header_size, 41);
    // A stream at offset 9 is stored with the compressed flag clear, just like a raw payload; the
    // loader finds it by its header bytes.
    EXPECT_EQ(r->header.stored_as, storage == Storage::Zlib ? 1 : 0);
    ASSERT_TRUE(r->meta.has_value());
    EXPECT_EQ(r->meta->app_name, model.meta.app_name.text);
    ASSERT_TRUE(r->chunk_list.has_value());
    EXPECT_EQ(r->chunk_list->elements.size(), model.chunks.chunks.size());
    ASSERT_TRUE(r->file_list.has_value());
    EXPECT_EQ(r->file_list->file_manifest_list.size(), model.files.files.size());

    std::vector<std::string> expected = {"Processing as binary manifest format"};
    // Only a payload flagged as compressed logs this line at Info level. The offset-9 stream is
    // inflated too, but without it.
    if (storage == Storage::Zlib) expected.push_back("Decompressing data...");
    // The metadata starts at 0 and its declared size is exact, so the current and the expected end
    // agree and the seek moves nothing. The file list offset is the sum of the two section
    // lengths.
    const std::vector<std::string> assembly = {
        "\nReading metadata starting at position: 0 (0x0)",
        "Successfully parsed metadata. Data size: " + at(meta.size()),
        "Seeking to end of metadata section. Current: " + at(meta.size()) +
            ", Expected: " + at(meta.size()),
        "\nReading chunk list starting at position: " + at(meta.size()),
        "\nReading file list starting at position: " + at(meta.size() + chunks.size()),
    };
    expected.insert(expected.end(), assembly.begin(), assembly.end());
    EXPECT_EQ(root_lines(log), expected);
  }
}

TEST(ParseManifestTest, MetadataEndBeyondThePayloadLeavesNothingToRead) {
  testing::PayloadModel model = testing::sample_payload_model();
  model.meta.framing.data_size = 5000;
  const std::vector<uint8_t> payload = testing::write_payload(model);
  // The test only means something while the sample payload is shorter than the declared 5000
  // bytes, so a sample that grows past that must fail here.
  ASSERT_LT(payload.size(), 5000u);
  ContainerOptions o;
  const std::vector<uint8_t> file = build_manifest(o, payload);
  CapturedLog log;
  const Result<Manifest> r = parse_manifest(file);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "I/O: Expected 4 bytes for u32 but got 0 bytes");
  const std::vector<std::string> lines = root_lines(log);
  ASSERT_GE(lines.size(), 2u);
  // The metadata body takes the rest of the payload, chunk and file lists included, so the reader
  // stands at the payload's end. The seek still goes to the declared 5000, past the end, without
  // an error of its own; the next read is the one that fails.
  EXPECT_EQ(lines[lines.size() - 2], "Seeking to end of metadata section. Current: " +
                                         at(payload.size()) + ", Expected: " + at(5000));
  EXPECT_EQ(lines.back(), "\nReading chunk list starting at position: " + at(5000));
}

TEST(ParseManifestTest, PayloadFailuresPassThroughUnchanged) {
  ContainerOptions o;
  // Changes the last byte of the stream, which belongs to its checksum. The data itself inflates,
  // so only the checksum comparison can fail, and the loader's error kind and text must reach the
  // caller as they are.
  o.stream_flip_from_end = 0;
  const std::vector<uint8_t> file =
      build_manifest(o, testing::write_payload(testing::sample_payload_model()));
  const Result<Manifest> r = parse_manifest(file);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ParseError::Kind::Decompress);
  EXPECT_EQ(r.error().text(), "zlib-ng: decompression failed: Adler32 checksum mismatch");
}

TEST(ParseManifestTest, JsonManifestsSkipTheBinaryRoute) {
  // This hash has 60 digits, three for each of 20 bytes. The single digit in the last case below
  // is what the conversion refuses.
  const std::string kFile =
      R"({"Filename":"a","FileHash":"001002003004005006007008009010011012013014015016017018019020",)"
      R"("FileChunkParts":[{"Guid":"00112233445566778899AABBCCDDEEFF","Offset":"1","Size":"2"}]})";
  const std::string kMembers =
      R"("ManifestFileVersion":"000000000021","bIsFileData":false,"AppID":"7",)"
      R"("AppNameString":"App","BuildVersionString":"1.0","LaunchExeString":"a.exe",)"
      R"("LaunchCommand":"","PrereqIds":["p"],"PrereqName":"","PrereqPath":"","PrereqArgs":"")";
  const std::string cases[] = {
      // Recognised, then refused by the reader: missing members.
      R"({"ManifestFileVersion":"000000000021","FileManifestList":[]})",
      "{" + kMembers + R"(,"FileManifestList":[)" + kFile + "]}",
      // Recognised, then refused by the conversion.
      "{" + kMembers +
          R"(,"FileManifestList":[{"Filename":"a","FileHash":"1","FileChunkParts":[]}]})",
  };
  bool parsed = false;
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    const support::Bytes bytes = support::as_bytes(json);
    // Without this the test could pass for the wrong reason: input that is not recognised would go
    // to the binary route.
    ASSERT_TRUE(types::is_json_manifest(bytes));
    CapturedLog log;
    const Result<Manifest> r = parse_manifest(bytes);
    const Result<Manifest> direct = types::parse_json_manifest(bytes);
    EXPECT_FALSE(log.contains("Processing as binary manifest format"));
    // Compares outcomes, so a refusal must carry the same text through parse_manifest as from the
    // JSON reader called directly.
    EXPECT_EQ(testing::outcome(r), testing::outcome(direct));
    parsed = parsed || r.ok();
  }
  // At least one case has to parse, otherwise the comparison above would have covered failures
  // only.
  EXPECT_TRUE(parsed);

  // Looks like JSON but is no manifest: the binary route reads it.
  const std::string object = "{}";
  // The two characters are read as the start of a binary header, whose first field needs 4 bytes.
  const Result<Manifest> binary = parse_manifest(support::as_bytes(object));
  ASSERT_FALSE(binary.ok());
  EXPECT_EQ(binary.error().text(), "I/O: Expected 4 bytes for u32 but got 2 bytes");
}

}  // namespace
}  // namespace vorlen_manifests_parser
