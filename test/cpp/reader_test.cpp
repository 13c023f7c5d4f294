/*
 * Checks how ManifestReader takes integers, byte runs, strings and string lists out of a byte
 * buffer, and how GUIDs and SHA-1 hashes print as text. Most tests build a small buffer by hand,
 * read from it, and compare the value or the exact error text. They then usually compare the
 * reader's position, because a failed read may still have consumed bytes and the next read starts
 * from there. Error wording is matched in full, so rewording a message in the reader breaks these
 * tests.
 */
#include "parser/reader.hpp"
#include "model/ids.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "container_writer.hpp"

namespace vorlen_manifests_parser::parser {
namespace {

using testing::put_u32;

// Writes `length` as given instead of body.size(), so a case can declare more or fewer bytes than
// follow. With length 3 and the body "abcd", the 'd' stays unread and the reader stops at 4 + 3 =
// 7.
std::vector<uint8_t> with_length(uint32_t length, std::vector<uint8_t> body) {
  std::vector<uint8_t> out;
  put_u32(out, length);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(ReaderTest, IntegersAreLittleEndianAndTwosComplement) {
  const std::vector<uint8_t> magic = {0x0C, 0xC0, 0xBE, 0x44};
  ManifestReader m(magic);
  EXPECT_EQ(*m.read_u32(), 0x44BEC00Cu);

  // The first byte lands in the lowest bits and the eighth in the highest, so a read that lost
  // either half of the value would show.
  const std::vector<uint8_t> wide = {0x01, 0, 0, 0, 0, 0, 0, 0x80};
  ManifestReader w(wide);
  EXPECT_EQ(*w.read_u64(), 0x8000000000000001u);
  EXPECT_EQ(w.position(), 8u);

  // The same four bytes go through both reads: signed they are -1, unsigned 4294967295. Each read
  // gets its own reader because the first one consumes the bytes.
  const std::vector<uint8_t> ones = {0xFF, 0xFF, 0xFF, 0xFF};
  ManifestReader s(ones);
  EXPECT_EQ(*s.read_i32(), -1);
  ManifestReader u(ones);
  EXPECT_EQ(*u.read_u32(), 4294967295u);
}

// A short fixed-size read reports what it found and consumes it.
TEST(ReaderTest, ShortReadsConsumeWhatWasThere) {
  struct Case {
    const char* name;
    size_t available;
    // Returns text, not a Result, so that reads of different integer types fit in one table.
    std::function<std::string(ManifestReader&)> read;
    std::string message;
  };
  // A read that wrongly succeeds becomes "ok", which matches none of the expected messages and so
  // fails the case.
  auto fail_text = [](auto result) {
    return result.ok() ? std::string("ok") : result.error().text();
  };
  const std::vector<Case> cases = {
      {"u32 with 2", 2, [&](ManifestReader& r) { return fail_text(r.read_u32()); },
       "I/O: Expected 4 bytes for u32 but got 2 bytes"},
      {"i32 with 3", 3, [&](ManifestReader& r) { return fail_text(r.read_i32()); },
       "I/O: Expected 4 bytes for i32 but got 3 bytes"},
      {"u64 with 7", 7, [&](ManifestReader& r) { return fail_text(r.read_u64()); },
       "I/O: Expected 8 bytes for u64 but got 7 bytes"},
      {"u64 with 0", 0, [&](ManifestReader& r) { return fail_text(r.read_u64()); },
       "I/O: Expected 8 bytes for u64 but got 0 bytes"},
      {"u8 with 0", 0, [&](ManifestReader& r) { return fail_text(r.read_u8()); },
       "I/O: Expected 1 byte for u8 but got 0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte in front, so "the end" is not position 0.
    const std::vector<uint8_t> bytes(1 + c.available, 0xAB);
    ManifestReader r(bytes);
    ASSERT_TRUE(r.read_u8().ok());
    EXPECT_EQ(c.read(r), c.message);
    // For "u32 with 2" the buffer holds 3 bytes: the leading one, then the two that the failed
    // read took, so the position is 3.
    EXPECT_EQ(r.position(), bytes.size());
    // Nothing was rewound: the next read finds nothing.
    const Result<uint8_t> next = r.read_u8();
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().text(), "I/O: Expected 1 byte for u8 but got 0 bytes");
    EXPECT_EQ(r.position(), bytes.size());
  }
}

// Unlike the integer reads, a short byte run is no error: from position 3 of 5, asking for 10
// gives the two bytes left. Asking for 0 gives nothing and moves nothing, even with bytes
// remaining.
TEST(ReaderTest, ReadBytesTakesWhatRemains) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  ManifestReader r(bytes);
  r.set_position(3);
  const support::Bytes got = r.read_bytes(10);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(r.position(), 5u);
  EXPECT_TRUE(r.read_bytes(3).empty());
  EXPECT_EQ(r.position(), 5u);
  r.set_position(1);
  EXPECT_TRUE(r.read_bytes(0).empty());
  EXPECT_EQ(r.position(), 1u);
}

// set_position does not clamp, so 12 stands in a buffer of 6. The bytes remaining must then count
// as 0; an unsigned 6 - 12 would wrap to a huge number. Reads from there leave the position at 12
// and do not pull it back to the end.
TEST(ReaderTest, PositionBeyondTheEndReadsNothingAndStays) {
  const std::vector<uint8_t> bytes(6, 0x11);
  ManifestReader r(bytes);
  r.set_position(12);
  EXPECT_TRUE(r.read_bytes(10).empty());
  EXPECT_EQ(r.position(), 12u);
  const Result<uint32_t> v = r.read_u32();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().text(), "I/O: Expected 4 bytes for u32 but got 0 bytes");
  EXPECT_EQ(r.position(), 12u);
}

// Here the move is clamped, unlike set_position above: 20 + 100 ends at 30, the buffer's size.
TEST(ReaderTest, SkipStopsAtTheEnd) {
  const std::vector<uint8_t> bytes(30, 0);
  ManifestReader r(bytes);
  r.skip(5);
  EXPECT_EQ(r.position(), 5u);
  r.set_position(20);
  r.skip(100);
  EXPECT_EQ(r.position(), 30u);
}

TEST(ReaderTest, Strings) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string expected;  // the text, or the error text
    bool ok;
    // Where the reader stops: 4 when the length is refused, since the body is not touched; 4 plus
    // the bytes present when the body is short (4 + 3 = 7); 2 when the length itself is cut after
    // two bytes.
    uint64_t position;
  };
  const std::vector<Case> cases = {
      {"empty", with_length(0, {0x41}), "", true, 4},
      {"ascii", with_length(3, {'a', 'b', 'c', 'd'}), "abc", true, 7},
      {"NUL kept", with_length(4, {0x78, 0x79, 0x7A, 0x00}), std::string("xyz\0", 4), true, 8},
      {"ill-formed byte replaced", with_length(3, {0x61, 0xFF, 0x62}),
       "a\xEF\xBF\xBD"
       "b",
       true, 7},
      {"truncated sequence replaced once", with_length(2, {0xE2, 0x82}), "\xEF\xBF\xBD", true, 6},
      {"short body", with_length(5, {1, 2, 3}), "I/O: Expected 5 bytes for string but got 3 bytes",
       false, 7},
      // The largest accepted length is not refused by the limit: it fails only
      // because the bytes are not there.
      {"limit itself", with_length(0x40000000, {1, 2, 3}),
       "I/O: Expected 1073741824 bytes for string but got 3 bytes", false, 7},
      {"limit + 1", with_length(0x40000001, {1, 2, 3}),
       "I/O: String length (1073741825) exceeds maximum allowed size of 1073741824 bytes", false,
       4},
      {"top bit set is just large", with_length(0xFFFFFFFF, {1}),
       "I/O: String length (4294967295) exceeds maximum allowed size of 1073741824 bytes", false,
       4},
      {"length cut", {0x05, 0x00}, "I/O: Expected 4 bytes for u32 but got 2 bytes", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestReader r(c.bytes);
    const Result<model::Text> s = r.read_string();
    ASSERT_EQ(s.ok(), c.ok);
    EXPECT_EQ(s.ok() ? s.value().decoded() : s.error().text(), c.expected);
    EXPECT_EQ(r.position(), c.position);
  }
}

