/*
 * Checks how a serialized chunk list is read, column by column, into entries and a GUID lookup,
 * and how chunk parts then find their parent through that lookup. List tests fill a
 * ChunkListModel, turn it into bytes with write_chunk_list and hand them to parse, which gives
 * back the result and the reader's final position. The model's framing and count can contradict
 * the real contents, which is how damaged input is made. Part tests first need a parsed list from
 * chunks_of, then read hand-built records with a ManifestReader of their own. Where log lines
 * matter, a CapturedLog has to exist before the parse starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "container_writer.hpp"
#include "memory_probe.hpp"
#include "result/lookup_text.hpp"
#include "section_parse.hpp"
#include "section_writer.hpp"
#include "test_log.hpp"
#include "types/chunk.hpp"

namespace vorlen_manifests_parser {
namespace {

using model::ChunkDataList;
using model::ChunkPart;
using parser::ManifestReader;
using testing::ChunkListLayout;
using testing::ChunkListModel;
using testing::ChunkModel;
using testing::test_chunk;
using Bytes = std::vector<uint8_t>;

using Parsed = testing::ParsedSection<ChunkDataList>;
using testing::error_text;

// start is where the chunk list begins inside the payload. The position reported back counts from
// the start of the payload, not from start: with 7 bytes in front, a complete read ends at
// payload.size().
Parsed parse(const Bytes& payload, uint64_t start = 0) {
  return testing::parse_section(
      payload, [](ManifestReader& r) { return types::parse_chunk_list(r); }, start);
}

// Extra bytes after the section make an overrun visible: a reader that goes past its end finds
// data there and finishes at a wrong position instead of failing for lack of input.
Bytes with_tail(Bytes section, size_t tail = 64) {
  return testing::with_tail(std::move(section), tail);
}

// Each index gives a chunk with a GUID of its own, so the lookup of an unchanged model has n
// entries and maps chunk i to i.
ChunkListModel model_of(uint32_t n) {
  ChunkListModel m;
  for (uint32_t i = 0; i < n; ++i) m.chunks.push_back(test_chunk(i));
  return m;
}

// Meant for models that parse. The check is an EXPECT because ASSERT cannot be used in a function
// that returns a value, so value() is taken whatever the outcome.
ChunkDataList chunks_of(const ChunkListModel& m) {
  Parsed p = parse(testing::write_chunk_list(m));
  EXPECT_TRUE(p.result.ok()) << error_text(p);
  return std::move(p.result).value();
}

TEST(ChunkList, ReadsEveryColumnIntoItsEntry) {
  ChunkListModel m;
  m.data_version = 7;  // no meaning for the layout
  m.chunks = {test_chunk(0), test_chunk(1), test_chunk(2)};
  // A small hash shows that the text is padded with zeros to 16 hex digits, while the largest file
  // size below shows that its decimal text covers the whole unsigned 64-bit range.
  m.chunks[0].hash = 0x0123;
  m.chunks[0].file_size = 0;
  m.chunks[1].hash = 0;
  m.chunks[1].file_size = UINT64_MAX;
  m.chunks[2].hash = 0xfedcba9876543210;
  m.chunks[2].group = 255;
  m.chunks[2].window_size = 0xFFFFFFFF;
  const Bytes section = testing::write_chunk_list(m);
  const Parsed p = parse(with_tail(section));
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  const ChunkDataList& l = p.result.value();
  // The data size counts its own 4 bytes, so it equals the length of the section.
  EXPECT_EQ(l.data_size, section.size());
  EXPECT_EQ(l.data_version, 7);
  EXPECT_EQ(l.count, 3u);
  ASSERT_EQ(l.elements.size(), 3u);
  EXPECT_EQ(l.elements[0].hash_text(), "0000000000000123");
  EXPECT_EQ(l.elements[0].file_size_text(), "0");
  EXPECT_EQ(l.elements[1].hash_text(), "0000000000000000");
  EXPECT_EQ(l.elements[1].file_size_text(), "18446744073709551615");
  EXPECT_EQ(l.elements[2].hash_text(), "fedcba9876543210");
  EXPECT_EQ(l.elements[2].group, 255);
  EXPECT_EQ(l.elements[2].window_size, 0xFFFFFFFFu);
  for (uint32_t i = 0; i < 3; ++i) {
    const model::ChunkInfo& c = l.elements[i];
    EXPECT_EQ(c.guid.bytes, m.chunks[i].guid) << i;
    EXPECT_EQ(c.sha_hash.bytes, m.chunks[i].sha) << i;
    // With distinct GUIDs the lookup must lead back to the entry's own place in the list.
    EXPECT_EQ(l.chunk_lookup.find(c.guid), i);
  }
  EXPECT_EQ(l.elements[1].guid.text(), "00112230-4152-6071-8290-a1b2c0000001");
  EXPECT_EQ(l.elements[1].sha_hash.text(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0000001");
  EXPECT_EQ(l.elements[1].group, 1);
  EXPECT_EQ(l.elements[1].window_size, 1048576u);
  // The reader stops at the end of the section and leaves the 64 bytes of tail alone.
  EXPECT_EQ(p.position, section.size());
}

TEST(ChunkList, CountZeroNeedsOnlyTheLeadingFields) {
  const Bytes section = testing::write_chunk_list(ChunkListModel{});
  // 9 bytes are the data size (4), the data version (1) and the count (4); the columns would start
  // right after them.
  ASSERT_EQ(section.size(), 9u);
  const Parsed p = parse(with_tail(section));
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_TRUE(p.result->elements.empty());
  EXPECT_TRUE(p.result->chunk_lookup.empty());
  EXPECT_EQ(p.position, 9u);
}

TEST(ChunkList, RepeatedGuidMapsToTheLaterEntry) {
  ChunkListModel m = model_of(3);
  // Both entries stay in the list and only the lookup merges them: three elements, two keys, and
  // the shared GUID leads to index 2.
  m.chunks[2].guid = m.chunks[0].guid;
  const ChunkDataList l = chunks_of(m);
  ASSERT_EQ(l.elements.size(), 3u);
  EXPECT_EQ(l.elements[0].guid, l.elements[2].guid);
  EXPECT_EQ(l.chunk_lookup.size(), 2u);
  EXPECT_EQ(l.chunk_lookup.find(l.elements[0].guid), 2u);
  EXPECT_EQ(l.chunk_lookup.find(l.elements[1].guid), 1u);
}

// The lookup as a JSON object text: each kept GUID once, at the index the
// lookup holds, in list order, and exactly as long as its size says.
TEST(ChunkList, LookupTextHoldsEachKeptGuidAtItsIndex) {
  struct Case {
    const char* name;
    uint32_t chunks;
    std::vector<std::pair<uint32_t, uint32_t>> same;  // chunk `second` takes the GUID of `first`
    std::vector<uint32_t> kept;
  };
  const Case cases[] = {
      {"no chunks", 0, {}, {}},
      {"one chunk", 1, {}, {0}},
      {"distinct, past one decimal digit", 12, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"a repeated GUID keeps its later entry", 3, {{0, 2}}, {1, 2}},
      {"three of one GUID", 4, {{1, 2}, {1, 3}}, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkListModel m = model_of(c.chunks);
    // For {{1, 2}, {1, 3}} chunks 2 and 3 both take the GUID of chunk 1. The lookup then holds
    // that GUID at 3, the last of them, so only indexes 0 and 3 appear in the text.
    for (const auto& [from, to] : c.same) m.chunks[to].guid = m.chunks[from].guid;
    const ChunkDataList l = chunks_of(m);
    std::string expected = "{";
    for (const uint32_t i : c.kept) {
      // A length above 1 means an entry already follows the opening brace, so a comma is due
      // before the next one.
      if (expected.size() > 1) expected += ',';
      expected += '"';
      l.elements[i].guid.append_text(expected);
      expected += "\":" + std::to_string(i);
    }
    expected += '}';
    const size_t size = result::lookup_text_size(l);
    // The spare last byte is a sentinel. It must survive the write, which also rules out a
    // terminating zero after the text.
    std::string text(size + 1, '#');
    result::write_lookup_text(l, text.data());
    EXPECT_EQ(text.back(), '#') << "nothing is written past the size";
    text.pop_back();
    EXPECT_EQ(text, expected);
  }
}

// Keys that differ only in the top byte of each 8-byte half, where a hash
// that kept the low bits of a plain product would see no difference: every
// one must be found with its own value, keys one bit away must miss, and the
// low 16 bits of the hash (what a table of 65536 slots keeps) must spread
// them about as a random function would (about 14,500 distinct of 16,384).
TEST(GuidMap, KeysDifferingOnlyInHighBytesAreFoundAndSpread) {
  model::GuidMap map;
  std::vector<model::Guid> keys;
  // 256 values in byte 7 times 64 in byte 15 make 16,384 keys; all their other bytes are zero.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 64; ++b) {
      model::Guid g{};
      g.bytes[7] = static_cast<uint8_t>(a);
      g.bytes[15] = static_cast<uint8_t>(b);
      keys.push_back(g);
    }
  }
  // No reserve: growth rehashes along the way.
  for (size_t i = 0; i < keys.size(); ++i) {
    // The return value is true for a key that was not there before, so a false here would mean
    // that two different keys were taken for one.
    EXPECT_TRUE(map.insert_or_assign(keys[i], static_cast<uint32_t>(i)));
  }
  EXPECT_EQ(map.size(), keys.size());
  // One flag for each value the low 16 bits can take, to count how many different ones the keys
  // reach.
  std::vector<bool> seen(65536, false);
  size_t distinct = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(map.find(keys[i]), static_cast<uint32_t>(i));
    model::Guid near = keys[i];
    // Byte 3 is zero in every stored key, so this changed copy can never equal another key by
    // accident and has to miss.
    near.bytes[3] ^= 0x10;
    EXPECT_FALSE(map.find(near).has_value());
    const size_t low = map.hash(keys[i]) & 0xFFFF;
    if (!seen[low]) ++distinct;
    seen[low] = true;
  }
  // 16,384 random draws from 65,536 slots hit about 65536 * (1 - e^-0.25), or 14,500, different
  // ones. The bound sits below that to leave room for ordinary variation, yet far above what a
  // hash that loses the high bytes would reach.
  EXPECT_GT(distinct, 13500u);
}

TEST(ChunkList, BytesAfterTheColumnsAreSkippedWithTheBody) {
  ChunkListModel m = model_of(2);
  // These 13 bytes belong to the section but to no column. After the last column the reader still
  // has to move to the end of the body, or whatever is read next would start inside the padding.
  m.framing.padding = Bytes(13, 0xAB);
  const Bytes section = testing::write_chunk_list(m);
  const Parsed p = parse(with_tail(section));
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_EQ(p.position, section.size());
}

// Each case declares a data size that ends the body at `cut`; the rest of the
// section follows, so a reader that looked past the body would succeed.
TEST(ChunkList, FailuresInsideTheBody) {
  // Filled with the column offsets of the intact section. They hold for every case, because a case
  // changes only the declared size and moves no bytes.
  ChunkListLayout at;
  const ChunkListModel m = model_of(3);
  (void)testing::write_chunk_list(m, &at);
  struct Case {
    size_t cut;
    std::string text;
  };
  const Case cases[] = {
      {4, "I/O: Expected 1 byte for u8 but got 0 bytes"},
      {7, "I/O: Expected 4 bytes for u32 but got 2 bytes"},
      {at.guids + 16 + 5, "invalid data: Expected 16 bytes for GUID but got 5 bytes for chunk 1"},
      {at.guids, "invalid data: Expected 16 bytes for GUID but got 0 bytes for chunk 0"},
      {at.hashes + 8 + 3, "I/O: Expected 8 bytes for u64 but got 3 bytes"},
      // A cut SHA-1 is padded; the shortage surfaces in the group column.
      {at.shas + 20 + 7, "I/O: Expected 1 byte for u8 but got 0 bytes"},
      {at.groups + 2, "I/O: Expected 1 byte for u8 but got 0 bytes"},
      {at.window_sizes + 4 + 1, "I/O: Expected 4 bytes for u32 but got 1 bytes"},
      {at.file_sizes + 16 + 7, "I/O: Expected 8 bytes for u64 but got 7 bytes"},
  };
  for (const Case& c : cases) {
    ChunkListModel cut = m;
    // Only the declared size shrinks. With the cut at guids + 16 + 5, the GUID of chunk 0 is whole
    // and chunk 1 has 5 bytes left, which is what the error must report.
    cut.framing.data_size = static_cast<uint32_t>(c.cut);
    const Parsed p = parse(with_tail(testing::write_chunk_list(cut)));
    EXPECT_EQ(error_text(p), c.text) << "cut at " << c.cut;
    // A short read uses up what is left of the body, so the reader always ends at the cut. At cut
    // 7, for example, the count finds 2 of its 4 bytes and the position is still 7, not 5.
    EXPECT_EQ(p.position, c.cut) << "cut at " << c.cut;
  }
}

TEST(ChunkList, SizeAndCountChecks) {
  struct Case {
    const char* name;
    ChunkListModel model;
    std::string text;
    uint64_t position;
  };
  // Both limits are tried at the last accepted value and one above it: 0x40000000 bytes and
  // 1000000 chunks pass their checks. A refused size leaves the reader at 4, just after the size
  // field, and a refused count at 9, just after the count. The counts are declared without any
  // chunks behind them, so an accepted one fails at the first GUID.
  ChunkListModel size0, size_over, size_max, count_max, count_over;
  size0.framing.data_size = 0;
  size_over.framing.data_size = 0x40000001;
  size_max.framing.data_size = 0x40000000;
  count_max.count = 1000000;
  count_over.count = 1000001;
  const Case cases[] = {
      {"size 0", size0, "invalid data: Invalid data size: 0 (0x0). Must be between 1 and 1GB", 4},
      {"size 1 GiB + 1", size_over,
       "invalid data: Invalid data size: 1073741825 (0x40000001). Must be between 1 and 1GB", 4},
      // Passes the check and swallows the tail: count 0, so nothing more is read.
      {"size 1 GiB", size_max, "ok", 9 + 64},
      // Passes the count check, then finds no GUID.
      {"count 1,000,000", count_max,
       "invalid data: Expected 16 bytes for GUID but got 0 bytes for chunk 0", 9},
      {"count 1,000,001", count_over,
       "invalid data: Invalid count: 1000001 (0xf4241). Must be less than 1,000,000", 9},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(with_tail(testing::write_chunk_list(c.model)));
    EXPECT_EQ(error_text(p), c.text) << c.name;
    EXPECT_EQ(p.position, c.position) << c.name;
  }
  // Three bytes cannot hold even the data size; they are used up all the same, so the position is
  // 3.
  const Parsed none = parse({1, 0, 0});
  EXPECT_EQ(error_text(none), "I/O: Expected 4 bytes for u32 but got 3 bytes");
  EXPECT_EQ(none.position, 3u);
}

TEST(ChunkList, DeclaredCountDoesNotReserveBeyondTheBody) {
  if (!testing::address_space_probe_available()) GTEST_SKIP() << "no address-space probe here";
  // The probe must see a reservation that is never touched.
  const int64_t reserved = testing::peak_address_space_growth_kib([] {
    std::vector<ChunkModel> v;
    v.reserve(1000000);
  });
  ASSERT_GT(reserved, 32 * 1024) << "probe cannot see untouched reservations";

  // 19 is the real length, 9 leading bytes and 10 of padding. 0x40000000 is the largest size
  // accepted and promises far more than the payload has. Both must end at the same short GUID,
  // since neither the declared count nor the declared size may decide how much memory is set
  // aside.
  for (const uint32_t data_size : {19u, 0x40000000u}) {
    ChunkListModel m;
    m.count = 1000000;
    m.framing.data_size = data_size;
    m.framing.padding = Bytes(10, 0x55);
    const Bytes payload = testing::write_chunk_list(m);
    std::string text;
    const int64_t growth = testing::peak_address_space_growth_kib([&] {
      const Parsed p = parse(payload);
      // A wrong outcome is signalled by aborting, which the check for a negative growth below is
      // there to report.
      if (error_text(p) != "invalid data: Expected 16 bytes for GUID but got 10 bytes for chunk 0")
        std::abort();
    });
    EXPECT_GE(growth, 0) << data_size << ": child failed";
    // The bound is 4 MiB. Room for a million GUIDs alone, at 16 bytes each, would take about 15
    // MiB and fail it.
    EXPECT_LT(growth, 4 * 1024) << data_size;
  }
}

TEST(ChunkList, PayloadEndingInsideTheBody) {
  ChunkListLayout at;
  ChunkListModel m = model_of(3);
  (void)testing::write_chunk_list(m, &at);
  // 9 leading bytes and 57 for each of the three chunks: GUID 16, hash 8, SHA 20, group 1, window
  // size 4, file size 8.
  ASSERT_EQ(at.end, 180u);
  // The payload really ends here, at byte 108, while the declared size stays 180. This differs
  // from a small declared size: the reader has to notice that the body is longer than the input,
  // warn, and go on with what there is.
  m.framing.truncate_to = at.shas + 20 + 7;
  const Bytes payload = testing::write_chunk_list(m);
  testing::CapturedLog log;
  const Parsed p = parse(payload, 0);
  EXPECT_EQ(error_text(p), "I/O: Expected 1 byte for u8 but got 0 bytes");
  EXPECT_EQ(p.position, payload.size());
  std::vector<std::string> got;
  for (const testing::LogLine& l : log.lines()) {
    // Warnings carry the same target and level as the progress lines; only their text tells them
    // apart.
    EXPECT_EQ(l.target, log::targets::kChunk);
    EXPECT_EQ(l.level, log::Level::Debug);
    got.push_back(l.message);
  }
  // The size field is already read when the warning is made, so its 4 bytes are left out on both
  // sides: 176 expected, 104 available.
  const std::string taken = std::to_string(payload.size() - 4);
  const std::vector<std::string> expected = {
      "Reading chunk list at position: 0 (0x0)",
      "  Data size: 180 (0xb4)",
      "Warning: Expected " + std::to_string(at.end - 4) + " bytes but only " + taken +
          " bytes available for chunk data. Using available data.",
      "ChunkDataList: using limited reader with " + std::to_string(at.end - 4) + " bytes",
      "  Data version: 3 (0x3)",
      "  Count: 3 (0x3)",
      "\nReading GUIDs...",
      "\nReading hashes...",
      "\nReading SHA hashes...",
      "Warning: Expected 20 bytes for SHA hash but got 7 bytes for chunk 1",
      "Warning: Expected 20 bytes for SHA hash but got 0 bytes for chunk 2",
      "\nReading groups...",
  };
  // The whole sequence is compared, so an added, missing or reordered log line fails the test as
  // well.
  EXPECT_EQ(got, expected);
}

TEST(ChunkList, StartPositionAndColumnHeadersInTheLog) {
  // Seven bytes in front make the start differ from zero, so the first log line shows whether the
  // position counts from the start of the payload.
  Bytes payload(7, 0x00);
  const Bytes section = testing::write_chunk_list(model_of(1));
  payload.insert(payload.end(), section.begin(), section.end());
  testing::CapturedLog log;
  const Parsed p = parse(payload, 7);
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_EQ(p.position, payload.size());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().front().message, "Reading chunk list at position: 7 (0x7)");
  // File sizes are the last column, and a successful parse logs nothing after its heading.
  EXPECT_EQ(log.lines().back().message, "\nReading file sizes...");
  EXPECT_TRUE(log.contains("\nReading window sizes..."));
}

TEST(ChunkList, ShortGuidIsLoggedBeforeTheError) {
  ChunkListModel m = model_of(2);
  // 28 bytes: the leading fields, one whole GUID and 3 bytes of the second. Unlike a short SHA, a
  // short GUID ends the parse, so its warning is the last line logged.
  m.framing.truncate_to = 9 + 16 + 3;
  testing::CapturedLog log;
  const Parsed p = parse(testing::write_chunk_list(m));
  EXPECT_EQ(error_text(p), "invalid data: Expected 16 bytes for GUID but got 3 bytes for chunk 1");
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().message,
            "Warning: Expected 16 bytes for GUID but got 3 bytes for chunk 1");
}

// ---- chunk parts ---------------------------------------------------------------

Bytes part_bytes(uint32_t data_size, const testing::Guid16& parent, uint32_t offset,
                 uint32_t size) {
  // A part is 28 bytes: data size at 0, parent GUID at 4, offset at 20 and size at 24. The data
  // size is written as given, so that a test can store one that does not match.
  Bytes b;
  testing::put_u32(b, data_size);
  testing::put_bytes(b, parent);
  testing::put_u32(b, offset);
  testing::put_u32(b, size);
  return b;
}

TEST(ChunkPart, ResolvesItsParentToTheChunkIndex) {
  const ChunkDataList chunks = chunks_of(model_of(8));
  const Bytes b = part_bytes(28, testing::test_guid(5), 17, 4096);
  ManifestReader r(b);
  Result<ChunkPart> part = types::read_chunk_part(r, chunks);
  ASSERT_TRUE(part.ok()) << part.error().text();
  EXPECT_EQ(part->data_size(), 28u);
  EXPECT_EQ(part->parent_guid().bytes, testing::test_guid(5));
  EXPECT_EQ(part->offset(), 17u);
  EXPECT_EQ(part->size(), 4096u);
  // The part keeps the index of its parent in the list, here 5, next to the GUID it was found by.
  EXPECT_EQ(part->chunk(), 5u);
  EXPECT_EQ(r.position(), 28u);
}

TEST(ChunkPart, RepeatedGuidResolvesToTheLaterChunk) {
  ChunkListModel m = model_of(4);
  // Chunks 1 and 3 now share a GUID. The part must follow the lookup to 3; a search from the front
  // of the list would stop at 1.
  m.chunks[3].guid = m.chunks[1].guid;
  const ChunkDataList chunks = chunks_of(m);
  const Bytes b = part_bytes(28, m.chunks[1].guid, 0, 1);
  ManifestReader r(b);
  Result<ChunkPart> part = types::read_chunk_part(r, chunks);
  ASSERT_TRUE(part.ok()) << part.error().text();
  EXPECT_EQ(part->chunk(), 3u);
}

TEST(ChunkPart, StoredDataSizeNeverMovesTheReader) {
  const ChunkDataList chunks = chunks_of(model_of(2));
  Bytes b;
  // Four records stand back to back, each with a different stored size. A reader that skipped
  // ahead by that size would lose the start of the next record. The other fields derive from the
  // size, so a mix-up shows: 1000 gives parent 0, offset 6 and size 10.
  for (const uint32_t ds : {0u, 1000u, 28u, 0xFFFFFFFFu}) {
    const Bytes one = part_bytes(ds, testing::test_guid(ds % 2), ds % 7, ds % 11);
    b.insert(b.end(), one.begin(), one.end());
  }
  ManifestReader r(b);
  for (const uint32_t ds : {0u, 1000u, 28u, 0xFFFFFFFFu}) {
    Result<ChunkPart> part = types::read_chunk_part(r, chunks);
    ASSERT_TRUE(part.ok()) << ds << ": " << part.error().text();
    EXPECT_EQ(part->data_size(), ds);
    EXPECT_EQ(part->offset(), ds % 7);
    EXPECT_EQ(part->size(), ds % 11);
    EXPECT_EQ(part->chunk(), ds % 2);
  }
  // Four records of 28 bytes, so 112 whatever sizes they store.
  EXPECT_EQ(r.position(), b.size());
}

TEST(ChunkPart, GuidMustMatchInEveryByte) {
  const ChunkDataList chunks = chunks_of(model_of(1));
  for (size_t i = 0; i < 16; ++i) {
    testing::Guid16 g = testing::test_guid(0);
    // One bit of one byte is changed at a time, so a comparison that ignored any of the 16 bytes
    // would find chunk 0 and fail the test.
    g[i] ^= 0x01;
    const Bytes b = part_bytes(28, g, 1, 2);
    ManifestReader r(b);
    Result<ChunkPart> part = types::read_chunk_part(r, chunks);
    ASSERT_FALSE(part.ok()) << "byte " << i;
    EXPECT_EQ(part.error().text(),
              "invalid data: Parent GUID " + model::Guid{g}.text() + " not found in chunk lookup");
    // Resolved before the offset and size are read.
    EXPECT_EQ(r.position(), 20u) << "byte " << i;
  }
}

TEST(ChunkPart, FailuresTheirTextsPositionsAndLogLines) {
  const ChunkDataList chunks = chunks_of(model_of(1));
  const Bytes whole = part_bytes(28, testing::test_guid(0), 1, 2);
  // The cuts fall inside each field in turn, and at 0 before the first. A short number is logged
  // with the name of its field, a short GUID is not logged. The logged position is the one after
  // the short read: a cut at 20 + 1 reports 21.
  struct Case {
    size_t cut;
    std::string text;
    std::string log;  // empty: no line
  };
  const Case cases[] = {
      {0, "I/O: Expected 4 bytes for u32 but got 0 bytes",
       "Failed to read data_size at position 0: Expected 4 bytes for u32 but got 0 bytes"},
      {2, "I/O: Expected 4 bytes for u32 but got 2 bytes",
       "Failed to read data_size at position 2: Expected 4 bytes for u32 but got 2 bytes"},
      {4 + 3, "invalid data: Expected 16 bytes for GUID but got 3 bytes", ""},
      {20 + 1, "I/O: Expected 4 bytes for u32 but got 1 bytes",
       "Failed to read offset at position 21: Expected 4 bytes for u32 but got 1 bytes"},
      {24 + 3, "I/O: Expected 4 bytes for u32 but got 3 bytes",
       "Failed to read size at position 27: Expected 4 bytes for u32 but got 3 bytes"},
  };
  for (const Case& c : cases) {
    const Bytes b(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.cut));
    testing::CapturedLog log;
    ManifestReader r(b);
    Result<ChunkPart> part = types::read_chunk_part(r, chunks);
    ASSERT_FALSE(part.ok()) << c.cut;
    EXPECT_EQ(part.error().text(), c.text) << c.cut;
    EXPECT_EQ(r.position(), c.cut) << c.cut;
    std::vector<std::string> lines;
    for (const testing::LogLine& l : log.lines()) {
      EXPECT_EQ(l.target, log::targets::kChunk);
      lines.push_back(l.message);
    }
    EXPECT_EQ(lines, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log})
        << c.cut;
  }
}

}  // namespace
}  // namespace vorlen_manifests_parser
