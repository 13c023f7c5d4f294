// The zlib frame read for the WebAssembly build, held to zlib's Adler-32 and
// to libdeflate's own frame reader on whole, cut and damaged streams.
#include "support/adler32.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vmp = vorlen_manifests_parser;

namespace {

// Values run from 0 to spread - 1, so 256 gives full bytes and 2 gives only zeros and ones. The
// generator comes in by reference and moves on with each call, while its fixed seed keeps every
// run the same.
std::vector<uint8_t> random_bytes(std::mt19937& r, size_t n, int spread) {
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(r() % spread);
  return out;
}

// compressBound gives the worst-case length, so Z_OK is expected for every input. compress2
// replaces size with the length it wrote, and the resize cuts the buffer to that.
std::vector<uint8_t> compressed(const std::vector<uint8_t>& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

TEST(Adler32, MatchesZlibAcrossLengthsAndRuns) {
  std::mt19937 r(7);
  // Every length around the vector step and the longest unreduced run, and
  // all-0xff bytes, the largest sums.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  // 11104 is twice 5552, so 11105 leaves a single byte after two full runs.
  for (size_t n : {5551, 5552, 5553, 11104, 11105, 65536, 100003}) lengths.push_back(n);
  for (const size_t n : lengths) {
    for (const int spread : {256, 2}) {
      const std::vector<uint8_t> b = random_bytes(r, n, spread);
      // An Adler-32 starts from 1. For n = 0 the data pointer may be null, for which zlib returns
      // 1, the same as the sum of no bytes.
      const uLong want = adler32(1, b.data(), static_cast<uInt>(b.size()));
      EXPECT_EQ(vmp::support::adler32(1, b), want) << n;
    }
    const std::vector<uint8_t> ones(n, 0xff);
    EXPECT_EQ(vmp::support::adler32(1, ones), adler32(1, ones.data(), static_cast<uInt>(n))) << n;
  }
  // Continued from an earlier value, as a stream in pieces.
  const std::vector<uint8_t> b = random_bytes(r, 9000, 256);
  const uint32_t first = vmp::support::adler32(1, vmp::support::Bytes(b.data(), 4000));
  EXPECT_EQ(vmp::support::adler32(first, vmp::support::Bytes(b.data() + 4000, 5000)),
            adler32(1, b.data(), static_cast<uInt>(b.size())));
}

TEST(ZlibFrame, SameOutcomesAsLibdeflate) {
  std::mt19937 r(11);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ASSERT_NE(d, nullptr);
  std::vector<std::vector<uint8_t>> streams;
  for (const size_t n : {0, 1, 100, 70000}) {
    const std::vector<uint8_t> good = compressed(random_bytes(r, n, 16));
    streams.push_back(good);
    // The step is larger than a thirteenth of the stream, so there are at most 13 cuts. The first
    // is the empty stream and none is the whole one.
    for (size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 13) {
      streams.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    // One bit changes per copy, at up to 17 places; the first is always the first header byte.
    for (size_t at = 0; at < good.size(); at += 1 + good.size() / 17) {
      std::vector<uint8_t> flipped = good;
      flipped[at] ^= static_cast<uint8_t>(1u << (r() % 8));
      streams.push_back(flipped);
    }
    std::vector<uint8_t> padded = good;
    padded.insert(padded.end(), {1, 2, 3});
    streams.push_back(padded);
  }
  // Headers libdeflate refuses: another method, a large window, a dictionary.
  for (const uint8_t cmf : {0x78, 0x77, 0x88, 0x79}) {
    // Each of these makes a valid pair with 0x78, whose 16-bit value must be a multiple of 31:
    // 0x789c is 30876, or 996 times 31. 0xbb also sets the dictionary bit.
    for (const uint8_t flg : {0x9c, 0x01, 0xbb, 0xda}) {
      std::vector<uint8_t> s = compressed(random_bytes(r, 50, 4));
      s[0] = cmf;
      s[1] = flg;
      streams.push_back(s);
    }
  }
  for (const std::vector<uint8_t>& s : streams) {
    for (const size_t room : {size_t{0}, size_t{10}, size_t{200000}}) {
      // The extra byte gives data() a real address when room is 0; both readers are still told
      // room.
      std::vector<uint8_t> a(room + 1), b(room + 1);
      size_t a_in = 0, a_out = 0, b_in = 0, b_out = 0;
      const libdeflate_result want =
          libdeflate_zlib_decompress_ex(d, s.data(), s.size(), b.data(), room, &b_in, &b_out);
      const libdeflate_result got = vmp::support::zlib_decompress(
          d, vmp::support::Bytes(s.data(), s.size()), a.data(), room, &a_in, &a_out);
      ASSERT_EQ(got, want) << s.size() << " bytes, room " << room;
      if (want == LIBDEFLATE_SUCCESS) {
        EXPECT_EQ(a_in, b_in);
        // The counts must agree first, as the next check compares a_out bytes of both buffers.
        ASSERT_EQ(a_out, b_out);
        EXPECT_TRUE(
            std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(a_out), b.begin()));
      }
    }
  }
  libdeflate_free_decompressor(d);
}

}  // namespace