// Each maximal ill-formed subpart becomes one U+FFFD.
TEST(ReaderTest, StringReplacementFollowsMaximalSubparts) {
  // The UTF-8 form of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  // A valid start that is cut off counts as one subpart, so F1 80 80 gives one replacement. F0 may
  // not be followed by 80, so in F0 80 41 each of the first two bytes is replaced alone and the
  // "A" survives. The surrogate form ED A0 80 gives three for the same reason.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{0xE2, 0x82, 0xAC}, "\xE2\x82\xAC"},
      {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {{0xF1, 0x80, 0x80}, r},
      {{0xF0, 0x80, 0x41}, r + r + "A"},
      {{0xC0, 0xAF}, r + r},
      {{0xED, 0xA0, 0x80}, r + r + r},
      {{0xE0, 0x9F, 0x80}, r + r + r},
      {{0xF4, 0x90, 0x80, 0x80}, r + r + r + r},
      {{0x80, 0xBF}, r + r},
      {{0x61, 0xE2, 0x82, 0x62}, "a" + r + "b"},
  };
  for (const auto& [body, text] : cases) {
    // The declared length matches the body, so a cut sequence ends at the string's end and is
    // replaced; it is not a short read. Ill-formed text never fails read_string.
    const std::vector<uint8_t> bytes = with_length(static_cast<uint32_t>(body.size()), body);
    ManifestReader rd(bytes);
    const Result<model::Text> s = rd.read_string();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value().decoded(), text) << support::byte_list(body);
  }
}

