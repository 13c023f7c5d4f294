// The pools that keep large buffers between calls: which kept buffer a
// request gets, what is kept at all, and one release for every pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/buffer_pool.hpp"

namespace vorlen_manifests_parser::support {
namespace {

// Bounds of their own, so no other suite's buffers are in these pools.
using Raw = BufferPool<RawBuffer, 2, 1000, 100>;
using Words = BufferPool<std::vector<uint32_t>, 3, 64>;

RawBuffer raw(size_t capacity) {
  return RawBuffer{std::make_unique<uint8_t[]>(capacity), capacity};
}

TEST(BufferPool, ARequestGetsTheSmallestKeptBufferWithinTwiceItsSize) {
  release_pooled_buffers();
  for (size_t c : {400, 150, 300}) {
    RawBuffer b = raw(c);
    Raw::get().give(b);
    EXPECT_EQ(b.data, nullptr) << c;
  }
  // Only two are kept; the third given (300) is freed.
  struct Case {
    size_t want;
    size_t got;
  };
  const Case cases[] = {
      {50, 0},     // below the smallest kept size: never from the pool
      {250, 400},  // 150 is too small, 400 within twice 250
      {100, 150},  // the one left, 150 within twice 100
      {100, 0},    // none left
  };
  for (const Case& k : cases) EXPECT_EQ(Raw::get().take(k.want).capacity, k.got) << k.want;
}

TEST(BufferPool, KeepsWithinItsBoundsAndHandsBackEmptiedBuffers) {
  release_pooled_buffers();
  std::vector<uint32_t> big(20, 7);  // 80 bytes: more than the pool's 64
  Words::get().give(big);
  EXPECT_EQ(big.capacity(), 0u);
  EXPECT_EQ(Words::get().take().capacity(), 0u);

  std::vector<uint32_t> a(4, 1), b(8, 2);
  const uint32_t* b_data = b.data();
  Words::get().give(a);
  Words::get().give(b);
  // The last given comes first, emptied, with its room.
  std::vector<uint32_t> got = Words::get().take();
  EXPECT_EQ(got.data(), b_data);
  EXPECT_TRUE(got.empty());
  EXPECT_GE(got.capacity(), 8u);
}

TEST(BufferPool, OneReleaseEmptiesEveryPool) {
  RawBuffer r = raw(500);
  std::vector<uint32_t> w(4, 1);
  Raw::get().give(r);
  Words::get().give(w);
  release_pooled_buffers();
  EXPECT_EQ(Raw::get().take(500).capacity, 0u);
  EXPECT_EQ(Words::get().take().capacity(), 0u);
}

}  // namespace
}  // namespace vorlen_manifests_parser::support
