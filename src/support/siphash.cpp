/*
 * Computes a keyed 64-bit hash over input that may arrive in pieces of any length. update() first
 * tops up the pending tail to eight bytes, then mixes whole words straight from the input and
 * keeps what remains. finish() folds that remainder in with the length, so the way the input was
 * split does not affect the result.
 */
#include "support/siphash.hpp"

#include <cstring>

namespace vorlen_manifests_parser::support {

namespace {
inline uint64_t rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

#define VMP_SIPROUND   \
  do {                 \
    v0 += v1;          \
    v1 = rotl(v1, 13); \
    v1 ^= v0;          \
    v0 = rotl(v0, 32); \
    v2 += v3;          \
    v3 = rotl(v3, 16); \
    v3 ^= v2;          \
    v0 += v3;          \
    v3 = rotl(v3, 21); \
    v3 ^= v0;          \
    v2 += v1;          \
    v1 = rotl(v1, 17); \
    v1 ^= v2;          \
    v2 = rotl(v2, 32); \
  } while (0)

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // the project builds for little-endian targets only
}
}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::update(std::span<const uint8_t> data) {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const uint8_t* p = data.data();
  size_t n = data.size();
  length_ += n;
  while (n && ntail_) {
    // Bytes fill the tail from the low end, matching what load_le64() reads: with three pending,
    // the next lands in bits 24 to 31.
    tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_);
    --n;
    if (++ntail_ == 8) {
      v3 ^= tail_;
      VMP_SIPROUND;
      v0 ^= tail_;
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; n >= 8; n -= 8, p += 8) {
    const uint64_t m = load_le64(p);
    v3 ^= m;
    VMP_SIPROUND;
    v0 ^= m;
  }
  // At most seven bytes remain, and if there are any, the first loop has already emptied the tail.
  for (size_t i = 0; i < n; ++i) tail_ |= static_cast<uint64_t>(p[i]) << (8 * ntail_++);
  v0_ = v0, v1_ = v1, v2_ = v2, v3_ = v3;
}

uint64_t SipHasher13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The shift keeps the length modulo 256, in the byte the tail never reaches.
  const uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  VMP_SIPROUND;
  v0 ^= b;
  v2 ^= 0xff;
  VMP_SIPROUND;
  VMP_SIPROUND;
  VMP_SIPROUND;
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> data) {
  SipHasher13 h(k0, k1);
  h.update(data);
  return h.finish();
}

}  // namespace vorlen_manifests_parser::support