TEST(ReaderTest, StringLists) {
  // A count, then each element with its own length: 4 + (4 + 1) + (4 + 2) = 15 bytes, all
  // consumed.
  std::vector<uint8_t> two;
  put_u32(two, 2);
  put_u32(two, 1);
  two.push_back('a');
  put_u32(two, 2);
  two.push_back('b');
  two.push_back('c');
  ManifestReader r(two);
  const Result<std::vector<model::Text>> list = r.read_string_list();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(model::decoded(list.value()), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(r.position(), two.size());

  // A count of zero is a valid list and takes only its own four bytes.
  std::vector<uint8_t> empty;
  put_u32(empty, 0);
  ManifestReader e(empty);
  ASSERT_TRUE(e.read_string_list().ok());
  EXPECT_EQ(e.position(), 4u);
}

TEST(ReaderTest, StringListFailsWithTheMissingElementsOwnError) {
  // After "a" the second element's length finds no bytes, so the error is that of the u32 read and
  // does not mention the list.
  std::vector<uint8_t> one_of_two;
  put_u32(one_of_two, 2);
  put_u32(one_of_two, 1);
  one_of_two.push_back('a');
  ManifestReader r(one_of_two);
  const Result<std::vector<model::Text>> list = r.read_string_list();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text(), "I/O: Expected 4 bytes for u32 but got 0 bytes");
  EXPECT_EQ(r.position(), one_of_two.size());

  // A count no input could satisfy must not turn into an allocation failure,
  // nor hide the failure of the first element that is not there.
  std::vector<uint8_t> huge;
  // Two empty strings follow the count, then one stray byte, so the third element's length gets 1
  // of its 4 bytes.
  put_u32(huge, 0xFFFFFFFF);
  put_u32(huge, 0);
  put_u32(huge, 0);
  huge.push_back(0x07);
  ManifestReader h(huge);
  const Result<std::vector<model::Text>> big = h.read_string_list();
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text(), "I/O: Expected 4 bytes for u32 but got 1 bytes");
  EXPECT_EQ(h.position(), huge.size());
}

