/*
 * Builds small manifest containers in memory, runs them through load::load_payload, and compares
 * the resulting payload bytes, error texts and log lines with exact expectations. Options handed
 * to build_manifest bend one part of a container at a time: header fields, how the payload is
 * stored, or damage to its zlib stream. Some tests call support::inflate_zlib or
 * support::OwnedBytes directly to pin the output limit and the reuse of large buffers. That buffer
 * pool outlives a single test, so the tests that measure it empty it before they start and again
 * when they finish.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/payload.hpp"
#include "container_writer.hpp"
#include "lib.hpp"
#include "support/buffer_pool.hpp"
#include "support/inflate.hpp"
#include "test_log.hpp"

namespace vorlen_manifests_parser {
namespace {

using testing::build_manifest;
using testing::CapturedLog;
using testing::ContainerOptions;
using testing::LogLine;
using testing::Storage;
using testing::zlib_compress;

// The pattern repeats every 13 bytes and stays within 0 to 12, so it compresses well and holds no
// 0x78 that the stream search could take for a zlib header. With n = 9 it gives 0, 7, 1, 8, 2, 9,
// 3, 10, 4.
std::vector<uint8_t> sample_payload(size_t n = 300) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 7) % 13);
  return p;
}

std::vector<uint8_t> to_vector(support::Bytes b) {
  return std::vector<uint8_t>(b.begin(), b.end());
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A zlib stream of n zero bytes (n >= 1) made of 258-byte matches in a fixed
// Huffman block: a few bytes of input inflate to a lot of output.
std::vector<uint8_t> zero_run_stream(uint64_t n) {
  // 0x78 0x01 is a valid zlib header for deflate with a 32 KiB window: 0x7801 is 30721, a multiple
  // of 31 as the format requires.
  std::vector<uint8_t> out = {0x78, 0x01};
  uint64_t acc = 0;
  int bits = 0;
  // Fewer than 8 bits wait in acc between calls, so even the 13-bit writes below stay far inside
  // its 64 bits.
  auto put = [&](uint32_t value, int count) {  // LSB first
    acc |= static_cast<uint64_t>(value) << bits;
    bits += count;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  // Since put emits the low bit first, the code is mirrored before it is written. Literal 0 has
  // code 00110000, which goes to put as 00001100.
  auto put_code = [&](uint32_t code, int count) {  // Huffman codes go MSB first
    uint32_t reversed = 0;
    for (int i = 0; i < count; ++i) reversed |= ((code >> i) & 1) << (count - 1 - i);
    put(reversed, count);
  };
  put(1, 1);          // BFINAL
  put(1, 2);          // fixed Huffman codes
  put_code(0x30, 8);  // literal 0
  // One byte is already out as the literal, because a match at distance 1 needs a previous byte to
  // copy. An n of 0 would wrap here to a huge count. For n = 5000, left starts at 4999, which
  // becomes 19 matches (4902 bytes) and 97 literals.
  uint64_t left = n - 1;
  // Length 258 (code 11000101) then distance 1 (code 00000), bits reversed.
  for (; left >= 258; left -= 258) put(0xA3, 13);
  // The remainder, at most 257 bytes, is written as plain literals, which avoids having to encode
  // shorter match lengths.
  for (; left > 0; --left) put_code(0x30, 8);
  put_code(0, 7);  // end of block
  // The checksum starts on a byte boundary, so a partly filled last byte is padded with zero bits
  // and flushed.
  if (bits) put(0, 8 - bits);
  // Over zero bytes the low Adler-32 sum stays 1 and the high sum grows by 1 per byte, so the
  // checksum follows from n alone. For n = 5000 it is 0x13880001, stored high byte first.
  const uint32_t adler = (static_cast<uint32_t>(n % 65521) << 16) | 1;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(adler >> (8 * i)));
  return out;
}

// Filters by level only, not by target, so a line logged at that level by any component shows up
// in the result.
std::vector<std::string> messages_at(const CapturedLog& log, log::Level level) {
  std::vector<std::string> out;
  for (const LogLine& l : log.lines()) {
    if (l.level == level) out.push_back(l.message);
  }
  return out;
}

TEST(PayloadTest, Failures) {
  const std::vector<uint8_t> payload = sample_payload();
  // Starts from default options and the same payload each time, so a case differs from a good
  // container only by what its edit sets.
  auto make = [&](auto edit) {
    ContainerOptions o;
    edit(o);
    return build_manifest(o, payload);
  };
  std::vector<uint8_t> header_only = make([](ContainerOptions& o) {
    o.storage = Storage::Raw;
    o.size_uncompressed = 0;
  });
  // Cuts the file right after the 41 header bytes. The payload would then start exactly at the end
  // of the input, which is refused even though its declared size is 0.
  header_only.resize(41);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "I/O: Expected 4 bytes for u32 but got 0 bytes"},
      {"wrong magic", make([](ContainerOptions& o) { o.magic = 0x0CC0BE44; }),
       "invalid data: invalid manifest magic number"},
      {"header cut", make([](ContainerOptions& o) { o.truncate_to = 30; }),
       "I/O: Expected 1 byte for u8 but got 0 bytes"},
      {"header size = input length, payload 0", header_only, "invalid data: payload out of bounds"},
      {"negative header size", make([](ContainerOptions& o) { o.header_size = -1; }),
       "invalid data: payload out of bounds"},
      {"negative compressed size", make([](ContainerOptions& o) { o.size_compressed = -1; }),
       "invalid data: payload out of bounds"},
      {"negative uncompressed size when stored", make([](ContainerOptions& o) {
         // For a stored payload the uncompressed size gives its extent in the file, so a negative
         // value is out of bounds. In a compressed container the same field is only a hint, and
         // DeclaredSizeDoesNotChangeTheResult accepts -7 there.
         o.storage = Storage::Raw;
         o.size_uncompressed = -1;
       }),
       "invalid data: payload out of bounds"},
      {"payload one byte past the end", make([](ContainerOptions& o) { o.truncate_to = 41 + 10; }),
       "invalid data: payload out of bounds"},
      {"sizes that overflow 32 bits together", make([](ContainerOptions& o) {
         // The two sizes add up to 0xFFFFFFE0, which is -32 in signed 32-bit arithmetic and would
         // slip past a simple upper bound check. The sum has to be formed in a wider type.
         o.header_size = 0x7FFFFFF0;
         o.pad_header = false;
         o.size_compressed = 0x7FFFFFF0;
       }),
       "invalid data: payload out of bounds"},
      {"encrypted", make([](ContainerOptions& o) { o.stored_as = 0x02; }),
       "encrypted manifests are not supported"},
      {"encrypted and compressed", make([](ContainerOptions& o) { o.stored_as = 0x03; }),
       "encrypted manifests are not supported"},
      {"encrypted and out of bounds", make([](ContainerOptions& o) {
         // Fixes the order of the checks: bounds are tested before encryption, so this container
         // reports the bounds error although its encrypted bit is set.
         o.stored_as = 0x02;
         o.size_uncompressed = 100000;
       }),
       "invalid data: payload out of bounds"},
      {"stream cut short", make([](ContainerOptions& o) { o.stream_cut_to = 20; }),
       "zlib-ng: decompression failed: Truncated input stream"},
      {"checksum byte altered", make([](ContainerOptions& o) { o.stream_flip_from_end = 0; }),
       "zlib-ng: decompression failed: Adler32 checksum mismatch"},
      {"offset-9 stream cut short", make([](ContainerOptions& o) {
         o.storage = Storage::ZlibAtOffset9;
         o.stream_cut_to = 11;
       }),
       "zlib-ng: decompression failed: Truncated input stream"},
  };
  // The trace adds the case name to a failure message. The ASSERT must come before r.error(), as a
  // successful result has no error to read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<load::LoadedPayload> r = load::load_payload(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(PayloadTest, InflaterReasonTexts) {
  const std::vector<uint8_t> stream = zlib_compress(sample_payload(), 6);
  // Keeps the first n bytes of the good stream; n must not exceed its size.
  auto cut = [&](size_t n) { return std::vector<uint8_t>(stream.begin(), stream.begin() + n); };
  std::vector<uint8_t> bad_adler = stream;
  // The last four bytes are the checksum, so this damages its third byte and leaves the deflate
  // data whole. The inflater produces the full output and fails only at the final comparison.
  bad_adler[bad_adler.size() - 2] ^= 0x01;
  std::vector<uint8_t> bad_data = stream;
  // Index 5 lies behind the two header bytes, inside the compressed data. The expected text
  // depends on what the compressor writes for this sample, so changing the sample or level may
  // turn it into another failure.
  bad_data[5] ^= 0xFF;

  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    std::string reason;
  };
  // The hand-made streams have valid zlib headers, so the search accepts them and the inflater
  // meets the fault. In 0x07 the low three bits mark a final block of the reserved type 11. The
  // stored block declares length 5, whose complement should be 0xFFFA but is given as 0.
  const std::vector<Case> cases = {
      {"header only", {0x78, 0x9C, 0x00}, "Truncated input stream"},
      {"cut in the deflate data", cut(stream.size() / 2), "Truncated input stream"},
      {"cut inside the checksum", cut(stream.size() - 2), "Truncated input stream"},
      {"checksum altered", bad_adler, "Adler32 checksum mismatch"},
      {"reserved block type 11", {0x78, 0x9C, 0x07, 0x00, 0x00, 0x00, 0x00}, "Invalid input data"},
      {"stored block length check wrong",
       {0x78, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00, 'a'},
       "Invalid input data"},
      {"damaged Huffman data", bad_data, "Invalid input data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerOptions o;
    // Raw storage with the compressed bit set places the given bytes in the container untouched
    // while making the loader treat them as compressed data.
    o.storage = Storage::Raw;
    o.stored_as = 0x01;
    const std::vector<uint8_t> file = build_manifest(o, c.stored);
    CapturedLog log;
    const Result<load::LoadedPayload> r = load::load_payload(file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ParseError::Kind::Decompress);
    EXPECT_EQ(r.error().text(), "zlib-ng: decompression failed: " + c.reason);
    // The same reason must appear in both the returned error and a single error-level log line,
    // here with two leading spaces.
    EXPECT_EQ(messages_at(log, log::Level::Error),
              std::vector<std::string>{"  Decompression failed: " + c.reason});
  }
}

TEST(PayloadTest, InflaterRejectsBadHeaders) {
  // Not reachable through the stream search, which only accepts good headers.
  const std::vector<std::vector<uint8_t>> headers = {
      {0x78, 0x9D, 0x03, 0x00},              // check bits wrong
      {0x79, 0x9C, 0x03, 0x00},              // compression method 9
      {0x88, 0x98, 0x03, 0x00},              // window beyond 32 KiB
      {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00},  // preset dictionary
  };
  // Calling the inflater directly bypasses the search for a header. The first entry shows the
  // check bits at work: 0x789D is 30877, which leaves 1 when divided by 31.
  for (const auto& h : headers) {
    const support::InflateResult r = support::inflate_zlib(h, 0, load::kMaxInflatedSize);
    EXPECT_EQ(r.failure, "Invalid input data");
  }
}

TEST(PayloadTest, InflateLimit) {
  const std::vector<uint8_t> stream = zero_run_stream(5000);
  // The limit is inclusive: 5000 bytes pass under a limit of 5000, and the same stream fails below
  // under 4999.
  const support::InflateResult exact = support::inflate_zlib(stream, 0, 5000);
  ASSERT_TRUE(exact.ok()) << exact.failure;
  EXPECT_EQ(exact.bytes.size(), 5000u);
  EXPECT_EQ(to_vector(exact.bytes.view()), std::vector<uint8_t>(5000, 0));

  // The size hint must not affect the verdict, whether it is zero, negative, too small, equal to
  // the limit or beyond 32-bit range. On failure no partial output is handed back.
  for (int64_t hint : {int64_t{0}, int64_t{-1}, int64_t{1}, int64_t{4999}, int64_t{1} << 31}) {
    SCOPED_TRACE(hint);
    const support::InflateResult over = support::inflate_zlib(stream, hint, 4999);
    EXPECT_EQ(over.failure, "inflated size exceeds the limit of 4999 bytes");
    EXPECT_EQ(over.bytes.size(), 0u);
  }
}

// A large buffer released is kept and handed to the next request it fits
// (at least the size asked, at most twice it), the smallest such first;
// release_pooled_buffers frees them, so the next request gets a buffer
// of its own size.
TEST(PayloadTest, LargeBuffersAreKeptForTheNextOneThatFits) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Buffers kept from earlier tests would change the capacities expected below, so the pool has to
  // start empty.
  support::release_pooled_buffers();
  { support::OwnedBytes kept(3 * kMiB); }
  // More than twice the size asked: a new one, itself kept when released.
  EXPECT_EQ(support::OwnedBytes(5 * kMiB / 4).capacity(), 5 * kMiB / 4);
  // The pool now holds 3 and 1.25 MiB, both too small for 4 MiB, so a third buffer is made and
  // kept. Each temporary goes back to the pool at the end of its statement, which makes the order
  // of these checks matter.
  EXPECT_EQ(support::OwnedBytes(4 * kMiB).capacity(), 4 * kMiB);
  // Both 3 and 4 MiB fit a request for 2 MiB, the latter being exactly twice the size; the smaller
  // one is chosen.
  EXPECT_EQ(support::OwnedBytes(2 * kMiB).capacity(), 3 * kMiB);
  // Only the 1.25 MiB buffer lies between 1 and 2 MiB.
  EXPECT_EQ(support::OwnedBytes(kMiB).capacity(), 5 * kMiB / 4);
  support::release_pooled_buffers();
  EXPECT_EQ(support::OwnedBytes(kMiB).capacity(), kMiB);
  support::release_pooled_buffers();
}

// A kept buffer larger than the limit must not let the output grow past it.
TEST(PayloadTest, KeptBufferDoesNotWidenTheInflateLimit) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::vector<uint8_t> stream = zero_run_stream(5 * kMiB / 2);
  support::release_pooled_buffers();
  { support::OwnedBytes kept(3 * kMiB); }
  // A request for 2 MiB can be served by the kept 3 MiB buffer, where the 2.5 MiB output would
  // fit. The limit must therefore be checked against the bytes produced, not against running out
  // of buffer.
  const support::InflateResult over = support::inflate_zlib(stream, 2 * kMiB, 2 * kMiB);
  EXPECT_EQ(over.failure, "inflated size exceeds the limit of 2097152 bytes");
  // With the limit raised to 3 MiB the same stream and hint succeed, which shows that the limit
  // alone caused the refusal.
  const support::InflateResult whole = support::inflate_zlib(stream, 2 * kMiB, 3 * kMiB);
  ASSERT_TRUE(whole.ok()) << whole.failure;
  EXPECT_EQ(whole.bytes.size(), 5 * kMiB / 2);
  support::release_pooled_buffers();
}

TEST(PayloadTest, InflatedSizeBeyondOneGibIsRefused) {
  ContainerOptions o;
  o.storage = Storage::Raw;
  o.stored_as = 0x01;
  o.size_uncompressed = 0x7FFFFFFF;
  // The output would be one byte over the limit, yet the stream takes only about 6.8 MB, since 13
  // bits stand for 258 bytes. The declared size is also above the limit, but the error must name
  // the limit.
  const std::vector<uint8_t> file = build_manifest(o, zero_run_stream(load::kMaxInflatedSize + 1));
  const Result<load::LoadedPayload> r = load::load_payload(file);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "zlib-ng: decompression failed: inflated size exceeds the limit of 1073741824 bytes");
}

// The declared uncompressed size only sizes the first buffer: whatever it
// says, the stream inflates to what it holds.
TEST(PayloadTest, DeclaredSizeDoesNotChangeTheResult) {
  const std::vector<uint8_t> payload = sample_payload(100000);
  // Covers no hint, a negative one, sizes just below, at and just above the real 100000, and the
  // largest 32-bit value. The header must still report the declared number unchanged, even when it
  // is wrong.
  for (int32_t declared : {0, -7, 1, 99999, 100000, 100001, 0x7FFFFFFF}) {
    SCOPED_TRACE(declared);
    ContainerOptions o;
    o.size_uncompressed = declared;
    const std::vector<uint8_t> file = build_manifest(o, payload);
    const Result<load::LoadedPayload> r = load::load_payload(file);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(to_vector(r->payload), payload);
    EXPECT_EQ(r->header.data_size_uncompressed, declared);
  }
}

TEST(PayloadTest, FinalPayloadByLayout) {
  const std::vector<uint8_t> payload = sample_payload();
  const std::vector<uint8_t> deflated = zlib_compress(payload, 9);
  struct Case {
    const char* name;
    ContainerOptions options;
    std::vector<uint8_t> given;     // passed to the writer
    std::vector<uint8_t> expected;  // final payload
  };
  auto opts = [](auto edit) {
    ContainerOptions o;
    edit(o);
    return o;
  };
  // Lets a case supply the exact bytes of a payload flagged as compressed. When no recognised
  // header is found in them, the loader returns them as they are instead of failing.
  auto stored_compressed = opts([](ContainerOptions& o) {
    o.storage = Storage::Raw;
    o.stored_as = 0x01;
  });
  auto stored_plain = opts([](ContainerOptions& o) { o.storage = Storage::Raw; });
  // A header at offset 9 needs two bytes, but only the 0x78 is there. The payload must come back
  // unchanged, without a look past its end.
  const std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x78};
  const std::vector<uint8_t> stream_at_0 = deflated;
  // A candidate header in the last two bytes is not tried, so 00 78 9C comes back as it is rather
  // than failing as a truncated stream. The header 78 5E is valid zlib but outside the set the
  // search accepts, so it too is left alone.
  const std::vector<Case> cases = {
      {"zlib at 0", {}, payload, payload},
      {"each recognised header", opts([](ContainerOptions& o) { o.zlib_level = 1; }), payload,
       payload},
      {"level 9", opts([](ContainerOptions& o) { o.zlib_level = 9; }), payload, payload},
      {"junk before the stream", opts([](ContainerOptions& o) {
         // Holds the bytes of known headers but never two of them side by side, so a search that
         // matched single bytes would stop too early.
         o.junk = {0x78, 0x00, 0x9C, 0x01, 0xDA};
       }),
       payload, payload},
      {"bytes after the stream end", stored_compressed, concat(deflated, {1, 2, 3}), payload},
      {"bytes after the payload", opts([](ContainerOptions& o) {
         // These bytes look like a header but lie beyond the declared compressed size, so they
         // must not be searched.
         o.trailing = {0x78, 0x9C};
       }),
       payload, payload},
      {"78 9C alone", stored_compressed, {0x78, 0x9C}, {0x78, 0x9C}},
      {"candidate at s-2 never tried", stored_compressed, {0x00, 0x78, 0x9C}, {0x00, 0x78, 0x9C}},
      {"78 5E not recognised",
       stored_compressed,
       {0x78, 0x5E, 0x01, 0x02},
       {0x78, 0x5E, 0x01, 0x02}},
      {"empty compressed payload",
       opts([](ContainerOptions& o) {
         o.storage = Storage::Raw;
         o.stored_as = 0x01;
         // The extra byte keeps the file longer than its header. Without it the empty payload
         // would start at the end of the input and be refused as out of bounds.
         o.trailing = {0xEE};
       }),
       {},
       {}},
      {"offset 9, 78 DA", opts([](ContainerOptions& o) {
         o.storage = Storage::ZlibAtOffset9;
         o.zlib_level = 9;
         // Nine filler bytes put the stream at offset 9 of the payload. They are dropped: the
         // result is the inflated stream alone.
         o.junk = {9, 8, 7, 6, 5, 4, 3, 2, 1};
       }),
       payload, payload},
      {"offset 9, exactly 10 bytes", stored_plain, ten, ten},
      {"plain with a stream at 0 is not inflated", stored_plain, stream_at_0, stream_at_0},
      {"plain with a stream at 8 is not inflated", stored_plain,
       concat({0, 0, 0, 0, 0, 0, 0, 0}, deflated), concat({0, 0, 0, 0, 0, 0, 0, 0}, deflated)},
      {"plain", stored_plain, payload, payload},
      {"header padded to 60", opts([](ContainerOptions& o) { o.header_size = 60; }), payload,
       payload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = build_manifest(c.options, c.given);
    const Result<load::LoadedPayload> r = load::load_payload(file);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(to_vector(r->payload), c.expected);
  }
}

TEST(PayloadTest, StoredPayloadIsAViewAtTheDeclaredOffset) {
  // A header size below the fields read puts the payload inside the header.
  ContainerOptions o;
  o.storage = Storage::Raw;
  // The file is 41 header bytes plus 9 payload bytes, 50 in all. Starting at 20 and taking 30
  // bytes reaches exactly its end, so the bounds check must accept it.
  o.header_size = 20;
  o.size_uncompressed = 30;
  const std::vector<uint8_t> file = build_manifest(o, sample_payload(9));
  const Result<load::LoadedPayload> r = load::load_payload(file);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Comparing addresses proves that a stored payload is not copied. It points into the input, so
  // file must outlive r.
  EXPECT_EQ(r->payload.data(), file.data() + 20);
  EXPECT_EQ(r->payload.size(), 30u);

  // Header size 41 and the payload running to the last byte.
  ContainerOptions full;
  full.storage = Storage::Raw;
  const std::vector<uint8_t> tight = build_manifest(full, sample_payload(9));
  const Result<load::LoadedPayload> t = load::load_payload(tight);
  ASSERT_TRUE(t.ok());
  // The payload may end exactly where the input ends; an off-by-one in the bounds check would
  // reject this container.
  EXPECT_EQ(t->payload.data() + t->payload.size(), tight.data() + tight.size());
}

TEST(PayloadTest, ShaMismatchOnlyWarns) {
  const std::vector<uint8_t> payload = sample_payload();
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    ContainerOptions o;
    o.storage = compressed ? Storage::Zlib : Storage::Raw;
    // Replaces the hash in the header with one that does not match the payload. Loading must still
    // succeed with the right bytes, on both the compressed and the stored path.
    o.sha1 = std::array<uint8_t, 20>{};
    const std::vector<uint8_t> file = build_manifest(o, payload);
    CapturedLog log;
    const Result<load::LoadedPayload> r = load::load_payload(file);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(to_vector(r->payload), payload);
    EXPECT_EQ(r->header.sha1_hash.text(), std::string(40, '0'));
    EXPECT_EQ(messages_at(log, log::Level::Warn),
              std::vector<std::string>{"Warning: Payload SHA-1 does not match header SHA-1"});
  }

  // The counterpart: with default options the header hash matches, and no warning at all may be
  // logged.
  ContainerOptions right;
  const std::vector<uint8_t> file = build_manifest(right, payload);
  CapturedLog log;
  ASSERT_TRUE(load::load_payload(file).ok());
  EXPECT_TRUE(messages_at(log, log::Level::Warn).empty());
}

TEST(PayloadTest, LogLinesOfTheCompressedPath) {
  const std::vector<uint8_t> payload = {'a', 'b', 'c'};
  ContainerOptions o;
  o.junk = {0x01, 0x02};
  const std::vector<uint8_t> file = build_manifest(o, payload);
  // Everything after the 41-byte header: the two junk bytes followed by the stream. The logged
  // size and leading bytes describe this whole area, not the stream found at offset 2.
  const std::vector<uint8_t> stored(file.begin() + 41, file.end());
  CapturedLog log;
  ASSERT_TRUE(load::load_payload(file).ok());

  // Other targets may log during the load, so only the lines of this one are compared, in order.
  std::vector<LogLine> mine;
  for (const LogLine& l : log.lines()) {
    if (l.target == "vorlen_manifests_parser") mine.push_back(l);
  }
  const std::vector<std::pair<log::Level, std::string>> expected = {
      {log::Level::Info, "Decompressing data..."},
      {log::Level::Debug, "  Compressed size: " + std::to_string(stored.size())},
      {log::Level::Debug, "  Compressed data starts with: " + support::byte_list(stored, 16)},
      {log::Level::Debug, "  Found zlib header at offset 2"},
      {log::Level::Debug, "  Decompressing from offset 2"},
      {log::Level::Debug, "  Decompression successful, got 3 bytes"},
      {log::Level::Debug, "Payload length: 3"},
      {log::Level::Debug, "Payload starts with: [61, 62, 63]"},
      {log::Level::Debug, "Payload SHA-1: a9993e364706816aba3e25717850c26c9cd0d89d"},
      {log::Level::Debug, "Header SHA-1: a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  // Must stop the test on a mismatch, because the loop below indexes mine by the length of
  // expected.
  ASSERT_EQ(mine.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(mine[i].level, expected[i].first) << i;
    EXPECT_EQ(mine[i].message, expected[i].second) << i;
  }
}

TEST(PayloadTest, LogLinesOfTheOtherPaths) {
  auto debug_lines = [](const std::vector<uint8_t>& file) {
    CapturedLog log;
    EXPECT_TRUE(load::load_payload(file).ok());
    std::vector<std::string> out;
    for (const LogLine& l : log.lines()) {
      // rfind with position 0 can match only at the very start, so this is a prefix test. It keeps
      // the indented lines and drops the unindented ones such as the payload length and hashes.
      if (l.target == "vorlen_manifests_parser" && l.message.rfind("  ", 0) == 0) {
        out.push_back(l.message);
      }
    }
    return out;
  };
  ContainerOptions at_start;
  // Index 2 skips the size and leading-bytes lines that come first. A stream at offset 0 gets its
  // own wording instead of an offset number.
  EXPECT_EQ(debug_lines(build_manifest(at_start, {{'x'}}))[2], "  Found zlib header at start");

  ContainerOptions none;
  none.storage = Storage::Raw;
  none.stored_as = 0x01;
  EXPECT_EQ(
      debug_lines(build_manifest(none, {{0x78, 0x9C}})),
      (std::vector<std::string>{"  Compressed size: 2", "  Compressed data starts with: [78, 9c]",
                                "  No zlib header found in compressed data"}));

  ContainerOptions plain;
  plain.storage = Storage::Raw;
  EXPECT_EQ(debug_lines(build_manifest(plain, {{1, 2}})),
            std::vector<std::string>{"  No zlib header found, treating as uncompressed"});

  ContainerOptions nine;
  nine.storage = Storage::ZlibAtOffset9;
  nine.zlib_level = 1;
  const std::vector<uint8_t> file = build_manifest(nine, {{'x'}});
  // Skips 41 header bytes and 9 filler bytes. On this path the logged size and leading bytes
  // describe the stream itself, unlike the compressed path, which logs the whole stored area.
  const std::vector<uint8_t> stream(file.begin() + 41 + 9, file.end());
  EXPECT_EQ(debug_lines(file),
            (std::vector<std::string>{
                "  Found zlib header at offset 9 in uncompressed data",
                "  Decompressing " + std::to_string(stream.size()) + " bytes of data",
                "  Compressed data starts with: " + support::byte_list(stream, 16)}));
}

TEST(PayloadTest, OffsetNineFailureLogsNoError) {
  ContainerOptions o;
  o.storage = Storage::ZlibAtOffset9;
  // Damages the second byte from the end, which belongs to the checksum. The caller gets the usual
  // error text, but no error-level line is logged, whereas InflaterReasonTexts expects one for
  // payloads flagged as compressed.
  o.stream_flip_from_end = 1;
  const std::vector<uint8_t> file = build_manifest(o, sample_payload());
  CapturedLog log;
  const Result<load::LoadedPayload> r = load::load_payload(file);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "zlib-ng: decompression failed: Adler32 checksum mismatch");
  EXPECT_TRUE(messages_at(log, log::Level::Error).empty());
}

}  // namespace
}  // namespace vorlen_manifests_parser
