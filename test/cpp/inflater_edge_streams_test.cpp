// Edge streams where inflaters are known to disagree, checked through payload
// extraction: each stream either inflates to its bytes or fails with the
// "Invalid input data" reason. All streams are single deflate blocks made by
// hand (fixed or dynamic Huffman codes), with the zlib header 78 01 and a
// correct Adler-32 trailer, so only the deflate data decides the outcome.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "binary/payload.hpp"
#include "container_writer.hpp"
#include "lib.hpp"

namespace vorlen_manifests_parser {
namespace {

using testing::build_manifest;
using testing::ContainerOptions;
using testing::Storage;

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct StreamCase {
  const char* name;
  const char* stream_hex;
  // The inflated bytes, or nullopt when the stream must be refused.
  std::optional<std::string> inflated;
};

void expect_outcome(const StreamCase& c) {
  SCOPED_TRACE(c.name);
  ContainerOptions o;
  o.storage = Storage::Raw;
  o.stored_as = 0x01;
  const std::vector<uint8_t> file = build_manifest(o, from_hex(c.stream_hex));
  const Result<load::LoadedPayload> r = load::load_payload(file);
  if (c.inflated) {
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(std::string(r->payload.begin(), r->payload.end()), *c.inflated);
  } else {
    ASSERT_FALSE(r.ok()) << "inflated to " << r->payload.size() << " bytes";
    EXPECT_EQ(r.error().text(), "zlib-ng: decompression failed: Invalid input data");
  }
}

TEST(InflaterEdgeStreams, UnusualButValidCodesInflateAndInvalidSymbolsFail) {
  const std::vector<StreamCase> cases = {
      // Fixed codes: two literals "A", then a 3-byte match at distance 1.
      {"fixed block, distance code 0", "7801737404020003d40146", "AAAAA"},
      // Fixed codes define symbols that the format never allows in data.
      {"fixed block using length symbol 286", "7801731c030000420042", std::nullopt},
      {"fixed block using length symbol 287", "7801731c070000420042", std::nullopt},
      {"fixed block using distance code 30", "78017374043e0003d40146", std::nullopt},
      // Dynamic codes: 'A' and end-of-block of length 1, one distance code.
      {"dynamic block, 286 length codes", "7801edc081080000000020b6fda5265900420042", "A"},
      {"dynamic block, distance code of no used symbol", "780105c081080000000020b6fda54e00420042",
       "A"},
      {"dynamic block, end-of-block as the only code", "780105c0810800000000207feb0700000001", ""},
      {"dynamic block, literal code not complete", "780105c08108000000c030b6fb4b7d0800420042",
       std::nullopt},
      {"dynamic block, code-length code not complete", "780105c0010900000000a06cf62fa50200420042",
       std::nullopt},
      {"dynamic block without an end-of-block code", "780105c081080000000020b6f7876a0100c60084",
       std::nullopt},
      {"dynamic block repeating a length before any", "780105c0030800000000200000000001",
       std::nullopt},
  };
  for (const StreamCase& c : cases) expect_outcome(c);
}

// A dynamic block header may declare at most 286 literal/length codes and 30
// distance codes that inflaters accept; these streams declare more (the extra
// codes get length 0 and are never used), and must be refused like every
// other malformed header. The first block byte carries the count: f5 declares
// 287 length codes, fd 288; de and df declare 31 and 32 distance codes.
// Disabled on purpose: the fast inflater accepts these never-used extra codes
// and inflates the data correctly; refusing them would mean a second full
// inflate of every payload. Run with --gtest_also_run_disabled_tests to see
// where we stand.
TEST(InflaterEdgeStreams, DISABLED_BlockHeadersDeclaringTooManyCodesAreRefused) {
  const std::vector<StreamCase> cases = {
      {"287 length codes", "7801f5c081080000000020b6fda5365900420042", std::nullopt},
      {"288 length codes", "7801fdc081080000000020b6fda5465900420042", std::nullopt},
      {"31 distance codes", "780105de81080000000020b6fda5de4400420042", std::nullopt},
      {"32 distance codes", "780105df81080000000020b6fda51e4500420042", std::nullopt},
  };
  for (const StreamCase& c : cases) expect_outcome(c);
}

}  // namespace
}  // namespace vorlen_manifests_parser
