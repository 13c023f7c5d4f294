// A map from 16 GUID bytes to a u32, with open addressing and a hash keyed at
// random per process: its keys come from the input, so a fixed hash would let a
// crafted manifest turn every lookup into a scan.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/ids.hpp"

namespace vorlen_manifests_parser::model {

class GuidMap {
  // GCC and Clang on 64-bit targets have it; __extension__ keeps -Wpedantic quiet.
  __extension__ typedef unsigned __int128 U128;

 public:
  GuidMap() = default;
  // Room for n keys without growth. Callers bound n by what the input can hold.
  void reserve(size_t n);
  // Inserts or overwrites; returns true when the key was new.
  bool insert_or_assign(const Guid& key, uint32_t value);
  // The same, for a caller that took hash(key) ahead, to prefetch its bucket,
  // after the map first had room (its secrets are drawn then); a growth in
  // between does not change the hash.
  bool insert_or_assign(const Guid& key, uint32_t value, uint64_t hash);
  std::optional<uint32_t> find(const Guid& key) const;
  // The same lookup split in two, so that a caller with several keys at hand
  // can start the memory loads of all of them before it needs the first.
  //
  // Two folded 128-bit multiplies of the key's halves with four secret words
  // drawn at random per process, instead of SipHash: the file list hashes one
  // key per chunk part, and this costs a few cycles where SipHash-1-3 costs
  // dozens. Keys that collide can only be chosen by knowing the secrets,
  // which no input sees. The second multiply is there because the low bits of
  // the first product (the ones the mask keeps) depend only on the low bits
  // of the halves; fed both halves of the first, its folded product depends
  // on every key bit. Only this table ever sees the value.
  uint64_t hash(const Guid& key) const {
    uint64_t lo, hi;
    __builtin_memcpy(&lo, key.bytes.data(), 8);
    __builtin_memcpy(&hi, key.bytes.data() + 8, 8);
    const U128 first = static_cast<U128>(lo ^ secret_[0]) * (hi ^ secret_[1]);
    const U128 second = static_cast<U128>(static_cast<uint64_t>(first) ^ secret_[2]) *
                        (static_cast<uint64_t>(first >> 64) ^ secret_[3]);
    return static_cast<uint64_t>(second) ^ static_cast<uint64_t>(second >> 64);
  }
  void prefetch(uint64_t hash) const {
    if (!buckets_.empty()) __builtin_prefetch(&buckets_[hash & mask_]);
  }
  // Inline: the file list calls it once per chunk part.
  std::optional<uint32_t> find(const Guid& key, uint64_t hash) const {
    if (buckets_.empty()) return std::nullopt;
    const Key k = Key::of(key);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Bucket& b = buckets_[i];
      // The whole bucket at once, without a branch per slot; a slot beyond
      // the fill holds zeros, which a zero key would match, so it is masked.
      const unsigned hit =
          (b.holds(0, k) | b.holds(1, k) << 1 | b.holds(2, k) << 2) & ((1u << b.fill) - 1);
      if (hit != 0) return b.value[__builtin_ctz(hit)];
      if (b.fill < kSlots) return std::nullopt;
    }
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // Three keys and their values in one cache line, so that a lookup costs one
  // line and no probe sequence to mispredict; a key goes to the next bucket
  // only when its own is full, which at most two keys in three slots makes
  // rare.
  static constexpr unsigned kSlots = 3;
  // A key as the compare wants it: one vector register where there is one.
  struct Key {
#if defined(__SSE2__)
    __m128i v;
    static Key of(const Guid& g) {
      return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(g.bytes.data()))};
    }
#else
    uint64_t w[2];
    static Key of(const Guid& g) {
      Key k;
      __builtin_memcpy(k.w, g.bytes.data(), 16);
      return k;
    }
#endif
  };
  struct alignas(64) Bucket {
    uint64_t key[kSlots][2];
    uint32_t value[kSlots];
    uint32_t fill;
    unsigned holds(unsigned slot, const Key& k) const {
#if defined(__SSE2__)
      const __m128i stored = _mm_load_si128(reinterpret_cast<const __m128i*>(key[slot]));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(stored, k.v)) == 0xFFFF ? 1u : 0u;
#else
      return ((key[slot][0] ^ k.w[0]) | (key[slot][1] ^ k.w[1])) == 0 ? 1u : 0u;
#endif
    }
  };
  static_assert(sizeof(Bucket) == 64);
  void rehash(size_t buckets);

  std::vector<Bucket> buckets_;
  size_t size_ = 0;
  size_t mask_ = 0;
  uint64_t secret_[4] = {};  // from the process's random keys, taken on first insert
};

}  // namespace vorlen_manifests_parser::model
