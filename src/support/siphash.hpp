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

// Two random 64-bit keys drawn once per process, for tables keyed by input.
struct RandomKeys {
  uint64_t k0, k1;
};
const RandomKeys& process_random_keys();

}  // namespace vorlen_manifests_parser::support
