/*
 * Checks how parse_header turns the leading bytes of a manifest into a ManifestHeader, covering
 * values, failures, log lines and how far the reader advances. header_bytes builds a 41-byte
 * header through build_manifest, and the tests then adjust it through options, patched bytes or
 * truncation before wrapping it in a ManifestReader. Because the reader is passed in and advanced,
 * its position afterwards shows exactly how much was consumed. Expected error texts name the
 * primitive read that ran short, which ties each truncation point to a field.
 */
#include "types/header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_writer.hpp"
#include "test_log.hpp"

namespace vorlen_manifests_parser::types {
namespace {

using model::ManifestHeader;
using testing::build_manifest;
using testing::ContainerOptions;
using testing::Storage;

// Lowercase hex of counting_digest(): byte 10 prints as 0a and the last byte, 19, as 13. The two
// must change together.
constexpr const char* kCountingHash = "000102030405060708090a0b0c0d0e0f10111213";

// The array starts uninitialised and the loop fills all 20 bytes. Distinct values make a shifted
// or reordered digest visible.
std::array<uint8_t, 20> counting_digest() {
  std::array<uint8_t, 20> d;
  for (uint8_t i = 0; i < 20; ++i) d[i] = i;
  return d;
}

// A bare header (no payload) with sizes 100 and 50, digest 00..13, flags 01,
// version 21; `edit` changes the options first.
std::vector<uint8_t> header_bytes(void (*edit)(ContainerOptions&) = nullptr) {
  ContainerOptions o;
  o.storage = Storage::Raw;
  o.size_uncompressed = 100;
  o.size_compressed = 50;
  o.sha1 = counting_digest();
  o.stored_as = 0x01;
  o.version = 21;
  // Runs after the defaults are set, so an edit overrides them. A plain function pointer accepts
  // only lambdas without captures.
  if (edit) edit(o);
  return build_manifest(o, {});
}

TEST(HeaderTest, ReadsEveryField) {
  const std::vector<uint8_t> bytes = header_bytes();
  // 4 magic + 4 header size + 4 + 4 data sizes + 20 digest + 1 flags + 4 version = 41.
  ASSERT_EQ(bytes.size(), 41u);
  parser::ManifestReader r(bytes);
  const Result<ManifestHeader> h = parse_header(r);
  ASSERT_TRUE(h.ok()) << h.error().text();
  EXPECT_EQ(h->header_size, 41);
  EXPECT_EQ(h->data_size_uncompressed, 100);
  EXPECT_EQ(h->data_size_compressed, 50);
  EXPECT_EQ(h->sha1_hash.text(), kCountingHash);
  EXPECT_EQ(h->stored_as, 1);
  EXPECT_EQ(h->version, 21);
  // The 41 bytes are used up by the other fields, so these last three keep their empty or zero
  // values.
  EXPECT_EQ(h->guid, "");
  EXPECT_EQ(h->rolling_hash, 0);
  EXPECT_EQ(h->hash_type, 0u);
  EXPECT_EQ(r.position(), 41u);
}

// The version occupies offsets 37 to 40, so skipping it leaves the reader at 37. The -1 case needs
// a signed comparison, since as unsigned it would exceed 38. The huge size still ends at 41: the
// reader does not seek to the declared size.
TEST(HeaderTest, VersionOnlyForHeaderSizesFrom38) {
  struct Case {
    const char* name;
    int32_t header_size;
    int32_t version;
    uint64_t position;
  };
  const std::vector<Case> cases = {
      {"37 stops before the version", 37, 0, 37},
      {"38 reads it", 38, 21, 41},
      {"negative never qualifies", -1, 0, 37},
      {"large", 0x7FFFFFFF, 21, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All 41 bytes are there in every case, so only the size decides.
    std::vector<uint8_t> bytes = header_bytes();
    const auto hs = static_cast<uint32_t>(c.header_size);
    // Overwrites the little-endian size at offsets 4 to 7; -1 becomes FF FF FF FF.
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(hs >> (8 * i));
    parser::ManifestReader r(bytes);
    const Result<ManifestHeader> h = parse_header(r);
    ASSERT_TRUE(h.ok()) << h.error().text();
    EXPECT_EQ(h->header_size, c.header_size);
    EXPECT_EQ(h->version, c.version);
    EXPECT_EQ(r.position(), c.position);
  }
}

TEST(HeaderTest, FlagsAndSizesAreRecordedAsRead) {
  const std::vector<uint8_t> bytes = header_bytes([](ContainerOptions& o) {
    o.stored_as = 0xFF;
    o.size_uncompressed = -5;
    // The smallest int32_t, written as a subtraction because 2147483648 does not fit an int.
    o.size_compressed = -2147483647 - 1;
    o.version = -3;
  });
  parser::ManifestReader r(bytes);
  const Result<ManifestHeader> h = parse_header(r);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->stored_as, 255);
  EXPECT_EQ(h->data_size_uncompressed, -5);
  EXPECT_EQ(h->data_size_compressed, -2147483647 - 1);
  EXPECT_EQ(h->version, -3);
}

TEST(HeaderTest, Failures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const std::vector<uint8_t> full = header_bytes();
  // n must not exceed the 41 bytes of full.
  auto cut = [&](size_t n) { return std::vector<uint8_t>(full.begin(), full.begin() + n); };
  std::vector<uint8_t> with_38 = full;
  // Patching the low byte is enough, as the upper three bytes of 41 are already zero. Dropping the
  // last four bytes then leaves a promised version with no data.
  with_38[4] = 38;
  with_38.resize(37);
  const std::vector<Case> cases = {
      {"empty", {}, "I/O: Expected 4 bytes for u32 but got 0 bytes"},
      {"empty JSON object", {0x7B, 0x7D}, "I/O: Expected 4 bytes for u32 but got 2 bytes"},
      {"three bytes", cut(3), "I/O: Expected 4 bytes for u32 but got 3 bytes"},
      {"magic byte-swapped",
       {0x44, 0xBE, 0xC0, 0x0C, 41, 0, 0, 0},
       "invalid data: invalid manifest magic number"},
      {"inside the header size", cut(6), "I/O: Expected 4 bytes for i32 but got 2 bytes"},
      {"inside the compressed size", cut(15), "I/O: Expected 4 bytes for i32 but got 3 bytes"},
      {"inside the digest", cut(21), "I/O: Expected 1 byte for u8 but got 0 bytes"},
      {"just before the flags", cut(36), "I/O: Expected 1 byte for u8 but got 0 bytes"},
      {"inside the version", cut(39), "I/O: Expected 4 bytes for i32 but got 2 bytes"},
      {"header size 38, 37 bytes", with_38, "I/O: Expected 4 bytes for i32 but got 0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parser::ManifestReader r(c.bytes);
    const Result<ManifestHeader> h = parse_header(r);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().text(), c.text);
  }
}

// Position 4 means the parse stopped right after the magic, before the header size.
TEST(HeaderTest, WrongMagicReadsNothingMore) {
  const std::vector<uint8_t> bytes =
      header_bytes([](ContainerOptions& o) { o.magic = 0x44BEC00D; });
  parser::ManifestReader r(bytes);
  EXPECT_EQ(parse_header(r).error().kind(), ParseError::Kind::InvalidData);
  EXPECT_EQ(r.position(), 4u);
}

TEST(HeaderTest, DebugLines) {
  const std::vector<uint8_t> bytes = header_bytes();
  // Must exist before the parse to capture its lines.
  testing::CapturedLog log;
  parser::ManifestReader r(bytes);
  ASSERT_TRUE(parse_header(r).ok());
  ASSERT_EQ(log.lines().size(), 2u);
  for (const testing::LogLine& l : log.lines()) {
    EXPECT_EQ(l.level, log::Level::Debug);
    EXPECT_EQ(l.target, "vorlen_manifests_parser::types::header");
  }
  EXPECT_EQ(log.lines()[0].message, "  Header size from file: 41");
  EXPECT_EQ(log.lines()[1].message,
            "Raw SHA-1 bytes from file: [00, 01, 02, 03, 04, 05, 06, 07, 08, 09, 0a, 0b, 0c, 0d, "
            "0e, 0f, 10, 11, 12, 13]");
}

// A short digest is not an error in itself: five of 20 bytes are kept, the rest become zero and a
// warning is logged. The parse fails one step later, at the flags byte, with no input left.
TEST(HeaderTest, ShortDigestIsZeroPaddedAndWarned) {
  std::vector<uint8_t> bytes = header_bytes([](ContainerOptions& o) { o.header_size = -1; });
  // The digest starts at offset 16, so five of its bytes remain.
  bytes.resize(16 + 5);
  testing::CapturedLog log;
  parser::ManifestReader r(bytes);
  const Result<ManifestHeader> h = parse_header(r);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().text(), "I/O: Expected 1 byte for u8 but got 0 bytes");
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[0].message, "  Header size from file: -1");
  EXPECT_EQ(log.lines()[1].message, "Warning: Expected 20 bytes for SHA hash but got 5 bytes");
  EXPECT_EQ(log.lines()[2].message,
            "Raw SHA-1 bytes from file: [00, 01, 02, 03, 04, 00, 00, 00, 00, 00, 00, 00, 00, 00, "
            "00, 00, 00, 00, 00, 00]");
}

}  // namespace
}  // namespace vorlen_manifests_parser::types