// A list above the bound fails where any list would; only one that reads
// whole is refused for its length. The entries after the count, by case.
TEST(ReaderTest, StringListBoundOnlyWhereTheListReadsWhole) {
  struct Case {
    const char* name;
    // Written apart from the entries, so the declared count and the number of entries present can
    // differ.
    uint32_t count;
    std::vector<uint8_t> entries;
    const char* expected;  // nullptr: the list reads
  };
  // An empty string is only its four-byte length of zero, so n of them take 4 * n zero bytes.
  const auto empties = [](size_t n) { return std::vector<uint8_t>(4 * n, 0); };
  // Appends raw bytes after the entries: {0x01, 0x00, 0x00, 0x40} is the little-endian length
  // 0x40000001, one above the string limit.
  const auto with = [](std::vector<uint8_t> a, std::initializer_list<uint8_t> b) {
    a.insert(a.end(), b);
    return a;
  };
  const Case cases[] = {
      {"10,000 read whole", kMaxStringListCount, empties(kMaxStringListCount), nullptr},
      {"10,001 read whole", kMaxStringListCount + 1, empties(kMaxStringListCount + 1),
       "invalid data: String list count (10001) exceeds the limit of 10000"},
      {"4,294,967,295 declared, none there",
       0xFFFFFFFF,
       {},
       "I/O: Expected 4 bytes for u32 but got 0 bytes"},
      {"10,001 declared, one short", kMaxStringListCount + 1, empties(kMaxStringListCount),
       "I/O: Expected 4 bytes for u32 but got 0 bytes"},
      {"20,000 declared, an over-long string among them", 20000,
       with(empties(12000), {0x01, 0x00, 0x00, 0x40}),
       "I/O: String length (1073741825) exceeds maximum allowed size of 1073741824 bytes"},
      {"20,000 declared, a string cut short", 20000, with(empties(15000), {5, 0, 0, 0, 'a', 'b'}),
       "I/O: Expected 5 bytes for string but got 2 bytes"},
      {"20,000 declared, 20,000 non-empty there", 20000,
       [] {
         // Six bytes an entry, a length of 2 and two characters, to show that the bound counts
         // entries whether or not they are empty.
         std::vector<uint8_t> v;
         for (int i = 0; i < 20000; ++i) v.insert(v.end(), {2, 0, 0, 0, 'i', 'd'});
         return v;
       }(),
       "invalid data: String list count (20000) exceeds the limit of 10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    put_u32(bytes, c.count);
    bytes.insert(bytes.end(), c.entries.begin(), c.entries.end());
    ManifestReader r(bytes);
    const auto list = r.read_string_list();
    // Only a list that reads whole has its size and position checked; for a failure the error text
    // alone decides.
    if (c.expected == nullptr) {
      ASSERT_TRUE(list.ok());
      EXPECT_EQ(list.value().size(), c.count);
      EXPECT_EQ(r.position(), bytes.size());
    } else {
      ASSERT_FALSE(list.ok());
      EXPECT_EQ(list.error().text(), c.expected);
    }
  }
}

// Bytes print in stored order as two lower-case digits each, with dashes after bytes 4, 6, 8 and
// 10. The second pattern sets the high bits, so a sign-extended byte would show as extra digits.
TEST(ReaderTest, GuidAndHashText) {
  model::Guid g;
  for (uint8_t i = 0; i < 16; ++i) g.bytes[i] = i;
  EXPECT_EQ(g.text(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  for (uint8_t i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(0xF0 | i);
  EXPECT_EQ(g.text(), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");

  // The hash prints the same way but without dashes: 20 bytes, 40 digits.
  model::Sha1Hash h;
  for (uint8_t i = 0; i < 20; ++i) h.bytes[i] = i;
  EXPECT_EQ(h.text(), "000102030405060708090a0b0c0d0e0f10111213");
}

}  // namespace
}  // namespace vorlen_manifests_parser::parser
