// SipHash-1-3: one compression round per 8-byte block, three finalization rounds.
#pragma once

#include <cstdint>
#include <span>

namespace vorlen_manifests_parser::support {

class SipHasher13 {
 public:
  SipHasher13(uint64_t k0, uint64_t k1);
  void update(std::span<const uint8_t> data);
  uint64_t finish() const;

 private:
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;  // pending bytes, little-endian
  unsigned ntail_ = 0;
  uint64_t length_ = 0;
};

uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> data);

// The same function for exactly 16 bytes (a GUID), unrolled: the chunk
// lookup hashes one per chunk part.
inline uint64_t siphash13_16(uint64_t k0, uint64_t k1, const uint8_t* p) {
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  auto block = [&](uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  };
  uint64_t m0, m1;
  __builtin_memcpy(&m0, p, 8);  // little-endian targets only, as siphash13
  __builtin_memcpy(&m1, p + 8, 8);
  block(m0);
  block(m1);
  block(uint64_t{16} << 56);
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Two 64-bit keys; platform::process_random_keys() draws the process's own.
struct RandomKeys {
  uint64_t k0, k1;
};

}  // namespace vorlen_manifests_parser::support
